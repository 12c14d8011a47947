#include "tessane/src/ocr/ocr_worker_loop.h"

#include <chrono>
#include <exception>
#include <string>

#include "platform/logging/logging.h"
#include "tessane/src/image/fast_image_loader.h"

namespace tessane {
namespace {

using corvel::logging::Level;

WorkerMessage logMessage(Level level, const std::string& message) {
  WorkerMessage log;
  log["type"] = "_log";
  log["level"] = std::string(corvel::logging::levelName(level));
  log["message"] = message;
  return log;
}

// Forwards this thread's records to the caller, instead of the process's listeners, for as
// long as it lives; the caller logs them again.
class LogForwarding {
 public:
  explicit LogForwarding(const ReplyPort& reply) {
    corvel::logging::setThreadRoute([reply](const corvel::logging::LogRecord& r) {
      reply(logMessage(r.level, r.message));
    });
  }
  ~LogForwarding() { corvel::logging::setThreadRoute(nullptr); }
  LogForwarding(const LogForwarding&) = delete;
  LogForwarding& operator=(const LogForwarding&) = delete;
};

void runLoop(MessagePort& commands, const ReplyPort& reply, WorkerRequestHandler& handle) {
  const corvel::logging::Logger logger("OcrBackgroundWorker");
  while (std::optional<WorkerMessage> message = commands.receive()) {
    if (!message->is_object()) continue;
    const auto started = std::chrono::steady_clock::now();
    WorkerMessage answer;
    std::int64_t id = 0;
    try {
      id = messageId(*message);
      WorkerMessage result = handle(*message);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
      logger.fine("Step: isolate_process " + std::to_string(ms) + "ms");
      answer["id"] = id;
      answer["result"] = std::move(result);
    } catch (const std::exception&) {
      const WorkerErrorText error = describeWorkerError(std::current_exception());
      logger.severe("Request " + std::to_string(id) + " failed: " + error.text);
      answer = WorkerMessage();
      if (message->contains("id")) answer["id"] = (*message)["id"];
      else answer["id"] = nullptr;
      answer["error"] = error.text;
      answer["errorType"] = error.errorType;
      answer["stackTrace"] = "";
    }
    reply(std::move(answer));
  }
}

}  // namespace

void ocrBackgroundWorkerEntry(const ReplyPort& reply, std::shared_ptr<MessagePort> commands,
                              const std::function<WorkerRequestHandler()>& makeHandler,
                              const std::function<void(WorkerMessage)>& onCrash) {
  WorkerRequestHandler handle;
  std::optional<LogForwarding> forwarding;
  try {
    FastImageLoader::setWorkerMode(true);
    corvel::logging::setRootLevel(Level::All);
    forwarding.emplace(reply);
    handle = makeHandler();
    reply(commands);
    for (const char* name : {"TextDetector", "TextRecognizer", "TextClassifier",
                             "RecognitionPipeline", "Timing", "OcrBackgroundWorker"}) {
      corvel::logging::setLoggerLevel(name, Level::Fine);
    }
  } catch (const std::exception& error) {
    reply(logMessage(Level::Severe, std::string("Worker init failed: ") + error.what() + "\n"));
    WorkerMessage failure;
    failure["error"] = error.what();
    failure["stackTrace"] = "";
    reply(std::move(failure));
    return;
  }
  try {
    runLoop(*commands, reply, handle);
  } catch (...) {
    std::string text = "Unknown worker error";
    try {
      throw;
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
    }
    onCrash(WorkerMessage::array({text, nullptr}));
  }
}

}  // namespace tessane
