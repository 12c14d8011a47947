#pragma once
// A model held open in ONNX Runtime, with the native buffers every run reuses.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tessane/src/inference/model_session.h"
#include "tessane/src/onnx/onnx_binding.h"

namespace tessane {

class OnnxSession {
 public:
  // Opens the model file under the numeric-locale guard. OnnxException with ONNX Runtime's
  // message when it fails (also for a model without inputs or outputs); nothing native stays.
  static std::unique_ptr<OnnxSession> create(const std::string& modelPath,
                                             const SessionOptions& options,
                                             const OnnxRuntime& runtime);
  // Releases whatever is still held; each native object has its own owner.
  ~OnnxSession();
  OnnxSession(const OnnxSession&) = delete;
  OnnxSession& operator=(const OnnxSession&) = delete;

  // One run of the first input to the first output: (float data, shape). StateError when
  // closed or when a run is already in progress; ONNX Runtime's errors as OnnxException.
  std::pair<std::vector<float>, std::vector<std::int64_t>> runWithShape(
      std::span<const float> data, std::span<const std::int64_t> shape);
  // The same, reducing a [B, T, C] output to the best class per step straight from ONNX
  // Runtime's memory.
  RecognitionSteps runRecognition(std::span<const float> data, std::span<const std::int64_t> shape);

  // StateError "ONNX session is running" during a run; otherwise releases everything once.
  void close();

  const std::vector<std::string>& inputNames() const { return inputNames_; }
  const std::vector<std::string>& outputNames() const { return outputNames_; }
  bool isClosed() const { return closed_; }
  bool isRunning() const { return running_.load(); }
  // The input buffer grows on demand and is reused; never shrunk.
  std::size_t inputCapacity() const { return inputCapacity_; }
  const float* inputBuffer() const { return inputBuffer_.get(); }

 private:
  OnnxSession() = default;
  struct Output {
    std::vector<float> data;
    std::vector<std::int64_t> shape;
    std::optional<RecognitionSteps> steps;
  };
  Output runImpl(std::span<const float> data, std::span<const std::int64_t> shape,
                 bool compactRecognition);
  Output readFloat32Output(OrtValue* value, bool compactRecognition);
  // Marks the session running; StateError with `busy` when it already is.
  void enterRun(const char* busy);

  // Declared in the order of creation, so destruction releases the run options, then the
  // memory description, then the session; the values go before the buffers they point into.
  onnx::SessionHandle session_;
  std::vector<std::string> inputNames_;
  std::vector<std::string> outputNames_;
  std::string firstInputName_;
  std::string firstOutputName_;
  onnx::MemoryInfoHandle memoryInfo_;
  onnx::RunOptionsHandle runOptions_;
  const char* inputNameArray_[1] = {nullptr};
  const char* outputNameArray_[1] = {nullptr};
  std::unique_ptr<float[]> inputBuffer_;
  std::size_t inputCapacity_ = 0;
  std::unique_ptr<std::int64_t[]> shapeBuffer_;
  std::size_t shapeCapacity_ = 0;
  onnx::ValueHandle inputValue_;
  onnx::ValueHandle outputValue_;
  // Atomic so that a run or a close from a second thread is refused rather than racing.
  std::atomic<bool> running_{false};
  bool closed_ = false;
};

// The ModelSession over one OnnxSession.
class OnnxModelSession : public ModelSession {
 public:
  explicit OnnxModelSession(std::unique_ptr<OnnxSession> session) : session_(std::move(session)) {}
  ModelTensor run(std::span<const float> data, std::span<const std::int64_t> shape) override;
  RecognitionSteps runRecognition(std::span<const float> data,
                                  std::span<const std::int64_t> shape) override;
  void close() override { session_->close(); }
  OnnxSession& session() { return *session_; }

 private:
  std::unique_ptr<OnnxSession> session_;
};

// What the session factory hands out: the session with the environment reference it took.
// Closing closes the session and then gives the reference back, once.
class OwnedOnnxSession : public ModelSession {
 public:
  OwnedOnnxSession(std::unique_ptr<OnnxModelSession> session, OnnxRuntime runtime)
      : session_(std::move(session)), runtime_(std::move(runtime)) {}
  ~OwnedOnnxSession() override;

  ModelTensor run(std::span<const float> data, std::span<const std::int64_t> shape) override;
  RecognitionSteps runRecognition(std::span<const float> data,
                                  std::span<const std::int64_t> shape) override;
  // When the session cannot close (a run is in progress) the error passes on and the session
  // and its reference stay, so the environment is never released under a live session.
  void close() override;
  bool isClosed() const { return closed_; }
  OnnxSession& session() { return session_->session(); }

 private:
  std::unique_ptr<OnnxModelSession> session_;
  OnnxRuntime runtime_;
  bool closed_ = false;
};

}  // namespace tessane
