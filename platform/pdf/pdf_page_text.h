#pragma once
// A page's text with its structure: the full text in reading order (UTF-16 units), one
// rectangle per unit in page space, and the fragments (runs on one line or one column).

#include <QList>
#include <QString>

#include <functional>
#include <vector>

#include "platform/pdf/pdf_page.h"

namespace corvel::pdf {

enum class PdfTextDirection { leftToRight, rightToLeft, vertical };

struct PdfTextFragment {
  int index = 0;   // first unit in the full text
  int length = 0;  // units
  PdfTextDirection direction = PdfTextDirection::leftToRight;
  bool operator==(const PdfTextFragment&) const = default;
};

struct PdfPageText {
  int pageNumber = 0;
  QString fullText;
  // Parallel to fullText: unit i has rectangle i (both units of a surrogate pair share one).
  // Characters PDFium generated (spaces, line breaks) have an empty rectangle.
  QList<PdfRect> charRects;
  QList<PdfTextFragment> fragments;
};

// One character as PDFium reports it, in its order.
struct PdfRawChar {
  char32_t code = 0;
  bool generated = false;
  PdfRect box;  // empty when PDFium has none
};

// Splits the characters into fragments, finds each fragment's direction and puts them in the
// reading order of the page as shown (turned by `rotation` quarter turns clockwise): the lines
// of one block top to bottom, columns of vertical text right to left and each column top to
// bottom, whichever order PDFium reports them in. Rectangles stay in page space.
PdfPageText buildPageText(int pageNumber, const std::vector<PdfRawChar>& chars, int rotation = 0);

// One rectangle per run of characters on a line for which the test holds, fragment by
// fragment: the union of the run's boxes, from their lowest bottom to their highest top. The
// selection is drawn and highlights are written from the same runs. Characters without a
// sound box (empty, inverted or not finite) and whitespace are passed over without ending a
// run.
std::vector<PdfRect> textRunRects(const PdfPageText& text, const std::function<bool(int)>& test);

}  // namespace corvel::pdf
