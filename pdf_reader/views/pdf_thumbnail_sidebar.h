#pragma once
// The column of page thumbnails at the left of a PDF tab. Only rows near the visible part of
// the list exist and render their page, so long documents stay cheap.

#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

#include "platform/pdf/pdf_viewer.h"

namespace corvel {

struct ThumbnailRange {
  int first = 0;
  int last = 0;
  bool operator==(const ThumbnailRange&) const = default;
};

inline constexpr double kThumbnailRowHeight = 196;
inline constexpr int kThumbnailExtraRows = 3;

// Rows [first, last] render their page, for scroll offset p and viewport height v, in a list of
// pageCount rows.
ThumbnailRange thumbnailVisibleRange(double p, double v, int pageCount);
// The offset that puts the current page's row in the middle, limited to 0..maxOffset.
double thumbnailScrollTarget(int currentPage, double v, double maxOffset);

class PdfThumbnailSidebar : public QWidget {
  Q_OBJECT
 public:
  PdfThumbnailSidebar(pdf::PdfDocumentRef* documentRef, int currentPage, std::function<void(int)> onPageTap,
                      int width, QWidget* parent = nullptr);
  ~PdfThumbnailSidebar() override;

  void setCurrentPage(int page);
  void setSidebarWidth(int width);
  ThumbnailRange visibleRange() const { return range_; }
  QScrollArea* list() const { return scroll_; }
  // Row widgets that exist now, by index from 0.
  QWidget* row(int index) const;
  int rowCount() const;

  void _updateVisibleRange();
  void _scrollToCurrentPage();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  class Row;
  void _onScroll();
  void syncRows();
  void documentChanged();

  QPointer<pdf::PdfDocumentRef> documentRef_;
  int currentPage_;
  std::function<void(int)> onPageTap_;
  QScrollArea* scroll_;
  QWidget* content_;
  QWidget* spinner_;
  ThumbnailRange range_;
  std::map<int, QPointer<Row>> rows_;
  QPropertyAnimation* scrollAnimation_;
  bool firstShow_ = true;
};

}  // namespace corvel
