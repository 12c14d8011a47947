#pragma once
// One page of a document drawn to fit the widget, centred on white: the thumbnail view. It
// renders at no more than a given number of pixels per point and again only when its size
// changes.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "platform/pdf/pdf_document.h"

namespace corvel::pdf {

class PdfPageView : public QWidget {
  Q_OBJECT
 public:
  // maxScale: pixels per point (50 dpi is 50 / 72).
  PdfPageView(std::shared_ptr<PdfDocument> document, int pageNumber, QWidget* parent = nullptr,
              double maxScale = 50.0 / 72.0);

  int pageNumber() const { return pageNumber_; }
  // The rendered image, null until it has come.
  const QImage& image() const { return image_; }
  // Where the page lies in the widget.
  QRectF pageRect() const;

 signals:
  void rendered();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void render();

  std::shared_ptr<PdfDocument> document_;
  int pageNumber_;
  double maxScale_;
  QImage image_;
  QSize renderedFor_;
  quint64 generation_ = 0;
};

}  // namespace corvel::pdf
