#pragma once
// A read-only text view over a document built from formatted runs (never from HTML or
// auto-detected rich text). Selectable with the mouse and keyboard, with Copy in its context
// menu and on the standard shortcut. Either scrolls, or grows to fit its content.

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextEdit>

#include <optional>
#include <vector>

#include "brindle/src/text_processing/text_span.h"

namespace brindle {

// A piece of text in one character format. A "\n" in `text` starts a new paragraph and takes
// one position, like every other UTF-16 unit. `blockFormat`, when set, applies to the
// paragraph the run starts in and to paragraphs it opens.
struct TextRun {
  QString text;
  QTextCharFormat format;
  std::optional<QTextBlockFormat> blockFormat;
};

// Character format of a span style over a base format.
QTextCharFormat charFormatFor(const TextStyle& style, const QTextCharFormat& base = {});
// Lines `pitch` pixels apart, whatever the font's own line spacing.
QTextBlockFormat blockFormatForPitch(double pitch);
// The runs of a span tree, each child inheriting what it does not set. A line height is a
// factor of the font size: the first run carries the block format of the largest pitch.
std::vector<TextRun> runsFromSpan(const TextSpan& span, const TextStyle& inherited = {});

class RichTextView : public QTextEdit {
  Q_OBJECT
 public:
  explicit RichTextView(QWidget* parent = nullptr);

  // Replaces the content. Positions in the content are positions in the runs' joined text.
  void setRuns(const std::vector<TextRun>& runs);
  void setSpan(const TextSpan& span);
  void setStyledText(const QString& text, const TextStyle& style);

  // The laid-out text: every run's text joined, a paragraph break as U+2029. Positions of
  // lookups and ranges refer to it.
  const QString& plainText() const { return plainText_; }

  // Grows to its content's height for the width it gets and never scrolls (on), or scrolls
  // (off, the default).
  void setFitsContent(bool fits);
  bool fitsContent() const { return fitsContent_; }
  // Width of the widest paragraph without wrapping.
  int naturalWidth() const;

  // Background marks over ranges of the text (search matches); replaces earlier ones.
  struct Range {
    int start = 0;
    int length = 0;
  };
  void setHighlightRanges(const std::vector<Range>& ranges, const QColor& color);
  // Scrolls so that the position's line is in view, centred when it was out of view.
  void revealPosition(int position);

  bool hasHeightForWidth() const override { return fitsContent_; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void contentChanged();

 private:
  void keepInkInside(const std::vector<TextRun>& runs);

  QString plainText_;
  bool fitsContent_ = false;
  int naturalWidth_ = 0;
};

}  // namespace brindle
