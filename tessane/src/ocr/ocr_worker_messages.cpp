#include "tessane/src/ocr/ocr_worker_messages.h"

#include <functional>
#include <limits>
#include <typeinfo>

#include "tessane/src/detection/detection_types.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/infrastructure/json_fields.h"
#include "tessane/src/ncnn/ncnn_session.h"
#include "tessane/src/orientation/page_orientation_prediction.h"
#include "tessane/src/orientation/textline_orientation_prediction.h"
#include "tessane/src/recognition/recognition_result.h"

namespace tessane {
namespace {

using Json = WorkerMessage;
using json_fields::valueAt;
using json_fields::wrongKind;

std::string requiredText(const Json& message, const char* key) {
  const Json& value = valueAt(message, key);
  if (!value.is_string()) wrongKind(value, "String", key);
  return value.get<std::string>();
}

std::optional<std::string> optionalText(const Json& message, const char* key) {
  const Json& value = valueAt(message, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) wrongKind(value, "String?", key);
  return value.get<std::string>();
}

Json textOrNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
void combineText(std::size_t& seed, const std::optional<std::string>& text) {
  combine(seed, text ? std::hash<std::string>()(*text) : 0x51ed27);
}

int nonNegativeInt(const Json& message, const char* key) {
  const Json& value = valueAt(message, key);
  if (!value.is_number_integer()) {
    throw ArgumentError::value(value.dump(), key, "must be an int");
  }
  const auto n = value.get<std::int64_t>();
  if (n < 0 || n > std::numeric_limits<int>::max()) {
    throw ArgumentError::value(value.dump(), key, "must be a non-negative int");
  }
  return static_cast<int>(n);
}

}  // namespace

std::size_t OcrWorkerModelSet::hashCode() const {
  std::size_t seed = static_cast<std::size_t>(model);
  for (const std::string* text : {&modelsDirectory, &detectionModelPath, &recognitionModelPath,
                                  &dictionaryPath}) {
    combine(seed, std::hash<std::string>()(*text));
  }
  for (const auto* text : {&classificationModelPath, &ncnnDetParamPath, &ncnnDetBinPath,
                           &ncnnRecParamPath, &ncnnRecBinPath, &ncnnClsParamPath, &ncnnClsBinPath,
                           &docOriOnnxPath, &docOriNcnnParamPath, &docOriNcnnBinPath,
                           &docOriProfileId}) {
    combineText(seed, *text);
  }
  combine(seed, hasClassificationModel ? 3 : 5);
  combine(seed, hasDocumentOrientationModel ? 7 : 11);
  return seed;
}

OcrWorkerModelSet OcrWorkerModelSet::fromModelFileSet(const ModelFileSet& set) {
  OcrWorkerModelSet m;
  m.model = PaddleOcrModel::ppOcrV6Small;
  m.modelsDirectory = set.modelsDirectory;
  m.detectionModelPath = set.detectionModelPath;
  m.recognitionModelPath = set.recognitionModelPath;
  m.classificationModelPath = set.classificationModelPath;
  m.dictionaryPath = set.dictionaryPath;
  m.hasClassificationModel = set.hasClassificationModel;
  m.docOriOnnxPath = set.docOriOnnxPath;
  m.docOriNcnnParamPath = set.docOriNcnnParamPath;
  m.docOriNcnnBinPath = set.docOriNcnnBinPath;
  m.hasDocumentOrientationModel = set.hasDocumentOrientationModel();
  m.docOriProfileId = set.docOriProfileId();
  return m;
}

WorkerMessage OcrWorkerModelSet::toMessage() const {
  Json json;
  json["model"] = valueName(model);
  json["modelsDirectory"] = modelsDirectory;
  json["detectionModelPath"] = detectionModelPath;
  json["recognitionModelPath"] = recognitionModelPath;
  json["classificationModelPath"] = textOrNull(classificationModelPath);
  json["dictionaryPath"] = dictionaryPath;
  json["hasClassificationModel"] = hasClassificationModel;
  json["ncnnDetParamPath"] = textOrNull(ncnnDetParamPath);
  json["ncnnDetBinPath"] = textOrNull(ncnnDetBinPath);
  json["ncnnRecParamPath"] = textOrNull(ncnnRecParamPath);
  json["ncnnRecBinPath"] = textOrNull(ncnnRecBinPath);
  json["ncnnClsParamPath"] = textOrNull(ncnnClsParamPath);
  json["ncnnClsBinPath"] = textOrNull(ncnnClsBinPath);
  json["docOriOnnxPath"] = textOrNull(docOriOnnxPath);
  json["docOriNcnnParamPath"] = textOrNull(docOriNcnnParamPath);
  json["docOriNcnnBinPath"] = textOrNull(docOriNcnnBinPath);
  json["hasDocumentOrientationModel"] = hasDocumentOrientationModel;
  json["docOriProfileId"] = textOrNull(docOriProfileId);
  return json;
}

OcrWorkerModelSet OcrWorkerModelSet::fromMessage(const WorkerMessage& message) {
  if (!message.is_object()) wrongKind(message, "Map<String, dynamic>", "modelSet");
  OcrWorkerModelSet m;
  const std::string model = requiredText(message, "model");
  const std::optional<PaddleOcrModel> known = paddleOcrModelFromName(model);
  if (!known) throw ArgumentError::value(model, "model", "Unknown PaddleOcrModel");
  m.model = *known;
  m.modelsDirectory = requiredText(message, "modelsDirectory");
  m.detectionModelPath = requiredText(message, "detectionModelPath");
  m.recognitionModelPath = requiredText(message, "recognitionModelPath");
  m.classificationModelPath = optionalText(message, "classificationModelPath");
  m.dictionaryPath = requiredText(message, "dictionaryPath");
  const Json& hasCls = valueAt(message, "hasClassificationModel");
  if (!hasCls.is_boolean()) wrongKind(hasCls, "bool", "hasClassificationModel");
  m.hasClassificationModel = hasCls.get<bool>();
  m.ncnnDetParamPath = optionalText(message, "ncnnDetParamPath");
  m.ncnnDetBinPath = optionalText(message, "ncnnDetBinPath");
  m.ncnnRecParamPath = optionalText(message, "ncnnRecParamPath");
  m.ncnnRecBinPath = optionalText(message, "ncnnRecBinPath");
  m.ncnnClsParamPath = optionalText(message, "ncnnClsParamPath");
  m.ncnnClsBinPath = optionalText(message, "ncnnClsBinPath");
  m.docOriOnnxPath = optionalText(message, "docOriOnnxPath");
  m.docOriNcnnParamPath = optionalText(message, "docOriNcnnParamPath");
  m.docOriNcnnBinPath = optionalText(message, "docOriNcnnBinPath");
  const Json& hasDocOri = valueAt(message, "hasDocumentOrientationModel");
  if (!hasDocOri.is_null() && !hasDocOri.is_boolean()) {
    wrongKind(hasDocOri, "bool?", "hasDocumentOrientationModel");
  }
  m.hasDocumentOrientationModel = hasDocOri.is_boolean() && hasDocOri.get<bool>();
  m.docOriProfileId = optionalText(message, "docOriProfileId");
  return m;
}

WorkerMessage OcrWorkerConfiguration::toMessage() const {
  Json json;
  json["debugDumpDir"] = textOrNull(debugDumpDir);
  const Json optionKeys = options.toMessage();
  for (const auto& [key, value] : optionKeys.items()) json[key] = value;
  return json;
}

OcrWorkerConfiguration OcrWorkerConfiguration::fromMessage(const WorkerMessage& message) {
  if (!message.is_object()) wrongKind(message, "Map<String, dynamic>", "configuration");
  OcrWorkerConfiguration c;
  c.debugDumpDir = optionalText(message, "debugDumpDir");
  c.options = OcrProcessingOptions::fromMessage(message);
  return c;
}

void putImage(WorkerMessage& request, Image image) {
  const int width = image.width();
  const int height = image.height();
  std::vector<std::uint8_t> bytes;
  if (image.channels() == 4 && image.stride() == std::size_t(width) * 4) {
    bytes.assign(image.bytes().begin(), image.bytes().end());
  } else {
    bytes.resize(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Image::Rgba p = image.pixel(x, y);
        std::copy(p.begin(), p.end(), bytes.begin() + (std::size_t(y) * width + x) * 4);
      }
    }
  }
  request["imageWidth"] = width;
  request["imageHeight"] = height;
  request["imageBytes"] = Json::binary(std::move(bytes));
}

