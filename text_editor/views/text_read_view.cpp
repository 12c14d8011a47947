#include "text_editor/views/text_read_view.h"

#include <QEasingCurve>
#include <QEvent>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextBlockFormat>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "text_editor/views/text_editor_styles.h"
#include "text_editor/views/text_editor_surface.h"

namespace corvel {
namespace {

struct Run {
  const rich_text::Attributes* attributes;
  int end;
};

struct HeadingLine {
  int start;
  int end;
  int level;
};

constexpr int kContentMargin = 20;
constexpr double kRevealFraction = 0.22;
constexpr int kRevealMs = 220;

QColor markColor(const ColorScheme& scheme, TextReadPiece::Mark mark) {
  return mark == TextReadPiece::Mark::activeMatch ? scheme.color("primaryContainer") : scheme.color("secondaryContainer");
}

}  // namespace

std::vector<TextReadPiece> textDocumentPieces(int activeMatchIndex, const rich_text::Delta& document,
                                              const std::vector<TextSearchResult>& matches, const QString& text) {
  std::vector<TextReadPiece> pieces;
  const int length = static_cast<int>(text.size());
  if (length == 0) return pieces;
  auto clamp = [length](qsizetype v) { return static_cast<int>(std::clamp<qsizetype>(v, 0, length)); };

  static const rich_text::Attributes kNoAttributes;
  std::vector<Run> runs;
  std::vector<HeadingLine> lines;
  std::set<int> cuts{0, length};
  qsizetype offset = 0;
  qsizetype lineStart = 0;
  for (const auto& op : document.operations()) {
    if (!op.isText()) continue;  // an embedded object takes no place in the text
    const qsizetype start = offset;
    const qsizetype end = start + op.text.size();
    if (start < length) {
      runs.push_back({&op.attributes, static_cast<int>(end)});
      cuts.insert(clamp(start));
      cuts.insert(clamp(end));
    }
    const std::optional<int> level = rich_text::headingLevel(op.attributes);
    for (qsizetype nl = op.text.indexOf(u'\n'); nl >= 0; nl = op.text.indexOf(u'\n', nl + 1)) {
      const qsizetype after = start + nl + 1;
      if (level) {
        lines.push_back({clamp(lineStart), clamp(after), *level});
        cuts.insert(clamp(lineStart));
        cuts.insert(clamp(after));
      }
      lineStart = after;
    }
    offset = end;
  }
  for (const auto& m : matches) {
    cuts.insert(clamp(m.start));
    cuts.insert(clamp(m.end));
  }
  const bool hasActive = activeMatchIndex >= 0 && activeMatchIndex < static_cast<int>(matches.size());
  const TextSearchResult active = hasActive ? matches[activeMatchIndex] : TextSearchResult{-1, -1};

  size_t ri = 0, li = 0, mi = 0;
  int coveredUntil = -1;  // the furthest end of the matches that start at or before s
  for (auto it = cuts.begin(), next = std::next(it); next != cuts.end(); ++it, ++next) {
    const int s = *it;
    TextReadPiece piece{s, *next};
    while (ri + 1 < runs.size() && runs[ri].end <= s) ++ri;
    const rich_text::Attributes& attrs = runs.empty() ? kNoAttributes : *runs[ri].attributes;
    while (li < lines.size() && lines[li].end <= s) ++li;
    if (li < lines.size() && lines[li].start <= s) piece.heading = lines[li].level;
    while (mi < matches.size() && matches[mi].start <= s) coveredUntil = std::max(coveredUntil, matches[mi++].end);
    piece.bold = rich_text::isTrue(attrs, rich_text::kBold);
    piece.italic = rich_text::isTrue(attrs, rich_text::kItalic);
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
  style.weight = p.bold || p.heading ? 700 : 400;
  style.italic = p.italic;
  QTextCharFormat f;
  f.setFont(style.font(dpi), QTextCharFormat::FontPropertiesAll);
  f.setForeground(theme.scheme.color("onSurface"));
  return f;
}

QTextBlockFormat blockFormat() {
  QTextBlockFormat b;
  b.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  return b;
}

}  // namespace

std::vector<brindle::TextRun> textDocumentSpans(const Theme& theme, int activeMatchIndex,
                                                const rich_text::Delta& document,
                                                const std::vector<TextSearchResult>& matches, const QString& text,
                                                double fontSize) {
  std::vector<brindle::TextRun> runs;
  const QTextBlockFormat block = blockFormat();
  if (text.isEmpty()) {
    runs.push_back({QString(), pieceFormat(theme, TextReadPiece{}, fontSize, 96.0), block});
    return runs;
  }
  for (const auto& p : textDocumentPieces(activeMatchIndex, document, matches, text)) {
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
  stack_ = new QWidget();
  auto* stack = new QStackedLayout(stack_);
  brindle_ = new brindle::Brindle(stack_);
  brindle::TappableText* view = brindle_->textView();
  view->document()->setDocumentMargin(kContentMargin);
  view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  view->viewport()->installEventFilter(this);
  connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    if (onScrolled) onScrolled(v);
  });
  hint_ = new QLabel(QStringLiteral("No text to display. Switch to edit mode to add text."), stack_);
  hint_->setObjectName(QStringLiteral("TextReadEmptyHint"));
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint_->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
  hint_->setWordWrap(true);
  stack->addWidget(brindle_);
  stack->addWidget(hint_);
  surface_ = new TextEditorSurface(stack_, theme, this);
  layout->addWidget(surface_);
  setTheme(theme);
}

