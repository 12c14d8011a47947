#include "pdf_reader/services/pdf_highlight_geometry.h"

#include <cmath>
#include <optional>
#include <stdexcept>

#include "platform/pdf/pdf_highlights.h"

namespace corvel {
namespace {

using pdf::PdfRect;

double centreX(const PdfRect& r) { return (r.left + r.right) / 2; }
double centreY(const PdfRect& r) { return (r.top + r.bottom) / 2; }

}  // namespace

std::vector<PdfRect> _selectionRects(const pdf::PdfTextRange& range) {
  if (!(0 <= range.start && range.start <= range.end && range.end <= range.pageText.charRects.size()))
    throw std::out_of_range("Invalid PDF text selection.");
  return pdf::textRunRects(range.pageText,
                           [&](int i) { return range.start <= i && i < range.end; });
}

bool _coversCharacter(const PdfRect& rect, const PdfRect& charRect) {
  if (!pdf::isWritableRect(charRect)) return false;
  const double x = centreX(charRect), y = centreY(charRect);
  return rect.left <= x && x <= rect.right && rect.bottom <= y && y <= rect.top;
}

}  // namespace corvel
