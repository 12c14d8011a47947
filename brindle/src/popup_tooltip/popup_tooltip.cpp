/*
 * Builds the lookup popup. `buildTooltipEntries` turns each dictionary record into styled spans,
 * `TooltipContent` stacks them as transparent text lines in one column, and `PopupTooltip` wraps
 * that column in a scroll area that it hands to `TooltipOverlay` as the body. The measure callback
 * given with the body takes the largest allowed size, picks a body size within fixed bounds, and
 * resizes the content itself, narrowing it for the scroll bar when the text is taller than the
 * body. Colours and the bubble's direction come from the layer window's palette and size at
 * construction.
 */
#include "brindle/src/popup_tooltip/popup_tooltip.h"

#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "brindle/src/tappable_popup_text/tappable_text.h"

namespace brindle {

std::vector<TooltipEntryData> buildTooltipEntries(const CedictEntryList& entries,
                                                  Brightness brightness,
                                                  const ChineseTextSpanBuilderService& spans) {
  std::vector<TooltipEntryData> out;
  // One `TooltipEntryData` per record, in list order. `classifierSpan` is set only when the record
  // has measure words, so `TooltipContent` adds that line only then.
  out.reserve(entries.size());
  for (const CedictEntry* e : entries) {
    TooltipEntryData d;
    d.headwordSpan = spans.buildTooltipEntryHeadwordTextSpan(*e, brightness);
    d.pinyinSpan = spans.buildTooltipEntryPinyinTextSpan(*e, brightness);
    d.definitionsText = spans.buildTooltipDefinitionsText(*e);
    d.definitionStyle = spans.tooltipDefinitionTextStyle(brightness);
    d.hasDefinitions = !e->definitions.empty();
    if (!e->classifiers.empty()) d.classifierSpan = spans.buildTooltipEntryClassifierTextSpan(*e, brightness);
    d.dividerStyle = spans.tooltipDividerTextStyle(brightness);
    out.push_back(std::move(d));
  }
  return out;
}

Brightness brightnessOf(const QWidget* widget) {
  const QPalette pal = widget ? widget->palette() : QPalette();
  // Window-colour lightness of 128 or more counts as light; a null widget falls back to a default
  // `QPalette`.
  return pal.color(QPalette::Window).lightness() >= 128 ? Brightness::light : Brightness::dark;
}

PopupColors popupColors(Brightness brightness, const QColor& cardColor) {
  // The light theme uses fixed colours and ignores `cardColor`; only the dark theme takes the card
  // colour as its background.
  if (brightness == Brightness::light) {
    return {QColor::fromRgba(0xFFFFFBF5), QColor::fromRgba(0xFFD8CFC2), QColor::fromRgba(0x1F43362B),
            18};
  }
  QColor border(255, 255, 255);
  border.setAlphaF(0.12f);
  QColor shadow(0, 0, 0);
  shadow.setAlphaF(0.35f);
  return {cardColor, border, shadow, 20};
}

namespace {

// A text line of the popup that stays transparent over the bubble and fits its content.
template <class View>
View* prepareLine(View* view) {
  view->setFitsContent(true);
  // A transparent Base with no viewport autofill lets the bubble's own fill show behind every
  // line.
  QPalette pal = view->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  view->setPalette(pal);
  view->viewport()->setAutoFillBackground(false);
  view->setContextMenuPolicy(Qt::DefaultContextMenu);
  return view;
}

}  // namespace

TooltipContent::TooltipContent(const std::vector<TooltipEntryData>& entries,
                               std::shared_ptr<const WordLookupService> nestedLookup,
                               TooltipBuilder nestedBuilder, QWidget* parent)
    : QWidget(parent) {
  // Zero margins and spacing, so the only gaps are the explicit 6-pixel spacings below.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Every line goes into `lines_` in the same order as the layout; `naturalWidth` reads that list.
  auto add = [&](RichTextView* view) {
    lines_.push_back(view);
    column->addWidget(view);
  };
  // Each entry gives headword, pinyin, optional definitions and optional measure words, and a rule
  // follows every entry but the last; three entries give two rules.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TooltipEntryData& d = entries[i];
    auto* headword = prepareLine(new RichTextView(this));
    headword->setSpan(d.headwordSpan);
    add(headword);
    column->addSpacing(6);
    auto* pinyin = prepareLine(new RichTextView(this));
    pinyin->setSpan(d.pinyinSpan);
    add(pinyin);
    if (d.hasDefinitions) {
      column->addSpacing(6);
      // Definitions and measure words use `TappableText` with the nested lookup, so words inside
      // them can open a popup of their own.
      auto* defs = prepareLine(new TappableText(nestedLookup, nestedBuilder, this));
      defs->setStyledText(d.definitionsText, d.definitionStyle);
      add(defs);
    }
    if (d.classifierSpan) {
      column->addSpacing(6);
      auto* cls = prepareLine(new TappableText(nestedLookup, nestedBuilder, this));
      cls->setSpan(*d.classifierSpan);
      add(cls);
    }
    if (i + 1 < entries.size()) {
      auto* rule = prepareLine(new RichTextView(this));
      rule->setStyledText(QString::fromUtf16(kTooltipDivider), d.dividerStyle);
      rule->setTextInteractionFlags(Qt::NoTextInteraction);
      add(rule);
      ++dividers_;
    }
  }
  column->addStretch(1);  // short content stays at the top
}

