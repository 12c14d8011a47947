/*
 * Tests the dump session against a temporary folder that SetUp clears before each test and
 * TearDown deletes after it. The cases cover no folder, a folder path blocked by a regular file,
 * recreation emptying "latest", exact JSON and PNG contents, a failed write being logged, the
 * preview layout and the timing logger's lines. LogCapture collects log records for as long as it
 * lives.
 */
#include "tessane/src/infrastructure/ocr_debug_session.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/logging/logging.h"
#include "tessane/src/image/image_codec.h"
#include "tessane/src/infrastructure/timing_log.h"

namespace tessane {
namespace {

namespace fs = std::filesystem;

// Raises the named loggers to Fine so their fine records pass, then collects every record through
// a listener. The destructor removes the listener because it captures `this`; levels set here stay
// set unless a test resets them.
struct LogCapture {
  std::vector<corvel::logging::LogRecord> records;
  corvel::logging::ListenerId id;
  explicit LogCapture(std::initializer_list<const char*> fineLoggers) {
    for (const char* name : fineLoggers) corvel::logging::setLoggerLevel(name, corvel::logging::Level::Fine);
    id = corvel::logging::addListener([this](const auto& r) { records.push_back(r); });
  }
  ~LogCapture() { corvel::logging::removeListener(id); }
};

class OcrDebugSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Combines the run's random seed with the fixture's address to give each fixture its own
    // folder; remove_all then clears anything left there.
    root = fs::temp_directory_path() / ("tessane-dump-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(root);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

std::string readText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(OcrDebugSessionTest, NoFolderMeansNoSessionAndNothingWritten) {
  EXPECT_EQ(OcrDebugSession::create(std::nullopt), nullptr);
  EXPECT_EQ(OcrDebugSession::create(std::string()), nullptr);
  // Neither call may create the root folder.
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(OcrDebugSessionTest, FolderThatCannotBeMadeGivesAWarningAndNoSession) {
  fs::create_directories(root);
  // A regular file stands where a folder is needed, so create_directories throws and exactly one
  // warning carrying the error is expected.
  std::ofstream(root / "file") << "x";
  LogCapture log({});
  EXPECT_EQ(OcrDebugSession::create((root / "file" / "dump").string()), nullptr);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].loggerName, "tessane.debug_dump");
  EXPECT_EQ(log.records[0].message, "Failed to create debug dump directory");
  EXPECT_TRUE(log.records[0].error.has_value());
}

TEST_F(OcrDebugSessionTest, EachCreationStartsFromAnEmptyLatestFolder) {
  auto first = OcrDebugSession::create(root.string());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->directory(), root / "latest");
  first->writeJson("a/b/c.json", {{"count", 2}, {"name", "x"}});
  first->saveImage("img/one.png", Image::filled(3, 2, 3, {1, 2, 3, 255}));
  // dump(2) indents by two spaces, keeps insertion order (ordered_json) and ends without a
  // newline.
  EXPECT_EQ(readText(root / "latest/a/b/c.json"), "{\n  \"count\": 2,\n  \"name\": \"x\"\n}");
  std::ifstream png(root / "latest/img/one.png", std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(png)), {});
  auto decoded = ImageCodec::decode(bytes);
  ASSERT_TRUE(decoded);
  // (2, 1) is the bottom-right pixel of the 3 × 2 image, which checks the PNG round trip.
  EXPECT_EQ(decoded->pixel(2, 1), (Image::Rgba{1, 2, 3, 255}));

  auto second = OcrDebugSession::create(root.string());
  ASSERT_NE(second, nullptr);
  // The second session wipes what the first one wrote.
  EXPECT_TRUE(fs::is_empty(root / "latest"));

  // A write that cannot happen is logged and dropped.
  std::ofstream(root / "latest" / "blocker") << "x";
  LogCapture log({});
  // The file "blocker" stands where a folder is needed, so making the parent folder fails, and the
  // write is logged instead of thrown.
  second->writeJson("blocker/inside.json", {{"a", 1}});
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].message, "Failed to save debug JSON blocker/inside.json");
}

TEST_F(OcrDebugSessionTest, ModelInputPreviewAndTimingLines) {
  Image line = Image::filled(5, 60, 3, {9, 9, 9, 255});
  Image preview = OcrDebugSession::buildModelInputPreview(line, 8);
  EXPECT_EQ(preview.width(), 8);
  EXPECT_EQ(preview.height(), 48);
  // (4, 47) is the last pixel copied from the 5 × 60 line; (5, 0) lies past its width and stays
  // grey.
  EXPECT_EQ(preview.pixel(4, 47), (Image::Rgba{9, 9, 9, 255}));
  EXPECT_EQ(preview.pixel(5, 0), (Image::Rgba{127, 127, 127, 255}));

  LogCapture log({"Timing"});
  // The section total is 12 + 30 = 42.
  logSection("page", {{"detector", 12}, {"recognizer", 30}});
  logStep("detector_total", 7);
  std::vector<std::string> lines;
  for (const auto& r : log.records)
    if (r.loggerName == "Timing") lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"Step: page (total: 42ms)", "  detector: 12ms",
                                             "  recognizer: 30ms", "Step: detector_total 7ms"}));
  // Resets the Timing level so later tests do not inherit Fine.
  corvel::logging::setLoggerLevel("Timing", std::nullopt);
}

}  // namespace
}  // namespace tessane
