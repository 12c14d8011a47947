#include "pdf_reader/services/pdf_ocr_service.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "pdf_reader/testing/scanned_pdf.h"
#include "platform/logging/logging.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_worker.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/testing/test_support.h"
#include "tessane/src/ocr/ocr_worker_handler.h"
#include "tessane/src/platform/tessane_default_platform.h"
#include "tessane/tessane.h"

namespace corvel {
namespace {

using testing_support::waitFor;
using tessane::api::CharacterBox;
using tessane::api::Rect;
using tessane::api::TextBlock;
using tessane::api::TextOrientation;
using Json = nlohmann::ordered_json;

TEST(PdfOcrService, RoundsRenderSizes) {
  const struct {
    double value;
    int expected;
  } cases[] = {{714.0, 714}, {1.5, 2}, {2.5, 3}, {0.2, 1}, {-3, 1}, {2e6, 1000000}};
  for (const auto& c : cases) EXPECT_EQ(PdfOcrService::_roundPositiveDimension(c.value), c.expected) << c.value;
  EXPECT_EQ(PdfOcrService::_roundPositiveDimension(595 * 1.2), 714);
  EXPECT_EQ(PdfOcrService::_roundPositiveDimension(842 * 1.2), 1010);
  EXPECT_THROW(PdfOcrService::_roundPositiveDimension(NAN), std::invalid_argument);
}

TEST(PdfOcrService, CropsAroundThePointWithinThePage) {
  struct Case {
    const char* name;
    QSizeF page;
    QPointF point;
    QRectF expected;
  };
  const double a4h = 0.22 * 842;
  const std::vector<Case> cases = {
      {"A4, middle", {595, 842}, {300, 400}, {300 - 24, 400 - a4h / 2, 120, a4h}},
      {"near the left edge", {595, 842}, {5, 400}, {0, 400 - a4h / 2, 120, a4h}},
      {"near the right edge", {595, 842}, {590, 400}, {475, 400 - a4h / 2, 120, a4h}},
      {"near the top", {595, 842}, {300, 3}, {276, 0, 120, a4h}},
      {"a wide page takes 15 %", {1000, 842}, {500, 400}, {500 - 30, 400 - a4h / 2, 150, a4h}},
      {"a narrow page is taken whole", {100, 842}, {50, 400}, {0, 400 - a4h / 2, 100, a4h}},
      {"a short page keeps 36 points", {595, 100}, {300, 50}, {276, 32, 120, 36}},
      {"a very short page keeps half of it", {595, 50}, {300, 40}, {276, 25, 120, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QRectF r = PdfOcrService::_buildCropRect(c.page, c.point);
    EXPECT_NEAR(r.left(), c.expected.left(), 1e-9);
    EXPECT_NEAR(r.top(), c.expected.top(), 1e-9);
    EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    EXPECT_GT(r.height(), 0);
    EXPECT_LE(r.bottom(), c.page.height() + 1e-9);
  }
  EXPECT_EQ(PdfOcrService::_pixelCrop(QRectF(-5, -5, 0.2, 0.2), QSize(10, 10)), QRect(0, 0, 1, 1));
  EXPECT_EQ(PdfOcrService::_pixelCrop(QRectF(2.5, 3.5, 4, 4), QSize(10, 10)), QRect(2, 3, 5, 5));
  EXPECT_EQ(PdfOcrService::_pixelCrop(QRectF(9.5, 9.5, 4, 4), QSize(10, 10)), QRect(9, 9, 1, 1));
}

TextBlock blockAt(Rect r, TextOrientation o, std::vector<CharacterBox> characters = {}) {
  TextBlock b;
  b.points = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  b.textOrientation = o;
  b.characters = std::move(characters);
  return b;
}

TEST(PdfOcrService, PicksTheNearestBlockByItsOrientationsWeights) {
  const QPointF p(100, 100);
  // A portrait block 10 px above (10² · 4 = 400) loses to one 15 px to the left (15² · 1 = 225).
  const std::vector<TextBlock> blocks = {
      blockAt({90, 70, 110, 90}, TextOrientation::portraitUp),
      blockAt({60, 90, 85, 110}, TextOrientation::portraitDown),
  };
  EXPECT_EQ(PdfOcrService::_pickBestBlock(blocks, p), 1);
  // Landscape weighs horizontal distance four times: the block above wins now.
  const std::vector<TextBlock> landscape = {
      blockAt({90, 70, 110, 90}, TextOrientation::landscapeUp),
      blockAt({60, 90, 85, 110}, TextOrientation::landscapeDown),
  };
  EXPECT_EQ(PdfOcrService::_pickBestBlock(landscape, p), 0);
  // Equal distances: the earlier block stays; an infinite distance never wins.
  const std::vector<TextBlock> ties = {
      blockAt({INFINITY, 0, INFINITY, 10}, TextOrientation::landscapeUp),
      blockAt({110, 90, 120, 110}, TextOrientation::landscapeUp),
      blockAt({80, 90, 90, 110}, TextOrientation::landscapeUp),
  };
  EXPECT_EQ(PdfOcrService::_pickBestBlock(ties, p), 1);
  EXPECT_EQ(PdfOcrService::_pickBestBlock({}, p), std::nullopt);
  const TextBlock line = blockAt({0, 0, 300, 40}, TextOrientation::landscapeUp,
                                 {{"甲", {{0, 0}, {40, 0}, {40, 40}, {0, 40}}},
                                  {"乙", {{95, 0}, {105, 0}, {105, 40}, {95, 40}}},
                                  {"丙", {{98, 0}, {102, 0}, {102, 40}, {98, 40}}}});
  EXPECT_EQ(PdfOcrService::_resolveCharacterIndex(line, {100, 20}), 1) << "the earlier of two hits";
  EXPECT_EQ(PdfOcrService::_resolveCharacterIndex(line, {10, 60}), 0);
}

// An engine platform that answers every image with the given blocks.
class CannedPlatform : public tessane::TessanePlatform {
 public:
  explicit CannedPlatform(Json blocks) : blocks_(std::move(blocks)) {}
  QFuture<Json> prepareModels(tessane::PaddleOcrModel) override {
    ++prepared;
    return QtFuture::makeReadyFuture(Json{{"isReady", true}});
  }
  QFuture<Json> detectTextFromImage(const tessane::Image& image, tessane::PaddleOcrModel,
                                    const tessane::OcrProcessingOptions&,
                                    const std::optional<std::string>&, bool) override {
    lastSize = QSize(image.width(), image.height());
    return QtFuture::makeReadyFuture(blocks_);
  }
  int prepared = 0;
  QSize lastSize;

 private:
  Json blocks_;
};

std::shared_ptr<pdf::PdfDocument> openDocument(const QByteArray& bytes) {
  auto opening = pdf::PdfDocument::openData(bytes, QStringLiteral("scan"));
  waitFor(opening);
  return opening.result();
}

TEST(PdfOcrService, CharIndexCountsUtf16UnitsAndTheRectangleMapsBackToThePage) {
  const reader_testing::ScannedPage scan = reader_testing::writeScannedPdf({"字"});
  auto document = openDocument(scan.pdf);
  // Two characters: one outside the BMP, then the one under the point.
  const Json blocks = Json::array({{{"textOrientation", "landscapeUp"},
                                    {"points", Json::array({{{"x", 0}, {"y", 0}}, {{"x", 100}, {"y", 40}}})},
                                    {"characters", Json::array({
                                                       {{"text", "\xF0\xA0\x80\x80"},
                                                        {"points", Json::array({{{"x", 0}, {"y", 0}}, {{"x", 10}, {"y", 10}}})}},
                                                       {{"text", "字"},
                                                        {"points", Json::array({{{"x", 20}, {"y", 0}}, {{"x", 48}, {"y", 24}}})}},
                                                   })}}});
  CannedPlatform* platform = new CannedPlatform(blocks);
  std::unique_ptr<tessane::TessanePlatform> owned(platform);
  PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, platform));
  // A point 200 points in and 300 down: the crop starts 0.2 · 120 points to its left.
  const QPointF tap = document->page(1).fromDisplay(QPointF(200, 300));
  auto lookup = service.lookupAtPoint(document, 1, tap);
  waitFor(lookup);
  ASSERT_TRUE(lookup.result());
  EXPECT_EQ(lookup.result()->text, QString::fromUtf8("\xF0\xA0\x80\x80字"));
  EXPECT_EQ(lookup.result()->charIndex, 2);
  // 120 × 185.24 points at 1.2 px a point, widened to whole pixels on both sides.
  EXPECT_EQ(platform->lastSize, QSize(145, 223));
  // The character's box (crop pixels 20..48 × 0..24) back on the page, y upwards.
  const QRectF display = document->page(1).rectToDisplay(lookup.result()->charRect).normalized();
  const double cropLeft = std::floor((200 - 24) * 1.2);
  const double cropTop = std::floor((300 - 0.22 * 842 / 2) * 1.2);
  EXPECT_NEAR(display.left(), (cropLeft + 20) / 1.2, 0.5);
  EXPECT_NEAR(display.top(), (cropTop + 0) / 1.2, 0.5);
  EXPECT_NEAR(display.right(), (cropLeft + 48) / 1.2, 0.5);
  EXPECT_GT(lookup.result()->charRect.top, lookup.result()->charRect.bottom);
  // The warm-up ran once for both the lookup and a later one.
  auto again = service.lookupAtPoint(document, 1, tap);
  waitFor(again);
  EXPECT_EQ(platform->prepared, 1);
}

TEST(PdfOcrService, OnATurnedPageTheCropRunsAlongTheLinesAsDisplayed) {
  // A portrait page turned a quarter: displayed 792 wide and 612 tall.
  pdf::testing::TestPage turned;
  turned.rotate = 90;
  turned.content = pdf::testing::imageOp(100, 100, 200, 200);
  auto document = openDocument(pdf::testing::writeTestPdf({turned}));
  CannedPlatform platform(Json::array());
  PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &platform));
  auto page = document->loadPage(1);
  waitFor(page);
  ASSERT_EQ(page.result().width, 792);
  const QPointF tap = page.result().fromDisplay(QPointF(400, 300));
  auto lookup = service.lookupAtPoint(document, 1, tap);
  waitFor(lookup);
  // 120 points of the displayed width by 22 % of the displayed height (not of the page's own
  // 792-point side), at 1.2 px a point.
  const QRectF crop = PdfOcrService::_buildCropRect({792, 612}, {400, 300});
  EXPECT_NEAR(crop.height(), 0.22 * 612, 1e-9);
  const double sx = 950.0 / 792, sy = 734.0 / 612;  // the rounded image over the page
  const QRect pixels = PdfOcrService::_pixelCrop(
      QRectF(crop.left() * sx, crop.top() * sy, crop.width() * sx, crop.height() * sy), QSize(950, 734));
  EXPECT_EQ(platform.lastSize, pixels.size());
  EXPECT_EQ(platform.lastSize.height(), 162);
}

