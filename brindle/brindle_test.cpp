#include "brindle/brindle.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "brindle/src/popup_tooltip/popup_tooltip.h"
#include "platform/testing/test_support.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }
QT_END_NAMESPACE

namespace brindle {
using namespace Qt::StringLiterals;
namespace {

class BrindleView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto f = ensureBrindleInitialized();
    corvel::testing_support::waitFor(f);
    f.waitForFinished();
  }
  void SetUp() override {
    window_.resize(640, 480);
    window_.show();
    QApplication::processEvents();
  }
  void TearDown() override { Brindle::hideActivePopup(); }

  int visiblePopups() {
    int n = 0;
    for (auto* p : window_.findChildren<PopupTooltip*>(Qt::FindDirectChildrenOnly)) n += p->isVisible();
    return n;
  }

  QWidget window_;
};

TEST_F(BrindleView, ShowPopupForTextKeepsOnePopup) {
  const QString text = u"我去银行"_s;
  EXPECT_TRUE(Brindle::showPopupForText(2, &window_, QRectF(100, 300, 16, 18), text));
  auto* first = qobject_cast<PopupTooltip*>(Brindle::activePopup());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->request().entries.front()->simplified, u"银行"_s);
  EXPECT_EQ(first->direction(), TooltipDirection::up);
  EXPECT_TRUE(Brindle::showPopupForText(0, &window_, QRectF(50, 40, 16, 18), text));
  QApplication::processEvents();
  EXPECT_EQ(visiblePopups(), 1);
  EXPECT_NE(Brindle::activePopup(), first);
  // No word: false, and the open popup has been closed.
  EXPECT_FALSE(Brindle::showPopupForText(1, &window_, QRectF(), u"我\n"_s));
  EXPECT_EQ(Brindle::activePopup(), nullptr);
  EXPECT_FALSE(Brindle::showPopupForText(9, &window_, QRectF(), text));
  QApplication::processEvents();
  EXPECT_EQ(visiblePopups(), 0);
}

TEST_F(BrindleView, HidingTwiceIsHarmless) {
  Brindle::hideActivePopup();  // nothing open
  ASSERT_TRUE(Brindle::showPopupForText(2, &window_, QRectF(100, 100, 16, 18), u"我去银行"_s));
  auto* first = qobject_cast<PopupTooltip*>(Brindle::activePopup());
  ASSERT_NE(first, nullptr);
  // The popup's own dismiss, then a late second one after a new popup opened.
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(2, 470));
  EXPECT_EQ(Brindle::activePopup(), nullptr);
  ASSERT_TRUE(Brindle::showPopupForText(3, &window_, QRectF(100, 100, 16, 18), u"我去银行"_s));
  QWidget* second = Brindle::activePopup();
  Brindle::hideActivePopup();
  Brindle::hideActivePopup();
  EXPECT_EQ(Brindle::activePopup(), nullptr);
  ASSERT_TRUE(Brindle::showPopupForText(3, &window_, QRectF(100, 100, 16, 18), u"我去银行"_s));
  QWidget* third = Brindle::activePopup();
  EXPECT_NE(third, second);
  QApplication::processEvents();
  EXPECT_EQ(visiblePopups(), 1);
}

TEST_F(BrindleView, PopupLinesWrapAndAreNeverClipped) {
  ASSERT_TRUE(Brindle::showPopupForText(0, &window_, QRectF(100, 60, 16, 18), u"银"_s));
  auto* popup = qobject_cast<PopupTooltip*>(Brindle::activePopup());
  ASSERT_NE(popup, nullptr);
  QApplication::processEvents();
  const int width = popup->content()->width();
  EXPECT_LE(width, PopupTooltip::kMaxBodyWidth);
  bool wrapped = false;
  for (RichTextView* line : popup->content()->lines()) {
    SCOPED_TRACE(line->plainText().toStdString());
    EXPECT_EQ(line->width(), width);
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    wrapped |= line->naturalWidth() > width;
  }
  EXPECT_TRUE(wrapped);  // 银 has definitions longer than one line
}

