/*
 * Hides the characters isReplacedByHtmlParser selects by swapping each distinct one for a plane-16
 * private-use code point the text does not already hold, and records the pairs for restore. hide
 * makes up to three passes: one to find whether anything needs hiding, one to collect plane-16
 * code points already present, and one to build the new text.
 */
#include "platform/markup/character_stand_ins.h"

#include <QStringView>

#include <algorithm>
#include <unordered_set>

namespace corvel::markup {
namespace {

// Stand-ins come from the private-use plane 16.
constexpr char32_t kFirstStandIn = 0x100000;
// The last code point of plane 16 that is not itself a noncharacter: 0x10FFFE and 0x10FFFF match
// the mask test below.
constexpr char32_t kLastStandIn = 0x10FFFD;

// Calls f with each code point, its UTF-16 index and its width in units; a lone surrogate is
// passed as its own unit value with width 1.
template <class F>
void forEachCodePoint(QStringView text, F f) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      f(QChar::surrogateToUcs4(c, text[i + 1]), i, 2);
      ++i;
    } else {
      f(char32_t(c.unicode()), i, 1);
    }
  }
}

}  // namespace

bool isReplacedByHtmlParser(char32_t c) {
  if (c < 0x20) return c != 0 && c != u'\t' && c != u'\n' && c != u'\f' && c != u'\r';
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c >= 0xFDD0 && c <= 0xFDEF) return true;
  // Matches the last two code points of every plane, e.g. 0x1FFFF & 0xFFFE is 0xFFFE.
  return (c & 0xFFFE) == 0xFFFE;
}

CharacterStandIns CharacterStandIns::hide(QString& text) {
  CharacterStandIns result;
  bool any = false;
  forEachCodePoint(text, [&](char32_t c, qsizetype, int) { any = any || isReplacedByHtmlParser(c); });
  if (!any) return result;

  // Code points already in the text are skipped, so restore never turns an existing character into
  // a hidden one.
  std::unordered_set<char32_t> taken;
  forEachCodePoint(text, [&](char32_t c, qsizetype, int) {
    if (c >= kFirstStandIn) taken.insert(c);
  });
  std::unordered_map<char32_t, char32_t> standInFor;
  char32_t next = kFirstStandIn;
  QString out;
  out.reserve(text.size() + 16);
  // Each distinct character gets one code point: with none taken, U+0001 twice and then U+0002
  // become U+100000, U+100000, U+100001.
  forEachCodePoint(text, [&](char32_t c, qsizetype at, int width) {
    if (!isReplacedByHtmlParser(c)) {
      out += QStringView(text).mid(at, width);
      return;
    }
    auto it = standInFor.find(c);
    if (it == standInFor.end()) {
      while (taken.count(next) && next < kLastStandIn) ++next;
      it = standInFor.emplace(c, next).first;
      result.original_[next] = c;
      ++next;
    }
    const char32_t standIn = it->second;
    out += QString::fromUcs4(&standIn, 1);
  });
  text = out;
  return result;
}

void CharacterStandIns::restore(QString& text) const {
  if (original_.empty()) return;
  // Plane 16 begins with the high surrogate U+DBC0.
  if (!std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0xDBC0 && c.unicode() <= 0xDBFF; }))
    return;
  // Each plane-16 character found in the map is replaced by its original; everything else is
  // copied unit for unit.
  QString out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](char32_t c, qsizetype at, int width) {
    const auto it = original_.find(c);
    if (it == original_.end()) {
      out += QStringView(text).mid(at, width);
    } else {
      out += QString::fromUcs4(&it->second, 1);
    }
  });
  text = out;
}

}  // namespace corvel::markup
