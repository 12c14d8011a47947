#pragma once
// Everyday sentences the text benchmarks build their documents from.

#include <QString>

#include <iterator>

namespace corvel::bench {

inline const char16_t* const kSentences[] = {
    u"今天我去银行取钱，然后去图书馆看书。",
    u"中华人民共和国成立于一九四九年十月一日。",
    u"他每天早上六点起床，先跑步，再吃早饭。",
    u"这个问题比我们想象的要复杂得多，需要大家一起讨论。",
    u"研究人员发现，适量运动有助于改善睡眠质量。",
    u"随着科学技术的发展，人们的生活方式发生了巨大的变化。",
};

// Sentence i of the list, counted round it.
inline QString sentence(int i) { return QString::fromUtf16(kSentences[std::size_t(i) % std::size(kSentences)]); }

}  // namespace corvel::bench
