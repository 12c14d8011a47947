#pragma once
// A read-only text whose characters can be tapped: a short tap on a character looks up the
// dictionary words that start there, opens their popup beside the character on the window's
// overlay layer and underlines the matched word until the popup closes. Dragging still
// selects, and Copy works as in any read-only text.

#include <memory>
#include <optional>
#include <vector>

#include "brindle/src/popup_tooltip/overlay_entry.h"
#include "brindle/src/popup_tooltip/tooltip_request.h"
#include "brindle/src/tappable_popup_text/pointer_tracker.h"
#include "brindle/src/tappable_popup_text/rich_text_view.h"
#include "brindle/src/text_processing/word_lookup_service.h"

namespace brindle {

struct HighlightedWordSelection {
  int start = 0;
  int length = 0;
  bool operator==(const HighlightedWordSelection&) const = default;
};

inline constexpr QRgb kUnderlineColor = 0xFF2196F3;
inline constexpr double kUnderlineWidth = 2.0;

class TappableText : public RichTextView {
  Q_OBJECT
 public:
  TappableText(std::shared_ptr<const WordLookupService> wordLookupService,
               TooltipBuilder tooltipBuilder, QWidget* parent = nullptr);
  ~TappableText() override;

  // Layout queries. Content coordinates are those of the laid-out document (the viewport's
  // coordinates plus the scroll offsets).
  // The character under a point (a pair's first index), by tappedCharacter's rule.
  std::optional<int> resolveTappedCharIndex(QPointF contentPoint) const;
  // Box of the character at `index`; none for a paragraph break or outside the text.
  std::optional<QRectF> charRectAt(int index) const;
  // The same box in the coordinates of the top-level window.
  std::optional<QRectF> globalCharRectAt(int index) const;
  // One rectangle per line fragment of the range, in content coordinates.
  std::vector<QRectF> buildHighlightRects(const HighlightedWordSelection& selection) const;

  std::optional<HighlightedWordSelection> highlightedSelection() const { return selection_; }
  // The underline's rectangles for the current layout (empty without a selection).
  std::vector<QRectF> highlightRects() const;

  bool popupOpen() const { return popupEntry_ && popupEntry_->mounted(); }
  QWidget* popupWidget() const { return popupOpen() ? popupEntry_->widget() : nullptr; }
  // Closes this view's popup and clears the underline.
  void hidePopup() { _hideTooltip(); }

  // A tap at a point of the viewport, as a short click there would make it.
  void handleTapAt(QPointF viewportPoint) { _handleTap(viewportPoint); }

 protected:
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void _handleTap(QPointF viewportPoint);
  void _showTooltip(const WordLookupResult& result, const QRectF& windowRect);
  void _hideTooltip();
  void _clearInteraction();
  void _setHighlightedSelection(std::optional<HighlightedWordSelection> selection);
  QPointF scrollOffset() const;

  std::shared_ptr<const WordLookupService> wordLookupService_;
  TooltipBuilder tooltipBuilder_;
  std::shared_ptr<OverlayEntry> popupEntry_;
  std::optional<HighlightedWordSelection> selection_;
  PointerTracker tracker_;
};

}  // namespace brindle
