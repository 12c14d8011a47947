#include "tessane/src/onnx/onnx_session.h"

#include <algorithm>
#include <cstring>

#include "platform/logging/logging.h"
#include "tessane/src/infrastructure/text_format.h"

namespace tessane {

namespace {

using namespace onnx;

template <class CountMember, class NameMember>
std::vector<std::string> readNames(OrtSession* session) {
  std::size_t count = 0;
  call<CountMember>(session, &count);
  OrtAllocator* allocator = nullptr;
  call<ort::GetAllocatorWithDefaultOptions>(&allocator);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    call<NameMember>(session, i, allocator, &name);
    std::string copy = name ? name : "";
    if (name) allocator->Free(allocator, name);
    names.push_back(std::move(copy));
  }
  return names;
}

// Releases a tensor type and shape description on every path.
struct TypeAndShapeInfo {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  ~TypeAndShapeInfo() {
    if (info) fn<ort::ReleaseTensorTypeAndShapeInfo>()(info);
  }
};

}  // namespace

std::unique_ptr<OnnxSession> OnnxSession::create(const std::string& modelPath,
                                                 const SessionOptions& options,
                                                 const OnnxRuntime& runtime) {
  return withCNumericLocale([&] {
    std::unique_ptr<OnnxSession> session(new OnnxSession());
    try {
      call<ort::CreateSession>(runtime.environment(), modelPath.c_str(), options.handle(),
                               &session->session_);
      session->inputNames_ =
          readNames<ort::SessionGetInputCount, ort::SessionGetInputName>(session->session_);
      session->outputNames_ =
          readNames<ort::SessionGetOutputCount, ort::SessionGetOutputName>(session->session_);
      call<ort::CreateCpuMemoryInfo>(kOrtArenaAllocator, kOrtMemTypeDefault, &session->memoryInfo_);
      call<ort::CreateRunOptions>(&session->runOptions_);
      if (session->inputNames_.empty()) throw OnnxException("ONNX model has no input: " + modelPath);
      if (session->outputNames_.empty())
        throw OnnxException("ONNX model has no output: " + modelPath);
    } catch (...) {
      if (session->runOptions_) fn<ort::ReleaseRunOptions>()(session->runOptions_);
      if (session->memoryInfo_) fn<ort::ReleaseMemoryInfo>()(session->memoryInfo_);
      if (session->session_) fn<ort::ReleaseSession>()(session->session_);
      session->runOptions_ = nullptr;
      session->memoryInfo_ = nullptr;
      session->session_ = nullptr;
      session->closed_ = true;
      throw;
    }
    session->firstInputName_ = session->inputNames_.front();
    session->firstOutputName_ = session->outputNames_.front();
    session->inputNameArray_[0] = session->firstInputName_.c_str();
    session->outputNameArray_[0] = session->firstOutputName_.c_str();
    return session;
  });
}

OnnxSession::~OnnxSession() {
  if (!closed_ && !running_) close();
}

std::pair<std::vector<float>, std::vector<std::int64_t>> OnnxSession::runWithShape(
    std::span<const float> data, std::span<const std::int64_t> shape) {
  if (closed_) throw StateError("ONNX session is closed");
  if (running_)
    throw StateError(
        "ONNX session run is not reentrant: this session is already running inference; open one "
        "session for each concurrent worker");
  running_ = true;
  try {
    Output output = runImpl(data, shape, false);
    running_ = false;
    return {std::move(output.data), std::move(output.shape)};
  } catch (...) {
    running_ = false;
    throw;
  }
}

RecognitionSteps OnnxSession::runRecognition(std::span<const float> data,
                                             std::span<const std::int64_t> shape) {
  if (closed_) throw StateError("ONNX session is closed");
  if (running_) throw StateError("ONNX recognition is not reentrant");
  running_ = true;
  try {
    Output output = runImpl(data, shape, true);
    running_ = false;
    return std::move(*output.steps);
  } catch (...) {
    running_ = false;
    throw;
  }
}

OnnxSession::Output OnnxSession::runImpl(std::span<const float> data,
                                         std::span<const std::int64_t> shape,
                                         bool compactRecognition) {
  inputNameArray_[0] = firstInputName_.c_str();
  outputNameArray_[0] = firstOutputName_.c_str();
  if (!shapeBuffer_ || shapeCapacity_ < shape.size()) {
    shapeBuffer_.reset();
    shapeCapacity_ = 0;
    shapeBuffer_ = std::make_unique<std::int64_t[]>(std::max<std::size_t>(shape.size(), 1));
    shapeCapacity_ = shape.size();
  }
  std::copy(shape.begin(), shape.end(), shapeBuffer_.get());
  if (!inputBuffer_ || inputCapacity_ < data.size()) {
    inputBuffer_.reset();
    inputCapacity_ = 0;
    inputBuffer_ = std::make_unique<float[]>(std::max<std::size_t>(data.size(), 1));
    inputCapacity_ = data.size();
  }
  std::copy(data.begin(), data.end(), inputBuffer_.get());

  struct ReleaseValues {
    OnnxSession& self;
    ~ReleaseValues() {
      if (self.outputValue_) fn<ort::ReleaseValue>()(std::exchange(self.outputValue_, nullptr));
      if (self.inputValue_) fn<ort::ReleaseValue>()(std::exchange(self.inputValue_, nullptr));
      self.inputNameArray_[0] = self.firstInputName_.c_str();
      self.outputNameArray_[0] = self.firstOutputName_.c_str();
    }
  } release{*this};

  call<ort::CreateTensorWithDataAsOrtValue>(memoryInfo_, static_cast<void*>(inputBuffer_.get()),
                                            data.size() * sizeof(float),
                                            static_cast<const std::int64_t*>(shapeBuffer_.get()),
                                            shape.size(), kOrtElementFloat, &inputValue_);
  const OrtValue* inputs[1] = {inputValue_};
  call<ort::Run>(session_, static_cast<const OrtRunOptions*>(runOptions_),
                 static_cast<const char* const*>(inputNameArray_),
                 static_cast<const OrtValue* const*>(inputs), std::size_t(1),
                 static_cast<const char* const*>(outputNameArray_), std::size_t(1), &outputValue_);
  return readFloat32Output(outputValue_, compactRecognition);
}

