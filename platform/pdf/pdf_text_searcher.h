#pragma once
// Text search over the viewer's document: started 500 ms after the last query change, letter
// case ignored, pages searched in order with a notification after each; moves the viewer to
// the first match and on to the next or previous one; paints the matches.

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>

#include "platform/pdf/pdf_viewer.h"

namespace corvel::pdf {

struct PdfTextMatch {
  int pageNumber = 0;
  int start = 0;  // units of the page's full text, [start, end)
  int end = 0;
  QList<PdfRect> rects;  // the matched characters' rectangles in page space
  PdfRect bounds;
};

class PdfTextSearcher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStartDelayMs = 500;

  explicit PdfTextSearcher(PdfViewer* viewer);
  ~PdfTextSearcher() override;

  // Searches for the text 500 ms after the last call; the text already searched does nothing;
  // an empty text resets the search.
  void startTextSearch(const QString& text);
  void resetTextSearch();
  // Move the current match and bring it into view; the result is the new index (-1: none).
  QFuture<int> goToNextMatch();
  QFuture<int> goToPreviousMatch();
  QFuture<int> goToMatch(int index);

  QString query() const { return query_; }
  const QList<PdfTextMatch>& matches() const { return matches_; }
  std::optional<int> currentIndex() const { return current_; }
  bool isSearching() const { return searching_; }

  // Marks the matches on a page; give it to the viewer as a page paint callback.
  PdfViewer::PagePaintCallback matchPainter();

  static QList<PdfTextMatch> findInPage(const PdfPageText& text, const QString& query);

 signals:
  void changed();

 private:
  void runSearch();
  void searchPage(int pageNumber, quint64 generation);
  void paintMatches(QPainter& p, const QRectF& pageRect, const PdfPage& page) const;

  QPointer<PdfViewer> viewer_;
  QTimer startTimer_;
  QString pending_;
  QString query_;
  QList<PdfTextMatch> matches_;
  std::optional<int> current_;
  bool searching_ = false;
  quint64 generation_ = 0;
};

}  // namespace corvel::pdf
