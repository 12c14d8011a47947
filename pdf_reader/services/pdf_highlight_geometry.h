#pragma once
// The geometry of highlighting text: characters merged into one rectangle per run on a line,
// and which characters a highlight rectangle covers.

#include <functional>
#include <vector>

#include "platform/pdf/pdf_page_text.h"
#include "platform/pdf/pdf_viewer.h"

namespace corvel {

// One rectangle per run of characters on a line for which the test holds, fragment by
// fragment. Characters without a sound box (empty, inverted or not finite) and whitespace are
// passed over without ending a run.
std::vector<pdf::PdfRect> _textRects(const pdf::PdfPageText& text, const std::function<bool(int)>& test);

// The rectangles of a selected range; std::out_of_range "Invalid PDF text selection." for a
// range outside its page text.
std::vector<pdf::PdfRect> _selectionRects(const pdf::PdfTextRange& range);

// The character's box is sound and its centre lies inside the rectangle, borders included.
bool _coversCharacter(const pdf::PdfRect& rect, const pdf::PdfRect& charRect);

}  // namespace corvel
