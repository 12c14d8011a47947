/*
 * Tests the worker pool against scripted sessions, whose recognition and classification answers
 * follow from the input's shape and pixels, and against the real models where a page must actually
 * be read. The cases cover cost-ordered dispatch with results in task order, classification
 * chunks, warm-up and its replacement of failed workers, the held-openings mode in which a call
 * uses only the workers the warm-up made ready, the process numeric locale around session
 * openings, and how task failures reach the caller. The last case drives a single
 * RecognitionWorker directly for request ids, request errors and dispose while a request waits.
 */
#include "tessane/src/recognition/recognition_worker_pool.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "tessane/src/ocr/ocr_runtime_factory.h"
#include "tessane/src/onnx/onnx_binding.h"
#include "tessane/src/recognition/testdata/line_rendering.h"
#include "tessane/src/recognition/testdata/scripted_session.h"

namespace tessane {
namespace {

// Index 0 is the CTC blank, which the decoder skips; the scripted recognition only ever emits
// index 0 or index 1 ("a").
const std::vector<std::string> kChars = {"blank", "a", "b", " "};

// Lines are 48 pixels high, the recognizer's line height, so a line's content width equals `width`
// before the batch policy pads it.
Image line(int width, std::uint8_t grey = 0) { return Image::filled(width, 48, 4, {grey, grey, grey, 255}); }

// Scripted workers: a recognition reads width / 100 "a"s for a batch of input width `width`; a
// classification reads each line's grey level as its upright probability.
struct ScriptedWorkers {
  // Guards the counters and lists below, which the pool's worker threads write.
  std::mutex mutex;
  int opened = 0;
  std::vector<std::pair<int, int>> recognized;  // (worker, input width) in arrival order
  std::vector<int> classifiedCounts;
  std::function<void()> beforeRecognition;

  RecognitionWorker::SessionOpener opener() {
    return [this](const ModelSessionConfig& config) -> std::unique_ptr<ModelSession> {
      auto session = std::make_unique<testing::ScriptedModelSession>();
      std::lock_guard lock(mutex);
      // Every session the pool opens must get one thread, even though the config handed to the
      // pool asks for 4.
      EXPECT_EQ(config.numThreads, 1);
      // Worker ids follow the order of recognition openings; a classifier session takes the id of
      // the last recognition session opened, so this relies on each worker opening its classifier
      // right after its recognizer.
      const int worker = config.kind == OcrModelKind::recognition ? opened++ : opened - 1;
      session->steps = [this, worker](std::span<const std::int64_t> shape) {
        if (beforeRecognition) beforeRecognition();
        // One output step per 8 input columns: a 304-wide input gives t = 38.
        const int n = int(shape[0]), width = int(shape[3]), t = width / 8;
        {
          std::lock_guard lock(mutex);
          recognized.emplace_back(worker, width);
        }
        std::vector<float> data(std::size_t(n) * t * 2, 0.0f);
        for (int i = 0; i < n; ++i)
          for (int s = 0; s < t; ++s) {
            // Each step holds the best index, then its probability. Even steps below 2 × (width /
            // 100) carry index 1 and odd steps stay blank, so the decoder keeps every "a" apart:
            // for width 304, steps 0, 2 and 4 read "aaa".
            data[(std::size_t(i) * t + s) * 2] = (s % 2 == 0 && s / 2 < width / 100) ? 1.0f : 0.0f;
            data[(std::size_t(i) * t + s) * 2 + 1] = 0.9f;
          }
        return RecognitionSteps(std::move(data), n, t, int(kChars.size()));
      };
      session->outputFor = [this](std::span<const float> input, std::span<const std::int64_t> shape) {
        const int n = int(shape[0]);
        const std::size_t item = std::size_t(shape[1] * shape[2] * shape[3]);
        {
          std::lock_guard lock(mutex);
          classifiedCounts.push_back(n);
        }
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
          // Only the first element of each item is read, since the line is one flat grey: grey g
          // normalised to x gives back (x + 1) / 2 = g / 255.
          const float upright = (input[i * item] + 1.0f) / 2.0f;  // normalised to -1 .. 1
          out.push_back(upright);
          out.push_back(1.0f - upright);
        }
        return ModelTensor(std::move(out), {n, 2});
      };
      return session;
    };
  }
};

// Asks for 4 threads so the opener's check shows the pool overriding the count with 1.
ModelSessionConfig config(OcrModelKind kind, std::string path = "model.onnx") {
  ModelSessionConfig c;
  c.kind = kind;
  c.modelPath = std::move(path);
  c.numThreads = 4;
  return c;
}

TEST(RecognitionWorkerPoolTest, LargestTaskFirstResultsInTaskOrder) {
  ScriptedWorkers scripted;
  RecognitionWorkerPool pool(config(OcrModelKind::recognition), kChars, std::nullopt, {}, scripted.opener());
  std::vector<std::vector<Image>> batches{{line(300)}, {line(900)}, {line(500)}};
  // Costs 300, 900 and 500 order the tasks 1, 2, 0; with two workers the 900 goes to slot 0, the
  // 500 to slot 1 and the 300 to whichever frees first, yet results come back in task order.
  EXPECT_EQ(RecognitionWorkerPool::costOrder(batches), (std::vector<int>{1, 2, 0}));
  auto results = pool.recognizeBatches(batches, 2, {});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0][0].text, "aaa");
  EXPECT_EQ(results[1][0].text, "aaaaaaaaa");
  EXPECT_EQ(results[2][0].text, "aaaaa");
  EXPECT_EQ(pool.workerCount(), 2);
  // The first task of each slot: 900 to slot 0, 500 to slot 1.
  std::map<int, int> first;
  // emplace keeps only the first width seen per worker, that is, each slot's first task.
  for (auto [worker, width] : scripted.recognized) first.emplace(worker, width);
  // The default policy pads 900 up to 904 and 500 up to 504; these are the widths the sessions
  // received.
  EXPECT_EQ(first[0], 904);
  EXPECT_EQ(first[1], 504);

  ScriptedWorkers one;
  RecognitionWorkerPool single(config(OcrModelKind::recognition), kChars, std::nullopt, {}, one.opener());
  // Two lines in one batch make one task, so only one worker starts although four were allowed.
  EXPECT_EQ(single.recognizeBatches({{line(200), line(100)}}, 4, {}).at(0).size(), 2u);
  EXPECT_EQ(single.workerCount(), 1) << "one batch starts one worker";
  EXPECT_TRUE(single.recognizeBatches({}, 4, {}).empty());
}