TEST(PdfOcrService, NothingFoundOrAFailureGivesNone) {
  const reader_testing::ScannedPage scan = reader_testing::writeScannedPdf({"字"});
  auto document = openDocument(scan.pdf);
  CannedPlatform empty(Json::array());
  PdfOcrService none(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &empty));
  auto a = none.lookupAtPoint(document, 1, {100, 100});
  waitFor(a);
  EXPECT_FALSE(a.result());
  CannedPlatform broken(Json::array({{{"points", "no"}}}));
  PdfOcrService failing(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &broken));
  auto b = failing.lookupAtPoint(document, 7, {100, 100});  // a page beyond the document
  waitFor(b);
  EXPECT_FALSE(b.result());
  auto c = failing.lookupAtPoint(document, 1, {100, 100});  // a block map of the wrong kind
  waitFor(c);
  EXPECT_FALSE(c.result());
}

// An engine whose preparation and detections finish when the test says so.
class GatedPlatform : public tessane::TessanePlatform {
 public:
  QFuture<Json> prepareModels(tessane::PaddleOcrModel) override {
    if (!preparation) return QtFuture::makeReadyFuture(Json{{"isReady", true}});
    return preparation->future();
  }
  QFuture<Json> detectTextFromImage(const tessane::Image&, tessane::PaddleOcrModel,
                                    const tessane::OcrProcessingOptions&,
                                    const std::optional<std::string>&, bool) override {
    detections.push_back(std::make_shared<QPromise<Json>>());
    detections.back()->start();
    return detections.back()->future();
  }
  // Answers the last detection with one block "天气" over the whole crop.
  void answer() {
    const Json box = Json::array({{{"x", 0}, {"y", 0}}, {{"x", 2000}, {"y", 0}},
                                  {{"x", 2000}, {"y", 2000}}, {{"x", 0}, {"y", 2000}}});
    const Json block = {{"textOrientation", "landscapeUp"},
                        {"points", box},
                        {"characters", Json::array({{{"text", "天"}, {"points", box}},
                                                    {{"text", "气"}, {"points", box}}})}};
    detections.back()->addResult(Json::array({block}));
    detections.back()->finish();
  }
  std::shared_ptr<QPromise<Json>> preparation;
  std::vector<std::shared_ptr<QPromise<Json>>> detections;
};

