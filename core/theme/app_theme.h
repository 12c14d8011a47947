#pragma once
// The application's two themes, light and dark, generated from one seed colour, both in
// Noto Sans SC, and the service that says which one is used.

#include <QColor>
#include <QPalette>
#include <QString>

#include <map>
#include <string>

#include "platform/registry/observable.h"

namespace corvel {

// Material colour roles by name ("primary", "surfaceContainerHighest", ...), 0xAARRGGBB.
struct ColorScheme {
  bool dark = false;
  std::map<std::string, unsigned> roles;

  unsigned argb(const std::string& role) const;
  QColor color(const std::string& role) const { return QColor::fromRgba(argb(role)); }

  // The tonal-spot scheme of the seed for one brightness, as generated into the table.
  static ColorScheme tonalSpot(bool dark);
};

inline constexpr unsigned kSeedColor = 0xFF1A73E8;

struct Theme {
  ColorScheme scheme;
  QString fontFamily;

  QPalette palette() const;
  // Widget styling the palette cannot carry: top bars, tab bars, input fields, buttons.
  QString styleSheet() const;
  // Input fields are filled with this colour.
  QColor inputFillColor() const { return scheme.color("surfaceContainerLowest"); }
  // Text and glyphs of disabled controls.
  QColor disabledColor() const;
};

class AppTheme {
 public:
  static const Theme& light();
  static const Theme& dark();
};

enum class ThemeMode { light, dark, system };

// The theme mode, and in the system mode the desktop's light or dark setting it follows.
// Listeners are told when the mode changes and when the system's setting changes the theme
// shown.
class ThemeService : public Observable<ThemeMode> {
 public:
  ThemeService() : Observable<ThemeMode>(ThemeMode::system) {}
  // light becomes dark; dark and system become light.
  void toggleTheme();

  bool systemIsDark() const { return systemIsDark_; }
  void setSystemIsDark(bool dark);
  // The theme shown now.
  const Theme& shownTheme() const;

 private:
  bool systemIsDark_ = false;
};

// The theme shown for a mode on a light or dark system.
const Theme& themeFor(ThemeMode mode, bool systemIsDark);

}  // namespace corvel
