#pragma once
// The read mode's view: the whole document as one read-only rich text, formatted like the
// editor, tappable for the dictionary popup, with the search matches marked and the active
// match revealed on request. Only the text near the view is laid out, so any length reads.

#include <QLabel>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "brindle/src/tappable_popup_text/rich_text_view.h"
#include "core/theme/app_theme.h"
#include "platform/rich_text/delta.h"
#include "text_editor/screen/text_search.h"

namespace corvel {

class ReadTextArea;
class TextEditorSurface;

// One piece of the text between neighbouring cut points, with what styles it.
struct TextReadPiece {
  enum class Mark { none, match, activeMatch };
  int start = 0;
  int end = 0;
  std::optional<int> heading;
  bool bold = false;
  bool italic = false;
  Mark mark = Mark::none;
  bool operator==(const TextReadPiece&) const = default;
};

// The pieces covering `text` exactly once, in order. Runs, heading lines and matches are
// each walked once beside the pieces, so the work grows with their number, not their product.
std::vector<TextReadPiece> textDocumentPieces(int activeMatchIndex, const rich_text::Delta& document,
                                              const std::vector<TextSearchResult>& matches, const QString& text);

// The formatted runs of the pieces: the paragraph style at the font size with the heading's
// size, weight 700 for bold or headings, italic, and the match backgrounds.
std::vector<brindle::TextRun> textDocumentSpans(const Theme& theme, int activeMatchIndex,
                                                const rich_text::Delta& document,
                                                const std::vector<TextSearchResult>& matches, const QString& text,
                                                double fontSize);

struct TextReadViewContent {
  QString text;
  rich_text::Delta document;
  int revision = 0;  // of the document service; a new one rebuilds the text
  std::vector<TextSearchResult> matches;
  int activeMatchIndex = -1;
  std::optional<quint64> revealKey;
  double fontSize = 18;
};

class TextReadView : public QWidget {
  Q_OBJECT
 public:
  explicit TextReadView(const Theme& theme, QWidget* parent = nullptr);

  // Rebuilds what changed; a reveal runs once per new key.
  void setContent(const TextReadViewContent& content);
  // The text is laid out for this text, revision and size: showing it again builds nothing.
  bool isBuiltFor(const QString& text, int revision, double fontSize) const;
  // Follows a theme change: the card, the hint and the text's colours; the place stays.
  void setTheme(const Theme& theme);
  // While set the wheel does not scroll (the screen zooms with Ctrl held).
  void setScrollingBlocked(bool blocked) { scrollingBlocked_ = blocked; }

  double scrollOffset() const;
  double maxScrollOffset() const;
  void setScrollOffset(double offset);
  // The reading place as a text position: the first character of the top line in view.
  int topTextPosition() const;
  void scrollToTextPosition(int position);
  // Told of every change of the scroll position.
  std::function<void(double)> onScrolled;

  ReadTextArea* textArea() const { return area_; }
  void hidePopup();
  QLabel* emptyHint() const { return hint_; }
  // The offset the last reveal went to (its animation may still run).
  std::optional<double> lastRevealTarget() const { return lastRevealTarget_; }
  int revealCount() const { return revealCount_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildText();
  std::vector<QTextCharFormat> runFormats() const;
  void applyMarks();
  void revealMatch();

  Theme theme_;
  TextReadViewContent content_;
  bool built_ = false;
  QString builtText_;
  int builtRevision_ = -1;
  double builtFontSize_ = 0;
  std::vector<TextReadPiece> pieces_;  // of the text as built, without marks
  std::optional<quint64> lastRevealKey_;
  std::optional<double> lastRevealTarget_;
  int revealCount_ = 0;
  bool scrollingBlocked_ = false;
  TextEditorSurface* surface_ = nullptr;
  QWidget* stack_ = nullptr;
  ReadTextArea* area_ = nullptr;
  QLabel* hint_ = nullptr;
  QPointer<QVariantAnimation> animation_;
};

}  // namespace corvel
