#include "tessane/src/ocr/ocr_worker_loop.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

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

// Takes the requests one at a time; a long request may have the ones that wait answered between
// its steps (ServeWaiting).
class RequestLoop {
 public:
  RequestLoop(MessagePort& commands, const ReplyPort& reply, WorkerRequestHandler& handle)
      : commands_(commands), reply_(reply), handle_(handle) {}

  void run() {
    while (!ending_) {
      std::optional<WorkerMessage> message =
          held_ ? std::exchange(held_, std::nullopt) : commands_.receive();
      if (!message) return;
      if (message->is_object()) answer(*message, serveWaiting_);
    }
  }

 private:
  void answer(WorkerMessage& message, const ServeWaiting& between) {
    const auto started = std::chrono::steady_clock::now();
    WorkerMessage answer;
    std::int64_t id = 0;
    try {
      id = messageId(message);
      WorkerMessage result = handle_(message, between);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
      logger_.fine("Step: isolate_process " + std::to_string(ms) + "ms");
      answer["id"] = id;
      answer["result"] = std::move(result);
    } catch (const std::exception&) {
      const WorkerErrorText error = describeWorkerError(std::current_exception());
      logger_.severe("Request " + std::to_string(id) + " failed: " + error.text);
      answer = WorkerMessage();
      answer["id"] = message.contains("id") ? message["id"] : WorkerMessage();
      answer["error"] = error.text;
      answer["errorType"] = error.errorType;
      answer["stackTrace"] = "";
    }
    reply_(std::move(answer));
  }

  bool serveWaiting(const std::function<bool(const WorkerMessage&)>& servable) {
    while (!held_ && !ending_) {
      std::optional<WorkerMessage> next = commands_.tryReceive();
      if (!next) break;
      if (!next->is_object()) continue;
      if (!servable(*next)) {
        held_ = std::move(next);  // it and everything after it wait for the long request
        break;
      }
      answer(*next, kNoBreaks);
    }
    if (commands_.isClosed()) ending_ = true;
    return !ending_;
  }

  // A request answered between another's steps has no breaks of its own.
  inline static const ServeWaiting kNoBreaks =
      [](const std::function<bool(const WorkerMessage&)>&) { return true; };

  MessagePort& commands_;
  const ReplyPort& reply_;
  WorkerRequestHandler& handle_;
  const corvel::logging::Logger logger_{"OcrBackgroundWorker"};
  const ServeWaiting serveWaiting_ =
      [this](const std::function<bool(const WorkerMessage&)>& servable) {
        return serveWaiting(servable);
      };
  std::optional<WorkerMessage> held_;
  bool ending_ = false;
};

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
    RequestLoop(*commands, reply, handle).run();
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