Image takeImage(WorkerMessage& request) {
  const int width = nonNegativeInt(request, "imageWidth");
  const int height = nonNegativeInt(request, "imageHeight");
  auto it = request.find("imageBytes");
  if (it == request.end() || !it->is_binary()) {
    throw ArgumentError("imageBytes must be a transferable byte buffer");
  }
  std::vector<std::uint8_t>& bytes = it->get_binary();
  // Computed in 64 bits: two ints below 2^31 multiply by 4 without overflow.
  const std::uint64_t expected = std::uint64_t(width) * std::uint64_t(height) * 4u;
  if (bytes.size() != expected) {
    throw ArgumentError("imageBytes holds " + std::to_string(bytes.size()) + " bytes, expected " +
                        std::to_string(expected) + " for " + std::to_string(width) + " x " +
                        std::to_string(height) + " RGBA pixels");
  }
  Image image(std::move(bytes), width, height, 4);
  *it = Json();
  return image;
}

std::int64_t messageId(const WorkerMessage& message) {
  const Json& value = valueAt(message, "id");
  if (!value.is_number_integer()) throw ArgumentError::value(value.dump(), "id", "must be an int");
  return value.get<std::int64_t>();
}

std::exception_ptr decodeWorkerError(const std::optional<std::string>& errorType,
                                     const std::string& text) {
  const std::string type = errorType.value_or("");
  // The text is the error's text form, which starts with its kind; the rebuilt error adds that
  // again, so it is taken off here to name the kind once.
  auto message = [&](const std::string& prefix) {
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text;
  };
  if (type == "ArgumentError")
    return std::make_exception_ptr(ArgumentError(message("Invalid argument(s): ")));
  if (type == "UnsupportedError")
    return std::make_exception_ptr(UnsupportedError(message("Unsupported operation: ")));
  if (type == "TextDetectionException")
    return std::make_exception_ptr(TextDetectionException(message(type + ": ")));
  if (type == "TextRecognitionException")
    return std::make_exception_ptr(TextRecognitionException(message(type + ": ")));
  if (type == "TextClassificationException")
    return std::make_exception_ptr(TextClassificationException(message(type + ": ")));
  if (type == "DocumentOrientationException")
    return std::make_exception_ptr(DocumentOrientationException(message(type + ": ")));
  if (type == "NcnnSessionException")
    return std::make_exception_ptr(NcnnSessionException(message(type + ": ")));
  if (type == "StateError") return std::make_exception_ptr(StateError(message("Bad state: ")));
  return std::make_exception_ptr(StateError(text));
}

WorkerErrorText describeWorkerError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const TessaneException& e) {
    return {e.typeName(), e.toString()};
  } catch (const std::exception& e) {
    return {typeid(e).name(), e.what()};
  } catch (...) {
    return {"UnknownError", "Unknown error"};
  }
}

}  // namespace tessane
