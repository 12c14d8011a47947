#pragma once
// The geometry of highlighting text: the rectangles of a selection (one per run on a line, the
// runs of pdf::textRunRects) and which characters a highlight rectangle covers.

#include <functional>
#include <vector>

#include "platform/pdf/pdf_page_text.h"
#include "platform/pdf/pdf_viewer.h"

namespace corvel {

// The rectangles of a selected range; std::out_of_range "Invalid PDF text selection." for a
// range outside its page text.
std::vector<pdf::PdfRect> _selectionRects(const pdf::PdfTextRange& range);

// The character's box is sound and its centre lies inside the rectangle, borders included.
bool _coversCharacter(const pdf::PdfRect& rect, const pdf::PdfRect& charRect);

}  // namespace corvel
