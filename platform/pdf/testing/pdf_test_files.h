#pragma once
// Small PDFs written by the tests themselves: by hand (exact boxes, /Rotate, images) and
// through QPdfWriter (embedded Noto Sans SC for Chinese text).

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <optional>

#include "platform/pdf/pdf_page.h"

namespace corvel::pdf::testing {

// An annotation dictionary's entries (without << >>, /Type, /P or /AP) and, when not empty, the
// content of its normal appearance stream over the given box.
struct TestAnnotation {
  QByteArray entries;
  QByteArray appearance;
  PdfRect appearanceBox{0, 0, 0, 0};
  QByteArray appearanceResources;  // the stream's /Resources dictionary, e.g. "<< >>"
};

struct TestPage {
  PdfRect mediaBox{0, 792, 612, 0};
  std::optional<PdfRect> cropBox;
  int rotate = 0;
  // The content stream. Resources: /F1 Helvetica; /F2 Helvetica whose "A" reads as U+20BB7
  // (outside the BMP); /Im1 a 1x1 pure red RGB image.
  QByteArray content;
  QList<TestAnnotation> annotations;
};

struct TestPdfOptions {
  bool signatureField = false;  // an AcroForm with one signed signature field
};

QByteArray writeTestPdf(const QList<TestPage>& pages, const TestPdfOptions& options = {});

// "BT /F<font> size Tf x y Td (text) Tj ET" for ASCII text.
QByteArray textOp(double x, double y, double size, const QByteArray& text, int font = 1);
// A red rectangle drawn by the image: "q w 0 0 h x y cm /Im1 Do Q".
QByteArray imageOp(double x, double y, double w, double h);
// A filled rectangle in an RGB colour (components 0..1).
QByteArray rectOp(double x, double y, double w, double h, double r, double g, double b);

struct TextItem {
  QString text;
  QPointF position;  // top-left of the text line in points, y downwards
  double size = 24;
};
// One page per list, each page of the given size in points, text in Noto Sans SC.
QByteArray writeTextPdf(const QList<QList<TextItem>>& pages, QSizeF pageSize = {595, 842});

// A page of vertical writing: each column top to bottom, columns from right to left. With
// leftColumnFirst the content draws the columns in the opposite order.
QByteArray writeVerticalPdf(const QStringList& columns, double size = 24,
                            bool leftColumnFirst = false);

}  // namespace corvel::pdf::testing
