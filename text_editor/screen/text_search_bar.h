#pragma once
// The search bar of the text document screen: the query field, the match label, previous,
// next and close.

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "core/theme/app_theme.h"

namespace corvel {

struct TextSearchBarOptions {
  QString matchLabel;
  QString query;  // shown when the bar is made, never refilled
  bool hasMatches = false;
  std::function<void(const QString&)> onChanged;
  std::function<void()> onPrevious;
  std::function<void()> onNext;
  std::function<void()> onClose;
};

class TextSearchBar : public QWidget {
 public:
  TextSearchBar(TextSearchBarOptions options, const Theme& theme, QWidget* parent = nullptr);

  // The label and the arrows' state; the field keeps what the user typed.
  void update(const QString& matchLabel, bool hasMatches);
  void setTheme(const Theme& theme);

  QLineEdit* field() const { return field_; }
  QLabel* label() const { return label_; }
  QToolButton* previousButton() const { return previous_; }
  QToolButton* nextButton() const { return next_; }
  QToolButton* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TextSearchBarOptions options_;
  QColor line_;
  QColor fill_;
  QLineEdit* field_ = nullptr;
  QLabel* label_ = nullptr;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* close_ = nullptr;
};

}  // namespace corvel
