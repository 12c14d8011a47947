#pragma once
// Numbered pinyin to tone marks, and the tone of a syllable.

#include <QString>
#include <QStringView>

#include <cstdint>

namespace brindle {

enum class Brightness { light, dark };

// Base colour keys of the tones; the popup turns them into its own colours.
enum class ToneColorKey { red, green, lightBlue, purpleAccent, grey };

class ChineseTextUtils {
 public:
  // "ni3 hao3" -> "nǐ hǎo"; syllables that are not letters plus one digit 1-5 stay as written.
  static QString convertPinyinNumberedToDiacritics(const QString& pinyin);
  static QString processSyllable(const QString& syllable);

  // The number formed by the syllable's digits; 5 when there are none.
  static int toneOf(QStringView syllable);
  static ToneColorKey getPinyinToneColor(QStringView syllable);
};

// 0xAARRGGBB colour of a tone (1 to 4; anything else is neutral) for a brightness.
std::uint32_t toneColor(int tone, Brightness brightness);

}  // namespace brindle
