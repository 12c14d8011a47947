#include "tessane/src/ocr/ocr_processing_options.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

using Json = nlohmann::ordered_json;

TEST(OcrProcessingOptionsTest, MessagesAndDefaults) {
  OcrProcessingOptions empty = OcrProcessingOptions::fromMessage(Json::object());
  EXPECT_EQ(empty, OcrProcessingOptions::defaults());
  EXPECT_FALSE(empty.trimRecognitionWhitespace);
  EXPECT_FALSE(empty.enhanceRecognitionCrops);
  EXPECT_EQ(empty.recognitionContrastBoost, 0.08);
  EXPECT_EQ(empty.recognitionBrightnessBoost, 0.02);
  EXPECT_TRUE(empty.deskewImage);
  EXPECT_FALSE(empty.skipOrientationDetection);
  EXPECT_EQ(empty.detectionMaxSide, std::nullopt);
  EXPECT_EQ(empty.probeMaxSide, 512);
  EXPECT_EQ(empty.orientationConfidenceThreshold, 100.0);

  Json message = OcrProcessingOptions::defaults().toMessage();
  EXPECT_EQ(message.dump(),
            R"({"trimRecognitionWhitespace":false,"enhanceRecognitionCrops":false,)"
            R"("recognitionContrastBoost":0.08,"recognitionBrightnessBoost":0.02,"deskewImage":true,)"
            R"("skipOrientationDetection":false,"detectionMaxSide":null,"probeMaxSide":512,)"
            R"("orientationConfidenceThreshold":100.0})");
  OcrProcessingOptions back = OcrProcessingOptions::fromMessage(message);
  EXPECT_EQ(back, OcrProcessingOptions::defaults());
  EXPECT_EQ(back.hashCode(), OcrProcessingOptions::defaults().hashCode());

  // Read from a larger map (the worker configuration) with nulls and integers for doubles.
  Json config = {{"debugDumpDir", nullptr}, {"recognitionContrastBoost", 1},
                 {"probeMaxSide", 640},      {"deskewImage", nullptr},
                 {"detectionMaxSide", 1920}, {"model", "ppOcrV6Small"}};
  OcrProcessingOptions read = OcrProcessingOptions::fromMessage(config);
  EXPECT_EQ(read.recognitionContrastBoost, 1.0);
  EXPECT_EQ(read.probeMaxSide, 640);
  EXPECT_TRUE(read.deskewImage);
  EXPECT_EQ(read.detectionMaxSide, 1920);
  OcrProcessingOptions only1920;
  only1920.detectionMaxSide = 1920;
  EXPECT_NE(only1920, OcrProcessingOptions::defaults());
  EXPECT_NE(only1920.hashCode(), OcrProcessingOptions::defaults().hashCode());

  OcrProcessingOptions nan;
  nan.recognitionContrastBoost = std::nan("");
  EXPECT_NE(nan, nan);
}

TEST(OcrProcessingOptionsTest, WrongKindsAreTypeErrors) {
  const Json wrong[] = {{{"probeMaxSide", 640.0}}, {{"detectionMaxSide", "1024"}},
                        {{"deskewImage", 1}}, {{"recognitionBrightnessBoost", "0.1"}}};
  for (const Json& message : wrong)
    EXPECT_THROW(OcrProcessingOptions::fromMessage(message), TypeError) << message.dump();
}

}  // namespace
}  // namespace tessane
