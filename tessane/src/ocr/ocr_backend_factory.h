#pragma once
// Builds the page processor for a model set and a configuration: thread counts from the
// machine's processors, one session per stage model, the recognition worker pool when two or
// more workers are due, and the stage objects wired into an OcrProcessor.

#include <memory>
#include <optional>
#include <string>

#include "tessane/src/ocr/ocr_backend.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/ocr/ocr_runtime_factory.h"
#include "tessane/src/ocr/paddle_ocr_model.h"

namespace tessane {

struct OcrBackendArguments {
  std::optional<std::string> detectionModelPath;
  std::optional<std::string> recognitionModelPath;
  std::optional<std::string> classificationModelPath;
  std::string dictionaryPath;
  std::optional<std::string> ncnnDetParamPath, ncnnDetBinPath;
  std::optional<std::string> ncnnRecParamPath, ncnnRecBinPath;
  std::optional<std::string> ncnnClsParamPath, ncnnClsBinPath;
  // A page-orientation model is used whenever this is set.
  std::optional<std::string> docOriOnnxPath;
  std::optional<std::string> docOriNcnnParamPath, docOriNcnnBinPath;
  std::optional<std::string> docOriProfileId;
  PaddleOcrModel model = PaddleOcrModel::ppOcrV6Small;
  bool hasClassificationModel = false;
  std::optional<std::string> debugDumpDir;
  OcrProcessingOptions options;
};

struct OcrThreadCounts {
  int detection = 1;            // ceil(n / 2)
  int recognition = 1;          // the same, for recognition and line direction in this worker
  int documentOrientation = 1;  // n, at most 2
  int workerCount = 1;          // floor(n / 2) within 1 .. 4; a pool only from 2 on

  // n is the processor count; 0 or less counts as 1.
  static OcrThreadCounts forProcessors(int n);
  // For this machine's processor count.
  static OcrThreadCounts forThisMachine();
};

class OcrBackendFactory {
 public:
  // What the build runs on; tests pass a processor count and a session opener.
  struct Environment {
    int processorCount = 0;  // 0: this machine's
    OcrRuntimeFactory::SessionOpener open;  // none: ModelSessionFactory::open
  };

  // ArgumentError for an unsupported docOriProfileId or a missing detection or recognition
  // model; StateError for a dictionary that cannot be read; the runtime's errors for sessions
  // that cannot be opened (nothing stays open).
  static std::unique_ptr<OcrBackend> create(const OcrBackendArguments& arguments);
  static std::unique_ptr<OcrBackend> create(const OcrBackendArguments& arguments,
                                            const Environment& environment);
};

}  // namespace tessane
