#pragma once
// The toolkit's own texts (file dialogs, standard context menus and buttons) in the user's
// language, where it is one the application supports. Texts of the application's own are never
// translated: they stay as the application gives them in every language.

#include <QString>
#include <QStringList>

#include <optional>

namespace corvel::translations {

// The toolkit catalog ("de", "zh_TW", "pt_BR") for the user's languages, most preferred first
// ("de-AT", "zh_Hant_HK", "de_DE.UTF-8"): the supported locale they match as a toolkit matches
// a locale list (the whole tag first, then the language alone), and for it the catalog of that
// language in `folder`; Chinese by its script (Hong Kong and Taiwan traditional), a language
// with one regional catalog only by that one. None when no language matches or the toolkit has
// no texts for the match: its English then stays.
std::optional<QString> toolkitCatalogFor(const QStringList& preferred, const QStringList& supported,
                                         const QString& folder);

// Installs the catalog of `folder` for the user's languages for the whole application, in place
// of one installed before; with none, the toolkit's English. Returns the catalog installed.
// Views made before keep their texts: call it before the first view.
std::optional<QString> installToolkitTranslations(const QStringList& preferred,
                                                  const QStringList& supported, const QString& folder);

// The same for the languages the system gives for this user.
std::optional<QString> installToolkitTranslationsForSystem(const QStringList& supported,
                                                           const QString& folder);

}  // namespace corvel::translations
