/*
 * Checks that reading a manifest takes the file's keys, ignores unknown ones and falls back to
 * defaults for absent ones. It also checks that wrong kinds raise TypeError and that writing lists
 * every key in a fixed order.
 */
#include "tessane/src/orientation/doc_ori_model_manifest.h"

#include <gtest/gtest.h>

#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

TEST(DocOriModelManifest, ReadsTheFileKeysAndKeepsTheConstants) {
  // "extra" must be ignored, and ncnn_param is absent, so its checksum should fall back to empty.
  const auto json = nlohmann::json::parse(R"({
    "upstream_model": "lcnet", "upstream_revision": "r1", "license": "Apache-2.0",
    "export_toolchain": "tool 1.0", "extra": 5,
    "exports": {"onnx": {"sha256": "ABC", "precision": "fp16"}, "ncnn_bin": {"sha256": "def"}}
  })");
  const DocOriModelManifest m = DocOriModelManifest::fromManifestJson(json);
  EXPECT_EQ(m.upstreamModelName, "lcnet");
  EXPECT_EQ(m.upstreamRevision, "r1");
  EXPECT_EQ(m.sourceUrl, "");
  EXPECT_EQ(m.onnxChecksumSha256, "ABC");
  EXPECT_EQ(m.ncnnParamChecksumSha256, "");
  EXPECT_EQ(m.ncnnBinChecksumSha256, "def");
  EXPECT_EQ(m.precision, "fp16");
  // Not read from the file, so these keep their defaults.
  EXPECT_EQ(m.inputName, "x");
  EXPECT_EQ(m.classOrder, (std::vector<int>{0, 90, 180, 270}));
}

TEST(DocOriModelManifest, EmptyObjectGivesTheDefaults) {
  const DocOriModelManifest m = DocOriModelManifest::fromManifestJson(nlohmann::json::object());
  EXPECT_EQ(m.upstreamModelName, "doc_ori");
  EXPECT_EQ(m.precision, "fp32");
  EXPECT_EQ(m.onnxChecksumSha256, "");
}

TEST(DocOriModelManifest, WrongKindsAreTypeErrors) {
  // One case each: a non-object top level, a non-text value, a non-object "exports", and a
  // non-text nested checksum.
  for (const char* text : {R"([1, 2])", R"({"license": 3})", R"({"exports": []})",
                           R"({"exports": {"onnx": {"sha256": 12}}})"}) {
    EXPECT_THROW(DocOriModelManifest::fromManifestJson(nlohmann::json::parse(text)), TypeError)
        << text;
  }
}

TEST(DocOriModelManifest, ToJsonWritesEveryKeyInOrder) {
  const nlohmann::ordered_json json = DocOriModelManifest{}.toJson();
  std::vector<std::string> keys;
  // items() of an ordered_json walks keys in insertion order, which is what the comparison needs.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "upstreamModelName", "upstreamRevision", "sourceUrl", "license",
                      "onnxChecksumSha256", "ncnnParamChecksumSha256", "ncnnBinChecksumSha256",
                      "exportToolchain", "precision", "inputName", "outputName", "classOrder",
                      "profile"}));
  EXPECT_EQ(json["profile"]["profileId"], "paddle_doc_ori_256_224_imagenet_rgb");
  EXPECT_EQ(json["profile"]["mean"][2], 0.406);
  EXPECT_EQ(json["profile"]["softmaxRequired"], false);
}

}  // namespace
}  // namespace tessane
