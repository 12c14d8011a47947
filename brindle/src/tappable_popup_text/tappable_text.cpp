/*
 * Turns a read-only rich text view into one where a short tap looks up the word at a character,
 * shows a popup for it on an overlay and underlines the word. Mouse events on the viewport go to
 * tracker_, which decides whether a press and release make a tap. A tap is shifted by the scroll
 * offset into content coordinates, resolved to a character index and passed to the lookup service.
 * A hit opens the popup through OverlayEntry and stores the word's range in selection_, which
 * paintEvent redraws as line-wise underlines. popupEntry_, selection_ and tracker_ are the state
 * these steps share.
 */
#include "brindle/src/tappable_popup_text/tappable_text.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

#include "brindle/src/tappable_popup_text/tapped_character.h"

namespace brindle {

TappableText::TappableText(std::shared_ptr<const WordLookupService> wordLookupService,
                           TooltipBuilder tooltipBuilder, QWidget* parent)
    : RichTextView(parent),
      wordLookupService_(std::move(wordLookupService)),
      tooltipBuilder_(std::move(tooltipBuilder)) {
  // New content keeps the selection's positions; the underline follows the new layout.
  connect(this, &RichTextView::contentChanged, viewport(), qOverload<>(&QWidget::update));
}

// Removes the overlay entry so a popup never outlives its view, since the overlay sits on the
// window rather than inside this widget.
TappableText::~TappableText() {
  if (popupEntry_) popupEntry_->remove();
}

// Content coordinates equal viewport coordinates plus this offset, so taps add it and painting
// subtracts it.
QPointF TappableText::scrollOffset() const {
  return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

// Finds the block that holds the index, then the laid-out line of that block, and takes x from the
// caret positions before and after the character.
std::optional<QRectF> TappableText::charRectAt(int index) const {
  const QString& text = plainText();
  if (index < 0 || index >= text.size()) return std::nullopt;
  const QTextBlock block = document()->findBlock(index);
  if (!block.isValid()) return std::nullopt;
  const int rel = index - block.position();
  // A block's length counts its closing separator, so rel == length - 1 is that separator.
  if (rel >= block.length() - 1) return std::nullopt;  // the paragraph break has no box
  QTextLayout* layout = block.layout();
  const QTextLine line = layout ? layout->lineForTextPosition(rel) : QTextLine();
  if (!line.isValid()) return std::nullopt;
  // One box for a whole pair.
  const int next =
      std::min(rel + characterEnd(text, index) - index, line.textStart() + line.textLength());
  const double x1 = line.cursorToX(rel), x2 = line.cursorToX(next);
  const QPointF origin = layout->position();
  // min and abs keep the width positive when x2 lies left of x1.
  return QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1),
                line.height());
}

std::optional<QRectF> TappableText::globalCharRectAt(int index) const {
  const auto box = charRectAt(index);
  if (!box) return std::nullopt;
  // Only the top-left is mapped into the window; the size is kept as it is.
  const QRectF inViewport = box->translated(-scrollOffset());
  const QPointF topLeft = viewport()->mapTo(window(), inViewport.topLeft());
  return QRectF(topLeft, inViewport.size());
}

std::optional<int> TappableText::resolveTappedCharIndex(QPointF p) const {
  // FuzzyHit returns the nearest caret even for points beside the text; tappedCharacter decides
  // whether any character is close enough.
  const int caret = document()->documentLayout()->hitTest(p, Qt::FuzzyHit);
  return tappedCharacter(plainText(), caret, p, [this](int index) { return charRectAt(index); });
}

// The range is clamped to the text first. Blocks are walked from the one holding start until one
// begins at or after end, and each line's [start, end) is intersected with the range. For example,
// {2, 2} on one line gives one box from cursorToX(2) to cursorToX(4), and a word split by a wrap
// gives two.
std::vector<QRectF> TappableText::buildHighlightRects(const HighlightedWordSelection& s) const {
  std::vector<QRectF> rects;
  const int length = int(plainText().size());
  const int start = std::clamp(s.start, 0, length);
  const int end = std::clamp(s.start + s.length, 0, length);
  // A zero or negative length, or a range wholly outside the text, gives no rectangles.
  if (start >= end) return rects;
  for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
       block = block.next()) {
    QTextLayout* layout = block.layout();
    if (!layout) continue;
    const QPointF origin = layout->position();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const int lineStart = block.position() + line.textStart();
      const int lineEnd = lineStart + line.textLength();
      const int a = std::max(start, lineStart), b = std::min(end, lineEnd);
      if (a >= b) continue;
      const double x1 = line.cursorToX(a - block.position());
      const double x2 = line.cursorToX(b - block.position());
      rects.emplace_back(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1),
                         line.height());
    }
  }
  return rects;
}

