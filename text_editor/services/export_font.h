#pragma once
// Font data prepared for the PDF writer. The writer names the text of each glyph by the
// lowest code point the font maps to it; CJK fonts map the CJK radicals (U+2E80 to U+2FDF) to
// the glyphs of the unified ideographs, so "一" would read back as the radical "⼀" and a
// search for it would fail. The faces the export embeds lose those radical mappings.

#include <QByteArray>
#include <QString>

namespace corvel {

// The TrueType data with the code points U+2E80 to U+2FDF unmapped in its Unicode cmap
// subtables (formats 4 and 12); other data is returned unchanged.
QByteArray withoutRadicalMappings(const QByteArray& trueType);

// The TrueType data with `from` replaced by `to` (of the same length) in its family and full
// names (Unicode name records), so that faces loaded next to the original ones of the
// application can be told apart. The PostScript name stays.
QByteArray withFamilyName(const QByteArray& trueType, const QString& from, const QString& to);

}  // namespace corvel
