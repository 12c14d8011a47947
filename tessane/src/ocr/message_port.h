#pragma once
// A queue of worker messages that one thread waits on. Messages move in and out; nothing is
// shared but the queue itself.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "tessane/src/ocr/ocr_worker_messages.h"

namespace tessane {

class MessagePort {
 public:
  // Dropped once the port is closed.
  void send(WorkerMessage message);
  // The next message in arrival order; none once the port is closed (what waits is dropped).
  std::optional<WorkerMessage> receive();
  // The next message if one waits, without waiting; none also once the port is closed.
  std::optional<WorkerMessage> tryReceive();
  bool isClosed() const;
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WorkerMessage> queue_;
  bool closed_ = false;
};

// What a worker sends its caller: its own command port first, then replies and log records.
using WorkerReply = std::variant<std::shared_ptr<MessagePort>, WorkerMessage>;
using ReplyPort = std::function<void(WorkerReply)>;

}  // namespace tessane