std::vector<QRectF> TappableText::highlightRects() const {
  return selection_ ? buildHighlightRects(*selection_) : std::vector<QRectF>{};
}

bool TappableText::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Only a press of the primary button alone, inside the viewport, is accepted. Id 0 stands
      // for the single mouse pointer.
      const bool accepted =
          e->buttons() == Qt::LeftButton && viewport()->rect().contains(e->position().toPoint());
      const auto d =
          tracker_.onDown(0, accepted, e->position(), popupOpen(), qint64(e->timestamp()));
      // clearInteraction hides any popup and also resets the tracker's suppression.
      if (d.action == PointerTracker::Action::clearInteraction) _clearInteraction();
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Moving without the primary button held: its release went elsewhere.
      if (!(e->buttons() & Qt::LeftButton)) {
        tracker_.onCancel(0);
      } else {
        tracker_.onMove(0, e->position());
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      const auto d = tracker_.onUp(0, qint64(static_cast<QMouseEvent*>(event)->timestamp()));
      if (d.action == PointerTracker::Action::tap) _handleTap(d.position);
      break;
    }
    // The press's release may never reach the view, or come from somewhere else: the pointer
    // left, the view was hidden, or another window took the pointer.
    case QEvent::Leave:
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
      tracker_.onCancel(0);
      break;
    default:
      break;
  }
  // Each event still reaches the base view, so drag selection and Copy keep working alongside
  // taps.
  return RichTextView::viewportEvent(event);
}

void TappableText::_handleTap(QPointF viewportPoint) {
  if (plainText().isEmpty() || !wordLookupService_) return;
  // When the tracker says this tap may not look up, such as the first short tap after a long
  // press, the tap only closes the popup.
  if (!tracker_.tapMayLookUp(popupOpen())) {
    _hideTooltip();
    return;
  }
  const auto index = resolveTappedCharIndex(viewportPoint + scrollOffset());
  if (!index) return;
  const auto rect = globalCharRectAt(*index);
  if (!rect) return;
  const auto result = wordLookupService_->lookupWord(plainText(), *index);
  // When no word starts at the character, the popup and underline both go, and so does any
  // suppression.
  if (!result) {
    _clearInteraction();
    return;
  }
  _showTooltip(*result, *rect);
  // The underline covers the matched word [startIndex, endIndex), which can start before the
  // tapped index.
  _setHighlightedSelection(HighlightedWordSelection{
      int(result->startIndex), int(result->endIndex - result->startIndex)});
}

// The previous popup is removed without calling _hideTooltip, so the underline set by the caller
// right after is not cleared here.
void TappableText::_showTooltip(const WordLookupResult& result, const QRectF& windowRect) {
  if (popupEntry_) popupEntry_->remove();
  popupEntry_.reset();
  if (!tooltipBuilder_) return;
  const TooltipRequest request{result.entries, windowRect};
  auto entry = std::make_shared<std::weak_ptr<OverlayEntry>>();
  QPointer<TappableText> self(this);
  // The callback holds only a QPointer to the view and a weak reference to the entry. If the view
  // still exists and the entry is still its current popup, the callback closes it through
  // _hideTooltip so the underline goes too. Otherwise it removes just that entry.
  HideCallback hide = [self, entry] {
    auto e = entry->lock();
    if (self && e && self->popupEntry_ == e) {
      self->_hideTooltip();
    } else if (e) {
      e->remove();
    }
  };
  popupEntry_ = OverlayEntry::insert(this, [&](QWidget* layer) {
    return tooltipBuilder_(request, hide, layer);
  });
  *entry = popupEntry_;
}

void TappableText::_hideTooltip() {
  if (popupEntry_) popupEntry_->remove();
  popupEntry_.reset();
  _setHighlightedSelection(std::nullopt);
}

void TappableText::_clearInteraction() {
  _hideTooltip();
  tracker_.clearSuppression();
}

void TappableText::_setHighlightedSelection(std::optional<HighlightedWordSelection> selection) {
  selection_ = selection;
  // Each change repaints, so the underline appears or goes at once.
  viewport()->update();
}

void TappableText::paintEvent(QPaintEvent* event) {
  // The text is painted first so the underline lies on top of it.
  RichTextView::paintEvent(event);
  if (!selection_) return;
  const auto rects = highlightRects();
  if (rects.empty()) return;
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  // Highlight rectangles are in content coordinates; shifting by the negative scroll offset puts
  // them under the visible glyphs.
  p.translate(-scrollOffset());
  p.setPen(QPen(QColor::fromRgba(kUnderlineColor), kUnderlineWidth));
  for (const QRectF& r : rects) p.drawLine(r.bottomLeft(), r.bottomRight());
}

}  // namespace brindle
