/*
 * Shows a scrolling column of page thumbnails in which only rows near the viewport exist as
 * widgets. content_ is sized to hold every page at kThumbnailRowHeight plus kInset above and
 * below. thumbnailVisibleRange turns the scroll offset and viewport height into a range of page
 * indices, and syncRows deletes rows outside that range and creates and places rows inside it. A
 * document change drops every row and resizes the content; while no document is loaded a spinner
 * takes the list's place. Setting the current page restyles existing rows and animates the scroll
 * bar toward thumbnailScrollTarget.
 */
#include "pdf_reader/views/pdf_thumbnail_sidebar.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "platform/pdf/pdf_page_view.h"

namespace corvel {

namespace {
constexpr int kInset = 8;
}

ThumbnailRange thumbnailVisibleRange(double p, double v, int pageCount) {
  // Every page of the document can be reached: the range is bounded by the list, not by a
  // fixed number of rows.
  const int maxIndex = std::max(0, pageCount - 1);
  // p is the scroll offset and v the viewport height. With p at 2.5 rows and v at 3 rows, first is
  // floor(2.5) = 2 and last is ceil(5.5) = 6 plus kThumbnailExtraRows, both clamped to the last
  // index. With no pages the range is {0, 0}, and syncRows then creates nothing.
  const int first = std::clamp(int(std::floor(p / kThumbnailRowHeight)), 0, maxIndex);
  const int last = std::clamp(int(std::ceil((p + v) / kThumbnailRowHeight)) + kThumbnailExtraRows, 0, maxIndex);
  return {first, last};
}

double thumbnailScrollTarget(int currentPage, double v, double maxOffset) {
  // Puts the current page's row in the middle of the viewport. For page 1, with a viewport taller
  // than a row, the target is negative and clamps to 0.
  const double target = (currentPage - 1) * kThumbnailRowHeight - (v - kThumbnailRowHeight) / 2;
  // A negative maxOffset, for content shorter than the viewport, still clamps to 0.
  return std::clamp(target, 0.0, std::max(0.0, maxOffset));
}

// One page's card: the rendering and the page number.
class PdfThumbnailSidebar::Row : public QWidget {
 public:
  Row(std::shared_ptr<pdf::PdfDocument> doc, int index, QWidget* parent) : QWidget(parent), index_(index) {
    setObjectName(QStringLiteral("ThumbnailRow"));
    setCursor(Qt::PointingHandCursor);
    auto* v = new QVBoxLayout(this);
    // The 12 and 4 match the card inset in paintEvent; the extra 6, 6 and 4 pad the contents
    // inside the card.
    v->setContentsMargins(12 + 6, 4 + 6, 12 + 6, 4 + 4);
    v->setSpacing(4);
    view_ = new pdf::PdfPageView(std::move(doc), index + 1, this);
    // The page view ignores the mouse, so releases reach Row::mouseReleaseEvent.
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
    v->addWidget(view_, 1);
    label_ = new QLabel(QString::number(index + 1), this);
    label_->setAlignment(Qt::AlignCenter);
    v->addWidget(label_);
  }
  int index() const { return index_; }
  void setCurrent(bool current) {
    current_ = current;
    QFont f = label_->font();
    f.setWeight(current ? QFont::Bold : QFont::Normal);
    label_->setFont(f);
    QPalette p = label_->palette();
    QColor text = palette().color(QPalette::WindowText);
    // A page that is not current gets its label at 70% opacity.
    if (!current) text.setAlphaF(0.7);
    p.setColor(QPalette::WindowText, current ? palette().color(QPalette::Highlight) : text);
    label_->setPalette(p);
    update();
  }
  std::function<void(int)> onTap;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = current_ ? 2 : 1;
    // Inset half the pen width so the 1 or 2 px border stays inside the card.
    QRectF card = QRectF(rect()).adjusted(12, 4, -12, -4).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    p.setPen(QPen(current_ ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid), w));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(card, 4, 4);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Only a release inside the row counts, so dragging off it cancels; the page passed on is
    // 1-based.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap) onTap(index_ + 1);
  }

 private:
  int index_;
  bool current_ = false;
  pdf::PdfPageView* view_;
  QLabel* label_;
};

PdfThumbnailSidebar::PdfThumbnailSidebar(pdf::PdfDocumentRef* documentRef, int currentPage,
                                         std::function<void(int)> onPageTap, int width, QWidget* parent)
    : QWidget(parent), documentRef_(documentRef), currentPage_(currentPage), onPageTap_(std::move(onPageTap)) {
  setObjectName(QStringLiteral("PdfThumbnailSidebar"));
  setFixedWidth(width);
  auto* layout = new QVBoxLayout(this);
  // The 1 px right margin leaves room for the separator drawn in paintEvent.
  layout->setContentsMargins(0, 0, 1, 0);  // the separating line
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area does not resize content_; its height is set by hand to the whole list.
  scroll_->setWidgetResizable(false);
  content_ = new QWidget();
  scroll_->setWidget(content_);
  layout->addWidget(scroll_);
  auto* spinner = new QProgressBar(this);
  // A 0–0 range shows the bar as a busy indicator.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(24, 24);
  spinner_ = spinner;
  scrollAnimation_ = new QPropertyAnimation(scroll_->verticalScrollBar(), "value", this);
  scrollAnimation_->setDuration(180);
  scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { _onScroll(); });
  if (documentRef_) connect(documentRef_, &pdf::PdfDocumentRef::documentChanged, this, [this] { documentChanged(); });
  documentChanged();
}