TEST_F(BrindleView, TheViewLooksUpItsOwnText) {
  QTextCharFormat f;
  f.setProperty(QTextFormat::FontPixelSize, 18);
  Brindle view({TextRun{u"我们去"_s, f, std::nullopt}, TextRun{u"银行"_s, f, std::nullopt}}, &window_);
  view.setGeometry(10, 10, 400, 200);
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(view.plainText(), u"我们去银行"_s);
  const QPoint at = view.textView()->charRectAt(3)->center().toPoint();
  QTest::mouseClick(view.textView()->viewport(), Qt::LeftButton, {}, at);
  ASSERT_TRUE(view.textView()->popupOpen());
  auto* popup = qobject_cast<PopupTooltip*>(view.textView()->popupWidget());
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->request().entries.front()->simplified, u"银行"_s);
  // Its popup is not the static one.
  EXPECT_EQ(Brindle::activePopup(), nullptr);
}

// A tap anywhere on a character's box opens the words that start at that character, a pair
// outside the BMP included: its right half lies nearer the caret after it.
TEST_F(BrindleView, EveryPointOfACharacterBoxFindsThatCharacter) {
  QTextCharFormat f;
  f.setProperty(QTextFormat::FontPixelSize, 18);
  // 𫫇 and 𫛭 are in the packaged face; 𠮶 in a fallback face or none; then an emoji.
  Brindle view({TextRun{u"二𫫇英。普通𫛭。𠮶😀"_s, f, std::nullopt}}, &window_);
  view.setGeometry(10, 10, 500, 200);
  view.show();
  QApplication::processEvents();
  TappableText* text = view.textView();
  struct Char {
    int index;
    std::optional<HighlightedWordSelection> word;  // the underlined word a tap opens
    QString firstEntry;
  };
  const Char chars[] = {{0, {{0, 4}}, u"二𫫇英"_s}, {1, {{1, 2}}, u"𫫇"_s},
                        {3, {{3, 1}}, u"英"_s},         {5, {{5, 4}}, u"普通𫛭"_s},
                        {7, {{7, 2}}, u"𫛭"_s},         {10, {{10, 2}}, u"𠮶"_s},
                        {12, std::nullopt, {}}};
  const std::pair<const char*, double> spots[] = {{"left edge", 0.0},
                                                  {"left half", 0.25},
                                                  {"centre", 0.5},
                                                  {"right half", 0.75},
                                                  {"right edge", 0.999}};
  for (const Char& c : chars) {
    const auto box = text->charRectAt(c.index);
    ASSERT_TRUE(box.has_value()) << c.index;
    ASSERT_GT(box->width(), 2.0) << c.index;
    for (const auto& [spot, fraction] : spots) {
      const QPointF at(box->left() + fraction * box->width(), box->center().y());
      EXPECT_EQ(text->resolveTappedCharIndex(at), std::optional<int>(c.index))
          << c.index << " " << spot;
      text->hidePopup();
      text->handleTapAt(at);  // not scrolled: content and viewport coordinates agree
      EXPECT_EQ(text->highlightedSelection(), c.word) << c.index << " " << spot;
      auto* popup = qobject_cast<PopupTooltip*>(text->popupWidget());
      ASSERT_EQ(popup != nullptr, c.word.has_value()) << c.index << " " << spot;
      if (popup) {
        EXPECT_EQ(popup->request().entries.front()->simplified, c.firstEntry)
            << c.index << " " << spot;
      }
    }
  }
  text->hidePopup();
  // Just past the last character is still that character; far past it nothing.
  const QRectF last = *text->charRectAt(12);
  EXPECT_EQ(text->resolveTappedCharIndex({last.right() + 0.5, last.center().y()}),
            std::optional<int>(12));
  EXPECT_EQ(text->resolveTappedCharIndex({last.right() + 40, last.center().y()}), std::nullopt);
}

}  // namespace
}  // namespace brindle
