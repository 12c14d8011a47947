#include "tessane/src/ocr/ocr_model_resources.h"

#include <exception>

#include "platform/logging/logging.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

OcrModelResources::OcrModelResources(std::unique_ptr<ModelSession> detection,
                                     std::unique_ptr<ModelSession> recognition,
                                     std::unique_ptr<ModelSession> textlineOrientation,
                                     std::unique_ptr<ModelSession> documentOrientation)
    : detection_(std::move(detection)),
      recognition_(std::move(recognition)),
      textlineOrientation_(std::move(textlineOrientation)),
      documentOrientation_(std::move(documentOrientation)) {
  if (!detection_ || !recognition_)
    throw ArgumentError("Detection and recognition sessions are required");
}

OcrModelResources::~OcrModelResources() {
  try {
    close();
  } catch (const std::exception& e) {
    corvel::logging::Logger("OcrRuntimeFactory").warning("Closing model sessions failed", e.what());
  }
}

void OcrModelResources::close() {
  if (closed_) return;
  closed_ = true;
  std::exception_ptr failure;
  for (ModelSession* session : {documentOrientation_.get(), textlineOrientation_.get(),
                                recognition_.get(), detection_.get()}) {
    if (!session) continue;
    try {
      session->close();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessane
