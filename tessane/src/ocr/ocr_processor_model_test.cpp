// The page processor on the real models: rendered pages upright, turned and skewed.
#include "tessane/src/ocr/ocr_processor.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QPainter>

#include "tessane/src/deskew/image_deskewer.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/ocr/image_geometry.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/recognition/testdata/line_rendering.h"

namespace tessane {
namespace {

const QStringList kLines = {QStringLiteral("学习语言需要耐心和坚持"), QStringLiteral("今天天气很好我们去公园"),
                            QStringLiteral("北京是中国的首都城市"), QStringLiteral("明天上午九点学校见面")};

OcrBackendArguments realModels() {
  OcrBackendArguments a;
  a.detectionModelPath = testing::detectionModelPath();
  a.recognitionModelPath = testing::recognitionModelPath();
  a.classificationModelPath = testing::classifierModelPath();
  a.dictionaryPath = testing::dictionaryPath();
  a.hasClassificationModel = true;
  return a;
}

// Where a point of the upright page lands on the page turned clockwise by `angle`.
Point turned(const Point& p, int angle, int width, int height) {
  switch (angle) {
    case 90: return {height - 1 - p.y, p.x};
    case 180: return {width - 1 - p.x, height - 1 - p.y};
    case 270: return {p.y, width - 1 - p.x};
    default: return p;
  }
}

// Where a point of the source lands on the canvas of rotateByAngle.
Point skewed(const Point& p, const DeskewTransform& t) {
  const double dx = p.x - t.sourceWidth / 2.0, dy = p.y - t.sourceHeight / 2.0;
  return {t.cosAngle * dx - t.sinAngle * dy + t.centerX, t.sinAngle * dx + t.cosAngle * dy + t.centerY};
}

double cornerDistance(const std::vector<Point>& a, const std::vector<Point>& b) {
  double worst = 0;
  for (std::size_t i = 0; i < 4; ++i) worst = std::max(worst, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
  return worst;
}

std::string describe(const std::vector<Point>& points) {
  std::string text;
  for (const Point& p : points) text += p.toString();
  return text;
}

std::string describe(const OcrResult& result) {
  std::string text;
  for (std::size_t i = 0; i < result.size(); ++i)
    text += "\n  " + result.texts[i] + " " + describe(result.boxes[i].points);
  return text;
}

std::string joined(const OcrResult& result) {
  std::string text;
  for (const std::string& t : result.texts) text += t;
  return text;
}

class OcrProcessorModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    processor = OcrBackendFactory::create(realModels()).release();
    page = new Image(testing::renderPage(kLines, 32));
    upright = new OcrResult(processor->processImage(*page, false));
  }
  static void TearDownTestSuite() {
    delete upright;
    delete page;
    processor->close();
    delete processor;
  }

  // Every line of the upright reading, its boxes carried by `carry`, is found in `reading`
  // with the same text and its box and character boxes within 3 px.
  template <class Carry>
  void expectSameLines(const OcrResult& reading, Carry carry) {
    ASSERT_EQ(reading.size(), upright->size()) << joined(reading);
    for (std::size_t i = 0; i < upright->size(); ++i) {
      std::vector<Point> expected;
      for (const Point& p : upright->boxes[i].points) expected.push_back(carry(p));
      expected = ImageGeometry::orderPointsClockwise(expected);
      std::size_t match = reading.size();
      for (std::size_t j = 0; j < reading.size(); ++j)
        if (cornerDistance(reading.boxes[j].points, expected) <= 3.0) match = j;
      ASSERT_LT(match, reading.size()) << "no box near line " << i << " " << upright->texts[i] << " "
                                       << describe(expected) << " in " << describe(reading);
      EXPECT_EQ(reading.texts[match], upright->texts[i]);
      ASSERT_EQ(reading.characterBoxes[match].size(), upright->characterBoxes[i].size());
      for (std::size_t k = 0; k < upright->characterBoxes[i].size(); ++k) {
        const CharacterBox& u = upright->characterBoxes[i][k];
        const CharacterBox& r = reading.characterBoxes[match][k];
        EXPECT_EQ(r.text, u.text);
        std::vector<Point> carried;
        for (const Point& p : u.points) carried.push_back(carry(p));
        // Character boxes follow the recogniser's steps, a few pixels apart at this size.
        EXPECT_LE(cornerDistance(r.points, ImageGeometry::orderPointsClockwise(carried)), 6.0)
            << "line " << i << " character " << k;
      }
    }
  }

