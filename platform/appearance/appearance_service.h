#pragma once
// The desktop's light or dark preference, read once from the desktop portal's settings
// ("org.freedesktop.appearance" "color-scheme") and followed through its change signal.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

#include <optional>

namespace corvel::appearance {

// The portal's values: 0 no preference, 1 prefer dark, 2 prefer light.
enum class ColorScheme { noPreference = 0, preferDark = 1, preferLight = 2 };

class AppearanceService : public QObject {
  Q_OBJECT

 public:
  // Asks the portal on `bus` at once; the answer arrives on the event loop.
  explicit AppearanceService(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  // The portal's preference; none until it answered (or when it cannot answer).
  std::optional<ColorScheme> colorScheme() const { return scheme_; }
  // Dark when the desktop prefers dark; without a preference, when the platform palette is dark.
  bool prefersDark() const;

 signals:
  // The portal's preference changed (also its first answer).
  void colorSchemeChanged();

 private slots:
  void onSettingChanged(const QString& settingNamespace, const QString& key, const QDBusVariant& value);

 private:
  void read(const QString& method);
  void setScheme(std::optional<ColorScheme> scheme);

  QDBusConnection bus_;
  std::optional<ColorScheme> scheme_;
};

// The colour scheme a portal value stands for; none for a value it does not define. The
// value may come wrapped in variants.
std::optional<ColorScheme> colorSchemeFromPortalValue(const QVariant& value);

}  // namespace corvel::appearance
