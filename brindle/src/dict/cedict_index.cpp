#include "brindle/src/dict/cedict_index.h"

#include <QString>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "brindle/src/dict/cedict_service.h"
#include "platform/threads/thread_start.h"

namespace brindle {
namespace {

std::uint32_t hashOf(QByteArrayView key) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// First position of c in [from, to), or -1.
qsizetype findByte(const char* p, qsizetype from, qsizetype to, char c) {
  if (from >= to) return -1;
  const void* hit = std::memchr(p + from, c, std::size_t(to - from));
  return hit ? static_cast<const char*>(hit) - p : -1;
}

qsizetype findLastByte(const char* p, qsizetype from, qsizetype to, char c) {
  for (qsizetype i = to - 1; i >= from; --i)
    if (p[i] == c) return i;
  return -1;
}

// UTF-8 of a headword; false for text no headword can equal (an unpaired surrogate).
bool toUtf8(QStringView text, QVarLengthArray<char, 64>& out) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t u = text[i].unicode();
    if (QChar::isSurrogate(u)) {
      if (!QChar::isHighSurrogate(u) || i + 1 >= text.size() || !text[i + 1].isLowSurrogate()) return false;
      u = QChar::surrogateToUcs4(char16_t(u), text[++i].unicode());
    }
    if (u < 0x80) {
      out.append(char(u));
    } else if (u < 0x800) {
      out.append(char(0xC0 | (u >> 6)));
      out.append(char(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
      out.append(char(0xE0 | (u >> 12)));
      out.append(char(0x80 | ((u >> 6) & 0x3F)));
      out.append(char(0x80 | (u & 0x3F)));
    } else {
      out.append(char(0xF0 | (u >> 18)));
      out.append(char(0x80 | ((u >> 12) & 0x3F)));
      out.append(char(0x80 | ((u >> 6) & 0x3F)));
      out.append(char(0x80 | (u & 0x3F)));
    }
  }
  return true;
}

}  // namespace

void CedictIndex::append(QByteArray utf8, int threads, std::shared_ptr<const void> owner) {
  const qsizetype oldSize = bytes_.size();
  qsizetype from = 0;
  if (bytes_.isEmpty()) {
    bytes_ = std::move(utf8);
  } else {
    // A text that ends inside a line must not run into the next one.
    if (!bytes_.endsWith('\n')) bytes_.append('\n');
    from = bytes_.size();
    bytes_.append(utf8);
  }
  auto undo = [&] {
    if (oldSize == 0) bytes_ = QByteArray();
    else bytes_.truncate(oldSize);
  };
  if (bytes_.size() >= qsizetype(UINT32_MAX)) {
    undo();
    throw std::length_error("The dictionary file is too large.");
  }
  if (QByteArrayView(bytes_).sliced(from).startsWith("\xEF\xBB\xBF")) from += 3;  // a byte order mark

  // Parts that end at line ends, read side by side. No byte of a multi-byte character is a
  // line feed, so each part checks as UTF-8 on its own.
  const char* p = bytes_.constData();
  const qsizetype size = bytes_.size();
  const int count = size - from < (1 << 20) ? 1 : std::clamp(threads, 1, 8);
  if (parts_.size() + std::size_t(count) > 128) {
    undo();
    throw std::length_error("The dictionary is made of too many texts.");
  }
  std::vector<qsizetype> bounds{from};
  for (int i = 1; i < count; ++i) {
    const qsizetype nl = findByte(p, std::max(bounds.back(), from + (size - from) * i / count), size, '\n');
    bounds.push_back(nl < 0 ? size : nl + 1);
  }
  bounds.push_back(size);
  std::vector<std::vector<Line>> read(count);
  std::vector<char> valid(count, 0);
  std::vector<std::exception_ptr> errors(count);
  auto readPart = [&](int i) {
    try {
      read[i].reserve(std::size_t((bounds[i + 1] - bounds[i]) / 72 + 16));
      valid[i] = readLines(p, bounds[i], bounds[i + 1], read[i]);
      if (read[i].size() > 0xFFFFFF) throw std::length_error("The dictionary has too many lines.");
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  // Parts whose thread cannot start are read here, after the others have started.
  std::vector<std::jthread> workers;
  workers.reserve(std::size_t(count));
  for (int i = 1; i < count; ++i) {
    try {
      workers.push_back(corvel::threads::startThread([&readPart, i] { readPart(i); }));
    } catch (const std::system_error&) {
      break;
    }
  }
  for (int i = int(workers.size()) + 1; i < count; ++i) readPart(i);
  readPart(0);
  for (auto& w : workers) w.join();
  for (int i = 0; i < count; ++i) {
    if (!errors[i] && valid[i]) continue;
    undo();
    if (errors[i]) std::rethrow_exception(errors[i]);
    throw CedictDecodeException("The dictionary file is not valid UTF-8.");
  }
  if (owner) owners_.push_back(std::move(owner));

  std::size_t keys = 0;
  for (const auto& part : read) keys += part.size() * 3 / 2;  // a third of the lines have two
  postings_.reserve(postings_.size() + keys);
  std::size_t wanted = 1024;
  while (wanted * 3 < (std::size_t(headwords_) + keys) * 4) wanted *= 2;
  if (wanted > slots_.size()) resizeSlots(wanted);
  for (auto& part : read) {
    const auto partRef = std::uint32_t(parts_.size()) << 24;
    parts_.push_back(std::move(part));
    const std::vector<Line>& lines = parts_.back();
    entryCount_ += qsizetype(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The table is far larger than the caches: ask for the slots of lines a little ahead.
      if (i + 8 < lines.size()) __builtin_prefetch(&slots_[lines[i + 8].simplifiedHash & (slots_.size() - 1)]);
      const Line& l = lines[i];
      const auto ref = partRef | std::uint32_t(i);
      const QByteArrayView simplified(p + l.a + 1, l.b - l.a - 1);
      const QByteArrayView traditional(p + l.start, l.a - l.start);
      fileUnder(simplified, l.simplifiedHash, ref);
      if (l.traditionalHash != l.simplifiedHash || traditional != simplified)
        fileUnder(traditional, l.traditionalHash, ref | kTraditional);
    }
  }
}

bool CedictIndex::readLines(const char* p, qsizetype from, qsizetype to, std::vector<Line>& out) {
  if (!QByteArrayView(p + from, to - from).isValidUtf8()) return false;
  // Only ASCII bytes are searched for, and no byte of a multi-byte character is ASCII: the
  // fields fall where a search over the decoded text would put them.
  while (from < to) {
    qsizetype end = findByte(p, from, to, '\n');
    if (end < 0) end = to;
    const qsizetype start = from;
    from = end + 1;
    if (start == end || p[start] == '#') continue;
    const qsizetype a = findByte(p, start, end, ' ');
    if (a < 0) continue;
    const qsizetype b = findByte(p, a + 1, end, ' ');
    if (b < 0) continue;
    const qsizetype c = findByte(p, b, end, '[');
    if (c < 0) continue;
    const qsizetype d = findByte(p, c, end, ']');
    if (d < 0) continue;
    const qsizetype e = findByte(p, d, end, '/');
    const qsizetype j = findLastByte(p, start, end, '/');
    if (e < 0 || e >= j) continue;
    out.push_back({std::uint32_t(start), std::uint32_t(a), std::uint32_t(b), std::uint32_t(end),
                   hashOf(QByteArrayView(p + a + 1, b - a - 1)), hashOf(QByteArrayView(p + start, a - start))});
  }
  return true;
}

QByteArrayView CedictIndex::keyOf(std::uint32_t ref) const {
  const Line& l = lineOf(ref);
  const char* p = bytes_.constData();
  return (ref & kTraditional) ? QByteArrayView(p + l.start, l.a - l.start) : QByteArrayView(p + l.a + 1, l.b - l.a - 1);
}

void CedictIndex::fileUnder(QByteArrayView key, std::uint32_t hash, std::uint32_t ref) {
  if (std::size_t(headwords_ + 1) * 4 > slots_.size() * 3)
    resizeSlots(std::max<std::size_t>(1024, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].head) {
    Slot& s = slots_[i];
    if (s.hash == hash && keyOf(postings_[s.head - 1].ref) == key) {
      postings_.push_back({ref, s.head});
      s.head = std::uint32_t(postings_.size());
      return;
    }
    i = (i + 1) & mask;
  }
  postings_.push_back({ref, 0});
  slots_[i] = {hash, std::uint32_t(postings_.size())};
  ++headwords_;
}

void CedictIndex::resizeSlots(std::size_t count) {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(count));
  const std::size_t mask = count - 1;
  for (const Slot& s : old) {
    if (!s.head) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].head) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

CedictEntryList CedictIndex::find(QStringView headword) const {
  CedictEntryList out;
  QVarLengthArray<char, 64> key;
  if (slots_.empty() || !toUtf8(headword, key)) return out;
  const QByteArrayView k(key.constData(), key.size());
  const std::uint32_t hash = hashOf(k);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i].head; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.hash != hash || keyOf(postings_[s.head - 1].ref) != k) continue;
    for (std::uint32_t at = s.head; at; at = postings_[at - 1].next) out.push_back(&decoded(postings_[at - 1].ref));
    std::reverse(out.begin(), out.end());  // linked newest first
    break;
  }
  return out;
}

