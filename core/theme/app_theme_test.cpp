#include "core/theme/app_theme.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace corvel {
namespace {

TEST(ThemeService, ToggleLooksAtTheStoredMode) {
  ThemeService s;
  int told = 0;
  s.addListener([&] { ++told; });
  EXPECT_EQ(s.value(), ThemeMode::system);
  s.toggleTheme();
  EXPECT_EQ(s.value(), ThemeMode::light);
  s.toggleTheme();
  EXPECT_EQ(s.value(), ThemeMode::dark);
  s.toggleTheme();
  EXPECT_EQ(s.value(), ThemeMode::light);
  EXPECT_EQ(told, 3);
  EXPECT_EQ(ThemeService().value(), ThemeMode::system);  // every run starts following the system
}

TEST(AppTheme, OverridesOnTopOfTheGeneratedSchemes) {
  const auto& dark = AppTheme::dark().scheme;
  EXPECT_TRUE(dark.dark);
  struct Case {
    const char* role;
    unsigned argb;
  } overrides[] = {
      {"surface", 0xFF252527},          {"surfaceContainerHighest", 0xFF3A3A3C},
      {"surfaceContainerHigh", 0xFF323234}, {"surfaceContainer", 0xFF323234},
      {"surfaceContainerLow", 0xFF2A2A2C},  {"surfaceContainerLowest", 0xFF1F1F21},
      {"onSurface", 0xFFE8E8E8},        {"onSurfaceVariant", 0xFF999999},
  };
  for (const auto& c : overrides) EXPECT_EQ(dark.argb(c.role), c.argb) << c.role;
  // Roles without an override keep the generated value.
  EXPECT_EQ(dark.argb("primary"), ColorScheme::tonalSpot(true).argb("primary"));

  const auto& light = AppTheme::light();
  EXPECT_EQ(light.scheme.argb("surfaceContainerLowest"), light.scheme.argb("surfaceContainerHighest"));
  EXPECT_EQ(light.inputFillColor().rgba(), light.scheme.argb("surfaceContainerHighest"));
  EXPECT_EQ(light.palette().color(QPalette::Window).rgba(), light.scheme.argb("surface"));
  EXPECT_EQ(AppTheme::dark().palette().color(QPalette::Window).rgba(), 0xFF252527u);
  EXPECT_EQ(light.fontFamily, "Noto Sans SC");
}

TEST(AppTheme, ExplicitModesPickTheirTheme) {
  for (bool systemDark : {false, true}) {
    EXPECT_EQ(&themeFor(ThemeMode::light, systemDark), &AppTheme::light());
    EXPECT_EQ(&themeFor(ThemeMode::dark, systemDark), &AppTheme::dark());
  }
  EXPECT_EQ(&themeFor(ThemeMode::system, true), &AppTheme::dark());
  EXPECT_EQ(&themeFor(ThemeMode::system, false), &AppTheme::light());
}

// The system mode follows the desktop live; the explicit modes ignore it.
TEST(ThemeService, SystemModeFollowsTheDesktop) {
  ThemeService s;
  int told = 0;
  s.addListener([&] { ++told; });
  s.setSystemIsDark(true);
  EXPECT_EQ(&s.shownTheme(), &AppTheme::dark());
  EXPECT_EQ(s.shownTheme().scheme.argb("surface"), 0xFF252527u);
  EXPECT_EQ(told, 1);
  s.setSystemIsDark(true);
  EXPECT_EQ(told, 1);
  s.toggleTheme();  // light
  s.setSystemIsDark(false);
  s.setSystemIsDark(true);
  EXPECT_EQ(&s.shownTheme(), &AppTheme::light());
  EXPECT_EQ(told, 2);
}

// The committed table is what the Material colour package computes for the seed.
TEST(AppTheme, TableMatchesTheGenerator) {
  const QString node = QStandardPaths::findExecutable("node");
  const QString src = testing_support::sourceDir();
  if (node.isEmpty() || !QFile::exists(src + "/node_modules/@material/material-color-utilities")) {
    GTEST_SKIP() << "node or the colour package is not installed";
  }
  QProcess p;
  p.setWorkingDirectory(src);
  p.start(node, {"tools/gen_theme_colors.mjs"});
  ASSERT_TRUE(p.waitForFinished(30000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QFile table(src + "/core/theme/material_scheme_table.inc");
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  EXPECT_EQ(p.readAllStandardOutput().toStdString(), table.readAll().toStdString());
}

}  // namespace
}  // namespace corvel