TEST(RecognitionWorkerPoolTest, ClassifiesInChunksOfSix) {
  ScriptedWorkers scripted;
  RecognitionWorkerPool pool(config(OcrModelKind::recognition), kChars,
                             config(OcrModelKind::textlineOrientation), {}, scripted.opener());
  std::vector<Image> images;
  // Grey levels 0, 15, ..., 180, so the expected upright probabilities run from 0 to 180 / 255.
  for (int i = 0; i < 13; ++i) images.push_back(line(96, std::uint8_t(i * 15)));
  std::vector<TextlineOrientationPrediction> predictions = pool.classifyImages(images, 3, {});
  ASSERT_EQ(predictions.size(), 13u);
  for (int i = 0; i < 13; ++i) EXPECT_NEAR(predictions[i].probUpright, i * 15 / 255.0, 1e-5) << i;
  std::vector<int> counts = scripted.classifiedCounts;
  std::sort(counts.begin(), counts.end());
  // 13 images in chunks of 6 make tasks of 6, 6 and 1, one per worker; the counts are sorted
  // because workers finish in any order.
  EXPECT_EQ(counts, (std::vector<int>{1, 6, 6}));
  EXPECT_EQ(pool.workerCount(), 3);

  RecognitionWorkerPool noClassifier(config(OcrModelKind::recognition), kChars, std::nullopt, {},
                                     scripted.opener());
  try {
    noClassifier.classifyImages(images, 2, {});
    ADD_FAILURE() << "classified without a classifier";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: Classification workers are not configured");
  }
}

