#include "platform/rich_text/incremental_document_layout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <functional>

#include "platform/testing/test_support.h"

namespace corvel::rich_text {
namespace {

using Layout = QAbstractTextDocumentLayout;

// Everything the editor's documents hold and a block format can ask of a layout.
void fill(QTextCursor& c) {
  const QString sentence = QStringLiteral("今天我去银行取钱，然后去图书馆看书。");
  c.insertText(sentence.repeated(8));

  QTextCharFormat heading;
  heading.setFontPointSize(22);
  heading.setFontWeight(QFont::Bold);
  c.insertBlock();
  c.insertText(QStringLiteral("第一章 开始"), heading);

  QTextBlockFormat pitched;
  pitched.setLineHeight(31, QTextBlockFormat::FixedHeight);
  c.insertBlock(pitched, QTextCharFormat());
  c.insertText(sentence.repeated(5));

  QTextBlockFormat spaced;
  spaced.setTopMargin(12);
  spaced.setBottomMargin(7);
  spaced.setIndent(1);
  spaced.setTextIndent(20);
  c.insertBlock(spaced);
  c.insertText(QStringLiteral("Hello world, and so on. ").repeated(12));

  QTextBlockFormat centered;
  centered.setAlignment(Qt::AlignHCenter);
  centered.setTopMargin(3);
  c.insertBlock(centered);
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  QTextCharFormat italic;
  italic.setFontItalic(true);
  c.insertText(QStringLiteral("粗体字"), bold);
  c.insertText(QStringLiteral("和斜体字"), italic);
  c.insertText(QStringLiteral("混在一起。").repeated(6), QTextCharFormat());

  c.insertBlock(QTextBlockFormat());  // empty
  c.insertBlock();
  c.insertText(QString(260, u'w'));  // one word wider than any line

  QTextBlockFormat rightToLeft;
  rightToLeft.setLayoutDirection(Qt::RightToLeft);
  c.insertBlock(rightToLeft);
  c.insertText(QStringLiteral("שלום עולם ").repeated(15));

  QTextBlockFormat tall;
  tall.setLineHeight(40, QTextBlockFormat::MinimumHeight);
  tall.setAlignment(Qt::AlignRight);
  tall.setRightMargin(30);
  c.insertBlock(tall);
  c.insertText(QStringLiteral("a\tb\tc and tabs ").repeated(5));

  QTextBlockFormat tight;  // lines closer than the font's own spacing reach into their neighbours
  tight.setLineHeight(11, QTextBlockFormat::FixedHeight);
  c.insertBlock(tight);
  c.insertText(sentence.repeated(3));

  c.insertBlock(QTextBlockFormat());
  c.insertText(sentence.repeated(3));
}

struct Pair {
  QTextDocument stock;
  QTextDocument ours;
  IncrementalDocumentLayout* layout = nullptr;