// A tap while the engine still warms up reaches the engine at once (which answers it between
// the warm-up's steps); a lookup that fails before the warm-up has reported tells that OCR cannot
// start only once the warm-up says the models could not be prepared.
TEST(PdfOcrService, ALookupDoesNotWaitForTheWarmUp) {
  const reader_testing::ScannedPage scan = reader_testing::writeScannedPdf({"天气"});
  auto document = openDocument(scan.pdf);
  const QPointF tap = document->page(1).fromDisplay(QPointF(100, 100));
  const struct {
    const char* name;
    bool lookupFails;
    bool modelsReady;
    bool cannotStart;
  } cases[] = {{"answered", false, true, false},
               {"failed, models ready", true, true, false},
               {"failed, models not prepared", true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatedPlatform engine;
    engine.preparation = std::make_shared<QPromise<Json>>();
    engine.preparation->start();
    PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &engine));
    const QFuture<void> warmUp = service.warmUp();
    auto lookup = service.lookupAtPoint(document, 1, tap);
    // A lookup that waits for the warm-up never asks the engine: give up after a minute.
    QElapsedTimer waited;
    waited.start();
    testing_support::spinUntil(
        [&] { return !engine.detections.empty() || waited.elapsed() > 60'000; });
    ASSERT_EQ(engine.detections.size(), 1u) << "the lookup waited for the warm-up";
    if (c.lookupFails) {
      engine.detections.back()->setException(
          std::make_exception_ptr(std::runtime_error("no worker")));
      engine.detections.back()->finish();
    } else {
      engine.answer();
      waitFor(lookup);
      ASSERT_TRUE(lookup.result());
      EXPECT_EQ(lookup.result()->text, QStringLiteral("天气"));
    }
    EXPECT_FALSE(warmUp.isFinished());
    engine.preparation->addResult(Json{{"isReady", c.modelsReady}});
    engine.preparation->finish();
    waitFor(lookup);
    EXPECT_EQ(lookup.result().has_value(), !c.lookupFails);
    EXPECT_EQ(service.takeStartFailureNotice(), c.cannotStart);
  }
}

// The warnings of one logger while it lives (records come from every thread).
struct Warnings {
  explicit Warnings(std::string name)
      : id(logging::addListener([this, name](const logging::LogRecord& r) {
          std::lock_guard lock(mutex);
          if (r.loggerName == name && r.level >= logging::Level::Warning) records.push_back(r.message);
        })) {}
  ~Warnings() { logging::removeListener(id); }
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(records, {});
  }
  std::mutex mutex;
  std::vector<std::string> records;
  logging::ListenerId id;
};

