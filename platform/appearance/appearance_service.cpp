#include "platform/appearance/appearance_service.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

#include "platform/logging/logging.h"

namespace corvel::appearance {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

const logging::Logger& log() {
  static const logging::Logger logger("AppearanceService");
  return logger;
}

}  // namespace

std::optional<ColorScheme> colorSchemeFromPortalValue(const QVariant& value) {
  QVariant v = value;
  // "Read" wraps the value in a second variant; a reply may also carry it as a D-Bus argument.
  for (int unwrap = 0; unwrap < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++unwrap) {
    v = v.value<QDBusVariant>().variant();
  }
  switch (v.typeId()) {
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
      break;
    default:
      return std::nullopt;
  }
  bool ok = false;
  const uint n = v.toUInt(&ok);
  if (!ok || n > 2) return std::nullopt;
  return static_cast<ColorScheme>(n);
}

AppearanceService::AppearanceService(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
  if (!bus_.isConnected()) return;
  // QtDBus reaches the slot by its signature (it has no typed connect) and finds its
  // argument types by name, known only once registered.
  qRegisterMetaType<QDBusVariant>();
  const bool subscribed = bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                                       SLOT(onSettingChanged(QString, QString, QDBusVariant)));
  if (!subscribed) log().warning("Desktop appearance changes are not followed", bus_.lastError().message().toStdString());
  read(QStringLiteral("ReadOne"));
}

void AppearanceService::read(const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call << kNamespace << kKey;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
      // Portals before version 2 have only "Read".
      if (method == u"ReadOne" && reply.errorName() == u"org.freedesktop.DBus.Error.UnknownMethod") {
        read(QStringLiteral("Read"));
        return;
      }
      log().fine("No colour scheme from the desktop portal", reply.errorMessage().toStdString());
      return;
    }
    setScheme(reply.arguments().isEmpty() ? std::nullopt : colorSchemeFromPortalValue(reply.arguments().first()));
  });
}

void AppearanceService::onSettingChanged(const QString& settingNamespace, const QString& key,
                                         const QDBusVariant& value) {
  if (settingNamespace != kNamespace || key != kKey) return;
  setScheme(colorSchemeFromPortalValue(QVariant::fromValue(value)));
}

void AppearanceService::setScheme(std::optional<ColorScheme> scheme) {
  if (scheme == scheme_) return;
  scheme_ = scheme;
  emit colorSchemeChanged();
}

bool AppearanceService::prefersDark() const {
  if (scheme_ == ColorScheme::preferDark) return true;
  if (scheme_ == ColorScheme::preferLight) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace corvel::appearance