  explicit Pair(const std::function<void(QTextCursor&)>& content = fill) {
    for (QTextDocument* d : {&stock, &ours}) {
      QFont font(QStringLiteral("Noto Sans CJK SC"));
      font.setPixelSize(18);
      d->setDefaultFont(font);
      d->setDocumentMargin(4);
    }
    layout = new IncrementalDocumentLayout(&ours);
    ours.setDocumentLayout(layout);
    edit(content);
  }
  void setWidth(qreal width) {
    stock.setPageSize(QSizeF(width, -1));
    ours.setPageSize(QSizeF(width, -1));
  }
  void edit(const std::function<void(QTextCursor&)>& change) {
    QTextCursor a(&stock);
    change(a);
    QTextCursor b(&ours);
    change(b);
  }
};

QImage painted(QTextDocument& doc, QSize size, const Layout::PaintContext& context, qreal top = 0) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.translate(0, -top);
  doc.documentLayout()->draw(&p, context);
  return image;
}

// Same lines, rectangles, hits and pixels as the stock layout.
void expectSameAsStock(Pair& pair, const char* step) {
  SCOPED_TRACE(step);
  Layout* stock = pair.stock.documentLayout();
  pair.layout->completeLayout();
  ASSERT_EQ(pair.stock.blockCount(), pair.ours.blockCount());
  // A line past the page by less than a pixel keeps the page's width here: the stock layout's
  // scroll range of a pixel shows nothing more.
  QSizeF wantSize = stock->documentSize();
  if (const qreal page = pair.stock.pageSize().width();
      wantSize.width() > page && wantSize.width() < page + 1)
    wantSize.setWidth(page);
  EXPECT_EQ(wantSize, pair.layout->documentSize());
  for (QTextBlock a = pair.stock.begin(), b = pair.ours.begin(); a.isValid() && b.isValid(); a = a.next(), b = b.next()) {
    SCOPED_TRACE(a.blockNumber());
    EXPECT_EQ(stock->blockBoundingRect(a), pair.layout->blockBoundingRect(b));
    ASSERT_EQ(a.layout()->lineCount(), b.layout()->lineCount());
    for (int i = 0; i < a.layout()->lineCount(); ++i) {
      const QTextLine la = a.layout()->lineAt(i);
      const QTextLine lb = b.layout()->lineAt(i);
      EXPECT_EQ(la.textStart(), lb.textStart()) << "line " << i;
      EXPECT_EQ(la.textLength(), lb.textLength()) << "line " << i;
      EXPECT_EQ(la.rect(), lb.rect()) << "line " << i;
    }
  }
  const QSizeF size = stock->documentSize();
  int misses = 0;
  for (qreal y = -6; y < size.height() + 6 && misses < 5; y += 5.5) {
    for (qreal x = -6; x < size.width() + 6 && misses < 5; x += 8.5) {
      for (const Qt::HitTestAccuracy accuracy : {Qt::FuzzyHit, Qt::ExactHit}) {
        const int want = stock->hitTest(QPointF(x, y), accuracy);
        const int got = pair.layout->hitTest(QPointF(x, y), accuracy);
        if (want != got) {
          ++misses;
          ADD_FAILURE() << "hit at " << x << "," << y << (accuracy == Qt::ExactHit ? " exact" : " fuzzy") << ": " << got
                        << " instead of " << want;
        }
      }
    }
  }
  Layout::PaintContext context;
  context.cursorPosition = pair.stock.findBlockByNumber(3).position() + 5;
  Layout::Selection selected;
  selected.cursor = QTextCursor(&pair.stock);
  selected.cursor.setPosition(std::min(20, pair.stock.characterCount() - 1));
  selected.cursor.setPosition(std::min(260, pair.stock.characterCount() - 1), QTextCursor::KeepAnchor);
  selected.format.setBackground(Qt::darkBlue);
  selected.format.setForeground(Qt::white);
  // And the end of the last block, past the page where its line is.
  Layout::Selection atEnd = selected;
  const auto selectEnd = [&atEnd](QTextDocument& doc) {
    atEnd.cursor = QTextCursor(&doc);
    atEnd.cursor.movePosition(QTextCursor::End);
    atEnd.cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor,
                              std::min(60, doc.characterCount() - 1));
  };
  selectEnd(pair.stock);
  context.selections = {selected, atEnd};
  const QSize image(static_cast<int>(size.width()), static_cast<int>(size.height()) + 1);
  const QImage want = painted(pair.stock, image, context);
  selected.cursor = QTextCursor(&pair.ours);
  selected.cursor.setPosition(std::min(20, pair.ours.characterCount() - 1));
  selected.cursor.setPosition(std::min(260, pair.ours.characterCount() - 1), QTextCursor::KeepAnchor);
  selectEnd(pair.ours);
  context.selections = {selected, atEnd};
  EXPECT_TRUE(want == painted(pair.ours, image, context)) << "painted differently";
  // A paint of only a band draws that band the same, wherever it cuts.
  const QSize band(image.width(), 37);
  for (qreal top = 0; top < size.height(); top += band.height()) {
    context.clip = QRectF(QPointF(0, top), band);
    if (painted(pair.stock, band, context, top) != painted(pair.ours, band, context, top)) {
      ADD_FAILURE() << "band at " << top << " painted differently";
      break;
    }
  }
}

