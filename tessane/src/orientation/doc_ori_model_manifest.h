#pragma once
// What is known of the page-orientation model: where it came from, its export checksums and the
// one preprocessing profile it takes.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessane {

struct DocOriPreprocessProfile {
  static constexpr const char* kProfileId = "paddle_doc_ori_256_224_imagenet_rgb";

  std::string profileId = kProfileId;
  int shortSide = 256;
  int cropSize = 224;
  bool rgbOrder = true;
  std::vector<double> mean = {0.485, 0.456, 0.406};
  std::vector<double> std = {0.229, 0.224, 0.225};
  std::string layout = "NCHW";
  bool softmaxRequired = false;

  nlohmann::ordered_json toJson() const;
};

struct DocOriModelManifest {
  std::string upstreamModelName = "doc_ori";
  std::string upstreamRevision;
  std::string sourceUrl;
  std::string license;
  std::string onnxChecksumSha256;
  std::string ncnnParamChecksumSha256;
  std::string ncnnBinChecksumSha256;
  std::string exportToolchain;
  std::string precision = "fp32";
  std::string inputName = "x";
  std::string outputName = "fetch_name_0 (4-class probabilities)";
  std::vector<int> classOrder = {0, 90, 180, 270};
  DocOriPreprocessProfile profile;

  nlohmann::ordered_json toJson() const;
  // Reads the keys of a manifest file's object; missing keys and missing "exports" objects give
  // the defaults. TypeError when the top level is not an object or a value has the wrong kind.
  static DocOriModelManifest fromManifestJson(const nlohmann::json& json);
};

}  // namespace tessane
