#include "tessane/src/ocr/ocr_worker_messages.h"

#include <gtest/gtest.h>

#include "tessane/src/detection/detection_types.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/ncnn/ncnn_session.h"
#include "tessane/src/orientation/page_orientation_prediction.h"
#include "tessane/src/orientation/textline_orientation_prediction.h"
#include "tessane/src/recognition/recognition_result.h"

namespace tessane {
namespace {

using Json = WorkerMessage;

OcrWorkerModelSet sampleModelSet() {
  ModelFileSet files;
  files.modelsDirectory = "/m/PP-OCRv6-small";
  files.detectionModelPath = "/m/det.onnx";
  files.recognitionModelPath = "/m/rec.onnx";
  files.dictionaryPath = "/m/dict.txt";
  files.classificationModelPath = "/m/cls.onnx";
  files.hasClassificationModel = true;
  return OcrWorkerModelSet::fromModelFileSet(files);
}

std::vector<std::string> keysOf(const Json& json) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  return keys;
}

TEST(OcrWorkerMessages, ModelSetMapHasEveryKeyInOrderAndReadsBack) {
  const OcrWorkerModelSet set = sampleModelSet();
  const Json map = set.toMessage();
  EXPECT_EQ(keysOf(map),
            (std::vector<std::string>{
                "model", "modelsDirectory", "detectionModelPath", "recognitionModelPath",
                "classificationModelPath", "dictionaryPath", "hasClassificationModel",
                "ncnnDetParamPath", "ncnnDetBinPath", "ncnnRecParamPath", "ncnnRecBinPath",
                "ncnnClsParamPath", "ncnnClsBinPath", "docOriOnnxPath", "docOriNcnnParamPath",
                "docOriNcnnBinPath", "hasDocumentOrientationModel", "docOriProfileId"}));
  EXPECT_EQ(map["model"], "ppOcrV6Small");
  EXPECT_TRUE(map["docOriOnnxPath"].is_null());
  EXPECT_EQ(map["hasDocumentOrientationModel"], false);
  const OcrWorkerModelSet back = OcrWorkerModelSet::fromMessage(map);
  EXPECT_EQ(back, set);
  EXPECT_EQ(back.hashCode(), set.hashCode());
  OcrWorkerModelSet other = set;
  other.docOriProfileId = "x";
  EXPECT_NE(other, set);
}

TEST(OcrWorkerMessages, ModelSetMapRefusesWrongKinds) {
  struct Case {
    const char* key;
    Json value;
    bool argumentError;  // else a type error
  };
  const std::vector<Case> cases = {
      {"model", "ppOcrV5", true},
      {"model", 3, false},
      {"modelsDirectory", nullptr, false},
      {"detectionModelPath", 1.5, false},
      {"classificationModelPath", true, false},
      {"hasClassificationModel", nullptr, false},
      {"hasClassificationModel", "true", false},
      {"hasDocumentOrientationModel", 1, false},
      {"docOriProfileId", Json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    Json map = sampleModelSet().toMessage();
    map[c.key] = c.value;
    if (c.argumentError) {
      EXPECT_THROW(OcrWorkerModelSet::fromMessage(map), ArgumentError);
    } else {
      EXPECT_THROW(OcrWorkerModelSet::fromMessage(map), TypeError);
    }
  }
  Json withoutFlag = sampleModelSet().toMessage();
  withoutFlag.erase("hasDocumentOrientationModel");
  EXPECT_FALSE(OcrWorkerModelSet::fromMessage(withoutFlag).hasDocumentOrientationModel);
  EXPECT_THROW(OcrWorkerModelSet::fromMessage(Json::array()), TypeError);
}

TEST(OcrWorkerMessages, ConfigurationCarriesTheDumpFolderBeforeTheOptions) {
  OcrWorkerConfiguration configuration;
  configuration.options.deskewImage = false;
  const Json map = configuration.toMessage();
  EXPECT_EQ(keysOf(map).front(), "debugDumpDir");
  EXPECT_EQ(keysOf(map).size(), 10u);
  const OcrWorkerConfiguration back = OcrWorkerConfiguration::fromMessage(map);
  EXPECT_EQ(back.processorConfiguration(), configuration.processorConfiguration());
  EXPECT_FALSE(back.processorConfiguration() == OcrWorkerConfiguration{}.processorConfiguration());
  Json bad = map;
  bad["debugDumpDir"] = 5;
  EXPECT_THROW(OcrWorkerConfiguration::fromMessage(bad), TypeError);
}

TEST(OcrWorkerMessages, ImageMovesThroughTheMessageAndBadSizesAreRefused) {
  Image image = Image::filled(3, 2, 3, {10, 20, 30, 255});
  image.setPixel(2, 1, {1, 2, 3, 255});
  Json request;
  putImage(request, image);
  EXPECT_EQ(request["imageWidth"], 3);
  EXPECT_EQ(request["imageHeight"], 2);
  ASSERT_TRUE(request["imageBytes"].is_binary());
  EXPECT_EQ(request["imageBytes"].get_binary().size(), 24u);
  const std::uint8_t* before = request["imageBytes"].get_binary().data();
  const Image back = takeImage(request);
  EXPECT_EQ(back.bytes().data(), before) << "the bytes were copied, not moved";
  EXPECT_EQ(back.channels(), 4);
  EXPECT_EQ(back.pixel(2, 1), (Image::Rgba{1, 2, 3, 255}));
  EXPECT_EQ(back.pixel(0, 0), (Image::Rgba{10, 20, 30, 255}));

  struct Case {
    const char* name;
    Json width, height;
    std::size_t bytes;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"short buffer", 3, 2, 23, true},
      {"long buffer", 3, 2, 25, true},
      {"negative width", -3, -2, 24, true},
      {"overflowing size", 65536, 65536, 0, true},
      {"beyond an int", Json(std::int64_t(1) << 40), 1, 0, true},
      {"a double", 3.0, 2, 24, true},
      {"a text", "3", 2, 24, true},
      {"no buffer", 3, 2, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json bad;
    bad["imageWidth"] = c.width;
    bad["imageHeight"] = c.height;
    if (c.binary) bad["imageBytes"] = Json::binary(std::vector<std::uint8_t>(c.bytes));
    else bad["imageBytes"] = Json::array();
    EXPECT_THROW(takeImage(bad), ArgumentError);
  }
  Json empty;
  putImage(empty, Image());
  EXPECT_EQ(takeImage(empty).width(), 0);
}

TEST(OcrWorkerMessages, IdsMustBeInts) {
  EXPECT_EQ(messageId(Json{{"id", 7}}), 7);
  for (const Json& bad : {Json{{"id", 1.5}}, Json{{"id", "1"}}, Json{{"x", 1}}, Json{{"id", nullptr}}})
    EXPECT_THROW(messageId(bad), ArgumentError) << bad.dump();
}

TEST(OcrWorkerMessages, ErrorsAreRebuiltByTheirClassName) {
  struct Case {
    std::optional<std::string> type;
    std::function<bool(std::exception_ptr)> is;
  };
  auto isA = [](auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return [](std::exception_ptr e) {
      try {
        std::rethrow_exception(e);
      } catch (const T&) {
        return true;
      } catch (...) {
        return false;
      }
    };
  };
  const std::vector<Case> cases = {
      {"ArgumentError", isA((ArgumentError*)nullptr)},
      {"UnsupportedError", isA((UnsupportedError*)nullptr)},
      {"TextDetectionException", isA((TextDetectionException*)nullptr)},
      {"TextRecognitionException", isA((TextRecognitionException*)nullptr)},
      {"TextClassificationException", isA((TextClassificationException*)nullptr)},
      {"NcnnSessionException", isA((NcnnSessionException*)nullptr)},
      {"DocumentOrientationException", isA((DocumentOrientationException*)nullptr)},
      {"RangeError", isA((StateError*)nullptr)},
      {std::nullopt, isA((StateError*)nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.value_or("none"));
    const std::exception_ptr error = decodeWorkerError(c.type, "the text");
    EXPECT_TRUE(c.is(error));
    try {
      std::rethrow_exception(error);
    } catch (const TessaneException& e) {
      EXPECT_EQ(e.message(), "the text");
    }
  }
  // What a worker sends is the error's text form; rebuilt, the error reads the same, its kind
  // named once.
  const std::exception_ptr sent[] = {
      std::make_exception_ptr(ArgumentError("bad options")),
      std::make_exception_ptr(UnsupportedError("no ncnn here")),
      std::make_exception_ptr(StateError("OCR processor is closed")),
      std::make_exception_ptr(
          TextDetectionException("Detector inference failed", "OnnxException: x")),
      std::make_exception_ptr(TextRecognitionException("Unknown error")),
      std::make_exception_ptr(TextClassificationException("Classifier worker failed")),
      std::make_exception_ptr(DocumentOrientationException("no page")),
      std::make_exception_ptr(NcnnSessionException("no ncnn")),
  };
  for (const std::exception_ptr& error : sent) {
    const WorkerErrorText described = describeWorkerError(error);
    SCOPED_TRACE(described.text);
    try {
      std::rethrow_exception(decodeWorkerError(described.errorType, described.text));
    } catch (const TessaneException& e) {
      EXPECT_EQ(e.typeName(), described.errorType);
      EXPECT_EQ(e.toString(), described.text);
    }
  }
  const WorkerErrorText unsupported =
      describeWorkerError(std::make_exception_ptr(UnsupportedError("Unsupported OCR worker request: analyze")));
  EXPECT_EQ(unsupported.errorType, "UnsupportedError");
  EXPECT_EQ(unsupported.text, "Unsupported operation: Unsupported OCR worker request: analyze");
}

}  // namespace
}  // namespace tessane
