/*
 * Runs a case-insensitive text search over a PdfViewer's pages and keeps the matches for
 * navigation and painting. startTextSearch stores the text in pending_ and restarts a single-shot
 * timer. When the timer fires, runSearch copies pending_ into query_, bumps generation_ and calls
 * searchPage for page 1; searchPage loads that page's text, appends findInPage's matches and then
 * chains to the next page. Each async step compares its captured generation with generation_, so a
 * reset or a newer query drops results from an older pass. goToMatch and its next and previous
 * wrappers set current_ and scroll the viewer, and matchPainter gives the viewer a callback that
 * draws matches_.
 */
#include "platform/pdf/pdf_text_searcher.h"

#include <QPainter>

#include <algorithm>

#include "platform/async/continue_on_ui.h"

namespace corvel::pdf {

PdfTextSearcher::PdfTextSearcher(PdfViewer* viewer) : QObject(viewer), viewer_(viewer) {
  startTimer_.setSingleShot(true);
  startTimer_.setInterval(kStartDelayMs);
  connect(&startTimer_, &QTimer::timeout, this, [this] { runSearch(); });
  // A new document starts the search again.
  connect(viewer, &PdfViewer::viewerReady, this, [this] {
    if (query_.isEmpty()) return;
    const QString q = query_;
    // Clearing query_ first makes runSearch's equality check fail, so the same text is searched
    // again over the new document.
    query_.clear();
    pending_ = q;
    runSearch();
  });
}

PdfTextSearcher::~PdfTextSearcher() = default;

void PdfTextSearcher::startTextSearch(const QString& text) {
  pending_ = text;
  if (text.isEmpty()) {
    startTimer_.stop();
    resetTextSearch();
    return;
  }
  startTimer_.start();
}

void PdfTextSearcher::resetTextSearch() {
  startTimer_.stop();
  // Bumping the generation makes the callbacks of a pass still in flight return without touching
  // matches_.
  ++generation_;
  pending_.clear();
  query_.clear();
  matches_.clear();
  current_.reset();
  searching_ = false;
  if (viewer_) viewer_->update();
  emit changed();
}

void PdfTextSearcher::runSearch() {
  // Text equal to the last searched query does nothing, so retyping the same query after the delay
  // starts no new pass.
  if (pending_ == query_ || !viewer_) return;
  query_ = pending_;
  const quint64 generation = ++generation_;
  matches_.clear();
  current_.reset();
  searching_ = true;
  viewer_->update();
  emit changed();
  // With no pages the pass ends at once: changed is emitted first with searching_ true, then with
  // it false.
  if (viewer_->pageCount() == 0) {
    searching_ = false;
    emit changed();
    return;
  }
  searchPage(1, generation);
}

void PdfTextSearcher::searchPage(int pageNumber, quint64 generation) {
  // Pages are searched one at a time, because each page's text callback starts the next page, so a
  // pass has at most one text load pending.
  if (!viewer_ || generation != generation_) return;
  if (pageNumber > viewer_->pageCount()) {
    searching_ = false;
    emit changed();
    return;
  }
  continueOnUi(viewer_->loadPageText(pageNumber), this,
             [this, pageNumber, generation](QFuture<PdfPageText> f) {
    if (generation != generation_) return;
    try {
      f.waitForFinished();
      if (f.resultCount() > 0) matches_.append(findInPage(f.result(), query_));
    } catch (...) {
      // A page whose text cannot be read has no matches.
    }
    // Only the first match found in a pass moves the view; matches from later pages are added
    // without changing current_.
    const bool first = !current_ && !matches_.isEmpty();
    if (first) goToMatch(0);
    if (viewer_) viewer_->update();
    emit changed();
    searchPage(pageNumber + 1, generation);
  });
}

QList<PdfTextMatch> PdfTextSearcher::findInPage(const PdfPageText& text, const QString& query) {
  QList<PdfTextMatch> out;
  if (query.isEmpty()) return out;
  qsizetype from = 0;
  // Matches never overlap because the next search starts at the end of the previous match; for
  // example, "aa" in "aaa" gives only [0, 2).
  while ((from = text.fullText.indexOf(query, from, Qt::CaseInsensitive)) >= 0) {
    PdfTextMatch m{text.pageNumber, int(from), int(from + query.size()), {}, {}};
    bool any = false;
    // Indices past charRects are skipped, so a match can have fewer rectangles than characters.
    for (int i = m.start; i < m.end && i < text.charRects.size(); ++i) {
      const PdfRect& r = text.charRects[i];
      if (r.isEmpty() || (!m.rects.isEmpty() && m.rects.back() == r)) continue;
      m.rects.push_back(r);
      // bounds is the running union of the rectangles; top takes the larger value and bottom the
      // smaller, as page space has y growing upwards.
      m.bounds = any ? PdfRect{std::min(m.bounds.left, r.left), std::max(m.bounds.top, r.top),
                               std::max(m.bounds.right, r.right), std::min(m.bounds.bottom, r.bottom)}
                     : r;
      any = true;
    }
    out.push_back(m);
    from = m.end;
  }
  return out;
}

QFuture<int> PdfTextSearcher::goToMatch(int index) {
  if (index < 0 || index >= matches_.size() || !viewer_) return QtFuture::makeReadyFuture(-1);
  current_ = index;
  emit changed();
  viewer_->update();
  const PdfTextMatch& m = matches_[index];
  // The result is empty only for a page number out of range; the index is then returned without
  // scrolling.
  auto rect = viewer_->pageRectToDocument(m.pageNumber, m.bounds);
  if (!rect) return QtFuture::makeReadyFuture(index);
  // An 8-unit margin on each side keeps the match clear of the viewport edge.
  return continueOnUi(viewer_->ensureVisible(rect->adjusted(-8, -8, 8, 8)), this,
                    [index](QFuture<void>) { return index; });
}

QFuture<int> PdfTextSearcher::goToNextMatch() {
  if (matches_.isEmpty()) return QtFuture::makeReadyFuture(-1);
  // Wraps around: from the last match, next goes to 0, and with no current match it starts at 0.
  return goToMatch(current_ ? (*current_ + 1) % int(matches_.size()) : 0);
}

QFuture<int> PdfTextSearcher::goToPreviousMatch() {
  if (matches_.isEmpty()) return QtFuture::makeReadyFuture(-1);
  const int n = int(matches_.size());
  // With no current match this starts at the last match; for example, with n = 5 and current 0 it
  // gives (0 − 1 + 5) % 5 = 4.
  return goToMatch(current_ ? (*current_ - 1 + n) % n : n - 1);
}

PdfViewer::PagePaintCallback PdfTextSearcher::matchPainter() {
  // The viewer can keep the callback longer than the searcher lives; the QPointer turns it into a
  // no-op once the searcher is gone.
  QPointer<PdfTextSearcher> self(this);
  return [self](QPainter& p, const QRectF& pageRect, const PdfPage& page) {
    if (self) self->paintMatches(p, pageRect, page);
  };
}

void PdfTextSearcher::paintMatches(QPainter& p, const QRectF& pageRect, const PdfPage& page) const {
  if (page.height <= 0) return;
  // s converts the page's display units to viewer pixels; for example, a 792-unit page drawn 1200
  // px tall gives s ≈ 1.515.
  const double s = pageRect.height() / page.height;
  for (int i = 0; i < matches_.size(); ++i) {
    const PdfTextMatch& m = matches_[i];
    if (m.pageNumber != page.pageNumber) continue;
    // The current match is drawn in translucent orange and the others in translucent yellow.
    const QColor colour = current_ == i ? QColor(255, 152, 0, 140) : QColor(255, 235, 59, 110);
    for (const PdfRect& r : m.rects) {
      const QRectF d = page.rectToDisplay(r);
      p.fillRect(QRectF(pageRect.left() + d.left() * s, pageRect.top() + d.top() * s,
                        d.width() * s, d.height() * s),
                 colour);
    }
  }
}

}  // namespace corvel::pdf
