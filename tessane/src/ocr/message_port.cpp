#include "tessane/src/ocr/message_port.h"

namespace tessane {

void MessagePort::send(WorkerMessage message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(message));
  }
  wake_.notify_one();
}

std::optional<WorkerMessage> MessagePort::receive() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return closed_ || !queue_.empty(); });
  if (closed_) return std::nullopt;
  WorkerMessage message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

std::optional<WorkerMessage> MessagePort::tryReceive() {
  std::lock_guard lock(mutex_);
  if (closed_ || queue_.empty()) return std::nullopt;
  WorkerMessage message = std::move(queue_.front());
  queue_.pop_front();
  return message;
}

bool MessagePort::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void MessagePort::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

}  // namespace tessane
