#include "tessane/src/ocr/ocr_processing_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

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

// The two side limits take only integers that fit an int and are above 0: a larger one would
// wrap (4294967296 to 0, 3000000000 to a negative side), whether the map holds it signed or
// unsigned, as parsed JSON does.
TEST(OcrProcessingOptionsTest, SideLimitsOutsideOneToIntMaxAreTypeErrors) {
  const struct {
    const char* text;
    std::optional<int> read;  // none: refused
  } cases[] = {{"4294967296", std::nullopt},
               {"3000000000", std::nullopt},
               {"2147483648", std::nullopt},
               {"18446744073709551615", std::nullopt},
               {"0", std::nullopt},
               {"-5", std::nullopt},
               {"-4294967295", std::nullopt},
               {"640", 640},
               {"1", 1},
               {"2147483647", 2147483647}};
  for (const char* key : {"detectionMaxSide", "probeMaxSide"}) {
    for (const auto& c : cases) {
      const Json parsed = Json::parse(c.text);
      std::vector<Json> forms{parsed};
      if (parsed.is_number_unsigned() && parsed.get<std::uint64_t>() <= std::uint64_t(INT64_MAX))
        forms.push_back(Json(parsed.get<std::int64_t>()));  // the same number held signed
      for (const Json& value : forms) {
        SCOPED_TRACE(std::string(key) + " = " + c.text +
                     (value.is_number_unsigned() ? " (unsigned)" : " (signed)"));
        const Json message = {{key, value}};
        if (!c.read) {
          EXPECT_THROW(OcrProcessingOptions::fromMessage(message), TypeError);
          continue;
        }
        const OcrProcessingOptions read = OcrProcessingOptions::fromMessage(message);
        const std::optional<int> side = std::string(key) == "detectionMaxSide"
                                            ? read.detectionMaxSide
                                            : std::optional(read.probeMaxSide);
        EXPECT_EQ(side, c.read);
      }
    }
  }
  try {
    OcrProcessingOptions::fromMessage(Json{{"probeMaxSide", 4294967296LL}});
    ADD_FAILURE() << "no error";
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(),
                 "value 4294967296 is not a side from 1 to 2147483647 for 'probeMaxSide'");
  }
}

}  // namespace
}  // namespace tessane
