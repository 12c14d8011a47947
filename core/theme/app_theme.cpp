#include "core/theme/app_theme.h"

#include <QPalette>

#include <stdexcept>

#include "platform/assets/font_loader.h"

namespace corvel {
namespace {

struct Row {
  const char* role;
  unsigned light;
  unsigned dark;
};
constexpr Row kTable[] = {
#include "core/theme/material_scheme_table.inc"
};

QString hex(const QColor& c) { return c.name(QColor::HexArgb); }

Theme build(ColorScheme scheme) {
  Theme t;
  t.scheme = std::move(scheme);
  t.fontFamily = QString::fromLatin1(assets::kNotoFamily);
  return t;
}

}  // namespace

unsigned ColorScheme::argb(const std::string& role) const {
  auto it = roles.find(role);
  if (it == roles.end()) throw std::out_of_range("unknown colour role " + role);
  return it->second;
}

ColorScheme ColorScheme::tonalSpot(bool dark) {
  ColorScheme s;
  s.dark = dark;
  for (const auto& row : kTable) s.roles[row.role] = dark ? row.dark : row.light;
  return s;
}

const Theme& AppTheme::light() {
  static const Theme t = [] {
    ColorScheme s = ColorScheme::tonalSpot(false);
    s.roles["surfaceContainerLowest"] = s.roles.at("surfaceContainerHighest");
    return build(std::move(s));
  }();
  return t;
}

const Theme& AppTheme::dark() {
  static const Theme t = [] {
    ColorScheme s = ColorScheme::tonalSpot(true);
    s.roles["surface"] = 0xFF252527;
    s.roles["surfaceContainerHighest"] = 0xFF3A3A3C;
    s.roles["surfaceContainerHigh"] = 0xFF323234;
    s.roles["surfaceContainer"] = 0xFF323234;
    s.roles["surfaceContainerLow"] = 0xFF2A2A2C;
    s.roles["surfaceContainerLowest"] = 0xFF1F1F21;
    s.roles["onSurface"] = 0xFFE8E8E8;
    s.roles["onSurfaceVariant"] = 0xFF999999;
    return build(std::move(s));
  }();
  return t;
}

QPalette Theme::palette() const {
  const auto& s = scheme;
  QPalette p;
  p.setColor(QPalette::Window, s.color("surface"));
  p.setColor(QPalette::WindowText, s.color("onSurface"));
  p.setColor(QPalette::Base, s.color("surface"));
  p.setColor(QPalette::AlternateBase, s.color("surfaceContainerLow"));
  p.setColor(QPalette::Text, s.color("onSurface"));
  p.setColor(QPalette::PlaceholderText, s.color("onSurfaceVariant"));
  p.setColor(QPalette::Button, s.color("surfaceContainer"));
  p.setColor(QPalette::ButtonText, s.color("onSurface"));
  p.setColor(QPalette::Highlight, s.color("primary"));
  p.setColor(QPalette::HighlightedText, s.color("onPrimary"));
  p.setColor(QPalette::ToolTipBase, s.color("inverseSurface"));
  p.setColor(QPalette::ToolTipText, s.color("inverseOnSurface"));
  p.setColor(QPalette::Link, s.color("primary"));
  p.setColor(QPalette::Light, s.color("surfaceBright"));
  p.setColor(QPalette::Mid, s.color("outlineVariant"));
  p.setColor(QPalette::Dark, s.color("outline"));
  p.setColor(QPalette::Shadow, s.color("shadow"));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabledColor());
  }
  return p;
}

QColor Theme::disabledColor() const {
  QColor c = scheme.color("onSurface");
  c.setAlphaF(0.38f);
  return c;
}

QString Theme::styleSheet() const {
  const auto& s = scheme;
  QString css;
  // Top bars: surface colour, on-surface text, no shadow.
  css += QStringLiteral("QToolBar, .TopBar { background: %1; color: %2; border: none; }\n")
             .arg(hex(s.color("surface")), hex(s.color("onSurface")));
  // Tab bars: primary indicator and selected label, on-surface-variant unselected labels,
  // a 1 px divider.
  css += QStringLiteral(
             "QTabBar { border-bottom: 1px solid %3; }\n"
             "QTabBar::tab { color: %2; background: transparent; padding: 8px 12px; border: none; }\n"
             "QTabBar::tab:selected { color: %1; border-bottom: 2px solid %1; }\n")
             .arg(hex(s.color("primary")), hex(s.color("onSurfaceVariant")),
                  hex(s.color("outlineVariant")));
  // Input fields: filled, outlined, radius 12. A colour set here is used in every state, so
  // the disabled one is given again.
  css += QStringLiteral(
             "QLineEdit, QSpinBox, QComboBox { background: %1; color: %2; border: 1px solid %3;"
             " border-radius: 12px; padding: 6px 10px; }\n"
             "QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border: 2px solid %4; }\n"
             "QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: %5; }\n")
             .arg(hex(inputFillColor()), hex(s.color("onSurface")), hex(s.color("outline")),
                  hex(s.color("primary")), hex(disabledColor()));
  // Without a rule of its own, the drop-down of a bordered box is drawn as a square button over
  // the rounded end. With one, its arrow is drawn from its own rule only: a triangle of borders,
  // the side ones in the fill colour.
  css += QStringLiteral(
             "QComboBox::drop-down { border: none; width: 24px; }\n"
             "QComboBox::down-arrow { width: 0; height: 0; border-top: 5px solid %2;"
             " border-left: 4px solid %1; border-right: 4px solid %1; }\n"
             "QComboBox::down-arrow:disabled { border-top-color: %3; }\n")
             .arg(hex(inputFillColor()), hex(s.color("onSurfaceVariant")), hex(disabledColor()));
  // Floating action buttons.
  css += QStringLiteral("QPushButton[fab=\"true\"] { background: %1; color: %2; border-radius: 16px;"
                        " padding: 12px; }\n")
             .arg(hex(s.color("primaryContainer")), hex(s.color("onPrimaryContainer")));
  css += QStringLiteral("QMenu { background: %1; color: %2; }\n"
                        "QMenu::item:selected { background: %3; }\n")
             .arg(hex(s.color("surfaceContainer")), hex(s.color("onSurface")),
                  hex(s.color("surfaceContainerHighest")));
  return css;
}

void ThemeService::toggleTheme() {
  setValue(value() == ThemeMode::light ? ThemeMode::dark : ThemeMode::light);
}

void ThemeService::setSystemIsDark(bool dark) {
  if (systemIsDark_ == dark) return;
  systemIsDark_ = dark;
  if (value() == ThemeMode::system) notifyListeners();
}

const Theme& ThemeService::shownTheme() const { return themeFor(value(), systemIsDark_); }

const Theme& themeFor(ThemeMode mode, bool systemIsDark) {
  switch (mode) {
    case ThemeMode::light:
      return AppTheme::light();
    case ThemeMode::dark:
      return AppTheme::dark();
    case ThemeMode::system:
      break;
  }
  return systemIsDark ? AppTheme::dark() : AppTheme::light();
}

}  // namespace corvel