TEST(RecognitionWorkerPoolTest, WarmUpOpensEveryWorkerBeforeTheFirstRequest) {
  ScriptedWorkers scripted;
  RecognitionWorkerPool pool(config(OcrModelKind::recognition), kChars,
                             config(OcrModelKind::textlineOrientation), {}, scripted.opener());
  // Four workers each open a recognition and a classifier session; `opened` counts only the
  // recognition openings, one per worker.
  pool.warmUp(4);
  EXPECT_EQ(pool.workerCount(), 4);
  EXPECT_EQ(scripted.opened, 4) << "every worker opened its sessions";
  auto results = pool.recognizeBatches({{line(100)}, {line(200)}, {line(300)}, {line(400)}}, 4, {});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[3][0].text, "aaaa");
  std::set<int> used;
  // Four tasks on four workers: every worker id appears in the log, so all four were used.
  for (auto [worker, width] : scripted.recognized) used.insert(worker);
  EXPECT_EQ(used.size(), 4u);
  EXPECT_EQ(scripted.opened, 4) << "the first request opens nothing";
  pool.warmUp(4);
  EXPECT_EQ(scripted.opened, 4) << "a second warm-up opens nothing";
  pool.dispose();
  // After dispose the warm-up throws StateError, like every other call.
  EXPECT_THROW(pool.warmUp(4), StateError);

  // A worker that cannot open its sessions fails the warm-up; the next one replaces it.
  ScriptedWorkers other;
  std::atomic<int> recognitionOpens = 0;
  RecognitionWorker::SessionOpener base = other.opener();
  RecognitionWorkerPool failing(config(OcrModelKind::recognition), kChars, std::nullopt, {},
                                [&](const ModelSessionConfig& c) {
                                  // The second recognition opening (count 1) throws, so the second
                                  // worker fails during the warm-up.
                                  if (recognitionOpens++ == 1) throw StateError("out of memory");
                                  return base(c);
                                });
  try {
    failing.warmUp(3);
    ADD_FAILURE() << "a worker without sessions warmed up";
  } catch (const TextRecognitionException& e) {
    EXPECT_NE(std::string(e.what()).find("out of memory"), std::string::npos) << e.what();
  }
  // The second warm-up replaces only the failed worker: three good openings plus the failed one
  // make 4 opener calls, and the request that follows opens none.
  EXPECT_NO_THROW(failing.warmUp(3));
  EXPECT_EQ(recognitionOpens, 4);
  EXPECT_EQ(failing.recognizeBatches({{line(100)}, {line(200)}, {line(300)}}, 3, {}).size(), 3u);
  EXPECT_EQ(recognitionOpens, 4);
}

