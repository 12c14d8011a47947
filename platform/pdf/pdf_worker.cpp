// The logging header comes before Qt's, whose emit macro would clash with it.
#include "platform/logging/logging.h"
#include "platform/pdf/pdf_worker.h"

#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_exception.h"
#include "platform/pdf/pdfium_api.h"
#include "platform/threads/thread_start.h"

namespace corvel::pdf {
namespace {
const logging::Logger& logger() {
  static const logging::Logger l("PdfWorker");
  return l;
}
}  // namespace

PdfWorker& PdfWorker::instance() {
  static PdfWorker worker;
  return worker;
}

PdfWorker::~PdfWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PdfWorker::enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      thread_ = threads::startThread([this] { loop(); });
      threadId_ = thread_.get_id();
    }
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

std::system_error PdfWorker::noThread(const std::system_error& start) {
  return std::system_error(start.code(), "the PDF engine's thread could not be started");
}

void PdfWorker::post(std::function<void()> task) {
  try {
    enqueue(std::move(task));
  } catch (const std::system_error& e) {
    logger().warning("PDF worker task dropped", noThread(e).what());
  }
}

std::size_t PdfWorker::pendingCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void PdfWorker::ensureInitialised() {
  if (initialised_) return;
  const PdfiumApi& api = pdfium();  // throws when the library cannot be opened
  FPDF_LIBRARY_CONFIG config{};
  config.version = 2;
  api.FPDF_InitLibraryWithConfig(&config);
  initialised_ = true;
}

void PdfWorker::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Pending tasks still run at shutdown: they may close documents.
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      ensureInitialised();
    } catch (...) {
      // The task reports the failure through its own future.
    }
    try {
      task();
    } catch (const std::exception& e) {
      logger().warning("PDF worker task failed", e.what());
    } catch (...) {
      // Whatever a task throws, the worker goes on with the next one.
      logger().warning("PDF worker task failed", "an exception of an unknown type");
    }
  }
  // Documents still open at exit are left to the process end; PDFium is torn down only
  // when none is left.
  if (initialised_ && NativeDocument::liveCount() == 0) pdfium().FPDF_DestroyLibrary();
}

}  // namespace corvel::pdf
