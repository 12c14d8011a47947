#pragma once
// The root view: the application frame in the theme that ThemeService selects, with the
// home screen as its home.

#include <QPalette>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>

#include "core/theme/app_theme.h"

namespace corvel {

inline constexpr const char* kAppTitle = "CorVel - Chinese Reader";

class CorvelApp : public QWidget {
 public:
  // Looks up ThemeService (made by this first build) and builds the home from the factory.
  explicit CorvelApp(std::function<QWidget*(QWidget* parent)> homeFactory, QWidget* parent = nullptr);
  ~CorvelApp() override;

  const Theme& shownTheme() const { return *shown_; }
  QWidget* home() const { return home_; }

 private:
  void applyTheme(bool animate);

  std::shared_ptr<ThemeService> themeService_;
  ChangeNotifier::ListenerId listener_ = 0;
  const Theme* shown_ = nullptr;
  QWidget* home_ = nullptr;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace corvel