  static OcrBackend* processor;
  static Image* page;
  static OcrResult* upright;
};
OcrBackend* OcrProcessorModelTest::processor;
Image* OcrProcessorModelTest::page;
OcrResult* OcrProcessorModelTest::upright;

TEST_F(OcrProcessorModelTest, ReadsAnUprightPageInReadingOrder) {
  ASSERT_EQ(upright->size(), std::size_t(kLines.size()));
  for (int i = 0; i < kLines.size(); ++i) {
    EXPECT_EQ(upright->texts[i], kLines[i].toStdString());
    EXPECT_EQ(upright->textOrientations[i], "portraitUp");
    EXPECT_EQ(upright->characterBoxes[i].size(), std::size_t(kLines[i].size()));
  }
}

TEST_F(OcrProcessorModelTest, AWideSingleLineIsReadUprightFromItsStart) {
  // Its characters can look like a column to the probes; the deskew step turns it back.
  OcrResult reading =
      processor->processImage(testing::renderLine(QStringLiteral("春風得意馬蹄疾，一日看盡長安花。"), 20), false);
  ASSERT_FALSE(reading.empty());
  EXPECT_EQ(joined(reading).rfind("春風得意", 0), 0u) << joined(reading);
  EXPECT_EQ(reading.textOrientations[0], "portraitUp");
}

TEST_F(OcrProcessorModelTest, TurnedPagesReadTheSameLinesInTheirOwnCoordinates) {
  for (int angle : {90, 180, 270}) {
    SCOPED_TRACE(angle);
    const Image turnedPage = OrthogonalImageRotator::rotate(*page, angle);
    OcrResult reading = processor->processImage(turnedPage, false);
    expectSameLines(reading, [&](const Point& p) { return turned(p, angle, page->width(), page->height()); });
  }
}

TEST_F(OcrProcessorModelTest, SkewedPagesAreDeskewedAndMappedBack) {
  for (double angle : {5.0, -7.0}) {
    SCOPED_TRACE(angle);
    DeskewResult skew = ImageDeskewer::rotateByAngle(*page, angle);
    OcrResult reading = processor->processImage(skew.image, false);
    expectSameLines(reading, [&](const Point& p) { return skewed(p, skew.transform); });
  }
}

// Lines of body text as a page holds them.
const QStringList kParagraph = {
    QStringLiteral("学习一门语言需要耐心和坚持每天读一点书"), QStringLiteral("北京是中国的首都也是一座历史悠久的城市"),
    QStringLiteral("今天天气很好我们一起去公园散步吧好不好"), QStringLiteral("春天来了公园里的花都开了孩子们在草地上"),
    QStringLiteral("请在下面的表格里填写你的名字地址和电话"), QStringLiteral("我们应该保护环境节约用水让地球更加美丽"),
    QStringLiteral("他每天早上六点起床先跑步再吃早饭然后走"), QStringLiteral("图书馆里很安静大家都在认真地看书学习")};

struct TapCrop {
  Image image;
  QStringList visible;  // per line inside the crop, its characters wholly inside
};

// What a tap cuts out of a page of body text: 144 × 222 pixels (120 × 185 points at 1.2 pixels
// a point), the lines starting `shift` pixels left of it, so characters are cut at both sides.
TapCrop tapCrop(int pixelSize, int shift, double spacing) {
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  const QFontMetrics metrics(font);
  QImage image(144, 222, QImage::Format_RGB888);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  TapCrop crop;
  const int step = int(metrics.height() * spacing);
  for (int i = 0, top = 4; top + metrics.height() <= image.height(); ++i, top += step) {
    const QString& line = kParagraph[i % kParagraph.size()];
    painter.drawText(QPoint(-shift, top + metrics.ascent()), line);
    QString inside;
    for (int c = 0; c < line.size(); ++c) {
      const int left = -shift + metrics.horizontalAdvance(line.left(c));
      if (left >= 0 && left + metrics.horizontalAdvance(line[c]) <= image.width()) inside += line[c];
    }
    crop.visible << inside;
  }
  painter.end();
  crop.image = testing::fromQImage(image);
  return crop;
}

// How many of the crop's lines come back as lines: a reading that holds at least three
// consecutive characters of the line's visible part.
int linesFound(const OcrResult& reading, const TapCrop& crop) {
  int found = 0;
  for (const QString& line : crop.visible)
    for (std::size_t i = 0; i < reading.size(); ++i) {
      const QString text = QString::fromStdString(reading.texts[i]);
      bool holds = false;
      for (int c = 0; c + 3 <= line.size() && !holds; ++c) holds = text.contains(line.mid(c, 3));
      if (holds) {
        ++found;
        break;
      }
    }
  return found;
}

// A tap's crop as the reader cuts it from a scanned A4 page: the page at 150 dpi with lines of
// `text` at `pixelSize`, scaled to 1.2 pixels a point, 144 × 222 pixels around the centre of
// the `index`-th character (a fifth of the width from the left, in the vertical middle).
Image scannedTapCrop(const QString& text, int pixelSize, int index) {
  QImage page(1240, 1754, QImage::Format_Grayscale8);
  page.fill(Qt::white);
  QFont font("Noto Sans SC");
  font.setPixelSize(pixelSize);
  const QFontMetricsF metrics(font);
  const double margin = 130, step = metrics.height() * 1.6;
  QPainter painter(&page);
  painter.setFont(font);
  painter.setPen(Qt::black);
  QStringList lines{QString()};
  for (QChar c : text) {
    if (!lines.back().isEmpty() && metrics.horizontalAdvance(lines.back() + c) > page.width() - 2 * margin) lines << QString();
    lines.back() += c;
  }
  QPointF centre;
  int seen = 0;
  for (int i = 0; i < lines.size(); ++i) {
    const double baseline = margin + i * step + metrics.ascent();
    painter.drawText(QPointF(margin, baseline), lines[i]);
    for (int c = 0; c < lines[i].size(); ++c)
      if (lines[i][c].unicode() >= 0x4E00 && seen++ == index)
        centre = {margin + metrics.horizontalAdvance(lines[i].left(c)) + metrics.horizontalAdvance(lines[i][c]) / 2,
                  baseline - 0.38 * pixelSize};
  }
  painter.end();
  const double scale = 1.2 * 72 / 150;
  const QImage scaled = page.scaled(int(page.width() * scale), int(page.height() * scale), Qt::IgnoreAspectRatio,
                                    Qt::SmoothTransformation);
  const int left = std::clamp(int(centre.x() * scale - 0.2 * 144), 0, scaled.width() - 144);
  const int top = std::clamp(int(centre.y() * scale - 111), 0, scaled.height() - 222);
  return testing::fromQImage(scaled.copy(left, top, 144, 222));
}

// Crops cut from scanned pages of body text: each is read as lines of several characters.
TEST_F(OcrProcessorModelTest, ScannedTapCropsAreReadAsUprightLines) {
  const QString text = QStringLiteral(
      "学习一门语言需要耐心和坚持，每天读一点书，慢慢就会进步。北京是中国的首都，也是一座历史悠久的城市，"
      "故宫和长城都很有名。今天天气很好，我们一起去公园散步吧。他问明天上午九点我们在学校门口见面好吗。"
      "请在下面的表格里填写你的名字、地址和电话号码。春天来了，公园里的花都开了，孩子们在草地上跑来跑去。");
  for (int pixelSize : {24, 29, 36})
    for (int index = 0; index < 180; index += 10) {
      SCOPED_TRACE(::testing::Message() << "size " << pixelSize << ", character " << index);
      const OcrResult reading = processor->processImage(scannedTapCrop(text, pixelSize, index), false);
      int lines = 0;
      for (std::size_t i = 0; i < reading.size(); ++i)
        lines += reading.textOrientations[i] == "portraitUp" && QString::fromStdString(reading.texts[i]).size() >= 3;
      EXPECT_GE(lines, 3) << describe(reading);
    }
}

// Without the page-orientation model, a tap's crop of short upright lines used to probe better
// a quarter turned and came back as single characters. Upright lines stay upright; the same
// crop really turned is still turned.
TEST_F(OcrProcessorModelTest, TapCropsOfUprightLinesStayUprightAndTurnedOnesAreTurned) {
  const struct {
    int pixelSize, shift;
    double spacing;
  } cases[] = {{14, 40, 1.5}, {14, 95, 1.8}, {17, 60, 1.5}, {17, 23, 1.7}, {21, 50, 1.6}, {21, 130, 1.4}};
  for (const auto& c : cases) {
    const TapCrop crop = tapCrop(c.pixelSize, c.shift, c.spacing);
    const int lines = int(crop.visible.size());
    for (const auto& [angle, orientation] : {std::pair{0, "portraitUp"}, std::pair{90, "landscapeUp"},
                                            std::pair{270, "landscapeDown"}}) {
      SCOPED_TRACE(::testing::Message() << "size " << c.pixelSize << ", shift " << c.shift << ", turned by " << angle);
      const OcrResult reading = processor->processImage(OrthogonalImageRotator::rotate(crop.image, angle), false);
      EXPECT_GE(linesFound(reading, crop), lines - 1) << lines << " lines:" << describe(reading);
      int oriented = 0;
      for (const std::string& o : reading.textOrientations) oriented += o == orientation;
      EXPECT_GE(oriented, lines - 1) << describe(reading);
    }
  }
}

TEST_F(OcrProcessorModelTest, QuickCheckAndInvalidImages) {
  EXPECT_TRUE(processor->hasHighConfidenceText(*page).hasText);
  EXPECT_FALSE(processor->hasHighConfidenceText(Image::filled(300, 200, 3, {255, 255, 255, 255})).hasText);
  EXPECT_TRUE(processor->processImage(Image::filled(300, 200, 4, {255, 255, 255, 255}), false).empty());
  for (const Image& invalid : {Image(), Image::filled(0, 40, 3, {}), Image::filled(40, 0, 4, {})}) {
    EXPECT_THROW(processor->processImage(invalid, false), ArgumentError);
    EXPECT_THROW(processor->hasHighConfidenceText(invalid), ArgumentError);
  }
}

}  // namespace
}  // namespace tessane