// The widest line's natural width; 0 for an empty column.
int TooltipContent::naturalWidth() const {
  int w = 0;
  for (const RichTextView* line : lines_) w = std::max(w, line->naturalWidth());
  return w;
}

namespace {
TooltipOverlayStyle overlayStyle(Brightness brightness, const QWidget* layer) {
  // The dark theme's card colour is the layer's Base colour, or black when there is no layer.
  const QColor card = layer ? layer->palette().color(QPalette::Base) : QColor(Qt::black);
  const PopupColors colors = popupColors(brightness, card);
  TooltipOverlayStyle s;
  s.backgroundColor = colors.background;
  s.borderColor = colors.border;
  s.shadowColor = colors.shadow;
  s.shadowBlur = colors.shadowBlur;
  return s;
}
}  // namespace

PopupTooltip::PopupTooltip(TooltipRequest request, HideCallback onHide,
                           std::shared_ptr<const ChineseTextSpanBuilderService> spanBuilder,
                           std::shared_ptr<const WordLookupService> nestedLookup,
                           TooltipBuilder nestedBuilder, QWidget* layer)
    : TooltipOverlay(request.targetRect.center(),
                     popupDirectionForRotation(request.targetRect,
                                               layer ? QSizeF(layer->size()) : QSizeF()),
                     std::move(onHide), overlayStyle(brightnessOf(layer), layer), layer),
      request_(std::move(request)) {
  setObjectName(QStringLiteral("brindlePopupTooltip"));
  const Brightness brightness = brightnessOf(layer);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  std::vector<TooltipEntryData> entries;
  // Without a span builder the column is built with no entries.
  if (spanBuilder) entries = buildTooltipEntries(request_.entries, brightness, *spanBuilder);
  // The content is created without a parent; `setWidget` makes the scroll area its owner.
  content_ = new TooltipContent(entries, std::move(nestedLookup), std::move(nestedBuilder));
  scroll_->setWidget(content_);
  content_->setAutoFillBackground(false);  // setWidget turns it on; the bubble is the fill
  setBody(scroll_, [this](QSize max) { return measure(max); });
}

QSize PopupTooltip::measure(QSize max) {
  // The body's own limits, inside what the room beside the target allows.
  const int maxW = std::min(kMaxBodyWidth, max.width());
  const int minW = std::min(kMinBodyWidth, maxW);
  const int maxH = std::min(kMaxBodyHeight, max.height());
  const int minH = std::min(kMinBodyHeight, maxH);
  const int width = std::clamp(content_->naturalWidth(), minW, maxW);
  int contentHeight = content_->heightForWidth(width);
  // `heightForWidth` returns -1 when the layout does not trade height for width; the size hint's
  // height is then used.
  if (contentHeight < 0) contentHeight = content_->sizeHint().height();
  const int height = std::clamp(contentHeight, minH, maxH);
  int contentWidth = width;
  // For example, content 600 tall is held at 420. The text is narrowed by the scroll bar's hinted
  // width and its height measured again, since narrower wrapped text may grow taller.
  if (contentHeight > height) {
    // Scrolling: the bar takes its width from the text.
    contentWidth = std::max(0, width - scroll_->verticalScrollBar()->sizeHint().width());
    contentHeight = content_->heightForWidth(contentWidth);
  }
  // Content is resized here because the scroll area was set not to resize its widget. The returned
  // size is the body's, not the content's.
  content_->resize(contentWidth, std::max(contentHeight, 0));
  return {width, height};
}

}  // namespace brindle