// The tab lets go of its document at each step of a lookup: the lookup ends without a result
// or a record (and, under the sanitizers, without reading a value that is not there), and the
// next lookup on the reopened document reads the word.
TEST(PdfOcrService, ADocumentClosedAtAnyStepEndsTheLookupQuietly) {
  const reader_testing::ScannedPage scan = reader_testing::writeScannedPdf({"天气"});
  enum class Step { warmingUp, rendering, recognising, recognitionCancelled, recognised };
  const struct {
    const char* name;
    Step step;
  } cases[] = {{"before the render", Step::warmingUp},
               {"during the render", Step::rendering},
               {"during recognition", Step::recognising},
               {"while recognition is cancelled", Step::recognitionCancelled},
               {"after recognition, before the popup", Step::recognised}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatedPlatform engine;
    PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &engine));
    Warnings warnings("PdfOcrService");
    if (c.step == Step::warmingUp) {
      engine.preparation = std::make_shared<QPromise<Json>>();
      engine.preparation->start();
    }
    std::shared_ptr<pdf::PdfDocument> document = openDocument(scan.pdf);
    const std::weak_ptr<pdf::PdfDocument> watched = document;
    const QPointF tap = document->page(1).fromDisplay(QPointF(100, 100));
    // Holds the PDF worker, so that the crop's render waits in its queue.
    std::promise<void> release;
    QFuture<void> held;
    if (c.step == Step::rendering) {
      held = pdf::PdfWorker::instance().run([gate = release.get_future().share()] { gate.wait(); });
    }
    QFuture<std::optional<PdfOcrLookup>> lookup = service.lookupAtPoint(document, 1, tap);
    switch (c.step) {
      case Step::warmingUp:
        QCoreApplication::processEvents();
        break;
      case Step::rendering:
        testing_support::spinUntil([&] {
          return !document->findChildren<QFutureWatcherBase*>().isEmpty();
        });  // the render was asked for
        break;
      default:
        testing_support::spinUntil([&] { return !engine.detections.empty(); });
        break;
    }
    if (c.step == Step::recognised) engine.answer();  // delivered only after the close below
    // The tab closes: the viewer disposes of the document and drops it.
    document->dispose();
    document.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (c.step == Step::rendering) {
      // Nothing but the viewer holds the document while it renders.
      testing_support::spinUntil([&] { return watched.expired(); });
      release.set_value();
      waitFor(held);
    }
    if (c.step == Step::warmingUp) {
      engine.preparation->addResult(Json{{"isReady", true}});
      engine.preparation->finish();
    }
    if (c.step == Step::recognising) engine.answer();
    if (c.step == Step::recognitionCancelled) {
      engine.detections.back()->future().cancel();
      engine.detections.back()->finish();
    }
    waitFor(lookup);
    EXPECT_FALSE(lookup.isCanceled());
    ASSERT_EQ(lookup.resultCount(), 1);
    EXPECT_FALSE(lookup.result());
    EXPECT_EQ(warnings.taken(), std::vector<std::string>{}) << "a closed document is no failure";

    auto reopened = openDocument(scan.pdf);
    const std::size_t asked = engine.detections.size();
    auto next = service.lookupAtPoint(reopened, 1, tap);
    testing_support::spinUntil([&] { return engine.detections.size() == asked + 1; });
    engine.answer();
    waitFor(next);
    ASSERT_TRUE(next.result());
    EXPECT_EQ(next.result()->text, QStringLiteral("天气"));
  }
}

