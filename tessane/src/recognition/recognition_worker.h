#pragma once
// One recognition worker thread with its own single-threaded recognition (and line-direction)
// sessions, answering requests one at a time in arrival order. The pool side hands it requests
// and receives each reply through the request's callback, on the worker's thread.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tessane/src/image/image.h"
#include "tessane/src/inference/model_session.h"
#include "tessane/src/inference/model_session_config.h"
#include "tessane/src/ocr/ocr_processing_options.h"
#include "tessane/src/orientation/orientation_policy.h"
#include "tessane/src/orientation/textline_orientation_prediction.h"
#include "tessane/src/recognition/recognition_result.h"

namespace tessane {

struct RecognitionWorkerRequest {
  enum class Type { recognize, classify };
  Type type = Type::recognize;
  std::vector<Image> images;
  OcrProcessingOptions options;  // for recognize
  OrientationPolicy policy;      // for classify
};

struct RecognitionWorkerReply {
  int id = -1;
  std::vector<RecognitionResult> results;
  std::vector<TextlineOrientationPrediction> predictions;
  std::exception_ptr error;  // set when the request failed
};

class RecognitionWorker {
 public:
  using SessionOpener = std::function<std::unique_ptr<ModelSession>(const ModelSessionConfig&)>;
  using ReplyCallback = std::function<void(RecognitionWorkerReply)>;

  // `open` defaults to ModelSessionFactory::open at log severity 3.
  RecognitionWorker(ModelSessionConfig recognitionConfig,
                    std::optional<ModelSessionConfig> classifierConfig,
                    std::vector<std::string> characters, RecognitionBatchPolicy batchPolicy,
                    SessionOpener open = nullptr);
  // Disposes and joins the thread.
  ~RecognitionWorker();
  RecognitionWorker(const RecognitionWorker&) = delete;
  RecognitionWorker& operator=(const RecognitionWorker&) = delete;

  // Starts the thread on first call and waits until its sessions are open. Throws the failure
  // that ended the worker (TextRecognitionException for sessions that cannot be opened), or
  // StateError "Recognition worker is closed".
  void initialize();
  // Queues a request; `done` runs once, on the worker's thread (or on the thread that fails or
  // disposes the worker). Throws as initialize does when the worker cannot take it.
  int submit(RecognitionWorkerRequest request, ReplyCallback done);

  std::vector<RecognitionResult> recognize(std::vector<Image> images, const OcrProcessingOptions& options);
  // A TextRecognitionException of the request becomes TextClassificationException "Classifier
  // worker failed" with it as cause.
  std::vector<TextlineOrientationPrediction> classify(std::vector<Image> images,
                                                      const OrientationPolicy& policy);

  // Fails every waiting request with StateError "Recognition worker disposed", sends the stop
  // message and joins the thread. A second call does nothing.
  void dispose();

  bool failed() const;

 private:
  void run();
  void serve(ModelSession& recognition, ModelSession* classifier);
  void fail(std::exception_ptr error);
  RecognitionWorkerReply await(RecognitionWorkerRequest request);

  const ModelSessionConfig recognitionConfig_;
  const std::optional<ModelSessionConfig> classifierConfig_;
  const std::vector<std::string> characters_;
  const RecognitionBatchPolicy batchPolicy_;
  const SessionOpener open_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<std::pair<int, RecognitionWorkerRequest>>> queue_;  // none: stop
  std::map<int, ReplyCallback> pending_;
  std::jthread thread_;
  bool ready_ = false;
  bool closed_ = false;
  std::exception_ptr failure_;
  int nextRequestId_ = 0;
};

}  // namespace tessane