// A page read during the warm-up (openings held) uses only the workers the warm-up has opened
// and run once, and opens no session of its own; a false between two steps stops the warm-up.
TEST(RecognitionWorkerPoolTest, WhileOpeningsAreHeldACallUsesOnlyTheWorkersTheWarmUpMadeReady) {
  ScriptedWorkers scripted;
  RecognitionWorkerPool pool(config(OcrModelKind::recognition), kChars, std::nullopt, {},
                             scripted.opener());
  pool.holdOpenings(true);
  // Sampled before each of the eight warm-up steps, two per worker: its opening and its first run.
  std::vector<int> usable;  // usableWorkers(4) before each step
  int openedByTheCall = -1;
  std::set<int> usedByTheCall;
  const bool warmed = pool.warmUp(4, [&] {
    usable.push_back(pool.usableWorkers(4));
    // The fifth step opens worker 2; at that point workers 0 and 1 are open and have run once.
    if (usable.size() == 5) {  // two workers are open and ran once; the third opens next
      std::size_t before;
      int opened;
      {
        std::lock_guard lock(scripted.mutex);
        before = scripted.recognized.size();
        opened = scripted.opened;
      }
      // Runs between two warm-up steps, while openings are held.
      EXPECT_EQ(pool.recognizeBatches({{line(100)}, {line(200)}, {line(300)}}, 4, {}).size(), 3u);
      std::lock_guard lock(scripted.mutex);
      openedByTheCall = scripted.opened - opened;
      for (std::size_t i = before; i < scripted.recognized.size(); ++i)
        usedByTheCall.insert(scripted.recognized[i].first);
    }
    return true;
  });
  EXPECT_TRUE(warmed);
  // The count rises by one only after a worker's second step, its first run, not after its
  // opening.
  EXPECT_EQ(usable, (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(openedByTheCall, 0);
  EXPECT_EQ(usedByTheCall, (std::set<int>{0, 1}));
  // Once the warm-up is done all four workers are usable, even with openings still held.
  EXPECT_EQ(pool.usableWorkers(4), 4);
  pool.holdOpenings(false);
  EXPECT_EQ(scripted.opened, 4);

  ScriptedWorkers other;
  RecognitionWorkerPool stopped(config(OcrModelKind::recognition), kChars, std::nullopt, {},
                                other.opener());
  int steps = 0;
  // Steps 1 and 2 return true and step 3 returns false, so worker 0 opens and runs once, then the
  // warm-up stops and reports false.
  EXPECT_FALSE(stopped.warmUp(4, [&] { return ++steps < 3; }));  // the first worker, then stop
  EXPECT_EQ(other.opened, 1);
  EXPECT_EQ(other.recognized.size(), 1u);
}

// Sets the process's numeric locale to one with a decimal comma for as long as it lives.
class CommaNumericLocale {
 public:
  static constexpr const char* kName = "de_DE.UTF-8";
  // Copies the current locale name at once, because the string setlocale returns may be
  // overwritten by the next setlocale call.
  CommaNumericLocale() : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
    available_ = std::setlocale(LC_NUMERIC, kName) != nullptr;
  }
  ~CommaNumericLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
  // Checks the effect as well as the switch: under a decimal comma strtod stops at the point and
  // returns 0.
  bool available() const { return available_ && std::strtod("0.5", nullptr) != 0.5; }

 private:
  std::string previous_;
  bool available_ = false;
};

std::string numericLocale() { return std::setlocale(LC_NUMERIC, nullptr); }

// Every session opening sets the process's numeric locale to "C" around it and puts the one it
// found back; openings side by side put back each other's value, so the process could end in
// "C" or a session be made under the comma locale.
TEST(RecognitionWorkerPoolTest, AWarmUpOpensTheWorkersOneAfterAnotherAndRunsEachOnce) {
  CommaNumericLocale comma;
  if (!comma.available())
    GTEST_SKIP() << CommaNumericLocale::kName << " is not installed (scripts/setup makes it)";
  struct Openings {
    std::mutex mutex;
    std::condition_variable changed;
    // inFlight counts openings in progress and `most` records its peak, which stays 1 only if
    // openings run one at a time.
    int inFlight = 0;
    int most = 0;
    std::vector<std::string> locales;  // the numeric locale at the start and end of each opening
  } openings;
  ScriptedWorkers scripted;
  const RecognitionWorker::SessionOpener scriptedOpen = scripted.opener();
  const RecognitionWorker::SessionOpener open = [&](const ModelSessionConfig& c) {
    // withCNumericLocale provides the C-locale window around each opening, so the two values
    // recorded below show what an opening sees.
    return onnx::withCNumericLocale([&] {
      std::unique_lock lock(openings.mutex);
      openings.locales.push_back(numericLocale());
      openings.most = std::max(openings.most, ++openings.inFlight);
      openings.changed.notify_all();
      // Lingers a moment, unless another opening joins: openings side by side show here. The
      // check does not depend on the wait; a slow machine only makes an overlap likelier.
      openings.changed.wait_for(lock, std::chrono::milliseconds(20),
                                [&] { return openings.inFlight > 1; });
      openings.locales.push_back(numericLocale());
      --openings.inFlight;
      // Released before the scripted opener runs, since that opener takes `scripted.mutex` itself.
      lock.unlock();
      return scriptedOpen(c);
    });
  };
  // Twenty fresh pools give many chances for openings to overlap.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::size_t recognizedBefore = scripted.recognized.size();
    const std::size_t classifiedBefore = scripted.classifiedCounts.size();
    RecognitionWorkerPool pool(config(OcrModelKind::recognition), kChars,
                               config(OcrModelKind::textlineOrientation), {}, open);
    pool.warmUp(4);
    EXPECT_EQ(numericLocale(), CommaNumericLocale::kName);
    // Each worker has run its recognition and its classification once, before any request.
    std::set<int> ran;
    for (std::size_t i = recognizedBefore; i < scripted.recognized.size(); ++i)
      ran.insert(scripted.recognized[i].first);
    EXPECT_EQ(ran.size(), 4u);
    // One classification per worker, from each worker's warm-up run.
    EXPECT_EQ(scripted.classifiedCounts.size() - classifiedBefore, 4u);
    pool.dispose();
  }
  EXPECT_EQ(openings.most, 1) << "sessions were opened side by side";
  // 20 rounds × 4 workers × 2 sessions × 2 records per opening = 320 entries.
  EXPECT_EQ(openings.locales.size(), 20u * 8 * 2);
  for (const std::string& locale : openings.locales) EXPECT_EQ(locale, "C");
  EXPECT_EQ(numericLocale(), CommaNumericLocale::kName);
}