// The whole road with the real models: a scanned page, a tap on a character; also after the
// per-user copies of the models and of the character list were damaged.
TEST(PdfOcrService, ReadsTheWordUnderTheTapOnAScannedPage) {
  const QStringList lines = {"今天天气很好", "我们一起学习中文"};
  const reader_testing::ScannedPage scan = reader_testing::writeScannedPdf(lines);
  auto document = openDocument(scan.pdf);
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged copies" : "first start");
    QTemporaryDir support;
    if (damaged) {
      tessane::ModelAssetStore("t", support.path()).ensureAvailableNow();
      const QString root = support.path() + "/assets/inference/";
      using tessane::ModelAssetStore;
      const QByteArray detection = testing_support::readFile(root + ModelAssetStore::detectionOnnxAsset);
      testing_support::writeFile(root + ModelAssetStore::detectionOnnxAsset, detection.left(detection.size() / 3));
      testing_support::writeFile(root + ModelAssetStore::recognitionOnnxAsset, QByteArray());
      const QByteArray direction = testing_support::readFile(root + ModelAssetStore::classificationOnnxAsset);
      testing_support::writeFile(root + ModelAssetStore::classificationOnnxAsset, QByteArray(direction.size(), 'x'));
      testing_support::writeFile(root + ModelAssetStore::dictionaryAsset, "a\nb\n");
    }
    tessane::TessaneDefaultPlatform platform(tessane::ModelAssetStore("t", support.path()),
                                             &tessane::makeOcrWorkerHandler);
    PdfOcrService service(std::make_unique<tessane::Tessane>(tessane::LogLevel::info, &platform));
    // The third character of the second line ("一").
    const QRectF line = scan.lineBoxes[1];
    const double charWidth = line.width() / lines[1].size();
    const QPointF display(line.left() + charWidth * 2.5, line.center().y());
    auto lookup = service.lookupAtPoint(document, 1, document->page(1).fromDisplay(display));
    waitFor(lookup);
    ASSERT_TRUE(lookup.result());
    EXPECT_TRUE(lookup.result()->text.contains(QStringLiteral("学习中文"))) << lookup.result()->text.toStdString();
    EXPECT_EQ(lookup.result()->text.mid(lookup.result()->charIndex, 1), QStringLiteral("一"));
    const QRectF box = document->page(1).rectToDisplay(lookup.result()->charRect).normalized();
    EXPECT_NEAR(box.center().x(), display.x(), charWidth * 0.6);
    EXPECT_NEAR(box.center().y(), display.y(), line.height() * 0.6);
    EXPECT_FALSE(service.takeStartFailureNotice());
  }
}

}  // namespace
}  // namespace corvel
