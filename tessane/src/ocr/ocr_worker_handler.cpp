/*
 * Answers OCR worker requests. Each request names a type, a model set and a configuration. The
 * handler keeps one processor, built for the last model set and configuration, and rebuilds it
 * only when either changes. Reading requests load an image from a path or take it from the
 * message, run the processor, and map the result to platform JSON or a bool. prewarm builds the
 * processor and lets waiting reading requests for that same processor be served between warm-up
 * steps, while shutdown closes the processor. makeOcrWorkerHandler wraps one shared handler in the
 * worker's request function.
 */
#include "tessane/src/ocr/ocr_worker_handler.h"

#include <fstream>
#include <iterator>

#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/infrastructure/json_fields.h"
#include "tessane/src/ocr/ocr_backend_factory.h"
#include "tessane/src/ocr/platform_result_mapper.h"

namespace tessane {
namespace {

using json_fields::valueAt;

// Values that are not JSON objects are rejected through json_fields::wrongKind.
const WorkerMessage& mapAt(const WorkerMessage& message, const char* key) {
  const WorkerMessage& value = valueAt(message, key);
  if (!value.is_object()) json_fields::wrongKind(value, "Map<String, dynamic>", key);
  return value;
}

bool includeAllScores(const WorkerMessage& request) {
  const WorkerMessage& value = valueAt(request, "includeAllConfidenceScores");
  // A null value means false. Any other kind that is not a boolean throws TypeError, naming the
  // kind it got.
  if (value.is_null()) return false;
  if (!value.is_boolean()) {
    throw TypeError(std::string("type '") + value.type_name() +
                    "' is not a subtype of type 'bool?' for 'includeAllConfidenceScores'");
  }
  return value.get<bool>();
}

std::string imagePath(const WorkerMessage& request) {
  const WorkerMessage& value = valueAt(request, "imagePath");
  if (!value.is_string()) {
    throw TypeError(std::string("type '") + value.type_name() +
                    "' is not a subtype of type 'String' for 'imagePath'");
  }
  return value.get<std::string>();
}

Image loadImageFromPath(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // Both open failures and decode failures surface as ArgumentError, naming the path.
  if (!file) throw ArgumentError("Image file does not exist: " + path);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
  std::optional<Image> image = FastImageLoader::loadFromBytes(bytes);
  if (!image) throw ArgumentError("Could not decode image: " + path);
  return std::move(*image);
}

std::unique_ptr<OcrBackend> buildProcessor(const OcrWorkerModelSet& set,
                                           const ProcessorConfiguration& configuration) {
  return OcrBackendFactory::create(backendArgumentsFor(set, configuration));
}

}  // namespace

// Copies the model set's paths and flags field by field, then adds the configuration's debug dump
// folder and options.
OcrBackendArguments backendArgumentsFor(const OcrWorkerModelSet& set, const ProcessorConfiguration& configuration) {
  OcrBackendArguments arguments;
  arguments.detectionModelPath = set.detectionModelPath;
  arguments.recognitionModelPath = set.recognitionModelPath;
  arguments.classificationModelPath = set.classificationModelPath;
  arguments.dictionaryPath = set.dictionaryPath;
  arguments.ncnnDetParamPath = set.ncnnDetParamPath;
  arguments.ncnnDetBinPath = set.ncnnDetBinPath;
  arguments.ncnnRecParamPath = set.ncnnRecParamPath;
  arguments.ncnnRecBinPath = set.ncnnRecBinPath;
  arguments.ncnnClsParamPath = set.ncnnClsParamPath;
  arguments.ncnnClsBinPath = set.ncnnClsBinPath;
  arguments.docOriOnnxPath = set.docOriOnnxPath;
  arguments.docOriNcnnParamPath = set.docOriNcnnParamPath;
  arguments.docOriNcnnBinPath = set.docOriNcnnBinPath;
  arguments.docOriProfileId = set.docOriProfileId;
  arguments.model = set.model;
  arguments.hasClassificationModel = set.hasClassificationModel;
  arguments.debugDumpDir = configuration.debugDumpDir;
  arguments.options = configuration.options;
  return arguments;
}

OcrWorkerHandler::OcrWorkerHandler(BackendFactory factory)
    : factory_(factory ? std::move(factory) : BackendFactory(&buildProcessor)) {}

OcrWorkerHandler::~OcrWorkerHandler() { disposeProcessor(); }

void OcrWorkerHandler::disposeProcessor() {
  // The processor is moved out and the cached keys are cleared before close, so if close throws,
  // the handler already holds nothing and the next request builds afresh.
  std::unique_ptr<OcrBackend> old = std::move(processor_);
  processorConfiguration_.reset();
  modelSet_.reset();
  if (old) old->close();
}

OcrBackend& OcrWorkerHandler::ensureProcessor(const OcrWorkerModelSet& modelSet,
                                              const ProcessorConfiguration& configuration) {
  // The processor is reused only when both the model set and the configuration compare equal to
  // the ones it was built with.
  if (processor_ && modelSet_ == modelSet && processorConfiguration_ == configuration) {
    return *processor_;
  }
  // The old processor is closed before the new one is built. If the factory throws, processor_
  // stays empty and the keys stay cleared, so the next request tries again.
  disposeProcessor();
  std::unique_ptr<OcrBackend> built = factory_(modelSet, configuration);
  processor_ = std::move(built);
  modelSet_ = modelSet;
  processorConfiguration_ = configuration;
  return *processor_;
}

bool OcrWorkerHandler::servableDuringWarmUp(const WorkerMessage& request) const {
  // Nothing can be served before a processor exists, and only the four reading types qualify.
  if (!processor_) return false;
  const WorkerMessage& type = valueAt(request, "type");
  if (!type.is_string()) return false;
  const std::string kind = type.get<std::string>();
  if (kind != "detectText" && kind != "detectTextFromImage" && kind != "hasText" &&
      kind != "hasTextInImage") {
    return false;
  }
  try {
    // Another model set or configuration would build a new processor: that waits.
    return OcrWorkerModelSet::fromMessage(mapAt(request, "modelSet")) == modelSet_ &&
           OcrWorkerConfiguration::fromMessage(mapAt(request, "configuration"))
                   .processorConfiguration() == processorConfiguration_;
  } catch (const std::exception&) {
    return false;  // answered with its error after the warm-up
  }
}

WorkerMessage OcrWorkerHandler::handle(WorkerMessage& request, const ServeWaiting& serveWaiting) {
  const WorkerMessage& type = valueAt(request, "type");
  if (!type.is_string()) {
    throw TypeError(std::string("type '") + type.type_name() +
                    "' is not a subtype of type 'String' for 'type'");
  }
  const std::string kind = type.get<std::string>();
  if (kind == "shutdown") {
    disposeProcessor();
    return nullptr;
  }
  // Every type except shutdown must carry a valid modelSet and configuration. An unknown type that
  // lacks them fails here, before reaching UnsupportedError.
  const OcrWorkerModelSet modelSet = OcrWorkerModelSet::fromMessage(mapAt(request, "modelSet"));
  const ProcessorConfiguration configuration =
      OcrWorkerConfiguration::fromMessage(mapAt(request, "configuration")).processorConfiguration();
  if (kind == "prewarm") {
    // Building the processor opens this worker's own sessions; a reading that comes meanwhile
    // is answered between the later steps, with what is open by then.
    OcrBackend& processor = ensureProcessor(modelSet, configuration);
    const auto servable = [this](const WorkerMessage& waiting) {
      return servableDuringWarmUp(waiting);
    };
    // With no serveWaiting, the callback just lets warm-up go on. Otherwise it serves the queued
    // requests that servableDuringWarmUp accepts and returns false when the worker is ending.
    const bool warmed = processor.prewarm([&] { return !serveWaiting || serveWaiting(servable); });
    if (!warmed) throw StateError("The OCR warm-up stopped: the worker is ending");
    return nullptr;
  }
  if (kind == "detectText" || kind == "detectTextFromImage") {
    OcrBackend& processor = ensureProcessor(modelSet, configuration);
    // The flag is checked before the image is loaded, so a malformed flag fails without touching
    // the file.
    const bool includeAll = includeAllScores(request);
    const Image image =
        kind == "detectText" ? loadImageFromPath(imagePath(request)) : takeImage(request);
    return PlatformResultMapper::toPlatformTextBlocks(processor.processImage(image, includeAll));
  }
  if (kind == "hasText" || kind == "hasTextInImage") {
    OcrBackend& processor = ensureProcessor(modelSet, configuration);
    const Image image = kind == "hasText" ? loadImageFromPath(imagePath(request)) : takeImage(request);
    // Only the bool from the quick check goes back.
    return processor.hasHighConfidenceText(image).hasText;
  }
  throw UnsupportedError("Unsupported OCR worker request: " + kind);
}

WorkerRequestHandler makeOcrWorkerHandler() {
  // Shared, so every copy of the returned function drives the same handler and its cached
  // processor, which lives until the last copy is gone.
  auto handler = std::make_shared<OcrWorkerHandler>();
  return [handler](WorkerMessage& request, const ServeWaiting& serveWaiting) {
    return handler->handle(request, serveWaiting);
  };
}

}  // namespace tessane