const CedictEntry& CedictIndex::decoded(std::uint32_t ref) const {
  ref &= ~kTraditional;
  auto& slot = decoded_[ref];
  if (slot) return *slot;
  const Line& l = lineOf(ref);
  const char* p = bytes_.constData();
  // The line was read as well-formed: its brackets and slashes are there.
  const auto c = std::uint32_t(findByte(p, l.b, l.end, '['));
  const auto d = std::uint32_t(findByte(p, c, l.end, ']'));
  const auto e = std::uint32_t(findByte(p, d, l.end, '/'));
  const auto j = std::uint32_t(findLastByte(p, l.start, l.end, '/'));
  auto text = [p](std::uint32_t from, std::uint32_t to) { return QString::fromUtf8(p + from, to - from); };
  auto entry = std::make_unique<CedictEntry>();
  entry->traditional = text(l.start, l.a);
  entry->simplified = text(l.a + 1, l.b);
  entry->pinyin = text(c + 1, d);
  std::uint32_t start = e + 1;
  while (start <= j) {
    qsizetype slash = findByte(p, start, j, '/');
    if (slash < 0) slash = j;
    if (qsizetype(start) < slash) {
      const QString piece = text(start, std::uint32_t(slash));
      if (piece.startsWith(u"CL:")) {
        for (auto& cl : CedictService::_parseClassifier(piece)) entry->classifiers.push_back(std::move(cl));
      } else {
        entry->definitions.push_back(piece);
      }
    }
    start = std::uint32_t(slash) + 1;
  }
  slot = std::move(entry);
  return *slot;
}

}  // namespace brindle