// The same with the real models: the locale is back after the warm-up and the workers read.
TEST(RecognitionWorkerPoolTest, AWarmUpWithTheRealModelsKeepsTheProcessLocale) {
  CommaNumericLocale comma;
  if (!comma.available())
    GTEST_SKIP() << CommaNumericLocale::kName << " is not installed (scripts/setup makes it)";
  const std::vector<std::string> chars =
      OcrRuntimeFactory::loadCharacterDict(testing::dictionaryPath());
  {
    // No opener is passed, so the default one loads the real model files.
    RecognitionWorkerPool pool(
        config(OcrModelKind::recognition, testing::recognitionModelPath()), chars,
        config(OcrModelKind::textlineOrientation, testing::classifierModelPath()), {});
    pool.warmUp(4);
    EXPECT_EQ(numericLocale(), CommaNumericLocale::kName);
    const auto results =
        pool.recognizeBatches({{testing::renderLine(QStringLiteral("中文阅读"), 32)},
                               {testing::renderLine(QStringLiteral("学习汉语"), 32)}},
                              4, {});
    EXPECT_EQ(results.at(0).at(0).text, "中文阅读");
    EXPECT_EQ(results.at(1).at(0).text, "学习汉语");
    EXPECT_EQ(numericLocale(), CommaNumericLocale::kName);
  }
}

TEST(RecognitionWorkerPoolTest, AFailedWorkerIsReplacedByTheNextCall) {
  QTemporaryDir dir;
  // The path points into an empty temporary directory, so the first call's worker cannot open its
  // session.
  const std::string model = (dir.path() + "/rec.onnx").toStdString();
  const std::vector<std::string> chars = OcrRuntimeFactory::loadCharacterDict(testing::dictionaryPath());
  RecognitionWorkerPool pool(config(OcrModelKind::recognition, model), chars, std::nullopt, {});
  const std::vector<std::vector<Image>> batches{{testing::renderLine(QStringLiteral("中文阅读"), 32)}};
  try {
    pool.recognizeBatches(batches, 2, {});
    ADD_FAILURE() << "recognised without a model";
  } catch (const TextRecognitionException& e) {
    EXPECT_NE(std::string(e.what()).find("OnnxException"), std::string::npos) << e.what();
  }
  // Once the file exists, the next call replaces the failed worker and reads the line.
  std::filesystem::copy_file(testing::recognitionModelPath(), model);
  auto results = pool.recognizeBatches(batches, 2, {});
  EXPECT_EQ(results.at(0).at(0).text, "中文阅读");
  pool.dispose();
  try {
    pool.recognizeBatches(batches, 2, {});
    ADD_FAILURE() << "recognised after dispose";
  } catch (const StateError& e) {
    EXPECT_STREQ(e.what(), "Bad state: Recognition workers are closed");
  }
}

// A task that throws something no std::exception: its request fails, the worker lives on.
TEST(RecognitionWorkerPoolTest, ATaskThrowingANonStandardErrorFailsOnlyItsRequest) {
  struct NotAnException {};
  ScriptedWorkers scripted;
  std::atomic<int> throwsLeft = 1;
  scripted.beforeRecognition = [&] {
    // fetch_sub returns the old value, so only the first recognition throws.
    if (throwsLeft.fetch_sub(1) > 0) throw NotAnException{};
  };
  RecognitionWorkerPool pool(config(OcrModelKind::recognition), kChars, std::nullopt, {}, scripted.opener());
  try {
    pool.recognizeBatches({{line(300)}}, 2, {});
    ADD_FAILURE() << "the throwing task answered";
  } catch (const TextRecognitionException& e) {
    EXPECT_NE(std::string(e.what()).find("Unknown error"), std::string::npos) << e.what();
  }
  // Same pool after the failure: the worker that threw still answers both tasks.
  const auto results = pool.recognizeBatches({{line(300)}, {line(200)}}, 2, {});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].at(0).text, "aaa");
  EXPECT_EQ(results[1].at(0).text, "aa");

  // A worker whose session cannot open for such a throw fails as for any other error; the pool's
  // next call starts a new one.
  ScriptedWorkers opened;
  std::atomic<int> failingOpens = 1;
  RecognitionWorker::SessionOpener open = opened.opener();
  RecognitionWorkerPool failing(config(OcrModelKind::recognition), kChars, std::nullopt, {},
                                [&](const ModelSessionConfig& c) -> std::unique_ptr<ModelSession> {
                                  // Only the first opening throws a value that is no
                                  // std::exception; the next call starts a new worker that opens
                                  // normally.
                                  if (failingOpens.fetch_sub(1) > 0) throw NotAnException{};
                                  return open(c);
                                });
  EXPECT_THROW(failing.recognizeBatches({{line(300)}}, 1, {}), TextRecognitionException);
  EXPECT_EQ(failing.recognizeBatches({{line(300)}}, 1, {}).at(0).at(0).text, "aaa");
}

