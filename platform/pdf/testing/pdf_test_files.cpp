/*
 * Builds small PDF files in memory for tests. writeTestPdf assembles the file by hand through
 * PdfBuilder: object numbers are reserved first so objects can refer to each other before their
 * bodies exist, bodies are set in any order, and finish writes them in number order followed by
 * the byte-offset cross-reference table. The *Op helpers produce content-stream lines for
 * TestPage::content, using the resource names every page declares. writeTextPdf and
 * writeVerticalPdf draw text with QPainter through QPdfWriter instead.
 */
#include "platform/pdf/testing/pdf_test_files.h"

#include <QBuffer>
#include <QFont>
#include <QHash>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "platform/pdf/pdfium_api.h"
#include "platform/testing/test_support.h"

namespace corvel::pdf::testing {
namespace {

// Tests link statically, so the library is not found beside a module: name it explicitly.
[[maybe_unused]] const bool kLibraryPathSet = [] {
  // Runs during static initialisation, before main. This is valid even when it runs before
  // pdfium_api.cpp's own statics, because that file creates its path and mutex on first use.
  setLibraryPath((corvel::testing_support::bundleDir() + "/lib/libpdfium.so").toStdString());
  return true;
}();

// Fixed notation with three decimals, so 12.5 gives 12.500 and no exponent form appears.
QByteArray num(double v) { return QByteArray::number(v, 'f', 3); }

QByteArray box(const PdfRect& r) {
  return "[" + num(r.left) + " " + num(r.bottom) + " " + num(r.right) + " " + num(r.top) + "]";
}

class PdfBuilder {
 public:
  // Ids start at 1 because entry 0 of the xref is the free head.
  int reserve() { return ++count_; }
  // A reserved id that is never set is written with an empty body.
  void set(int id, const QByteArray& body) { bodies_[id] = body; }
  QByteArray finish(int root) {
    QByteArray out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    QList<qsizetype> offsets(count_ + 1, 0);
    for (int id = 1; id <= count_; ++id) {
      offsets[id] = out.size();
      out += QByteArray::number(id) + " 0 obj\n" + bodies_.value(id) + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // Entries run from object 0, hence count_ + 1. Each entry is 20 bytes: a ten-digit offset, a
    // space, a five-digit generation, a space, a type letter, a space and a newline.
    out += "xref\n0 " + QByteArray::number(count_ + 1) + "\n0000000000 65535 f \n";
    for (int id = 1; id <= count_; ++id)
      out += QByteArray::number(offsets[id]).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(count_ + 1) + " /Root " +
           QByteArray::number(root) + " 0 R >>\nstartxref\n" + QByteArray::number(xref) +
           "\n%%EOF\n";
    return out;
  }

 private:
  int count_ = 0;
  QHash<int, QByteArray> bodies_;
};

QByteArray stream(const QByteArray& dict, const QByteArray& data) {
  return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

}  // namespace

QByteArray writeTestPdf(const QList<TestPage>& pages, const TestPdfOptions& options) {
  PdfBuilder b;
  // The shared objects are reserved first, so catalog is 1, the page tree 2, the WinAnsi font 3,
  // the image 4, the second font 5 and its CMap 6. Pages start at 7.
  const int catalog = b.reserve();
  const int pagesId = b.reserve();
  const int font = b.reserve();
  const int image = b.reserve();
  const int surrogateFont = b.reserve();
  const int cmap = b.reserve();
  // A ToUnicode CMap covering the single code <41>. Text shown in /F2 takes its Unicode from this
  // map rather than from the font's encoding.
  b.set(cmap, stream("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                         "/CMapName /Test def 1 begincodespacerange <00> <FF> endcodespacerange\n"
                         "1 beginbfchar <41> <D842DFB7> endbfchar\n"
                         "endcmap CMapName currentdict /CMap defineresource pop end end"));
  b.set(surrogateFont, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode " +
                           QByteArray::number(cmap) + " 0 R >>");
  b.set(font, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  b.set(image, stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8",
                      QByteArray("\xFF\x00\x00", 3)));
  QByteArray kids;
  for (const TestPage& p : pages) {
    // The page and its content are reserved back to back, so the first page is 7 and its content
    // 8. Annotation ids come after these.
    const int page = b.reserve();
    const int content = b.reserve();
    QByteArray dict = "<< /Type /Page /Parent " + QByteArray::number(pagesId) + " 0 R /MediaBox " +
                      box(p.mediaBox);
    if (p.cropBox) dict += " /CropBox " + box(*p.cropBox);
    if (p.rotate) dict += " /Rotate " + QByteArray::number(p.rotate);
    if (!p.annotations.isEmpty()) {
      dict += " /Annots [";
      for (const TestAnnotation& a : p.annotations) {
        const int annot = b.reserve();
        // a.entries is pasted in raw, so it must hold complete dictionary entries.
        QByteArray body = "<< /Type /Annot /P " + QByteArray::number(page) + " 0 R " + a.entries;
        if (!a.appearance.isEmpty()) {
          const int ap = b.reserve();
          // Only a normal appearance (/N) is written, as a form XObject bounded by appearanceBox.
          QByteArray apDict = "/Type /XObject /Subtype /Form /BBox " + box(a.appearanceBox);
          if (!a.appearanceResources.isEmpty()) apDict += " /Resources " + a.appearanceResources;
          b.set(ap, stream(apDict, a.appearance));
          body += " /AP << /N " + QByteArray::number(ap) + " 0 R >>";
        }
        b.set(annot, body + " >>");
        dict += QByteArray::number(annot) + " 0 R ";
      }
      dict += "]";
    }
    // Every page gets the same resources, so any content can use /F1, /F2 and /Im1; textOp's font
    // argument picks 1 or 2.
    dict += " /Resources << /Font << /F1 " + QByteArray::number(font) +
            " 0 R /F2 " + QByteArray::number(surrogateFont) + " 0 R >> /XObject << /Im1 " + QByteArray::number(image) + " 0 R >> >> /Contents " +
            QByteArray::number(content) + " 0 R >>";
    b.set(page, dict);
    b.set(content, stream("", p.content));
    kids += QByteArray::number(page) + " 0 R ";
  }
  b.set(pagesId, "<< /Type /Pages /Kids [" + kids + "] /Count " +
                     QByteArray::number(pages.size()) + " >>");
  QByteArray catalogDict = "<< /Type /Catalog /Pages " + QByteArray::number(pagesId) + " 0 R";
  if (options.signatureField) {
    const int field = b.reserve();
    const int sig = b.reserve();
    b.set(sig, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached "
               "/ByteRange [0 0 0 0] /Contents <00> >>");
    // /FT /Sig makes this a signature field, and /V links it to the dictionary above.
    b.set(field, "<< /FT /Sig /T (Signature1) /V " + QByteArray::number(sig) + " 0 R >>");
    catalogDict += " /AcroForm << /Fields [" + QByteArray::number(field) + " 0 R] /SigFlags 3 >>";
  }
  b.set(catalog, catalogDict + " >>");
  return b.finish(catalog);
}

// textOp(72, 700, 12, "Hi", 1) gives BT /F1 12.000 Tf 72.000 700.000 Td (Hi) Tj ET. The text is
// placed between parentheses as given, so the caller must escape parentheses and backslashes.
QByteArray textOp(double x, double y, double size, const QByteArray& text, int font) {
  return "BT /F" + QByteArray::number(font) + " " + num(size) + " Tf " + num(x) + " " + num(y) + " Td (" + text + ") Tj ET\n";
}

// Scales the one-pixel image to w by h with its lower-left corner at (x, y). The q/Q pair keeps
// the transform from reaching later operators.
QByteArray imageOp(double x, double y, double w, double h) {
  return "q " + num(w) + " 0 0 " + num(h) + " " + num(x) + " " + num(y) + " cm /Im1 Do Q\n";
}

QByteArray rectOp(double x, double y, double w, double h, double r, double g, double b) {
  return num(r) + " " + num(g) + " " + num(b) + " rg " + num(x) + " " + num(y) + " " + num(w) +
         " " + num(h) + " re f\n";
}

namespace {
// QPdfWriter at 72 dpi, so the painter works in points.
template <class Paint>
QByteArray paintPdf(int pageCount, QSizeF pageSize, Paint paint) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    // The painter and then the writer are destroyed at the closing brace, which finishes the
    // document into the buffer before bytes is returned.
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(pageSize, QPageSize::Point));
    // With zero margins the painter's origin is the page's top-left corner, so y grows downwards,
    // unlike PDF page space.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int i = 0; i < pageCount; ++i) {
      if (i > 0) writer.newPage();
      paint(painter, i);
    }
  }
  return bytes;
}
}  // namespace

