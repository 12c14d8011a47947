#pragma once
// The tab strip: a horizontal, scrollable row of tab chips, 46 px high.

#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "core/tabs/tab_service.h"
#include "core/theme/app_theme.h"

namespace corvel {

inline constexpr int kTopBarHeight = 46;
inline constexpr int kTabTitleMaxWidth = 140;

// One tab in the strip: icon, title (with " •" when modified) and a close button.
class TabChip : public QWidget {
 public:
  TabChip(TabModelPtr tab, bool isActive, const ColorScheme& scheme, std::function<void()> onSelect,
          std::function<void()> onClose, QWidget* parent);

  // The title as the chip shows it in a font: cut with an ellipsis so that the title and
  // its unsaved mark fit kTabTitleMaxWidth; the mark is never cut away.
  static QString displayTitle(const QString& title, bool modified, const QFont& font);

  const TabModelPtr& tab() const { return tab_; }
  bool isActive() const { return isActive_; }
  QString shownTitle() const { return title_->text(); }
  QToolButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TabModelPtr tab_;
  bool isActive_;
  QColor fill_;
  QColor border_;
  QLabel* title_ = nullptr;
  QToolButton* close_ = nullptr;
  std::function<void()> onSelect_;
};

class TabBar : public QScrollArea {
 public:
  TabBar(std::function<void(int)> onSelect, std::function<void(int)> onClose, QWidget* parent);

  // Rebuilds the chips; the scroll position is kept.
  void setTabs(const std::vector<TabModelPtr>& tabs, int activeIndex, const ColorScheme& scheme);

  std::vector<TabChip*> chips() const;
  int scrollOffset() const;
  int maxScrollOffset() const;

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  std::function<void(int)> onSelect_;
  std::function<void(int)> onClose_;
  QWidget* row_ = nullptr;
};

}  // namespace corvel
