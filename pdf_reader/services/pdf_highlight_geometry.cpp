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

std::vector<PdfRect> _textRects(const pdf::PdfPageText& text, const std::function<bool(int)>& test) {
  std::vector<PdfRect> out;
  const int count = int(std::min<qsizetype>(text.charRects.size(), text.fullText.size()));
  for (const pdf::PdfTextFragment& fragment : text.fragments) {
    const bool vertical = fragment.direction == pdf::PdfTextDirection::vertical;
    std::optional<PdfRect> current;
    auto close = [&] {
      if (current) out.push_back(*current);
      current.reset();
    };
    for (int i = fragment.index; i < fragment.index + fragment.length && i < count; ++i) {
      if (!test(i)) {
        close();
        continue;
      }
      const PdfRect& r = text.charRects[i];
      // A box that is empty, inverted or not finite would land in the file as it is.
      if (!pdf::isWritableRect(r) || text.fullText[i].isSpace()) continue;
      if (!current) {
        current = r;
        continue;
      }
      const PdfRect& c = *current;
      const bool sameLine = vertical ? std::abs(centreX(c) - centreX(r)) < 0.5 * r.width()
                                     : std::abs(centreY(c) - centreY(r)) < 0.5 * r.height();
      const bool near = vertical ? std::abs(c.bottom - r.top) < 2 * r.width()
                                 : std::abs(r.left - c.right) < 2 * r.height();
      if (!(sameLine && near)) {
        close();
        current = r;
      } else {
        current = PdfRect{std::min(c.left, r.left), std::max(c.top, r.top), std::max(c.right, r.right),
                          std::min(c.bottom, r.bottom)};
      }
    }
    close();
  }
  return out;
}

std::vector<PdfRect> _selectionRects(const pdf::PdfTextRange& range) {
  if (!(0 <= range.start && range.start <= range.end && range.end <= range.pageText.charRects.size()))
    throw std::out_of_range("Invalid PDF text selection.");
  return _textRects(range.pageText, [&](int i) { return range.start <= i && i < range.end; });
}

bool _coversCharacter(const PdfRect& rect, const PdfRect& charRect) {
  if (!pdf::isWritableRect(charRect)) return false;
  const double x = centreX(charRect), y = centreY(charRect);
  return rect.left <= x && x <= rect.right && rect.bottom <= y && y <= rect.top;
}

}  // namespace corvel