QByteArray writeTextPdf(const QList<QList<TextItem>>& pages, QSizeF pageSize) {
  return paintPdf(int(pages.size()), pageSize, [&](QPainter& painter, int i) {
    for (const TextItem& item : pages[i]) {
      QFont font("Noto Sans SC");
      // setPixelSize takes an int, so a size of 10.6 becomes 10.
      font.setPixelSize(int(item.size));
      painter.setFont(font);
      painter.setPen(Qt::black);
      const QFontMetricsF m(font);
      // drawText places text by its baseline; adding the ascent makes item.position the top-left
      // of the line.
      painter.drawText(item.position + QPointF(0, m.ascent()), item.text);
    }
  });
}

QByteArray writeVerticalPdf(const QStringList& columns, double size, bool leftColumnFirst) {
  return paintPdf(1, {595, 842}, [&](QPainter& painter, int) {
    QFont font("Noto Sans SC");
    font.setPixelSize(int(size));
    painter.setFont(font);
    const QFontMetricsF m(font);
    for (int k = 0; k < columns.size(); ++k) {
      // x depends only on i, so the layout is the same either way; leftColumnFirst only changes
      // drawing order, which with three columns becomes 2, 1, 0.
      const int i = leftColumnFirst ? int(columns.size()) - 1 - k : k;
      // Column 0 sits 72 points plus one size in from the right edge, and each further column is
      // 1.8 sizes to the left. At size 20 that puts columns 0 and 1 at x 503 and 467.
      const double x = 595 - 72 - size - i * size * 1.8;
      double y = 72;
      for (const QChar c : columns[i]) {
        painter.drawText(QPointF(x, y + m.ascent()), QString(c));
        // Each character sits 1.1 sizes below the one before, which is 22 points at size 20.
        y += size * 1.1;
      }
    }
  });
}

}  // namespace corvel::pdf::testing
