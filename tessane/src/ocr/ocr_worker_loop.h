#pragma once
// The background OCR worker's own side: it announces its command port, forwards its log records
// and answers requests one at a time.

#include <functional>
#include <memory>

#include "tessane/src/ocr/message_port.h"

namespace tessane {

// Called by a long request (the warm-up) between two of its steps: answers the requests that
// wait, in arrival order, for as long as `servable` accepts them; the first one it refuses waits,
// with every later one, until the long request has ended. False once the worker is to end: the
// long request then stops where it is.
using ServeWaiting = std::function<bool(const std::function<bool(const WorkerMessage&)>& servable)>;

// Answers one request with its "result"; a std::exception fails only that request. Anything
// else thrown ends the worker as a crash.
using WorkerRequestHandler =
    std::function<WorkerMessage(WorkerMessage& request, const ServeWaiting& serveWaiting)>;

// The worker thread's whole life: set-up (levels, log forwarding), the announcement of its
// command port, then the loop until that port closes (a long request stops at its next step). The
// port is made by the starter, so that it can end a worker that has not announced it yet. A set-up
// failure is reported as the worker's init failure; a crash of the loop goes to onCrash as the
// error's text and trace. Returns when the worker ends.
void ocrBackgroundWorkerEntry(const ReplyPort& reply, std::shared_ptr<MessagePort> commands,
                              const std::function<WorkerRequestHandler()>& makeHandler,
                              const std::function<void(WorkerMessage)>& onCrash);

}  // namespace tessane
