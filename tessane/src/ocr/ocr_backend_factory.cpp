#include "tessane/src/ocr/ocr_backend_factory.h"

#include <algorithm>
#include <thread>

#include "platform/logging/logging.h"
#include "tessane/src/detection/text_detector.h"
#include "tessane/src/infrastructure/ocr_debug_session.h"
#include "tessane/src/ocr/ocr_processor.h"
#include "tessane/src/orientation/doc_ori_model_manifest.h"
#include "tessane/src/recognition/recognition_worker_pool.h"

namespace tessane {

namespace {

const corvel::logging::Logger& logger() {
  static const corvel::logging::Logger instance("OcrBackendFactory");
  return instance;
}

std::optional<ModelSessionConfig> sessionConfig(OcrModelKind kind,
                                                const std::optional<std::string>& modelPath,
                                                const std::optional<std::string>& binPath,
                                                bool required, int threads) {
  const InferenceRuntime runtime = InferenceRuntime::onnx;
  if (!modelPath) {
    if (required)
      throw ArgumentError("Missing " + valueName(runtime) + " " + valueName(kind) + " model");
    return std::nullopt;
  }
  ModelSessionConfig config;
  config.runtime = runtime;
  config.modelPath = *modelPath;
  config.kind = kind;
  config.binPath = binPath;
  config.numThreads = threads;
  return config;
}

// The record the page classifier carries; nothing reads it for a prediction.
DocOriModelManifest bundledManifest() {
  DocOriModelManifest manifest;
  manifest.upstreamModelName = "PP-LCNet_x1_0_doc_ori";
  manifest.upstreamRevision = "unpinned \u2014 pin repo/revision on acquisition";
  manifest.sourceUrl =
      "https://huggingface.co/PaddlePaddle/PP-LCNet_x1_0_doc_ori/blob/main/inference.yml";
  manifest.license = "Apache-2.0 (upstream PaddlePaddle model license applies)";
  manifest.exportToolchain = "unpinned \u2014 record export tools/versions/commands";
  return manifest;
}

}  // namespace

OcrThreadCounts OcrThreadCounts::forProcessors(int n) {
  n = std::max(n, 1);
  OcrThreadCounts counts;
  counts.detection = std::clamp((n + 1) / 2, 1, n);
  counts.recognition = counts.detection;
  counts.documentOrientation = std::clamp(n, 1, 2);
  counts.workerCount = std::clamp(n / 2, 1, 4);
  return counts;
}

OcrThreadCounts OcrThreadCounts::forThisMachine() {
  return forProcessors(int(std::thread::hardware_concurrency()));
}

std::unique_ptr<OcrBackend> OcrBackendFactory::create(const OcrBackendArguments& arguments) {
  return create(arguments, Environment{});
}

std::unique_ptr<OcrBackend> OcrBackendFactory::create(const OcrBackendArguments& a,
                                                      const Environment& environment) {
  if (a.docOriProfileId && *a.docOriProfileId != DocOriPreprocessProfile::kProfileId)
    throw ArgumentError::value(*a.docOriProfileId, "docOriProfileId",
                               "Unsupported document orientation profile");
  const OcrThreadCounts threads = environment.processorCount > 0
                                      ? OcrThreadCounts::forProcessors(environment.processorCount)
                                      : OcrThreadCounts::forThisMachine();

  const std::optional<ModelSessionConfig> detection = sessionConfig(
      OcrModelKind::detection, a.detectionModelPath, a.ncnnDetBinPath, true, threads.detection);
  const std::optional<ModelSessionConfig> recognition =
      sessionConfig(OcrModelKind::recognition, a.recognitionModelPath, a.ncnnRecBinPath, true,
                    threads.recognition);
  const std::optional<ModelSessionConfig> lineDirection =
      a.hasClassificationModel
          ? sessionConfig(OcrModelKind::textlineOrientation, a.classificationModelPath,
                          a.ncnnClsBinPath, false, threads.recognition)
          : std::nullopt;
  const std::optional<ModelSessionConfig> pageOrientation =
      sessionConfig(OcrModelKind::documentOrientation, a.docOriOnnxPath, a.docOriNcnnBinPath, false,
                    threads.documentOrientation);

  std::vector<std::string> characters = OcrRuntimeFactory::loadCharacterDict(a.dictionaryPath);
  std::shared_ptr<OcrDebugSession> debugSession = OcrDebugSession::create(a.debugDumpDir);
  std::unique_ptr<OcrModelResources> resources = OcrRuntimeFactory::create(
      *detection, *recognition, lineDirection, pageOrientation, environment.open);

  // From here on a failure closes the sessions: `resources` owns them until the processor does.
  std::shared_ptr<RecognitionWorkerPool> pool;
  if (threads.workerCount >= 2) {
    RecognitionWorker::SessionOpener open;
    if (environment.open) open = environment.open;
    pool = std::make_shared<RecognitionWorkerPool>(*recognition, characters, lineDirection,
                                                   RecognitionBatchPolicy{}, std::move(open));
  }

  OcrProcessor::Stages stages;
  stages.detector = std::make_unique<TextDetector>(resources->detectionSession(),
                                                   a.options.detectionMaxSide, debugSession);
  stages.recognizer = std::make_unique<TextRecognizer>(resources->recognitionSession(), characters,
                                                       pool, RecognitionBatchPolicy{}, debugSession);
  if (ModelSession* session = resources->textlineOrientationSession())
    stages.textClassifier =
        std::make_unique<TextClassifier>(*session, OrientationPolicy{}, pool, threads.workerCount,
                                         debugSession);
  if (ModelSession* session = resources->documentOrientationSession())
    stages.documentOrientationClassifier = std::make_unique<DocumentOrientationClassifier>(
        *session, bundledManifest(), DocOriPreprocessProfile{});
  stages.resources = std::move(resources);

  OcrProcessor::Settings settings;
  settings.hasClassificationModel = a.hasClassificationModel;
  settings.strideRecovery = a.model == PaddleOcrModel::ppOcrV6Small;
  settings.debugSession = debugSession;
  settings.options = a.options;
  settings.workerCount = threads.workerCount;
  auto processor = std::make_unique<OcrProcessor>(std::move(stages), std::move(settings));

  logger().info("Using shared OCR pipeline (" + valueName(InferenceRuntime::onnx) +
                ", workers=" + std::to_string(threads.workerCount) + ", workerThreads=1" +
                ", detectorThreads=" + std::to_string(threads.detection) + ")");
  return processor;
}

}  // namespace tessane
