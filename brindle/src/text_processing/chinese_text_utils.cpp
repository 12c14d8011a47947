/*
 * Turns numbered pinyin into tone-marked pinyin and reads the tone of a syllable. processSyllable
 * checks one syllable, picks the vowel to mark and takes the marked letter from a fixed table, and
 * convertPinyinNumberedToDiacritics applies it to each space-separated piece. toneOf feeds
 * getPinyinToneColor and toneColor, which give tones 1 to 4 their own colours and anything else
 * the neutral one.
 */
#include "brindle/src/text_processing/chinese_text_utils.h"

#include <QStringList>

namespace brindle {

namespace {

bool isPinyinLetter(QChar ch) {
  return (ch >= u'a' && ch <= u'z') || ch == u'\u00FC';
}

// Rows are a, o, e, i, u and then ü for any other vowel; columns are tones 1 to 4, so `tone` must
// be in 1..4.
QChar markedVowel(QChar vowel, int tone) {
  static const char16_t* const kMarks[] = {
      u"āáǎà", u"ōóǒò", u"ēéěè", u"īíǐì", u"ūúǔù", u"ǖǘǚǜ",
  };
  const char16_t u = vowel.unicode();
  const int row = u == u'a' ? 0 : u == u'o' ? 1 : u == u'e' ? 2 : u == u'i' ? 3 : u == u'u' ? 4 : 5;
  return QChar(kMarks[row][tone - 1]);
}

}  // namespace

QString ChineseTextUtils::processSyllable(const QString& syllable) {
  if (syllable.isEmpty()) return syllable;
  const QString lower = syllable.toLower();
  // Lowering and comparing the first character records a leading capital, which is restored only
  // on a marked result; tone 5 returns the lowered letters, so "Ma5" gives "ma".
  const bool capital = lower.front() != syllable.front();
  // Letters a-z or ü, then exactly one tone digit 1-5.
  const qsizetype n = lower.size();
  if (n < 2) return syllable;
  const QChar digit = lower[n - 1];
  if (digit < u'1' || digit > u'5') return syllable;
  for (qsizetype i = 0; i < n - 1; ++i) {
    if (!isPinyinLetter(lower[i])) return syllable;
  }
  const int tone = digit.unicode() - u'0';
  QString letters = lower.first(n - 1);
  if (tone == 5) return letters;

  // Marks a, else o, else e; in "iu" the u ("liu2" gives "liú"), else i, u, then ü, so "gui4"
  // gives "guì" and "lüe4" gives "lüè".
  qsizetype at = letters.indexOf(u'a');
  if (at < 0) at = letters.indexOf(u'o');
  if (at < 0) at = letters.indexOf(u'e');
  if (at < 0 && letters.contains(u"iu")) at = letters.indexOf(u'u');
  if (at < 0) at = letters.indexOf(u'i');
  if (at < 0) at = letters.indexOf(u'u');
  if (at < 0) at = letters.indexOf(u'\u00FC');
  // Syllables with a tone digit but no vowel, such as "m2" or "ng4", come back unchanged.
  if (at < 0) return syllable;
  letters[at] = markedVowel(letters[at], tone);
  if (capital) letters[0] = letters[0].toUpper();
  return letters;
}

QString ChineseTextUtils::convertPinyinNumberedToDiacritics(const QString& pinyin) {
  QStringList parts = pinyin.split(u' ');
  for (QString& part : parts) part = processSyllable(part);
  return parts.join(u' ');
}

int ChineseTextUtils::toneOf(QStringView syllable) {
  QString digits;
  for (QChar ch : syllable) {
    if (ch >= u'0' && ch <= u'9') digits.append(ch);
  }
  // "1a2" reads as 12; a digit run too long for toInt, as in "a99999999999", sets ok to false and
  // falls back to 5.
  if (digits.isEmpty()) return 5;
  bool ok = false;
  const int tone = digits.toInt(&ok);
  return ok ? tone : 5;
}

ToneColorKey ChineseTextUtils::getPinyinToneColor(QStringView syllable) {
  switch (toneOf(syllable)) {
    case 1:
      return ToneColorKey::red;
    case 2:
      return ToneColorKey::green;
    case 3:
      return ToneColorKey::lightBlue;
    case 4:
      return ToneColorKey::purpleAccent;
    default:
      return ToneColorKey::grey;
  }
}

std::uint32_t toneColor(int tone, Brightness brightness) {
  const bool light = brightness == Brightness::light;
  switch (tone) {
    case 1:
      return light ? 0xFFC53B2A : 0xFFFF6B6B;
    case 2:
      return light ? 0xFF1F7A43 : 0xFF4ADE80;
    case 3:
      return light ? 0xFF156FC1 : 0xFF60A5FA;
    case 4:
      return light ? 0xFF8A3EC4 : 0xFFC084FC;
    default:
      return light ? 0xFF475569 : 0xFF94A3B8;
  }
}

}  // namespace brindle
