#pragma once
// Completes the text of a written PDF. The toolkit's PDF writer names each glyph's text in
// its font's ToUnicode map by the BMP code points that the font maps to the glyph, so a
// glyph drawn for a character outside the BMP has no text: readers extract nothing for it.
// Knowing where each such character was drawn, the glyph shown there is given its text.

#include <QByteArray>
#include <QPointF>

#include <vector>

namespace corvel {

// A character outside the BMP as it was laid out: its page (from 0) and the origin of its
// glyph (on the baseline) in the page's default user space, in points from the bottom left.
struct PlacedCharacter {
  int page = 0;
  QPointF origin;
  char32_t code = 0;
};

// The PDF with a bfchar entry for each glyph of a Type0 font (Identity-H, with a ToUnicode
// map) drawn at a placed character's origin and not yet in the map, as the character's
// UTF-16 units. A glyph drawn for different characters gains none. The maps are rewritten
// in a new file with its own cross-reference table. A file this cannot read (not one
// cross-reference table, an unreadable object or content stream) is returned unchanged.
QByteArray completeToUnicodeMaps(const QByteArray& pdf,
                                 const std::vector<PlacedCharacter>& characters);

}  // namespace corvel
