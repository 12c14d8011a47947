/*
 * Tests the worker handle against handlers that run on real worker threads: echoes, failures
 * rebuilt by kind, crashes and restarts, a handler factory that fails once, log replay, image
 * transport, and destruction during a request. Each test waits with waitFor, which also lets the
 * UI thread deliver the posted replies. echoWorker counts the workers started, so tests can check
 * that one start is shared and that a crash leads to a second start.
 */
#include "tessane/src/platform/ocr_background_worker.h"

#include <QCoreApplication>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "platform/testing/test_support.h"
#include "tessane/src/detection/detection_types.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/recognition/recognition_worker_pool.h"
#include "tessane/src/recognition/testdata/scripted_session.h"

namespace tessane {
namespace {

using corvel::testing_support::waitFor;

// Recognises one line through a recognition worker whose model run throws something that is no
// std::exception.
void recognizeThroughAThrowingWorker() {
  // The model run throws a type outside std::exception; the failure test expects the worker to
  // report this as a TextRecognitionException with the message Unknown error.
  struct NotAnException {};
  ModelSessionConfig config;
  config.kind = OcrModelKind::recognition;
  RecognitionWorkerPool pool(config, {"blank", "a"}, std::nullopt, {},
                             [](const ModelSessionConfig&) -> std::unique_ptr<ModelSession> {
                               auto session = std::make_unique<testing::ScriptedModelSession>();
                               session->steps = [](auto) -> RecognitionSteps {
                                 throw NotAnException{};
                               };
                               return session;
                             });
  // One 96 by 48 image is recognised, and the session's steps throw as soon as the model runs.
  pool.recognizeBatches({{Image::filled(96, 48, 4, {0, 0, 0, 255})}}, 2, {});
}

// A worker whose handler echoes requests; "crash" ends the worker, "fail" fails one request,
// "recognize" fails in a recognition worker, "log" writes records on the worker's loggers.
std::function<WorkerRequestHandler()> echoWorker(std::atomic<int>* starts) {
  // Runs once per started worker thread, so starts counts worker starts; passing null turns
  // counting off.
  return [starts] {
    if (starts) ++*starts;
    return [](WorkerMessage& request, const ServeWaiting&) -> WorkerMessage {
      const std::string type = request["type"].get<std::string>();
      // Throwing an int, which is no std::exception, ends the worker as a crash; the crash test
      // expects its report to read Unknown worker error.
      if (type == "crash") throw 42;
      if (type == "fail") throw TextDetectionException("no text found");
      if (type == "unsupported") throw UnsupportedError("Unsupported OCR worker request: analyze");
      if (type == "recognize") recognizeThroughAThrowingWorker();
      if (type == "log") {
        corvel::logging::Logger("TextDetector").fine("detector detail");
        corvel::logging::Logger("TextDetector").log(corvel::logging::Level::Finest, "too fine");
        corvel::logging::Logger("other").log(corvel::logging::Level::Finest, "other detail");
      }
      if (type == "image") {
        const Image image = takeImage(request);
        return WorkerMessage::array({image.width(), image.height(), image.pixel(0, 0)[2]});
      }
      // Echoing the id lets tests check which id each request was given.
      return WorkerMessage{{"echo", type}, {"id", request["id"]}};
    };
  };
}

WorkerMessage request(const char* type) { return WorkerMessage{{"type", type}}; }

// Gives the rebuilt exception as kind: message, or no error; an exception of any other type
// escapes and fails the test.
template <class T>
std::string errorOf(QFuture<T> future) {
  waitFor(future);  // replies are handed over on the UI thread
  try {
    future.waitForFinished();
    return "no error";
  } catch (const TessaneException& e) {
    return e.typeName() + ": " + e.message();
  }
}

// Gives what() of any std::exception, to show how the rebuilt error reads as text; an
// UnsupportedError, for one, reads as Unsupported operation: followed by its message.
template <class T>
std::string textOf(QFuture<T> future) {
  try {
    future.waitForFinished();
    return "no error";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(OcrBackgroundWorker, ConcurrentFirstRequestsShareOneStartAndGetTheirOwnReplies) {
  std::atomic<int> starts = 0;
  OcrBackgroundWorker worker(echoWorker(&starts));
  // Both sends happen before any worker exists, so the second shares the first's start; ids 1 and
  // 2 follow the order of the sends.
  QFuture<WorkerMessage> first = worker.send(request("a"));
  QFuture<WorkerMessage> second = worker.send(request("b"));
  waitFor(first);
  waitFor(second);
  EXPECT_EQ(first.result()["echo"], "a");
  EXPECT_EQ(first.result()["id"], 1);
  EXPECT_EQ(second.result()["echo"], "b");
  EXPECT_EQ(second.result()["id"], 2);
  EXPECT_EQ(starts, 1);
}

// The caller's error reads as the worker's did, its kind named once.
TEST(OcrBackgroundWorker, FailuresAreRebuiltByKindAndTheWorkerGoesOn) {
  OcrBackgroundWorker worker(echoWorker(nullptr));
  const struct {
    const char* request;
    const char* kindAndMessage;
    const char* text;
  } cases[] = {
      {"fail", "TextDetectionException: no text found", "TextDetectionException: no text found"},
      {"unsupported", "UnsupportedError: Unsupported OCR worker request: analyze",
       "Unsupported operation: Unsupported OCR worker request: analyze"},
      {"recognize", "TextRecognitionException: Unknown error",
       "TextRecognitionException: Unknown error"},
  };
  std::vector<QFuture<WorkerMessage>> failures;
  // All three failing requests are sent before the ok request, so the ok reply coming back shows
  // the worker went on after them.
  for (const auto& c : cases) failures.push_back(worker.send(request(c.request)));
  QFuture<WorkerMessage> after = worker.send(request("ok"));
  waitFor(after);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].request);
    EXPECT_EQ(errorOf(failures[i]), cases[i].kindAndMessage);
    EXPECT_EQ(textOf(failures[i]), cases[i].text);
  }
  EXPECT_EQ(after.result()["echo"], "ok");
}

TEST(OcrBackgroundWorker, ACrashFailsTheWaitingCallsAndTheNextCallStartsANewWorker) {
  std::atomic<int> starts = 0;
  OcrBackgroundWorker worker(echoWorker(&starts));
  // The worker crashes on the first request, so the second one, already sent, is never answered
  // and fails with the same message from shutdown.
  QFuture<WorkerMessage> crash = worker.send(request("crash"));
  QFuture<WorkerMessage> waiting = worker.send(request("never answered"));
  waitFor(crash);
  waitFor(waiting);
  EXPECT_EQ(errorOf(crash), "StateError: OCR worker isolate crashed: Unknown worker error");
  EXPECT_EQ(errorOf(waiting), "StateError: OCR worker isolate crashed: Unknown worker error");
  EXPECT_FALSE(worker.isRunning());
  // The first request after the crash starts a second worker.
  QFuture<WorkerMessage> next = worker.send(request("again"));
  waitFor(next);
  EXPECT_EQ(next.result()["echo"], "again");
  EXPECT_EQ(next.result()["id"], 3) << "ids are never reset";
  EXPECT_EQ(starts, 2);
}

TEST(OcrBackgroundWorker, AWorkerThatCannotSetUpFailsItsStartAndTheNextCallTriesAgain) {
  std::atomic<int> attempts = 0;
  OcrBackgroundWorker worker([&attempts]() -> WorkerRequestHandler {
    // The first worker's handler factory throws, so that worker reports an init error without an
    // id and ends; the second attempt gets a working handler.
    if (++attempts == 1) throw std::runtime_error("no sessions");
    return [](WorkerMessage&, const ServeWaiting&) { return WorkerMessage("fine"); };
  });
  std::vector<std::string> records;
  const auto listener = corvel::logging::addListener(
      [&records](const corvel::logging::LogRecord& r) { records.push_back(r.message); });
  QFuture<WorkerMessage> first = worker.send(request("a"));
  waitFor(first);
  // The caller fails through the exit notice rather than a crash report, while the init error only
  // reaches the log.
  EXPECT_EQ(errorOf(first), "StateError: OCR worker isolate exited unexpectedly.");
  QFuture<WorkerMessage> second = worker.send(request("b"));
  waitFor(second);
  EXPECT_EQ(second.result(), "fine");
  corvel::logging::removeListener(listener);
  EXPECT_NE(std::find(records.begin(), records.end(), "Worker init error: no sessions"),
            records.end());
}

TEST(OcrBackgroundWorker, WorkerLogRecordsAreReplayedAtTheirLevels) {
  OcrBackgroundWorker worker(echoWorker(nullptr));
  std::vector<corvel::logging::LogRecord> records;
  const auto listener = corvel::logging::addListener(
      [&records](const corvel::logging::LogRecord& r) { records.push_back(r); });
  // Lets Fine and Finest records through on the replaying logger; the level is reset to its
  // default afterwards.
  corvel::logging::setLoggerLevel("OcrBackgroundWorker", corvel::logging::Level::All);
  QFuture<WorkerMessage> done = worker.send(request("log"));
  waitFor(done);
  corvel::logging::removeListener(listener);
  corvel::logging::setLoggerLevel("OcrBackgroundWorker", std::nullopt);
  auto find = [&](const std::string& message) {
    for (const auto& r : records)
      if (r.message == message) return std::optional(r);
    return std::optional<corvel::logging::LogRecord>();
  };
  ASSERT_TRUE(find("detector detail"));
  // Replayed records come out under OcrBackgroundWorker's own logger name, not under the
  // worker-side logger's name.
  EXPECT_EQ(find("detector detail")->loggerName, "OcrBackgroundWorker");
  EXPECT_EQ(find("detector detail")->level, corvel::logging::Level::Fine);
  EXPECT_FALSE(find("too fine")) << "the six engine loggers stop at FINE";
  ASSERT_TRUE(find("other detail")) << "other loggers forward everything";
  EXPECT_EQ(find("other detail")->level, corvel::logging::Level::Finest);
}

TEST(OcrBackgroundWorker, TheImageTravelsAsRgbaBytes) {
  OcrBackgroundWorker worker(echoWorker(nullptr));
  WorkerMessage message = request("image");
  // A 5 by 4 image filled with one colour; the handler answers with the width, the height and the
  // third component of its first pixel, which is 3.
  putImage(message, Image::filled(5, 4, 3, {1, 2, 3, 255}));
  QFuture<WorkerMessage> done = worker.send(std::move(message));
  waitFor(done);
  EXPECT_EQ(done.result(), WorkerMessage::array({5, 4, 3}));
}

TEST(OcrBackgroundWorker, DestroyingTheHandleWhileARequestWaitsEndsTheThread) {
  std::atomic<bool> released = false;
  QFuture<WorkerMessage> waiting;
  {
    // The handler spins until released, which keeps the worker busy with the request.
    OcrBackgroundWorker worker([&released]() -> WorkerRequestHandler {
      return [&released](WorkerMessage&, const ServeWaiting&) {
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return WorkerMessage("late");
      };
    });
    waiting = worker.send(request("slow"));
    corvel::testing_support::spinUntil([&] { return worker.isRunning(); });
    // Pumping events gives the request time to reach the worker before the handle is destroyed.
    corvel::testing_support::pumpFor(50);
    // The request is released before the destructor runs, so the destructor's join() returns once
    // the handler finishes.
    released = true;
  }
  // The destructor's stop() left the waiting request cancelled rather than failed.
  EXPECT_TRUE(waiting.isFinished());
  EXPECT_TRUE(waiting.isCanceled());
  QCoreApplication::processEvents();  // late notices of the gone worker are dropped
}

}  // namespace
}  // namespace tessane
