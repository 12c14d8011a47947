/*
 * Converts the page-orientation model manifest to and from JSON. Reading takes only provenance,
 * checksum and precision keys from a manifest file and fills everything else from the struct's
 * defaults. A present value of the wrong kind throws TypeError. Writing emits every field, the
 * fixed ones and the profile included.
 */
#include "tessane/src/orientation/doc_ori_model_manifest.h"

#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

// A missing or null key yields a shared empty object, so chained lookups such as exports → onnx
// need no null checks. The static keeps the returned reference valid after return.
const nlohmann::json& objectAt(const nlohmann::json& parent, const char* key) {
  static const nlohmann::json empty = nlohmann::json::object();
  const auto it = parent.find(key);
  if (it == parent.end() || it->is_null()) return empty;
  if (!it->is_object()) throw TypeError(std::string("\"") + key + "\" is not an object");
  return *it;
}

// Null counts the same as missing and gives the fallback.
std::string textAt(const nlohmann::json& object, const char* key, std::string fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw TypeError(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

}  // namespace

// ordered_json keeps insertion order, so keys appear exactly in the order written here.
nlohmann::ordered_json DocOriPreprocessProfile::toJson() const {
  nlohmann::ordered_json json;
  json["profileId"] = profileId;
  json["shortSide"] = shortSide;
  json["cropSize"] = cropSize;
  json["rgbOrder"] = rgbOrder;
  json["mean"] = mean;
  json["std"] = std;
  json["layout"] = layout;
  json["softmaxRequired"] = softmaxRequired;
  return json;
}

nlohmann::ordered_json DocOriModelManifest::toJson() const {
  nlohmann::ordered_json json;
  json["upstreamModelName"] = upstreamModelName;
  json["upstreamRevision"] = upstreamRevision;
  json["sourceUrl"] = sourceUrl;
  json["license"] = license;
  json["onnxChecksumSha256"] = onnxChecksumSha256;
  json["ncnnParamChecksumSha256"] = ncnnParamChecksumSha256;
  json["ncnnBinChecksumSha256"] = ncnnBinChecksumSha256;
  json["exportToolchain"] = exportToolchain;
  json["precision"] = precision;
  json["inputName"] = inputName;
  json["outputName"] = outputName;
  json["classOrder"] = classOrder;
  json["profile"] = profile.toJson();
  return json;
}

// For example, {"exports": {"onnx": {"sha256": "ABC"}}} gives onnxChecksumSha256 "ABC" with
// precision left at "fp32".
DocOriModelManifest DocOriModelManifest::fromManifestJson(const nlohmann::json& json) {
  if (!json.is_object()) throw TypeError("the manifest's top level is not an object");
  const nlohmann::json& exports = objectAt(json, "exports");
  const nlohmann::json& onnx = objectAt(exports, "onnx");
  DocOriModelManifest manifest;
  // inputName, outputName, classOrder and profile are never read from the file and keep their
  // defaults.
  manifest.upstreamModelName = textAt(json, "upstream_model", "doc_ori");
  manifest.upstreamRevision = textAt(json, "upstream_revision", "");
  manifest.sourceUrl = textAt(json, "source_url", "");
  manifest.license = textAt(json, "license", "");
  manifest.onnxChecksumSha256 = textAt(onnx, "sha256", "");
  manifest.ncnnParamChecksumSha256 = textAt(objectAt(exports, "ncnn_param"), "sha256", "");
  manifest.ncnnBinChecksumSha256 = textAt(objectAt(exports, "ncnn_bin"), "sha256", "");
  manifest.exportToolchain = textAt(json, "export_toolchain", "");
  manifest.precision = textAt(onnx, "precision", "fp32");
  return manifest;
}

}  // namespace tessane
