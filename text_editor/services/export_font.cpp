#include "text_editor/services/export_font.h"

#include <QtEndian>

namespace corvel {

namespace {

constexpr quint32 kFirstRadical = 0x2E80;
constexpr quint32 kLastRadical = 0x2FDF;

class Bytes {
 public:
  explicit Bytes(QByteArray& data) : data_(data) {}
  bool has(qsizetype offset, qsizetype size) const { return offset >= 0 && size >= 0 && offset + size <= data_.size(); }
  quint16 u16(qsizetype at) const { return qFromBigEndian<quint16>(data_.constData() + at); }
  quint32 u32(qsizetype at) const { return qFromBigEndian<quint32>(data_.constData() + at); }
  void set16(qsizetype at, quint16 v) { qToBigEndian(v, data_.data() + at); }
  void set32(qsizetype at, quint32 v) { qToBigEndian(v, data_.data() + at); }

 private:
  QByteArray& data_;
};

// Format 12: groups of consecutive codes mapped to consecutive glyphs. A group is cut where
// it meets the radicals; one wholly inside maps its first code to glyph 0 (none).
void patchFormat12(Bytes& b, qsizetype table) {
  if (!b.has(table, 16)) return;
  const quint32 groups = b.u32(table + 12);
  if (!b.has(table + 16, qsizetype(groups) * 12)) return;
  for (quint32 g = 0; g < groups; ++g) {
    const qsizetype at = table + 16 + qsizetype(g) * 12;
    const quint32 start = b.u32(at), end = b.u32(at + 4), glyph = b.u32(at + 8);
    if (end < kFirstRadical || start > kLastRadical) continue;
    if (start < kFirstRadical) {
      b.set32(at + 4, kFirstRadical - 1);
    } else if (end > kLastRadical) {
      b.set32(at, kLastRadical + 1);
      b.set32(at + 8, glyph + (kLastRadical + 1 - start));
    } else {
      b.set32(at + 4, start);
      b.set32(at + 8, 0);
    }
  }
}

// Format 4: segments of the BMP. Codes that take their glyph from the glyph array lose it;
// segments mapped by a delta cannot drop single codes and stay.
void patchFormat4(Bytes& b, qsizetype table) {
  if (!b.has(table, 14)) return;
  const int segments = b.u16(table + 6) / 2;
  const qsizetype ends = table + 14, starts = ends + 2 * segments + 2;
  const qsizetype rangeOffsets = starts + 4 * segments;
  if (!b.has(ends, 8 * qsizetype(segments) + 2)) return;
  for (int s = 0; s < segments; ++s) {
    const quint32 end = b.u16(ends + 2 * s), start = b.u16(starts + 2 * s);
    const qsizetype rangeOffsetAt = rangeOffsets + 2 * s;
    const quint16 rangeOffset = b.u16(rangeOffsetAt);
    if (end < kFirstRadical || start > kLastRadical || rangeOffset == 0) continue;
    for (quint32 c = std::max(start, kFirstRadical); c <= std::min(end, kLastRadical); ++c) {
      const qsizetype glyphAt = rangeOffsetAt + rangeOffset + 2 * qsizetype(c - start);
      if (b.has(glyphAt, 2)) b.set16(glyphAt, 0);
    }
  }
}

// The offset of a table, or -1.
qsizetype findTable(const QByteArray& data, const char* tag) {
  QByteArray shared = data;  // Bytes only reads here: nothing is copied
  Bytes b(shared);
  if (!b.has(0, 12)) return -1;
  const int tables = b.u16(4);
  if (!b.has(12, 16 * qsizetype(tables))) return -1;
  for (int t = 0; t < tables; ++t) {
    const qsizetype record = 12 + 16 * t;
    if (QByteArrayView(data).sliced(record, 4) == QByteArrayView(tag, 4)) return b.u32(record + 8);
  }
  return -1;
}

}  // namespace

QByteArray withFamilyName(const QByteArray& trueType, const QString& from, const QString& to) {
  const qsizetype name = findTable(trueType, "name");
  if (name < 0 || from.size() != to.size()) return trueType;
  QByteArray data = trueType;
  Bytes b(data);
  if (!b.has(name, 6)) return trueType;
  const int count = b.u16(name + 2);
  const qsizetype strings = name + b.u16(name + 4);
  if (!b.has(name + 6, 12 * qsizetype(count))) return trueType;
  QByteArray fromBytes(from.size() * 2, Qt::Uninitialized), toBytes(to.size() * 2, Qt::Uninitialized);
  qToBigEndian<quint16>(from.utf16(), from.size(), fromBytes.data());
  qToBigEndian<quint16>(to.utf16(), to.size(), toBytes.data());
  for (int r = 0; r < count; ++r) {
    const qsizetype record = name + 6 + 12 * r;
    const quint16 platform = b.u16(record), nameId = b.u16(record + 6);
    const qsizetype length = b.u16(record + 8), offset = strings + b.u16(record + 10);
    if ((platform != 0 && platform != 3) || (nameId != 1 && nameId != 4 && nameId != 16) || !b.has(offset, length))
      continue;
    const qsizetype at = QByteArrayView(data).sliced(offset, length).indexOf(fromBytes);
    if (at >= 0) data.replace(offset + at, toBytes.size(), toBytes);
  }
  return data;
}

QByteArray withoutRadicalMappings(const QByteArray& trueType) {
  const qsizetype cmap = findTable(trueType, "cmap");
  QByteArray data = trueType;
  Bytes b(data);
  if (cmap < 0 || !b.has(cmap, 4)) return trueType;
  const int subtables = b.u16(cmap + 2);
  if (!b.has(cmap + 4, 8 * qsizetype(subtables))) return trueType;
  for (int s = 0; s < subtables; ++s) {
    const qsizetype at = cmap + 4 + 8 * s;
    const quint16 platform = b.u16(at), encoding = b.u16(at + 2);
    const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    const qsizetype table = cmap + qsizetype(b.u32(at + 4));
    if (!unicode || !b.has(table, 2)) continue;
    // Subtables may be shared by several records; cutting twice changes nothing more.
    if (b.u16(table) == 12) patchFormat12(b, table);
    else if (b.u16(table) == 4) patchFormat4(b, table);
  }
  return data;
}

}  // namespace corvel
