/*
 * Chooses and installs the toolkit's translation catalog for the user's preferred languages. Each
 * tag is parsed into language, script and country, and resolve pairs a preferred tag with a
 * supported locale. toolkitCatalogFor turns that locale into the name of a qtbase_<name>.qm file
 * that exists in the folder. installToolkitTranslations loads that file into a translator, which
 * replaces the one held by installed().
 */
#include "platform/translations/toolkit_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>

#include <utility>

namespace corvel::translations {
namespace {

// A language tag taken apart: "zh_Hant_HK", "de-AT", "de_DE.UTF-8@euro", "pt".
struct Tag {
  QString language;  // lower case
  QString script;    // "Hant", or empty
  QString country;   // upper case, or empty
};

Tag parse(QString name) {
  // Everything from the first '.' or '@' on is dropped, so "de_DE.UTF-8@euro" becomes "de_DE".
  const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
  if (cut >= 0) name.truncate(cut);
  const QStringList parts = name.split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
  Tag tag;
  if (parts.isEmpty()) return tag;
  tag.language = parts[0].toLower();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QString& p = parts[i];
    // A four-letter part is a script only before any country, and it is title-cased ("hant" gives
    // "Hant"). The first other part becomes the country and later parts are ignored, so
    // "zh_Hant_HK" gives zh, Hant, HK.
    if (p.size() == 4 && tag.script.isEmpty() && tag.country.isEmpty()) {
      tag.script = p.left(1).toUpper() + p.mid(1).toLower();
    } else if (tag.country.isEmpty()) {
      tag.country = p.toUpper();
    }
  }
  return tag;
}

QString key(const Tag& tag) {
  // The script plays no part in matching: "zh_Hant_HK" and "zh_HK" both give the key "zh_HK".
  return tag.country.isEmpty() ? tag.language : tag.language + QLatin1Char('_') + tag.country;
}

// The user's tag and the supported locale it matches, the first preferred language that has
// a match of its whole tag winning; a match of the language alone waits for the next preferred
// language when that is the same language (it may match better).
std::optional<std::pair<Tag, Tag>> resolve(const QStringList& preferred, const QStringList& supported) {
  std::vector<Tag> locales;
  for (const QString& s : supported) locales.push_back(parse(s));
  const auto whole = [&](const Tag& user) -> const Tag* {
    for (const Tag& s : locales)
      if (key(s) == key(user)) return &s;
    return nullptr;
  };
  const auto language = [&](const Tag& user) -> const Tag* {
    for (const Tag& s : locales)
      if (s.language == user.language) return &s;
    return nullptr;
  };
  std::optional<std::pair<Tag, Tag>> byLanguage;
  for (qsizetype i = 0; i < preferred.size(); ++i) {
    const Tag user = parse(preferred[i]);
    if (user.language.isEmpty()) continue;
    // Once a language-only match is held, the next entry decides: its whole match wins, and
    // anything else returns the held match. Example: preferred de-AT, de-DE against supported
    // de_DE, en gives a language match for de-AT, waits because de-DE follows, then returns the
    // whole match of de-DE.
    if (const Tag* s = whole(user)) return std::pair(user, *s);
    if (byLanguage) return byLanguage;
    if (const Tag* s = language(user)) {
      byLanguage = std::pair(user, *s);
      const bool nextSameLanguage = i + 1 < preferred.size() && parse(preferred[i + 1]).language == user.language;
      // Only the first entry returns its language-only match at once, and only when the next entry
      // has another language; a language match on a later entry always waits for one more entry.
      if (i == 0 && !nextSameLanguage) return byLanguage;
    }
  }
  return byLanguage;
}

bool traditionalChinese(const Tag& user, const Tag& matched) {
  if (!matched.country.isEmpty()) return matched.country == u"HK" || matched.country == u"TW";
  if (!user.script.isEmpty()) return user.script == u"Hant";
  // The script that the user's region writes (Macau: traditional, Singapore: simplified).
  return !user.country.isEmpty() &&
         QLocale(user.language + QLatin1Char('_') + user.country).script() == QLocale::TraditionalHanScript;
}

bool hasCatalog(const QString& folder, const QString& catalog) {
  return QFileInfo(folder + QStringLiteral("/qtbase_") + catalog + QStringLiteral(".qm")).isFile();
}

QPointer<QTranslator>& installed() {
  // A QPointer becomes null when its translator is destroyed, for example together with the
  // application object that parents it, so a later install does not delete it a second time.
  static QPointer<QTranslator> translator;
  return translator;
}

}  // namespace

std::optional<QString> toolkitCatalogFor(const QStringList& preferred, const QStringList& supported,
                                         const QString& folder) {
  const auto match = resolve(preferred, supported);
  if (!match) return std::nullopt;
  const auto& [user, locale] = *match;
  QStringList candidates;
  // Chinese has one catalog per script, chosen by traditionalChinese; other languages try the
  // regional catalog first, then the plain language.
  if (locale.language == u"zh") {
    candidates << (traditionalChinese(user, locale) ? QStringLiteral("zh_TW") : QStringLiteral("zh_CN"));
  } else {
    if (!locale.country.isEmpty()) candidates << key(locale);
    candidates << locale.language;
  }
  for (const QString& c : candidates)
    if (hasCatalog(folder, c)) return c;
  if (locale.language == u"zh") return std::nullopt;
  // Only a regional catalog, as Portuguese has for Brazil alone: it serves the language.
  const QStringList regional =
      QDir(folder).entryList({QStringLiteral("qtbase_") + locale.language + QStringLiteral("_*.qm")}, QDir::Files);
  if (regional.size() != 1) return std::nullopt;
  // Strips "qtbase_" (7 characters) and ".qm", so "qtbase_pt_BR.qm" gives "pt_BR"; no regional
  // catalog, or more than one, gives none.
  return regional[0].mid(7).chopped(3);
}

std::optional<QString> installToolkitTranslations(const QStringList& preferred,
                                                  const QStringList& supported, const QString& folder) {
  // The old translator is removed first, so a failed lookup or load leaves the toolkit in English
  // rather than in the old language.
  if (QTranslator* old = installed()) {
    QCoreApplication::removeTranslator(old);
    delete old;
  }
  const std::optional<QString> catalog = toolkitCatalogFor(preferred, supported, folder);
  if (!catalog) return std::nullopt;
  // Parented to the application object, so it is freed with it if it is never replaced.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_") + *catalog, folder)) {
    delete translator;
    return std::nullopt;  // a damaged catalog: English stays
  }
  QCoreApplication::installTranslator(translator);
  installed() = translator;
  return catalog;
}

std::optional<QString> installToolkitTranslationsForSystem(const QStringList& supported,
                                                           const QString& folder) {
  return installToolkitTranslations(QLocale::system().uiLanguages(), supported, folder);
}

}  // namespace corvel::translations