PdfThumbnailSidebar::~PdfThumbnailSidebar() { scrollAnimation_->stop(); }

void PdfThumbnailSidebar::documentChanged() {
  for (auto& [i, r] : rows_)
    if (r) delete r.data();
  rows_.clear();
  const bool available = documentRef_ && documentRef_->isLoaded();
  scroll_->setVisible(available);
  spinner_->setVisible(!available);
  const int n = available ? documentRef_->document()->pageCount() : 0;
  // With no document n is 0, so the content is only 2 * kInset tall.
  content_->resize(width() - 1, int(2 * kInset + n * kThumbnailRowHeight));
  _updateVisibleRange();
}

int PdfThumbnailSidebar::rowCount() const {
  return documentRef_ && documentRef_->isLoaded() ? documentRef_->document()->pageCount() : 0;
}

QWidget* PdfThumbnailSidebar::row(int index) const {
  auto it = rows_.find(index);
  return it == rows_.end() ? nullptr : it->second.data();
}

void PdfThumbnailSidebar::_updateVisibleRange() {
  // Always syncs, even when the range is unchanged, since callers change the geometry rows are
  // placed by.
  range_ = thumbnailVisibleRange(scroll_->verticalScrollBar()->value(), scroll_->viewport()->height(), rowCount());
  syncRows();
}

void PdfThumbnailSidebar::_onScroll() {
  const ThumbnailRange next =
      thumbnailVisibleRange(scroll_->verticalScrollBar()->value(), scroll_->viewport()->height(), rowCount());
  // Scrolling within the same range leaves the rows as they are.
  if (next == range_) return;
  range_ = next;
  syncRows();
}

void PdfThumbnailSidebar::syncRows() {
  const int n = rowCount();
  for (auto it = rows_.begin(); it != rows_.end();) {
    // A row goes when its pointer is null, when it is outside the range, or when it is past the
    // page count.
    if (!it->second || it->first < range_.first || it->first > range_.last || it->first >= n) {
      delete it->second.data();
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  // With no pages documentRef_ may be null or unloaded, so this returns before it is used.
  if (n == 0) return;
  auto doc = documentRef_->document();
  for (int i = range_.first; i <= range_.last && i < n; ++i) {
    if (!rows_.count(i)) {
      auto* r = new Row(doc, i, content_);
      r->onTap = [this](int page) { if (onPageTap_) onPageTap_(page); };
      rows_[i] = r;
    }
    Row* r = rows_[i];
    // Rows are placed absolutely, kInset down plus one row height per index.
    r->setGeometry(0, int(kInset + i * kThumbnailRowHeight), content_->width(), int(kThumbnailRowHeight));
    // i is 0-based and currentPage_ is 1-based.
    r->setCurrent(i + 1 == currentPage_);
    r->show();
  }
}

void PdfThumbnailSidebar::setCurrentPage(int page) {
  if (page == currentPage_) return;
  currentPage_ = page;
  for (auto& [i, r] : rows_)
    if (r) r->setCurrent(i + 1 == currentPage_);
  _scrollToCurrentPage();
}

void PdfThumbnailSidebar::setSidebarWidth(int width) {
  if (width == this->width()) return;
  setFixedWidth(width);
}

void PdfThumbnailSidebar::_scrollToCurrentPage() {
  QScrollBar* bar = scroll_->verticalScrollBar();
  const double target = thumbnailScrollTarget(currentPage_, scroll_->viewport()->height(), bar->maximum());
  // Stopping first lets a new target take over from the bar's current value mid-animation.
  scrollAnimation_->stop();
  scrollAnimation_->setStartValue(bar->value());
  scrollAnimation_->setEndValue(int(std::lround(target)));
  scrollAnimation_->start();
}

void PdfThumbnailSidebar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The 1 px separator in the right margin the layout left free.
  p.fillRect(QRect(width() - 1, 0, 1, height()), palette().color(QPalette::Mid));
}

void PdfThumbnailSidebar::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!firstShow_) return;
  firstShow_ = false;
  QPointer<PdfThumbnailSidebar> self(this);
  // A zero timer defers the first range and scroll until queued layout events have run, so the
  // viewport height is the shown one.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->_updateVisibleRange();
    self->_scrollToCurrentPage();
  });
}

void PdfThumbnailSidebar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  content_->resize(width() - 1, content_->height());
  spinner_->move((width() - 24) / 2, (height() - 24) / 2);
  // A new viewport height can change the visible range, so rows are synced again.
  _updateVisibleRange();
}

}  // namespace corvel
