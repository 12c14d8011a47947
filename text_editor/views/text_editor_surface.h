#pragma once
// The centred card both text views sit on: side margins that grow with the width, a rounded
// card with a thin border, page colours from the theme.

#include <QFrame>
#include <QPointer>
#include <QWidget>

namespace corvel {

struct Theme;

class TextEditorSurface : public QWidget {
  Q_OBJECT

 public:
  // Takes the child onto the card.
  TextEditorSurface(QWidget* child, const Theme& theme, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  QFrame* card() const { return card_; }
  void setTheme(const Theme& theme);

  // 16 up to a width of 900, else (w − 860) / 2 clamped to 24 … 220.
  static int sideMargin(int width);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateMargins();

  QPointer<QWidget> child_;
  QFrame* card_;
};

}  // namespace corvel
