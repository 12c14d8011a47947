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

// The languages the root view declares, in this order: those the editing component has texts
// for. The toolkit's own texts follow the first of them that the user's languages match.
inline constexpr const char* kSupportedLocales[] = {
    "am", "ar", "bg", "bn", "bs", "ca", "cs", "da", "de", "el", "en", "en_US", "es", "fa",
    "fi", "fr", "gu", "he", "hi", "hr", "hu", "id", "it", "ja", "km", "ko", "ku", "ku_CKB",
    "mk", "mn", "ms", "ne", "nl", "no", "pl", "pt", "pt_BR", "ro", "ro_RO", "ru", "sk", "sr",
    "sv", "sw", "th", "tk", "tr", "uk", "ur", "vi", "zh", "zh_CN", "zh_HK", "zh_TW"};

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
