#include "platform/rich_text/block_pitch.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

namespace corvel::rich_text {
namespace {

// The pinned direction is the one the text document finds for the unpinned block: the first
// strongly directed character decides, a character outside the basic plane read whole.
TEST(PinnedBlockDirection, IsTheOneTheTextGivesTheBlock) {
  const struct {
    const char* name;
    QString text;
    Qt::LayoutDirection direction;
  } cases[] = {
      {"emoji, then Hebrew", QString::fromUtf16(u"\U0001F600 \u05e9\u05dc\u05d5\u05dd"),
       Qt::RightToLeft},
      {"emoji, then Arabic", QString::fromUtf16(u"\U0001F600\u0645\u0631\u062d\u0628\u0627"),
       Qt::RightToLeft},
      {"emoji with a skin tone, then Hebrew", QString::fromUtf16(u"\U0001F44D\U0001F3FD\u05d0"),
       Qt::RightToLeft},
      {"playing card, then Hebrew", QString::fromUtf16(u"\U0001F0A1\u05d0"), Qt::RightToLeft},
      {"mathematical digit, then Arabic", QString::fromUtf16(u"\U0001D7CE\u0627"), Qt::RightToLeft},
      {"Adlam letter, then Latin", QString::fromUtf16(u"\U0001E900abc"), Qt::RightToLeft},
      {"CJK extension B, then Hebrew", QString::fromUtf16(u"\U00020000\u05d0"), Qt::LeftToRight},
      {"Gothic letter, then Hebrew", QString::fromUtf16(u"\U00010330\u05d0"), Qt::LeftToRight},
      {"unpaired high surrogate, then Hebrew", QString(QChar(0xD83D)) + QChar(0x05d0),
       Qt::LeftToRight},
      {"Latin", QStringLiteral("abc"), Qt::LeftToRight},
      {"Hebrew", QString::fromUtf16(u"\u05e9\u05dc\u05d5\u05dd"), Qt::RightToLeft},
      {"digits, then Hebrew", QString::fromUtf16(u"123 \u05e9"), Qt::RightToLeft},
      {"digits only", QStringLiteral("123"), Qt::LeftToRight},
      {"emoji only", QString::fromUtf16(u"\U0001F600"), Qt::LeftToRight},
      {"empty", QString(), Qt::LeftToRight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument doc;
    doc.setPlainText(c.text);
    const QTextBlock block = doc.firstBlock();
    ASSERT_EQ(block.text(), c.text);
    EXPECT_EQ(block.textDirection(), c.direction);  // the document's own reading
    EXPECT_TRUE(pinBlockDirection(block, true));
    EXPECT_TRUE(hasPinnedDirection(block));
    EXPECT_EQ(block.blockFormat().layoutDirection(), c.direction);
  }
}

}  // namespace
}  // namespace corvel::rich_text
