#pragma once
// The background OCR worker's own side: it announces its command port, forwards its log records
// and answers requests one at a time.

#include <functional>
#include <memory>

#include "tessane/src/ocr/message_port.h"

namespace tessane {

// Answers one request with its "result"; a std::exception fails only that request. Anything
// else thrown ends the worker as a crash.
using WorkerRequestHandler = std::function<WorkerMessage(WorkerMessage& request)>;

// The worker thread's whole life: set-up (levels, log forwarding), the announcement of its
// command port, then the loop until that port closes. The port is made by the starter, so that
// it can end a worker that has not announced it yet. A set-up failure is reported as the
// worker's init failure; a crash of the loop goes to onCrash as the error's text and trace.
// Returns when the worker ends.
void ocrBackgroundWorkerEntry(const ReplyPort& reply, std::shared_ptr<MessagePort> commands,
                              const std::function<WorkerRequestHandler()>& makeHandler,
                              const std::function<void(WorkerMessage)>& onCrash);

}  // namespace tessane
