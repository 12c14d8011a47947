#pragma once
// What travels between the OCR engine's caller and its background worker: requests, replies and
// log records as JSON maps; the image as a binary value that moves with its message.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tessane/src/image/image.h"
#include "tessane/src/ocr/model_file_set.h"
#include "tessane/src/ocr/ocr_processing_options.h"

namespace tessane {

using WorkerMessage = nlohmann::ordered_json;

struct OcrWorkerModelSet {
  PaddleOcrModel model = PaddleOcrModel::ppOcrV6Small;
  std::string modelsDirectory;
  std::string detectionModelPath;
  std::string recognitionModelPath;
  std::optional<std::string> classificationModelPath;
  std::string dictionaryPath;
  bool hasClassificationModel = false;
  std::optional<std::string> ncnnDetParamPath, ncnnDetBinPath, ncnnRecParamPath, ncnnRecBinPath,
      ncnnClsParamPath, ncnnClsBinPath;
  std::optional<std::string> docOriOnnxPath, docOriNcnnParamPath, docOriNcnnBinPath;
  bool hasDocumentOrientationModel = false;
  std::optional<std::string> docOriProfileId;

  bool operator==(const OcrWorkerModelSet&) const = default;
  std::size_t hashCode() const;

  static OcrWorkerModelSet fromModelFileSet(const ModelFileSet& set);
  // Every key in order, null for an absent path.
  WorkerMessage toMessage() const;
  // ArgumentError for an unknown "model"; TypeError for a value of the wrong kind.
  static OcrWorkerModelSet fromMessage(const WorkerMessage& message);
};

struct ProcessorConfiguration {
  std::optional<std::string> debugDumpDir;
  OcrProcessingOptions options;

  bool operator==(const ProcessorConfiguration& other) const {
    return debugDumpDir == other.debugDumpDir && options == other.options;
  }
};

struct OcrWorkerConfiguration {
  std::optional<std::string> debugDumpDir;
  OcrProcessingOptions options;

  ProcessorConfiguration processorConfiguration() const { return {debugDumpDir, options}; }
  // "debugDumpDir" first, then the nine option keys.
  WorkerMessage toMessage() const;
  static OcrWorkerConfiguration fromMessage(const WorkerMessage& message);
};

// The image keys of a request: width, height and the R, G, B, A bytes, moved into the message.
void putImage(WorkerMessage& request, Image image);
// Takes the image out of a request without copying its bytes. ArgumentError when a size is not
// a non-negative int, the buffer is missing or its length is not width · height · 4.
Image takeImage(WorkerMessage& request);

// Reads the "id" of a request or reply: ArgumentError unless it is an int.
std::int64_t messageId(const WorkerMessage& message);

// Rebuilds an error the worker reported, by the name of its class, from its text form: the
// rebuilt error's text form is that text (a text without the kind's prefix becomes the message).
std::exception_ptr decodeWorkerError(const std::optional<std::string>& errorType,
                                     const std::string& text);

// The name and text form of a caught error, as a reply carries them.
struct WorkerErrorText {
  std::string errorType;
  std::string text;
};
WorkerErrorText describeWorkerError(std::exception_ptr error);

}  // namespace tessane