OnnxSession::Output OnnxSession::readFloat32Output(OrtValue* value, bool compactRecognition) {
  TypeAndShapeInfo info;
  call<ort::GetTensorTypeAndShape>(static_cast<const OrtValue*>(value), &info.info);
  if (!info.info) throw OnnxException("OrtGetTensorTypeAndShape returned a null type/shape info");
  const OrtTensorTypeAndShapeInfo* cinfo = info.info;
  int elementType = 0;
  call<ort::GetTensorElementType>(cinfo, &elementType);
  if (elementType != kOrtElementFloat)
    throw OnnxException("Expected float32 output tensor, got element type " +
                        std::to_string(elementType));
  std::size_t rank = 0;
  call<ort::GetDimensionsCount>(cinfo, &rank);
  std::vector<std::int64_t> shape(rank);
  if (rank > 0) call<ort::GetDimensions>(cinfo, shape.data(), rank);
  std::size_t count = 0;
  call<ort::GetTensorShapeElementCount>(cinfo, &count);
  void* raw = nullptr;
  call<ort::GetTensorMutableData>(value, &raw);
  const float* values = static_cast<const float*>(raw);
  if (count > 0 && !values) throw OnnxException("ONNX Runtime returned no output data");
  Output output;
  if (!compactRecognition) {
    output.data.assign(values, values + count);
    output.shape = std::move(shape);
    return output;
  }
  bool valid = shape.size() == 3 && shape[0] > 0 && shape[1] > 0 && shape[2] > 0;
  if (valid) {
    std::uint64_t product = 0;
    valid = !__builtin_mul_overflow(std::uint64_t(shape[0]), std::uint64_t(shape[1]), &product) &&
            !__builtin_mul_overflow(product, std::uint64_t(shape[2]), &product) && product == count;
  }
  if (!valid) throw OnnxException("Invalid recognition output shape " + formatShape(shape));
  output.steps = RecognitionSteps::fromData(std::span<const float>(values, count), shape);
  output.shape = std::move(shape);
  return output;
}

void OnnxSession::close() {
  if (closed_) return;
  if (running_) throw StateError("ONNX session is running");
  closed_ = true;
  inputBuffer_.reset();
  inputCapacity_ = 0;
  shapeBuffer_.reset();
  shapeCapacity_ = 0;
  firstInputName_.clear();
  firstOutputName_.clear();
  if (runOptions_) fn<ort::ReleaseRunOptions>()(std::exchange(runOptions_, nullptr));
  inputNameArray_[0] = nullptr;
  outputNameArray_[0] = nullptr;
  inputValue_ = nullptr;
  outputValue_ = nullptr;
  if (memoryInfo_) fn<ort::ReleaseMemoryInfo>()(std::exchange(memoryInfo_, nullptr));
  if (session_) fn<ort::ReleaseSession>()(std::exchange(session_, nullptr));
}

ModelTensor OnnxModelSession::run(std::span<const float> data, std::span<const std::int64_t> shape) {
  auto [values, outShape] = session_->runWithShape(data, shape);
  return ModelTensor(std::move(values), std::move(outShape));
}

RecognitionSteps OnnxModelSession::runRecognition(std::span<const float> data,
                                                  std::span<const std::int64_t> shape) {
  return session_->runRecognition(data, shape);
}

OwnedOnnxSession::~OwnedOnnxSession() {
  try {
    close();
  } catch (const std::exception& e) {
    corvel::logging::Logger("OnnxSession").warning("Closing an ONNX session failed", e.what());
  }
}

ModelTensor OwnedOnnxSession::run(std::span<const float> data, std::span<const std::int64_t> shape) {
  if (closed_) throw StateError("ONNX model session is closed");
  return session_->run(data, shape);
}

RecognitionSteps OwnedOnnxSession::runRecognition(std::span<const float> data,
                                                  std::span<const std::int64_t> shape) {
  if (closed_) throw StateError("ONNX model session is closed");
  return session_->runRecognition(data, shape);
}

void OwnedOnnxSession::close() {
  if (closed_) return;
  session_->close();
  closed_ = true;
  runtime_.dispose();
}

}  // namespace tessane
