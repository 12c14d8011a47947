/*
 * Tests completeToUnicodeMaps against a hand-built one-page PDF. fixture writes objects 1 to 9
 * with a cross-reference table. entriesOf reads the bfchar entries of ToUnicode object 7 back
 * through that table, and each case compares those entries after completion. When qpdf is on the
 * path, every changed file also goes through qpdf --check, and a second test breaks the fixture in
 * several ways and expects the input back.
 */
#include "text_editor/services/pdf_unicode_maps.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/testing/test_support.h"

namespace corvel {
namespace {

// A one-page file as a PDF writer lays it out: the fonts inherited from the page tree, the
// content compressed with its length in an object of its own.
QByteArray fixture(const QByteArray& trailerExtra = {}) {
  // Glyph 0005 lands at (50, 100): the cm moves by (10, 20) and the Td by (40, 80); 0006 at (70,
  // 100) is already in the map. Under the scale-2 cm, 50 10 Td puts the literal string's code 0007
  // at (100, 20). Code 0008 is shown at (10, 150) and (30, 150), the two-code string at (50, 150),
  // and F2's code at (10, 180).
  const QByteArray content =
      "q 1 0 0 1 10 20 cm BT /F1 12 Tf 1 0 0 1 0 0 Tm 40 80 Td <0005> Tj 20 0 Td <0006> Tj ET Q\n"
      "q 2 0 0 2 0 0 cm BT /F1 12 Tf 50 10 Td (\\000\\007) Tj ET Q\n"
      "BT /F1 12 Tf 10 150 Td <0008> Tj 20 0 Td <0008> Tj 20 0 Td <00090009> Tj ET\n"
      "BT /F2 12 Tf 10 180 Td <000A> Tj ET\n";
  const QByteArray packed = qCompress(content).mid(4);  // zlib data without Qt's size prefix
  // The map already covers code 0000 through a range and code 0006 through a bfchar.
  const QByteArray cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0000> <0000> <0000> endbfrange\n"
      "1 beginbfchar <0006> <4E00> endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  // Objects are numbered from 1 in list order: 2 is the page tree that holds the inherited fonts,
  // 5 the content whose Length is object 8, 7 the ToUnicode map, and 9 a Type1 font.
  const std::vector<QByteArray> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 4 0 R /F2 9 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding /Identity-H /DescendantFonts [6 0 "
      "R] /ToUnicode 7 0 R >>",
      "<< /Length 8 0 R /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Test /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering "
      "(Identity) /Supplement 0 >> /CIDToGIDMap /Identity >>",
      "<< /Length " + QByteArray::number(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
      QByteArray::number(packed.size()),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<qsizetype> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Each object's offset is taken before the object is appended, for the table.
    offsets.push_back(pdf.size());
    pdf += QByteArray::number(qsizetype(i) + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = pdf.size();
  // Size is the object count plus one for the free object 0.
  pdf += "xref\n0 " + QByteArray::number(qsizetype(objects.size()) + 1) + "\n0000000000 65535 f \n";
  for (qsizetype o : offsets) pdf += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
  // trailerExtra lets a test add entries such as /Prev to the trailer.
  pdf += "trailer\n<< /Size " + QByteArray::number(qsizetype(objects.size()) + 1) + " /Root 1 0 R" +
         trailerExtra + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
  return pdf;
}

// The bfchar entries of the file's ToUnicode map (object 7) as "code units" pairs, read from
// the object the cross-reference table names; "" when the table is not sound.
QString entriesOf(const QByteArray& pdf) {
  // Follows startxref to the table and checks that every in-use entry points at its own "n 0 obj"
  // header, which catches offsets that were not rewritten to match.
  const qsizetype at = pdf.lastIndexOf("startxref");
  const qsizetype xref = pdf.mid(at + 9).trimmed().split('\n').first().toLongLong();
  if (!pdf.mid(xref).startsWith("xref")) return "no table at startxref";
  const QList<QByteArray> lines = pdf.mid(xref).split('\n');
  qsizetype map = -1;
  // lines[0] is "xref" and lines[1] the subsection header, so object n's entry is at lines[n + 2].
  for (int n = 1; n + 2 < lines.size() && !lines[n + 2].startsWith("trailer"); ++n) {
    const QByteArray& entry = lines[n + 2];
    if (!entry.contains(" n")) continue;
    const qsizetype offset = entry.left(10).toLongLong();
    if (!pdf.mid(offset).startsWith(QByteArray::number(n) + " 0 obj"))
      return "object " + QString::number(n) + " misplaced";
    if (n == 7) map = offset;
  }
  const QByteArray object = pdf.mid(map, pdf.indexOf("endobj", map) - map);
  QStringList entries;
  const QRegularExpression block(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                 QRegularExpression::DotMatchesEverythingOption);
  for (auto m = block.globalMatch(QString::fromLatin1(object)); m.hasNext();) {
    const QString body = m.next().captured(1);
    const QRegularExpression pair(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
    for (auto p = pair.globalMatch(body); p.hasNext();) {
      const auto e = p.next();
      entries << e.captured(1) + " " + e.captured(2);
    }
  }
  // Entries come in file order, so the old entries precede the added ones.
  return entries.join(u',');
}

TEST(PdfUnicodeMaps, AGlyphDrawnAtACharactersOriginGetsItsText) {
  // Two characters outside the BMP; in the expected entries they appear as their UTF-16 surrogate
  // pairs.
  const char32_t e = U'\U0002BAC7', k = U'\U0002B6ED';
  struct Case {
    const char* name;
    std::vector<PlacedCharacter> characters;
    const char* entries;  // after the completion; the file is unchanged when they are the old ones
  };
  // Each case places characters and names the entries expected afterwards; a case that adds
  // nothing leaves only 0006 4E00.
  const Case cases[] = {
      {"at the origin", {{0, {50, 100}, e}}, "0006 4E00,0005 D86EDEC7"},
      {"within half a point", {{0, {50.4, 99.6}, e}}, "0006 4E00,0005 D86EDEC7"},
      {"a point away", {{0, {51, 100}, e}}, "0006 4E00"},
      {"on another page", {{1, {50, 100}, e}}, "0006 4E00"},
      {"a code the map has", {{0, {70, 100}, k}}, "0006 4E00"},
      {"under a scaled matrix, a literal string", {{0, {100, 20}, e}}, "0006 4E00,0007 D86EDEC7"},
      {"one code for two characters", {{0, {10, 150}, e}, {0, {30, 150}, k}}, "0006 4E00"},
      {"one code twice for one character",
       {{0, {10, 150}, e}, {0, {30, 150}, e}},
       "0006 4E00,0008 D86EDEC7"},
      {"a string of two codes", {{0, {50, 150}, e}}, "0006 4E00"},
      {"a font that is no Type0 font", {{0, {10, 180}, e}}, "0006 4E00"},
      {"two characters",
       {{0, {50, 100}, e}, {0, {100, 20}, k}},
       "0006 4E00,0005 D86EDEC7,0007 D86DDEED"},
  };
  const QByteArray original = fixture();
  ASSERT_EQ(entriesOf(original), "0006 4E00");
  const QString qpdf = QStandardPaths::findExecutable(QStringLiteral("qpdf"));
  QTemporaryDir dir;
  for (const Case& c : cases) {
    const QByteArray completed = completeToUnicodeMaps(original, c.characters);
    EXPECT_EQ(entriesOf(completed), QString::fromLatin1(c.entries)) << c.name;
    // When nothing is added, the output must equal the input byte for byte.
    if (QString::fromLatin1(c.entries) == "0006 4E00") {
      EXPECT_EQ(completed, original) << c.name;
    }
    // qpdf is optional; without it only the entries are checked.
    if (qpdf.isEmpty() || completed == original) continue;
    const QString path = dir.filePath(QStringLiteral("completed.pdf"));
    testing_support::writeFile(path, completed);
    QProcess check;
    check.start(qpdf, {QStringLiteral("--check"), path});
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.exitCode(), 0) << c.name << ": " << check.readAllStandardOutput().toStdString();
  }
}

TEST(PdfUnicodeMaps, AFileItCannotReadStaysAsWritten) {
  const std::vector<PlacedCharacter> characters{{0, {50, 100}, U'\U0002BAC7'}};
  const QByteArray whole = fixture();
  // Every edit keeps the byte length, so the table's offsets stay right and only the intended
  // defect makes the file unreadable.
  const std::pair<const char*, QByteArray> cases[] = {
      {"no PDF", "plain text, no PDF at all"},
      {"cut short", whole.left(whole.size() / 2)},
      {"an earlier table", fixture(" /Prev 9")},
      {"no table at startxref", QByteArray(whole).replace("\nxref\n", "\nxreg\n")},
      {"a broken content stream", QByteArray(whole).replace("/FlateDecode", "/LZWDecode  ")},
      {"an object not where the table says", QByteArray(whole).replace("4 0 obj", "4 1 obj")},
      {"a stream whose length is itself",
       QByteArray(whole).replace("/Length 8 0 R", "/Length 5 0 R")},
      {"a page tree that holds itself",
       QByteArray(whole).replace("/Kids [3 0 R]", "/Kids [2 0 R]")},
  };
  for (const auto& [name, pdf] : cases)
    EXPECT_EQ(completeToUnicodeMaps(pdf, characters), pdf) << name;
  // An empty character list returns the input without reading it.
  EXPECT_EQ(completeToUnicodeMaps(whole, {}), whole);
}

}  // namespace
}  // namespace corvel