// A failed request's error names its kind once, whatever the task threw.
TEST(RecognitionWorkerPoolTest, AFailedRequestNamesItsKindOnce) {
  struct NotAnException {};
  // Each case pairs a thrower for the recognition step with the exact message the caller must get.
  const struct {
    const char* name;
    std::function<void()> thrower;
    const char* text;
  } cases[] = {
      {"no std::exception", [] { throw NotAnException{}; },
       "TextRecognitionException: Unknown error"},
      {"a failed model run", [] { throw std::runtime_error("out of memory"); },
       "TextRecognitionException: Recognizer inference failed (out of memory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWorkers scripted;
    scripted.beforeRecognition = c.thrower;
    RecognitionWorkerPool pool(config(OcrModelKind::recognition), kChars, std::nullopt, {},
                               scripted.opener());
    try {
      pool.recognizeBatches({{line(300)}}, 2, {});
      ADD_FAILURE() << "the throwing task answered";
    } catch (const TextRecognitionException& e) {
      // The whole message is compared, so the kind prefix must appear once and not be wrapped a
      // second time by the pool.
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(RecognitionWorkerTest, RequestIdsRequestErrorsAndDisposeWhileWaiting) {
  ScriptedWorkers scripted;
  ModelSessionConfig single = config(OcrModelKind::recognition);
  single.numThreads = 1;  // the pool's workers get one thread each
  RecognitionWorker worker(single, std::nullopt, kChars, {}, scripted.opener());
  std::promise<int> firstDone;
  // submit returns the request id, 0 for the first request, and the reply passes the same id to
  // the callback.
  EXPECT_EQ(worker.submit({RecognitionWorkerRequest::Type::recognize, {line(100)}, {}, {}},
                          [&](RecognitionWorkerReply r) { firstDone.set_value(r.id); }),
            0);
  EXPECT_EQ(firstDone.get_future().get(), 0);
  // recognize waits for its reply; width 200 reads "aa".
  EXPECT_EQ(worker.recognize({line(200)}, {}).at(0).text, "aa");
  // A failing request leaves the worker usable.
  try {
    // A worker built without a classifier config rejects classify; the error comes wrapped in
    // TextClassificationException and the worker does not count as failed.
    worker.classify({line(100)}, {});
    ADD_FAILURE() << "classified without a classifier session";
  } catch (const TextClassificationException& e) {
    EXPECT_STREQ(e.what(),
                 "TextClassificationException: Classifier worker failed (TextRecognitionException: Bad "
                 "state: Classifier session is not configured)");
  }
  EXPECT_FALSE(worker.failed());

  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once = false;
  // Blocks the next recognition run once, until `release`, so that dispose lands while recognize
  // waits for its reply.
  scripted.beforeRecognition = [&] {
    if (once.exchange(true)) return;
    entered.set_value();
    released.wait();
  };
  std::thread disposer([&] {
    entered.get_future().wait();
    worker.dispose();
  });
  try {
    worker.recognize({line(100)}, {});
    ADD_FAILURE() << "a disposed worker answered";
  } catch (const StateError& e) {
    // The waiting caller gets this StateError while the session step is still blocked, since
    // `release` is only set afterwards.
    EXPECT_STREQ(e.what(), "Bad state: Recognition worker disposed");
  }
  // Lets the blocked step finish before the disposer thread is joined.
  release.set_value();
  disposer.join();
  // A disposed worker cannot be initialized again.
  EXPECT_THROW(worker.initialize(), StateError);
}

}  // namespace
}  // namespace tessane