int positionIn(const QTextDocument& doc, int block, int offset) { return doc.findBlockByNumber(block).position() + offset; }

// One word of two weights that no line of the page holds: the stock layout breaks it where the
// weight changes and leaves the bold part whole.
void insertUnbreakableParagraph(QTextCursor& c) {
  c.insertText(QStringLiteral("interesting").repeated(6).left(58), QTextCharFormat());
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  c.insertText(QString(150, u'y'), bold);
}

TEST(IncrementalDocumentLayout, LaysOutAndPaintsAsTheStockLayoutThroughEdits) {
  struct Edit {
    const char* name;
    std::function<void(QTextCursor&)> change;
  };
  const std::vector<Edit> edits = {
      {"a character in a wrapped line",
       [](QTextCursor& c) {
         c.setPosition(10);
         c.insertText(QStringLiteral("好"));
       }},
      {"text that adds lines at a block's end",
       [](QTextCursor& c) {
         c.setPosition(positionIn(*c.document(), 0, 0));
         c.movePosition(QTextCursor::EndOfBlock);
         c.insertText(QStringLiteral("再见").repeated(30));
       }},
      {"a new block in the middle of a spaced one",
       [](QTextCursor& c) {
         c.setPosition(positionIn(*c.document(), 3, 40));
         c.insertBlock();
       }},
      {"lines pasted, blocks and all",
       [](QTextCursor& c) {
         c.setPosition(positionIn(*c.document(), 2, 7));
         c.insertText(QStringLiteral("一\n二二\n三三三\n"));
       }},
      {"a deletion across blocks",
       [](QTextCursor& c) {
         c.setPosition(positionIn(*c.document(), 1, 2));
         c.setPosition(positionIn(*c.document(), 4, 3), QTextCursor::KeepAnchor);
         c.removeSelectedText();
       }},
      {"margins of a block and of the one above its neighbour",
       [](QTextCursor& c) {
         c.setPosition(positionIn(*c.document(), 5, 0));
         QTextBlockFormat f = c.blockFormat();
         f.setBottomMargin(25);
         c.setBlockFormat(f);
       }},
      {"a bigger font over part of a block",
       [](QTextCursor& c) {
         c.setPosition(positionIn(*c.document(), 0, 3));
         c.setPosition(positionIn(*c.document(), 0, 9), QTextCursor::KeepAnchor);
         QTextCharFormat f;
         f.setFontPointSize(30);
         c.mergeCharFormat(f);
       }},
      {"undo of that", [](QTextCursor& c) { c.document()->undo(); }},
      {"a last line that may not be broken, wider than the page",
       [](QTextCursor& c) {
         c.movePosition(QTextCursor::End);
         QTextBlockFormat unbroken;
         unbroken.setNonBreakableLines(true);
         unbroken.setRightMargin(15);
         c.insertBlock(unbroken, QTextCharFormat());
         c.insertText(QStringLiteral("一行不能断开的字，"));
         insertUnbreakableParagraph(c);
       }},
      {"the last block emptied",
       [](QTextCursor& c) {
         c.movePosition(QTextCursor::End);
         c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
         c.removeSelectedText();
       }},
      {"everything replaced",
       [](QTextCursor& c) { c.document()->setPlainText(QStringLiteral("新的\n内容")); }},
      {"text being composed in the last block",
       [](QTextCursor& c) {
         c.document()->setPlainText(QStringLiteral("第一段\n最后一段"));
         const QTextBlock last = c.document()->lastBlock();
         last.layout()->setPreeditArea(4, QStringLiteral("nihao"));
         // Laid out again with the composed text, as the text edit has it.
         c.setPosition(last.position());
         c.mergeBlockFormat(QTextBlockFormat());
       }},
  };
  for (const qreal width : {300.0, 517.0, 900.0}) {
    SCOPED_TRACE(width);
    Pair pair;
    pair.setWidth(width);
    expectSameAsStock(pair, "laid out");
    for (const Edit& e : edits) {
      pair.edit(e.change);
      expectSameAsStock(pair, e.name);
    }
  }
}