void TextReadView::setTheme(const Theme& theme) {
  theme_ = theme;
  surface_->setTheme(theme);
  QColor hintColor = theme.scheme.color("onSurfaceVariant");
  hintColor.setAlphaF(0.6f);
  QFont f = hint_->font();
  f.setPixelSize(14);
  hint_->setFont(f);
  hint_->setStyleSheet(QStringLiteral("color: %1;").arg(hintColor.name(QColor::HexArgb)));
  built_ = false;
  if (!content_.text.isEmpty() || builtRevision_ >= 0) setContent(content_);
}

void TextReadView::setContent(const TextReadViewContent& content) {
  const bool textChanged = !built_ || content.text != builtText_ || content.revision != builtRevision_ ||
                           std::abs(content.fontSize - builtFontSize_) > 1e-9;
  content_ = content;
  auto* stack = static_cast<QStackedLayout*>(stack_->layout());
  if (content_.text.isEmpty()) {
    stack->setCurrentWidget(hint_);
    brindle_->textView()->hidePopup();
  } else {
    stack->setCurrentWidget(brindle_);
  }
  if (textChanged) rebuildText();
  applyMarks();
  revealMatch();
}

void TextReadView::rebuildText() {
  built_ = true;
  builtText_ = content_.text;
  builtRevision_ = content_.revision;
  builtFontSize_ = content_.fontSize;
  // The text's formatting only; the marks are drawn over it, so stepping through matches
  // does not lay the text out again.
  std::vector<brindle::TextRun> runs;
  const double dpi = logicalDpiY() > 0 ? logicalDpiY() : 96.0;
  const QTextBlockFormat block = blockFormat();
  const auto pieces = textDocumentPieces(-1, content_.document, {}, content_.text);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const TextReadPiece& p = pieces[i];
    const QTextCharFormat own = pieceFormat(theme_, p, content_.fontSize, dpi);
    // A line break opens the next paragraph in the format of what follows it, so an empty
    // line after a heading is as high as a plain one.
    const QTextCharFormat following =
        i + 1 < pieces.size() ? pieceFormat(theme_, pieces[i + 1], content_.fontSize, dpi) : own;
    int from = p.start;
    for (int k = p.start; k < p.end; ++k) {
      if (content_.text[k] != u'\n') continue;
      if (k > from) runs.push_back({content_.text.mid(from, k - from), own, block});
      runs.push_back({QStringLiteral("\n"), k + 1 < p.end ? own : following, block});
      from = k + 1;
    }
    if (p.end > from) runs.push_back({content_.text.mid(from, p.end - from), own, block});
  }
  brindle_->setRuns(runs);
}

void TextReadView::applyMarks() {
  brindle::TappableText* view = brindle_->textView();
  QList<QTextEdit::ExtraSelection> selections;
  if (!content_.matches.empty() && !content_.text.isEmpty()) {
    for (const auto& p : textDocumentPieces(content_.activeMatchIndex, {}, content_.matches, content_.text)) {
      if (p.mark == TextReadPiece::Mark::none) continue;
      QTextEdit::ExtraSelection sel;
      sel.cursor = QTextCursor(view->document());
      sel.cursor.setPosition(p.start);
      sel.cursor.setPosition(p.end, QTextCursor::KeepAnchor);
      sel.format.setBackground(markColor(theme_.scheme, p.mark));
      selections.push_back(sel);
    }
  }
  view->setExtraSelections(selections);
}

void TextReadView::revealMatch() {
  if (!content_.revealKey || content_.revealKey == lastRevealKey_) return;
  if (content_.activeMatchIndex < 0 || content_.activeMatchIndex >= static_cast<int>(content_.matches.size())) return;
  lastRevealKey_ = content_.revealKey;
  const int start = std::clamp(content_.matches[content_.activeMatchIndex].start, 0,
                               static_cast<int>(content_.text.size()));
  QPointer<TextReadView> self(this);
  // After the frame: the layout and the viewport's height are then those shown.
  QTimer::singleShot(0, this, [this, start] {
    brindle::TappableText* view = brindle_->textView();
    QTextCursor c(view->document());
    c.setPosition(start);
    QScrollBar* bar = view->verticalScrollBar();
    const double caretTop = view->cursorRect(c).top() + bar->value();  // includes the top margin
    const double target = std::clamp(caretTop - kRevealFraction * view->viewport()->height(), 0.0,
                                     static_cast<double>(bar->maximum()));
    lastRevealTarget_ = target;
    ++revealCount_;
    if (animation_) animation_->stop();
    auto* anim = new QVariantAnimation(this);
    anim->setDuration(kRevealMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    anim->setStartValue(static_cast<double>(bar->value()));
    anim->setEndValue(target);
    connect(anim, &QVariantAnimation::valueChanged, this,
            [bar](const QVariant& v) { bar->setValue(static_cast<int>(std::lround(v.toDouble()))); });
    animation_ = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

double TextReadView::scrollOffset() const { return brindle_->textView()->verticalScrollBar()->value(); }
double TextReadView::maxScrollOffset() const { return brindle_->textView()->verticalScrollBar()->maximum(); }
void TextReadView::setScrollOffset(double offset) {
  QScrollBar* bar = brindle_->textView()->verticalScrollBar();
  bar->setValue(static_cast<int>(std::lround(std::clamp(offset, 0.0, static_cast<double>(bar->maximum())))));
}

bool TextReadView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel && scrollingBlocked_) return true;
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvel
