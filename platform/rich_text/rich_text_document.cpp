#include "platform/rich_text/rich_text_document.h"

#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>

#include <algorithm>
#include <array>

#include "platform/rich_text/frame_marks.h"

namespace corvel::rich_text {

Attributes inlineAttributes(const QTextCharFormat& format) {
  Attributes a;
  if (format.fontWeight() >= QFont::Bold) a[kBold] = true;
  if (format.fontItalic()) a[kItalic] = true;
  return a;
}

QTextCharFormat charFormatFor(const Attributes& attributes) {
  QTextCharFormat f;
  f.setFontWeight(isTrue(attributes, kBold) ? QFont::Bold : QFont::Normal);
  f.setFontItalic(isTrue(attributes, kItalic));
  return f;
}

namespace {

// The line attributes a block carries: its heading level, when it is one the editor knows.
Attributes lineAttributesOf(const QTextBlock& block) {
  Attributes line;
  const int level = block.blockFormat().headingLevel();
  if (level >= 1 && level <= 3) line[kHeader] = std::int64_t{level};
  return line;
}

void setHeading(QTextCursor& cursor, std::optional<int> level) {
  QTextBlockFormat f = cursor.blockFormat();
  // Setting a format records a step of the history even when nothing changes: a paste of many
  // lines would carry one per line.
  if (f.headingLevel() == level.value_or(0)) return;
  f.setHeadingLevel(level.value_or(0));
  cursor.setBlockFormat(f);
}

}  // namespace

QString RichTextDocument::normalizeLineBreaks(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  out.replace(QChar(QChar::ParagraphSeparator), u'\n');
  return out;
}

RichTextDocument::RichTextDocument(const Delta& content, QObject* parent)
    : QObject(parent), document_(std::make_unique<QTextDocument>()) {
  document_->setUndoRedoEnabled(false);
  Delta normalized;
  for (const Operation& op : content.operations()) {
    if (op.isText()) normalized.insert(normalizeLineBreaks(op.text), op.attributes);
  }
  if (normalized.isEmpty() || !normalized.text().endsWith(u'\n')) normalized.insert(QStringLiteral("\n"));
  QTextCursor cursor(document_.get());
  cursor.beginEditBlock();
  for (const Operation& op : normalized.operations()) {
    qsizetype start = 0;
    while (start < op.text.size()) {
      const qsizetype nl = op.text.indexOf(u'\n', start);
      const QString piece = op.text.mid(start, nl < 0 ? -1 : nl - start);
      if (!piece.isEmpty()) insertLineText(cursor, piece, charFormatFor(op.attributes));
      if (nl < 0) break;
      setHeading(cursor, headingLevel(op.attributes));
      if (nl + 1 < op.text.size() || &op != &normalized.operations().back()) {
        QTextBlockFormat next = cursor.blockFormat();
        next.setHeadingLevel(0);
        cursor.insertBlock(next, QTextCharFormat());
      }
      start = nl + 1;
    }
  }
  cursor.endEditBlock();
  document_->setUndoRedoEnabled(true);
  document_->setModified(false);
  readAllLines();  // each change is compared against them
  // The text document reports changes only once it has a layout.
  document_->documentLayout();
  connect(document_.get(), &QTextDocument::contentsChange, this, &RichTextDocument::onContentsChange);
  // A step the text edit or a margin adds itself ends the one apply may join.
  connect(document_.get(), &QTextDocument::undoCommandAdded, this, [this] {
    if (!applying_) lastStep_.reset();
  });
}

RichTextDocument::~RichTextDocument() { disconnect(document_.get(), nullptr, this, nullptr); }

void RichTextDocument::close() {
  if (closed_) return;
  closed_ = true;
  disconnect(document_.get(), &QTextDocument::contentsChange, this, &RichTextDocument::onContentsChange);
}

namespace {

void appendText(std::vector<Operation>& ops, const QString& text, Attributes attributes) {
  if (text.isEmpty()) return;
  if (!ops.empty() && ops.back().isText() && ops.back().attributes == attributes) {
    ops.back().text += text;
  } else {
    ops.push_back(Operation{text, std::nullopt, std::move(attributes)});
  }
}

// The characters of the operations, an embedded object as U+FFFC: offsets are the document's.
QString charactersOf(const Delta& delta) {
  QString out;
  out.reserve(delta.length());
  for (const Operation& op : delta.operations()) out += op.embed ? QString(QChar(0xFFFC)) : op.text;
  return out;
}

}  // namespace

RichTextDocument::Line RichTextDocument::readLine(const QTextBlock& block) {
  Line line;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    if (!fragment.isValid()) continue;
    const QTextCharFormat format = fragment.charFormat();
    if (format.isImageFormat()) {
      for (int k = 0; k < fragment.length(); ++k) line.ops.push_back(Operation{QString(), QStringLiteral("image"), {}});
      continue;
    }
    appendText(line.ops, fragmentText(fragment), inlineAttributes(format));
  }
  line.attributes = lineAttributesOf(block);
  line.length = block.length();
  return line;
}

void RichTextDocument::appendLine(Delta& delta, const Line& line) {
  for (const Operation& op : line.ops) delta.append(op);
  delta.insert(QStringLiteral("\n"), line.attributes);
}

Delta RichTextDocument::deltaOf(const QTextDocument& document) {
  Delta d;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) appendLine(d, readLine(block));
  return d;
}

void RichTextDocument::readAllLines() {
  lines_.clear();
  lines_.reserve(static_cast<std::size_t>(document_->blockCount()));
  for (QTextBlock block = document_->begin(); block.isValid(); block = block.next()) lines_.push_back(readLine(block));
  linesLength_ = document_->characterCount();
  cachedDelta_.reset();
}

Delta RichTextDocument::toDelta() const {
  if (cachedDelta_) return *cachedDelta_;
  Delta d;
  d.reserve(lines_.size());
  for (const Line& line : lines_) appendLine(d, line);
  cachedDelta_ = d;
  return d;
}

QString RichTextDocument::toPlainText() const {
  // The operations' text: embedded objects left out.
  QString text;
  text.reserve(linesLength_);
  for (const Line& line : lines_) {
    for (const Operation& op : line.ops)
      if (op.isText()) text += op.text;
    text += u'\n';
  }
  return text;
}

int RichTextDocument::length() const { return document_->characterCount(); }

Delta RichTextDocument::slice(qsizetype start, qsizetype length) const {
  const int total = document_->characterCount();
  start = std::clamp<qsizetype>(start, 0, total);
  length = std::clamp<qsizetype>(length, 0, total - start);
  if (length == 0) return {};
  const QTextBlock first = document_->findBlock(static_cast<int>(start));
  Delta lines;
  for (QTextBlock b = first; b.isValid() && b.position() < start + length; b = b.next()) appendLine(lines, readLine(b));
  return lines.slice(start - first.position(), length);
}

QTextBlock RichTextDocument::lineHolding(qsizetype index) const {
  return document_->findBlock(static_cast<int>(std::clamp<qsizetype>(index, 0, document_->characterCount() - 1)));
}

qsizetype RichTextDocument::lineEnd(qsizetype index) const {
  const QTextBlock b = lineHolding(index);
  return b.isValid() ? b.position() + b.length() - 1 : document_->characterCount() - 1;
}

Attributes RichTextDocument::lineAttributesAt(qsizetype index) const { return lineAttributesOf(lineHolding(index)); }

Attributes RichTextDocument::inlineAttributesBefore(qsizetype index) const {
  if (index <= 0 || index >= document_->characterCount()) return {};
  const QTextBlock b = document_->findBlock(static_cast<int>(index - 1));
  // At a line start the character before is a line break.
  if (!b.isValid() || index - 1 == b.position() + b.length() - 1) return {};
  QTextCursor c(document_.get());
  c.setPosition(static_cast<int>(index));
  const QTextCharFormat format = c.charFormat();
  return format.isImageFormat() ? Attributes{} : inlineAttributes(format);
}

void RichTextDocument::onContentsChange(int position, int removed, int added) {
  if (closed_) return;
  if (!applying_) lastStep_.reset();
  const int total = document_->characterCount();
  // The lines the notification touches, before and after: those holding its start and its
  // end. A separator removed or put back changes the line attributes of the line after it,
  // which lies inside them. A notification that does not add up (a new layout reports the
  // whole text as added) is read again in full.
  std::size_t first = 0;
  std::size_t oldEnd = lines_.size();
  qsizetype start = 0;
  std::vector<Line> fresh;
  bool whole = linesLength_ - removed + added != total || position < 0 || lines_.empty();
  QTextBlock firstBlock;
  if (!whole) {
    firstBlock = document_->findBlock(std::clamp(position, 0, total - 1));
    first = static_cast<std::size_t>(firstBlock.blockNumber());
    start = firstBlock.position();
    const qsizetype oldLast = std::min<qsizetype>(qsizetype(position) + removed, linesLength_ - 1);
    qsizetype pos = start;
    std::size_t i = first;
    while (i < lines_.size() && pos + lines_[i].length <= oldLast) pos += lines_[i++].length;
    if (i >= lines_.size() || first >= lines_.size()) whole = true;
    oldEnd = i + 1;
  }
  if (whole) {
    first = 0;
    oldEnd = lines_.size();
    start = 0;
    firstBlock = document_->begin();
  }
  const int newLast = whole ? total - 1 : std::min(position + added, total - 1);
  for (QTextBlock b = firstBlock; b.isValid() && b.position() <= newLast; b = b.next()) fresh.push_back(readLine(b));

  Delta before;
  Delta after;
  for (std::size_t i = first; i < oldEnd; ++i) appendLine(before, lines_[i]);
  for (const Line& line : fresh) appendLine(after, line);
  const qsizetype beforeLength = before.length();
  const qsizetype afterLength = after.length();
  const CommonEnds ends = commonEnds(before, after);
  // Layout-only notifications (no operation differs) are not changes of the document.
  if (beforeLength == afterLength && ends.prefix == beforeLength) return;

  const std::size_t restLine = first + fresh.size();
  const auto at = lines_.begin() + static_cast<std::ptrdiff_t>(first);
  if (oldEnd - first == fresh.size()) {
    std::move(fresh.begin(), fresh.end(), at);
  } else {
    lines_.erase(at, lines_.begin() + static_cast<std::ptrdiff_t>(oldEnd));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
  }
  linesLength_ = total;
  cachedDelta_.reset();

  DocumentChange change;
  change.position = static_cast<int>(start + ends.prefix);
  change.charsRemoved = static_cast<int>(beforeLength - ends.prefix - ends.suffix);
  change.charsAdded = static_cast<int>(afterLength - ends.prefix - ends.suffix);
  change.textChanged = before.text() != after.text();
  if (change.textChanged) {
    change.textEnd = textChangeEnd(start, charactersOf(before), charactersOf(after), restLine);
    stepChangedText_ = true;
  }
  emit changed(change);
}

int RichTextDocument::textChangeEnd(qsizetype start, const QString& before, const QString& after,
                                    std::size_t restLine) const {
  // As a comparison of the whole texts would find it: the end of the stretch where they
  // differ, with the common start found first. Past these lines both texts go on alike, so
  // when one line text begins the other, the common start runs on into what follows.
  const qsizetype shorter = std::min(before.size(), after.size());
  qsizetype prefix = 0;
  while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
  if (prefix < shorter) {
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
    return static_cast<int>(start + after.size() - suffix);
  }
  // One is the other and a tail C: one text goes on with Y (the kept lines from `restLine`),
  // the other with C and Y; the end lies as far past these lines as those two agree. Y is
  // read twice, |C| apart, each read going forward on its own, so only what is compared is
  // read.
  struct Reader {
    const std::vector<Line>& lines;
    std::size_t line;
    std::size_t op = 0;
    qsizetype offset = 0;
    bool atEnd() const { return line >= lines.size(); }
    QChar next() {
      for (;;) {
        const Line& current = lines[line];
        if (op == current.ops.size()) {
          ++line;
          op = 0;
          return u'\n';
        }
        const Operation& o = current.ops[op];
        if (o.embed) {
          ++op;
          return QChar(0xFFFC);
        }
        if (offset < o.text.size()) return o.text[offset++];
        ++op;
        offset = 0;
      }
    }
  };
  const QString& longer = before.size() > after.size() ? before : after;
  const qsizetype tail = longer.size() - shorter;
  Reader leading{lines_, restLine};
  Reader lagging{lines_, restLine};
  qsizetype shared = 0;
  while (!leading.atEnd()) {
    const QChar other = shared < tail ? longer[shorter + shared] : lagging.next();
    if (leading.next() != other) break;
    ++shared;
  }
  return static_cast<int>(start + after.size() + shared);
}

// The record of one step of the history inside the text document's own step: where the caret
// goes when the text document undoes or redoes it.
class RichTextDocument::StepRecord : public QAbstractUndoItem {
 public:
  StepRecord(RichTextDocument& owner, std::shared_ptr<TextStretch> stretch)
      : owner_(owner), stretch_(std::move(stretch)) {}
  void undo() override { owner_.stepCaret_ = stretch_->start + stretch_->removed; }
  void redo() override { owner_.stepCaret_ = stretch_->start + stretch_->inserted; }

 private:
  RichTextDocument& owner_;  // owns the text document, and so this record
  std::shared_ptr<TextStretch> stretch_;
};

RichTextDocument::TextStretch RichTextDocument::joined(const TextStretch& first, const TextStretch& next) {
  // What lies between the two counts as removed and inserted again.
  TextStretch out;
  out.start = std::min(first.start, next.start);
  const int end = std::max(first.start + first.inserted, next.start + next.removed);
  out.removed = first.removed + (end - out.start) - first.inserted;
  out.inserted = end - out.start - next.removed + next.inserted;
  return out;
}

void RichTextDocument::apply(const Change& change, bool joinLastStep) {
  if (change.isEmpty()) return;
  const bool join = joinLastStep && lastStep_ && document_->isUndoAvailable() && !document_->isRedoAvailable();
  applying_ = true;
  QTextCursor cursor(document_.get());
  if (join) {
    cursor.joinPreviousEditBlock();
  } else {
    cursor.beginEditBlock();
  }
  const std::optional<TextStretch> stretch = applyOps(change);
  if (join && stretch) {
    *lastStep_ = joined(*lastStep_, *stretch);
  } else if (!join) {
    lastStep_.reset();
    if (stretch) {
      lastStep_ = std::make_shared<TextStretch>(*stretch);
      document_->appendUndoItem(new StepRecord(*this, lastStep_));
    }
  }
  cursor.endEditBlock();
  applying_ = false;
}

std::optional<int> RichTextDocument::undo() { return stepHistory(true); }
std::optional<int> RichTextDocument::redo() { return stepHistory(false); }

std::optional<int> RichTextDocument::stepHistory(bool undo) {
  lastStep_.reset();
  if (undo ? !document_->isUndoAvailable() : !document_->isRedoAvailable()) return std::nullopt;
  stepCaret_.reset();
  stepChangedText_ = false;
  QTextCursor moved(document_.get());
  if (undo) {
    document_->undo(&moved);
  } else {
    document_->redo(&moved);
  }
  // Text replaced by the same text is still an edit with its place.
  if (stepCaret_) return boundaryAfter(*stepCaret_);
  // A step the text edit made itself (a word deleted, a cut) has no record; the text
  // document's own cursor then stands where its one removal or insertion was. A step of
  // formats alone has no record either and changes no text.
  if (!stepChangedText_) return std::nullopt;
  return boundaryAfter(moved.position());
}

int RichTextDocument::boundaryBefore(int index) const { return boundaryNear(index, false); }
int RichTextDocument::boundaryAfter(int index) const { return boundaryNear(index, true); }

int RichTextDocument::boundaryNear(int index, bool forward) const {
  index = std::clamp(index, 0, document_->characterCount() - 1);
  const QTextBlock block = document_->findBlock(index);
  const int offset = index - block.position();
  const int lineLength = block.length() - 1;
  if (offset <= 0 || offset >= lineLength) return index;
  // Between two letters of Latin or the common Han block a character always ends: no mark,
  // joiner, pair or jamo there.
  const auto plain = [](QChar c) { return c.unicode() < 0x300 || (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF); };
  if (plain(document_->characterAt(index - 1)) && plain(document_->characterAt(index))) return index;
  // A character is a few code units long: the text around the index decides, so a long line
  // costs no more than a short one.
  constexpr int kReach = 32;
  const int from = std::max(0, offset - kReach);
  const int to = std::min(lineLength, offset + kReach);
  QString around;
  around.reserve(to - from);
  for (int i = from; i < to; ++i) around += document_->characterAt(block.position() + i);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, around);
  finder.setPosition(offset - from);
  if (finder.isAtBoundary()) return index;
  const qsizetype found = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
  return found < 0 ? index : block.position() + from + static_cast<int>(found);
}

std::optional<RichTextDocument::TextStretch> RichTextDocument::applyOps(const Change& change) {
  QTextCursor cursor(document_.get());
  int pos = 0;
  // The stretch of text changed so far: its start, its end before and after the change, and
  // how much longer the text is up to `pos`.
  std::optional<int> first;
  int oldEnd = 0;
  int newEnd = 0;
  int grown = 0;
  std::array<std::optional<QTextCharFormat>, 4> formats;
  for (const ChangeOp& op : change.operations()) {
    switch (op.kind) {
      case ChangeOp::Kind::retain: {
        const int end = std::min<int>(pos + static_cast<int>(op.count), document_->characterCount());
        if (!op.retainAttributes.empty()) {
          QTextCharFormat inlineChange;
          bool hasInline = false;
          std::optional<std::optional<int>> heading;
          for (const auto& [name, value] : op.retainAttributes) {
            const bool on = value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
            if (name == kBold) {
              inlineChange.setFontWeight(on ? QFont::Bold : QFont::Normal);
              hasInline = true;
            } else if (name == kItalic) {
              inlineChange.setFontItalic(on);
              hasInline = true;
            } else if (name == kHeader) {
              Attributes a;
              if (value) a[kHeader] = *value;
              heading = headingLevel(a);
            }
          }
          if (hasInline) {
            QTextCursor range(document_.get());
            range.setPosition(pos);
            range.setPosition(std::min(end, document_->characterCount() - 1), QTextCursor::KeepAnchor);
            range.mergeCharFormat(inlineChange);
          }
          if (heading) {
            // The line attribute belongs to each line break in the range.
            for (QTextBlock b = document_->findBlock(pos); b.isValid(); b = b.next()) {
              const int breakPos = b.position() + b.length() - 1;
              if (breakPos >= end) break;
              if (breakPos < pos) continue;
              QTextCursor c(b);
              setHeading(c, *heading);
            }
          }
        }
        pos = end;
        break;
      }
      case ChangeOp::Kind::remove: {
        cursor.setPosition(pos);
        cursor.setPosition(std::min<int>(pos + static_cast<int>(op.count), document_->characterCount() - 1),
                           QTextCursor::KeepAnchor);
        const int count = cursor.selectionEnd() - cursor.selectionStart();
        if (count == 0) break;
        cursor.removeSelectedText();
        if (!first) first = pos;
        oldEnd = pos - grown + count;
        newEnd = pos;
        grown -= count;
        break;
      }
      case ChangeOp::Kind::insert: {
        const QString text = normalizeLineBreaks(op.text);
        // An insert takes one of four character formats; a paste of many lines makes each once.
        const std::size_t kind =
            (isTrue(op.insertAttributes, kBold) ? 1 : 0) | (isTrue(op.insertAttributes, kItalic) ? 2 : 0);
        if (!formats[kind]) formats[kind] = charFormatFor(op.insertAttributes);
        const QTextCharFormat& format = *formats[kind];
        const std::optional<int> heading = headingLevel(op.insertAttributes);
        cursor.setPosition(std::min(pos, document_->characterCount() - 1));
        const int at = cursor.position();
        qsizetype start = 0;
        while (start < text.size()) {
          const qsizetype nl = text.indexOf(u'\n', start);
          if (nl != start) insertLineText(cursor, nl < 0 ? text.mid(start) : text.mid(start, nl - start), format);
          if (nl < 0) break;
          // The inserted break ends the line before it: that line takes the break's
          // attributes, the line after keeps those of the line that was split.
          const QTextBlockFormat split = cursor.blockFormat();
          cursor.insertBlock(split, format);
          if (split.headingLevel() != heading.value_or(0)) {
            QTextCursor before(cursor.block().previous());
            setHeading(before, heading);
          }
          start = nl + 1;
        }
        pos = cursor.position();
        if (pos == at) break;
        if (!first) first = at;
        oldEnd = at - grown;
        newEnd = pos;
        grown += pos - at;
        break;
      }
    }
  }
  if (!first) return std::nullopt;
  return TextStretch{*first, oldEnd - *first, newEnd - *first};
}

}  // namespace corvel::rich_text