void manyParagraphs(QTextCursor& c) {
  const QString sentence = QStringLiteral("研究人员发现，适量运动有助于改善睡眠质量。");
  c.beginEditBlock();
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) c.insertBlock();
    c.insertText(sentence.repeated(1 + i % 7));
  }
  c.endEditBlock();
}

// A long text is laid out in steps: what is asked for before they are done is already exact,
// and changes made meanwhile are laid out as well.
TEST(IncrementalDocumentLayout, WhatIsAskedForBeforeTheLastStepIsExact) {
  Pair pair(manyParagraphs);
  pair.setWidth(640);
  ASSERT_FALSE(pair.layout->isComplete());
  Layout* stock = pair.stock.documentLayout();
  stock->documentSize();  // the stock layout all done, so each change is laid out in full
  const QRectF far = stock->blockBoundingRect(pair.stock.findBlockByNumber(2500));
  EXPECT_EQ(pair.layout->blockBoundingRect(pair.ours.findBlockByNumber(2500)), far);
  EXPECT_FALSE(pair.layout->isComplete());
  const QPointF inside = far.center();
  EXPECT_EQ(pair.layout->hitTest(inside + QPointF(0, 900), Qt::FuzzyHit), stock->hitTest(inside + QPointF(0, 900), Qt::FuzzyHit));

  pair.edit([](QTextCursor& c) {
    c.setPosition(positionIn(*c.document(), 2900, 4));
    c.insertText(QStringLiteral("新加的字").repeated(20));
  });
  pair.edit([](QTextCursor& c) {
    c.setPosition(positionIn(*c.document(), 10, 4));
    c.insertBlock();
  });
  EXPECT_EQ(pair.layout->blockBoundingRect(pair.ours.findBlockByNumber(2950)),
            stock->blockBoundingRect(pair.stock.findBlockByNumber(2950)));

  testing_support::spinUntil([&] { return pair.layout->isComplete(); });
  EXPECT_EQ(pair.layout->documentSize(), stock->documentSize());
  for (const int n : {0, 11, 1500, 2901, 3000})
    EXPECT_EQ(pair.layout->blockBoundingRect(pair.ours.findBlockByNumber(n)),
              stock->blockBoundingRect(pair.stock.findBlockByNumber(n)))
        << n;
}

// A change far above leaves the layouts of the blocks below alone: only their place moves.
TEST(IncrementalDocumentLayout, AChangeLaysOutOnlyItsOwnBlocks) {
  Pair pair(manyParagraphs);
  pair.setWidth(640);
  pair.layout->completeLayout();
  const QTextBlock below = pair.ours.findBlockByNumber(2000);
  const QRectF before = pair.layout->blockBoundingRect(below);
  const QPointF sentinel(-7, -7);
  below.layout()->setPosition(sentinel);
  pair.edit([](QTextCursor& c) {
    c.setPosition(positionIn(*c.document(), 3, 2));
    c.insertText(QStringLiteral("字"));
    c.insertBlock();
    c.deletePreviousChar();
    c.insertBlock();
  });
  EXPECT_EQ(below.layout()->position(), sentinel);
  const QRectF after = pair.layout->blockBoundingRect(below);
  EXPECT_GT(after.top(), before.top());
  EXPECT_EQ(after, pair.stock.documentLayout()->blockBoundingRect(pair.stock.findBlockByNumber(2001)));
}

