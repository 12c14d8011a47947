/*
 * Turns a rich text document and its search matches into styled pieces and shows them in a
 * read-only text area, with a hint in its place when there is no text. textDocumentPieces splits
 * the text at every run, heading line and match boundary and tags each piece, and
 * textDocumentSpans turns the pieces into character formats. The view remembers the text, revision
 * and font size it last built and lays the text out again only when one of these changes. Marks
 * are computed separately and drawn over the laid-out text, and a reveal scrolls to the active
 * match with an animation after the current frame.
 */
#include "text_editor/views/text_read_view.h"

#include <QEasingCurve>
#include <QEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlockFormat>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <tuple>

#include "text_editor/views/text_editor_styles.h"
#include "text_editor/views/read_text_area.h"
#include "text_editor/views/text_editor_surface.h"

namespace corvel {
namespace {

// A text run's attributes and its end offset, which is not clamped. The pointer refers into the
// document's operations, so runs are used only during the call.
struct Run {
  const rich_text::Attributes* attributes;
  int end;
};

// A line whose newline carries a heading level, spanning from its start to just after the newline.
struct HeadingLine {
  int start;
  int end;
  int level;
};

constexpr int kContentMargin = 20;
// The revealed line is placed this fraction of the viewport's height below its top; with a 500 px
// viewport that is 110 px.
constexpr double kRevealFraction = 0.22;
constexpr int kRevealMs = 220;

// The active match gets primaryContainer and every other match gets secondaryContainer.
QColor markColor(const ColorScheme& scheme, TextReadPiece::Mark mark) {
  return mark == TextReadPiece::Mark::activeMatch ? scheme.color("primaryContainer") : scheme.color("secondaryContainer");
}

}  // namespace

std::vector<TextReadPiece> textDocumentPieces(int activeMatchIndex, const rich_text::Delta& document,
                                              const std::vector<TextSearchResult>& matches, const QString& text) {
  std::vector<TextReadPiece> pieces;
  const int length = static_cast<int>(text.size());
  // An empty text gives no pieces, whatever the document or matches hold.
  if (length == 0) return pieces;
  // Puts offsets within 0 to length; with length 10, a match ending at 14 is cut at 10.
  auto clamp = [length](qsizetype v) { return static_cast<int>(std::clamp<qsizetype>(v, 0, length)); };

  static const rich_text::Attributes kNoAttributes;
  std::vector<Run> runs;
  std::vector<HeadingLine> lines;
  // Sorted once at the end: a tree of the cut points costs seconds for a long document.
  std::vector<int> cuts{0, length};
  // Counts only text operations, so an offset is a position in text.
  qsizetype offset = 0;
  qsizetype lineStart = 0;
  for (const auto& op : document.operations()) {
    if (!op.isText()) continue;  // an embedded object takes no place in the text
    const qsizetype start = offset;
    const qsizetype end = start + op.text.size();
    // Runs that start at or past the text's end are dropped, and cuts are clamped, so a run longer
    // than the text ends at its length.
    if (start < length) {
      runs.push_back({&op.attributes, static_cast<int>(end)});
      cuts.push_back(clamp(start));
      cuts.push_back(clamp(end));
    }
    // The level is read from the operation holding the newline. It applies to each line ending in
    // that operation, from the previous line's end.
    const std::optional<int> level = rich_text::headingLevel(op.attributes);
    for (qsizetype nl = op.text.indexOf(u'\n'); nl >= 0; nl = op.text.indexOf(u'\n', nl + 1)) {
      const qsizetype after = start + nl + 1;
      if (level) {
        lines.push_back({clamp(lineStart), clamp(after), *level});
        cuts.push_back(clamp(lineStart));
        cuts.push_back(clamp(after));
      }
      // Advances at every newline, heading or not, so the next heading line starts right after it.
      lineStart = after;
    }
    offset = end;
  }
  for (const auto& m : matches) {
    cuts.push_back(clamp(m.start));
    cuts.push_back(clamp(m.end));
  }
  // Sorted and deduplicated. For text length 10, one run and match {2,5}, the cuts {0,10,0,10,2,5}
  // become {0,2,5,10}.
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  // An index out of range means no active match, and the sentinel {-1,-1} contains no offset.
  const bool hasActive = activeMatchIndex >= 0 && activeMatchIndex < static_cast<int>(matches.size());
  const TextSearchResult active = hasActive ? matches[activeMatchIndex] : TextSearchResult{-1, -1};

  // The three cursors only move forward as the cuts rise. This needs runs and lines in ascending
  // order, which holds by construction, and matches ordered by start.
  size_t ri = 0, li = 0, mi = 0;
  int coveredUntil = -1;  // the furthest end of the matches that start at or before s
  for (auto it = cuts.begin(), next = std::next(it); next != cuts.end(); ++it, ++next) {
    const int s = *it;
    TextReadPiece piece{s, *next};
    while (ri + 1 < runs.size() && runs[ri].end <= s) ++ri;
    const rich_text::Attributes& attrs = runs.empty() ? kNoAttributes : *runs[ri].attributes;
    while (li < lines.size() && lines[li].end <= s) ++li;
    // A piece gets a heading only if it begins inside the current heading line.
    if (li < lines.size() && lines[li].start <= s) piece.heading = lines[li].level;
    while (mi < matches.size() && matches[mi].start <= s) coveredUntil = std::max(coveredUntil, matches[mi++].end);
    piece.bold = rich_text::isTrue(attrs, rich_text::kBold);
    piece.italic = rich_text::isTrue(attrs, rich_text::kItalic);
    // The active mark takes precedence over the ordinary match mark.
    if (hasActive && active.start <= s && s < active.end) {
      piece.mark = TextReadPiece::Mark::activeMatch;
    } else if (coveredUntil > s) {
      piece.mark = TextReadPiece::Mark::match;
    }
    pieces.push_back(piece);
  }
  return pieces;
}

namespace {

QTextCharFormat pieceFormat(const Theme& theme, const TextReadPiece& p, double fontSize, double dpi) {
  TextEditorTextStyle style = textEditorParagraphStyle(theme, fontSize, p.heading);
  // Any heading is drawn at weight 700, so a bold flag changes nothing inside a heading.
  style.weight = p.bold || p.heading ? 700 : 400;
  style.italic = p.italic;
  QTextCharFormat f;
  f.setFont(style.font(dpi), QTextCharFormat::FontPropertiesAll);
  f.setForeground(theme.scheme.color("onSurface"));
  return f;
}

// The strut: no line is lower than 1.5 times the base font size.
QTextBlockFormat blockFormat(const Theme& theme, double fontSize) {
  QTextBlockFormat b;
  // A minimum rather than a fixed height, so lines with larger heading fonts still grow.
  b.setLineHeight(textEditorContentStrutStyle(theme, fontSize).height * fontSize, QTextBlockFormat::MinimumHeight);
  return b;
}

}  // namespace

std::vector<brindle::TextRun> textDocumentSpans(const Theme& theme, int activeMatchIndex,
                                                const rich_text::Delta& document,
                                                const std::vector<TextSearchResult>& matches, const QString& text,
                                                double fontSize) {
  std::vector<brindle::TextRun> runs;
  const QTextBlockFormat block = blockFormat(theme, fontSize);
  // An empty text still gives one empty run, so the block format and its minimum line height reach
  // the view.
  if (text.isEmpty()) {
    runs.push_back({QString(), pieceFormat(theme, TextReadPiece{}, fontSize, 96.0), block});
    return runs;
  }
  for (const auto& p : textDocumentPieces(activeMatchIndex, document, matches, text)) {
    // These spans use a fixed 96 dpi, unlike runFormats, which uses the widget's dpi.
    QTextCharFormat f = pieceFormat(theme, p, fontSize, 96.0);
    if (p.mark != TextReadPiece::Mark::none) f.setBackground(markColor(theme.scheme, p.mark));
    runs.push_back({text.mid(p.start, p.end - p.start), f, block});
  }
  return runs;
}

TextReadView::TextReadView(const Theme& theme, QWidget* parent) : QWidget(parent), theme_(theme) {
  setObjectName(QStringLiteral("TextReadView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // stack_ holds the text area and the hint, showing one at a time, and the surface wraps it.
  stack_ = new QWidget();
  auto* stack = new QStackedLayout(stack_);
  area_ = new ReadTextArea(stack_);
  // Filters the viewport's events so eventFilter can drop the wheel while scrolling is blocked.
  area_->viewport()->installEventFilter(this);
  // Checks onScrolled on each call, so it can be set or cleared after construction.
  area_->onScrolled = [this](double v) {
    if (onScrolled) onScrolled(v);
  };
  hint_ = new QLabel(QStringLiteral("No text to display. Switch to edit mode to add text."), stack_);
  hint_->setObjectName(QStringLiteral("TextReadEmptyHint"));
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint_->setContentsMargins(ReadTextArea::kMargin, ReadTextArea::kMargin, ReadTextArea::kMargin,
                            ReadTextArea::kMargin);
  hint_->setWordWrap(true);
  stack->addWidget(area_);
  stack->addWidget(hint_);
  surface_ = new TextEditorSurface(stack_, theme, this);
  layout->addWidget(surface_);
  // Styles the hint; built_ is still false here, so no text formats are made.
  setTheme(theme);
}

void TextReadView::setTheme(const Theme& theme) {
  theme_ = theme;
  surface_->setTheme(theme);
  QColor hintColor = theme.scheme.color("onSurfaceVariant");
  // onSurfaceVariant at 60% opacity, written as #AARRGGBB so the style sheet keeps the alpha.
  hintColor.setAlphaF(0.6f);
  QFont f = hint_->font();
  f.setPixelSize(14);
  hint_->setFont(f);
  hint_->setStyleSheet(QStringLiteral("color: %1;").arg(hintColor.name(QColor::HexArgb)));
  // Before the first build there are no pieces to restyle.
  if (!built_) return;
  // The new colours are applied to the existing layout without calling rebuildText.
  area_->setRunFormats(runFormats());
  applyMarks();
}

bool TextReadView::isBuiltFor(const QString& text, int revision, double fontSize) const {
  // Font sizes match within 1e-9 rather than exactly.
  return built_ && text == builtText_ && revision == builtRevision_ && std::abs(fontSize - builtFontSize_) <= 1e-9;
}

void TextReadView::setContent(const TextReadViewContent& content) {
  // Compared with what was last built, so a change of matches or active index alone does not lay
  // the text out again.
  const bool textChanged = !isBuiltFor(content.text, content.revision, content.fontSize);
  content_ = content;
  auto* stack = static_cast<QStackedLayout*>(stack_->layout());
  if (content_.text.isEmpty()) {
    stack->setCurrentWidget(hint_);
    // The popup is closed when the text area is swapped for the hint.
    area_->hidePopup();
  } else {
    stack->setCurrentWidget(area_);
  }
  if (textChanged) rebuildText();
  // Both run on every call; revealMatch returns early unless its key is new.
  applyMarks();
  revealMatch();
}

std::vector<QTextCharFormat> TextReadView::runFormats() const {
  // Falls back to 96 when the widget reports no positive dpi.
  const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
  std::vector<QTextCharFormat> formats;
  formats.reserve(pieces_.size());
  // A handful of distinct formats, each made once and shared: making one per piece took
  // most of the time of a long document's first showing.
  std::map<std::tuple<int, bool, bool>, QTextCharFormat> made;
  for (const TextReadPiece& p : pieces_) {
    // The key holds the heading level (0 for none), bold and italic, which are all that
    // pieceFormat reads besides the theme and size, so equal keys give equal formats.
    auto [it, fresh] = made.try_emplace({p.heading.value_or(0), p.bold, p.italic});
    if (fresh) it->second = pieceFormat(theme_, p, content_.fontSize, dpi);
    formats.push_back(it->second);
  }
  return formats;
}

void TextReadView::rebuildText() {
  // Recorded first, so isBuiltFor matches this content from here on.
  built_ = true;
  builtText_ = content_.text;
  builtRevision_ = content_.revision;
  builtFontSize_ = content_.fontSize;
  // The text's formatting only; the marks are drawn over it, so stepping through matches
  // does not lay the text out again.
  pieces_ = textDocumentPieces(-1, content_.document, {}, content_.text);
  const std::vector<QTextCharFormat> formats = runFormats();
  std::vector<ReadTextRun> runs;
  runs.reserve(pieces_.size());
  std::map<int, std::pair<double, double>> sizes;  // per heading level: font size, line pitch
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const TextReadPiece& p = pieces_[i];
    // Sizes are cached by level the same way, computed once per distinct level.
    auto [it, fresh] = sizes.try_emplace(p.heading.value_or(0));
    if (fresh) {
      const TextEditorTextStyle style = textEditorParagraphStyle(theme_, content_.fontSize, p.heading);
      it->second = {style.fontSize, style.lineHeightPixels()};
    }
    runs.push_back({p.start, p.end, formats[i], it->second.first, it->second.second});
  }
  const TextEditorStrutStyle strut = textEditorContentStrutStyle(theme_, content_.fontSize);
  // The minimum line height is passed as the strut's font size times its height.
  area_->setContent(content_.text, std::move(runs), strut.fontSize * strut.height);
}

void TextReadView::applyMarks() {
  std::vector<ReadTextMark> marks;
  // With no matches or no text, an empty list clears the old marks.
  if (!content_.matches.empty() && !content_.text.isEmpty()) {
    // With an empty document, cuts fall only at match boundaries and at 0 and length, so each mark
    // spans a whole stretch between match edges.
    for (const auto& p : textDocumentPieces(content_.activeMatchIndex, {}, content_.matches, content_.text)) {
      if (p.mark == TextReadPiece::Mark::none) continue;
      marks.push_back({p.start, p.end, markColor(theme_.scheme, p.mark)});
    }
  }
  area_->setMarks(std::move(marks));
}

void TextReadView::revealMatch() {
  // Nothing happens without a key, or when the key is the one last revealed.
  if (!content_.revealKey || content_.revealKey == lastRevealKey_) return;
  // An invalid active index returns before the key is recorded, so a later call with the same key
  // and a valid index still reveals.
  if (content_.activeMatchIndex < 0 || content_.activeMatchIndex >= static_cast<int>(content_.matches.size())) return;
  lastRevealKey_ = content_.revealKey;
  const int start = std::clamp(content_.matches[content_.activeMatchIndex].start, 0,
                               static_cast<int>(content_.text.size()));
  // After the frame: the viewport's height is then the one shown. The target is taken again
  // at every step, as the text on the way gets its real layout.
  QTimer::singleShot(0, this, [this, start] {
    auto target = [this, start] {
      // Puts the line's top kRevealFraction of the viewport below the top, within the scroll
      // range. With a 500 px viewport, a line top at 1000 gives 890 and one at 50 gives 0.
      return std::clamp(area_->lineTopOf(start) - kRevealFraction * area_->viewport()->height(), 0.0,
                        area_->maxScrollOffset());
    };
    lastRevealTarget_ = target();
    ++revealCount_;
    // Stops a running reveal; DeleteWhenStopped then deletes it, which clears the QPointer.
    if (animation_) animation_->stop();
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(kRevealMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    // The start is captured once, and each frame interpolates from it toward the recomputed
    // target, landing on the target at value 1.
    const double from = area_->scrollOffset();
    connect(anim, &QVariantAnimation::valueChanged, this, [this, from, target](const QVariant& v) {
      const double to = target();
      lastRevealTarget_ = to;
      area_->setScrollOffset(from + (to - from) * v.toDouble());
    });
    animation_ = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void TextReadView::hidePopup() { area_->hidePopup(); }
double TextReadView::scrollOffset() const { return area_->scrollOffset(); }
double TextReadView::maxScrollOffset() const { return area_->maxScrollOffset(); }
void TextReadView::setScrollOffset(double offset) { area_->setScrollOffset(offset); }
int TextReadView::topTextPosition() const { return area_->topTextPosition(); }
void TextReadView::scrollToTextPosition(int position) { area_->scrollToTextPosition(position); }

bool TextReadView::eventFilter(QObject* watched, QEvent* event) {
  // Wheel events are swallowed while scrolling is blocked; every other event passes on.
  if (event->type() == QEvent::Wheel && scrollingBlocked_) return true;
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvel
