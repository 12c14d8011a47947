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
};

class AppTheme {
 public:
  static const Theme& light();
  static const Theme& dark();
};

enum class ThemeMode { light, dark, system };

class ThemeService : public Observable<ThemeMode> {
 public:
  ThemeService() : Observable<ThemeMode>(ThemeMode::system) {}
  // light becomes dark; dark and system become light.
  void toggleTheme();
};

// The desktop's light/dark setting: the freedesktop colour-scheme setting where a portal
// answers, else the lightness of the platform palette.
bool systemPrefersDark();

// The theme shown for a mode.
const Theme& themeFor(ThemeMode mode);

}  // namespace corvel