// The editor's font and margins, where the stock layout leaves the bold word whole on a line
// of its own: the document is as wide as that line, through edits above and in it.
TEST(IncrementalDocumentLayout, ALineWiderThanThePageWidensTheDocument) {
  Pair pair([](QTextCursor& c) {
    c.insertText(QStringLiteral("前面的一段。"));
    c.insertBlock();
    insertUnbreakableParagraph(c);
  });
  for (QTextDocument* d : {&pair.stock, &pair.ours}) {
    QFont font(QStringLiteral("Noto Sans SC"));
    font.setPixelSize(18);
    d->setDefaultFont(font);
    d->setDocumentMargin(20);
  }
  pair.setWidth(512);
  expectSameAsStock(pair, "laid out");
  EXPECT_GT(pair.layout->documentSize().width(), 1500);
  pair.edit([](QTextCursor& c) {
    c.setPosition(2);
    c.insertBlock();
  });
  expectSameAsStock(pair, "a block above");
  pair.edit([](QTextCursor& c) {
    c.movePosition(QTextCursor::End);
    c.insertText(QStringLiteral("yyyy"));
  });
  expectSameAsStock(pair, "the bold word made longer");
  pair.edit([](QTextCursor& c) {
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, 144);
    c.removeSelectedText();
  });
  expectSameAsStock(pair, "the bold word cut short");
  // Its first line overhangs the page by less than a pixel.
  EXPECT_GT(pair.stock.documentLayout()->documentSize().width(), 512);
  EXPECT_EQ(pair.layout->documentSize().width(), 512);
}

// A query made after the document changed and before the layout is told of it (a slot on
// contentsChange, anything inside an edit block) must not lay blocks out under the numbers
// they had before the change.
TEST(IncrementalDocumentLayout, AQueryBeforeAChangeIsReportedKeepsNoHeightsAtWrongBlocks) {
  for (const bool inEditBlock : {false, true}) {
    SCOPED_TRACE(inEditBlock ? "inside an edit block" : "from a contentsChange slot");
    Pair pair(manyParagraphs);
    pair.setWidth(640);
    ASSERT_FALSE(pair.layout->isComplete());
    IncrementalDocumentLayout* layout = pair.layout;
    QTextDocument* ours = &pair.ours;
    const auto ask = [layout, ours] { layout->blockBoundingRect(ours->findBlockByNumber(1800)); };
    QMetaObject::Connection asking;
    if (!inEditBlock) asking = QObject::connect(ours, &QTextDocument::contentsChange, ask);
    pair.edit([&](QTextCursor& c) {
      c.beginEditBlock();
      c.setPosition(positionIn(*c.document(), 5, 3));
      c.insertText(QStringLiteral("一\n二\n三\n四\n"));
      if (inEditBlock && c.document() == ours) ask();
      c.endEditBlock();
    });
    QObject::disconnect(asking);

    Layout* stock = pair.stock.documentLayout();
    stock->documentSize();
    pair.layout->completeLayout();
    ASSERT_EQ(pair.stock.blockCount(), pair.ours.blockCount());
    EXPECT_EQ(pair.layout->documentSize(), stock->documentSize());
    int wrong = 0;
    for (QTextBlock a = pair.stock.begin(), b = pair.ours.begin(); a.isValid() && wrong < 5;
         a = a.next(), b = b.next()) {
      const QRectF want = stock->blockBoundingRect(a);
      const QRectF got = pair.layout->blockBoundingRect(b);
      if (want != got) {
        ++wrong;
        ADD_FAILURE() << "block " << a.blockNumber() << " at " << got.top() << " height "
                      << got.height() << " instead of " << want.top() << " height "
                      << want.height();
      }
    }
  }
}

// Without a page size nothing is laid out, as with the stock layout; given one back, all is.
TEST(IncrementalDocumentLayout, NoPageSizeMeansNoLayout) {
  Pair pair;
  pair.setWidth(0);
  pair.ours.setPageSize(QSizeF(0, 0));
  EXPECT_EQ(pair.layout->documentSize(), QSizeF());
  EXPECT_EQ(pair.layout->blockBoundingRect(pair.ours.begin()), QRectF());
  pair.edit([](QTextCursor& c) { c.insertText(QStringLiteral("前面")); });
  pair.setWidth(480);
  expectSameAsStock(pair, "page size given back");
}

}  // namespace
}  // namespace corvel::rich_text
