#pragma once
// The popup dictionary's face to the application: its start, its services, a view that makes
// a text tappable, and the two calls with which a caller opens and closes a popup for a
// character it found itself.

#include <QFuture>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "brindle/src/brindle_services.h"
#include "brindle/src/popup_tooltip/tooltip_request.h"
#include "brindle/src/tappable_popup_text/rich_text_view.h"
#include "brindle/src/tappable_popup_text/tappable_text.h"

namespace brindle {

// The tooltip builder of Brindle's views: a PopupTooltip with the registry's services, whose
// own text lines are tappable in turn.
TooltipBuilder brindleTooltipBuilder();

// A tappable text over formatted runs. The popup dictionary must have been started
// (ensureBrindleInitialized) before one is made.
class Brindle : public QWidget {
  Q_OBJECT
 public:
  explicit Brindle(QWidget* parent = nullptr);
  Brindle(const std::vector<TextRun>& runs, QWidget* parent = nullptr);

  // Replaces the text; an underlined word keeps its positions.
  void setRuns(const std::vector<TextRun>& runs) { text_->setRuns(runs); }
  void setText(const QString& text, const QTextCharFormat& format = {}) {
    text_->setRuns({TextRun{text, format, std::nullopt}});
  }
  // The laid-out text that lookups and ranges refer to (paragraph breaks as U+2029).
  const QString& plainText() const { return text_->plainText(); }
  TappableText* textView() const { return text_; }

  // Opens the popup of the words that start at `charIndex` (UTF-16 position in `text`) beside
  // `globalRect` (the character's rectangle in the coordinates of `context`'s top-level window),
  // closing the one it opened before. False, with no popup open, when no word starts there.
  static bool showPopupForText(int charIndex, QWidget* context, const QRectF& globalRect,
                               const QString& text);
  // Closes the popup that showPopupForText opened, if it is still open.
  static void hideActivePopup();
  // The popup that showPopupForText opened, or null.
  static QWidget* activePopup();

 private:
  TappableText* text_;
};

}  // namespace brindle
