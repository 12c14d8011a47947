/*
 * Wraps one ONNX Runtime session for float inference from its first input to its first output.
 * create opens the model under the numeric-locale guard, reads all input and output names, builds
 * CPU memory info and run options, and pins the first names into one-element name arrays. Each run
 * claims the atomic running_ flag in enterRun, copies data and shape into grow-only buffers, wraps
 * them as an input tensor, runs, and copies or compacts the float32 result before the per-run
 * values are released. OnnxModelSession forwards to it, and OwnedOnnxSession adds a closed check
 * and disposes the runtime reference after a successful close.
 */
#include "tessane/src/onnx/onnx_session.h"

#include <algorithm>
#include <cstring>

#include "platform/logging/logging.h"
#include "tessane/src/infrastructure/text_format.h"

namespace tessane {

namespace {

using namespace onnx;

// Asks for the count first, then fetches each name by index through the default allocator; the
// result keeps the model's order, so index 0 is the first input or output.
template <class CountMember, class NameMember>
std::vector<std::string> readNames(OrtSession* session) {
  std::size_t count = 0;
  call<CountMember>(session, &count);
  OrtAllocator* allocator = nullptr;
  call<ort::GetAllocatorWithDefaultOptions>(&allocator);
  // A name ONNX Runtime allocated, freed by its allocator on every path.
  struct AllocatedName {
    OrtAllocator* allocator;
    char* text = nullptr;
    ~AllocatedName() {
      if (text) allocator->Free(allocator, text);
    }
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) {
    AllocatedName name{allocator};
    // If this call throws, the AllocatedName destructor still frees any text already returned.
    call<NameMember>(session, i, allocator, &name.text);
    // A null name is stored as an empty string, because building a std::string from a null pointer
    // is undefined.
    names.emplace_back(name.text ? name.text : "");
  }
  return names;
}

}  // namespace

std::unique_ptr<OnnxSession> OnnxSession::create(const std::string& modelPath,
                                                 const SessionOptions& options,
                                                 const OnnxRuntime& runtime) {
  // The whole build, including the checks, runs inside withCNumericLocale, and its lambda's return
  // value is the result.
  return withCNumericLocale([&] {
    // When a step fails, the session made so far goes with its handles.
    std::unique_ptr<OnnxSession> session(new OnnxSession());
    call<ort::CreateSession>(runtime.environment(), modelPath.c_str(), options.handle(),
                             session->session_.receive());
    session->inputNames_ =
        readNames<ort::SessionGetInputCount, ort::SessionGetInputName>(session->session_.get());
    session->outputNames_ =
        readNames<ort::SessionGetOutputCount, ort::SessionGetOutputName>(session->session_.get());
    call<ort::CreateCpuMemoryInfo>(kOrtArenaAllocator, kOrtMemTypeDefault,
                                   session->memoryInfo_.receive());
    call<ort::CreateRunOptions>(session->runOptions_.receive());
    // These checks run after all handles exist; throwing here still releases them through the
    // unique_ptr.
    if (session->inputNames_.empty()) throw OnnxException("ONNX model has no input: " + modelPath);
    if (session->outputNames_.empty())
      throw OnnxException("ONNX model has no output: " + modelPath);
    // Owned copies keep the name-array pointers valid independently of the name vectors.
    session->firstInputName_ = session->inputNames_.front();
    session->firstOutputName_ = session->outputNames_.front();
    session->inputNameArray_[0] = session->firstInputName_.c_str();
    session->outputNameArray_[0] = session->firstOutputName_.c_str();
    return session;
  });
}

OnnxSession::~OnnxSession() = default;

// closed_ is tested first, so a closed session reports closed rather than busy.
// compare_exchange_strong flips running_ from false to true atomically, so of two concurrent
// callers only one proceeds.
void OnnxSession::enterRun(const char* busy) {
  if (closed_) throw StateError("ONNX session is closed");
  bool idle = false;
  if (!running_.compare_exchange_strong(idle, true)) throw StateError(busy);
}

std::pair<std::vector<float>, std::vector<std::int64_t>> OnnxSession::runWithShape(
    std::span<const float> data, std::span<const std::int64_t> shape) {
  enterRun(
      "ONNX session run is not reentrant: this session is already running inference; open one "
      "session for each concurrent worker");
  // running_ is cleared on both the success and the exception path, so a failed run does not leave
  // the session locked.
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
  enterRun("ONNX recognition is not reentrant");
  try {
    Output output = runImpl(data, shape, true);
    running_ = false;
    // The compact path of runImpl either sets steps or throws, so dereferencing here is valid.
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
  // Buffers grow only when too small. At least one element is allocated, so an empty shape still
  // gets a non-null pointer, while capacity records 0. Capacity is zeroed before allocating, so a
  // failed allocation never claims the old size.
  if (!shapeBuffer_ || shapeCapacity_ < shape.size()) {
    shapeBuffer_.reset();
    shapeCapacity_ = 0;
    shapeBuffer_ = std::make_unique<std::int64_t[]>(std::max<std::size_t>(shape.size(), 1));
    shapeCapacity_ = shape.size();
  }
  std::copy(shape.begin(), shape.end(), shapeBuffer_.get());
  // Example: with capacity 100, a 60-float input reuses the buffer, while a 150-float input
  // replaces it with a 150-float buffer.
  if (!inputBuffer_ || inputCapacity_ < data.size()) {
    inputBuffer_.reset();
    inputCapacity_ = 0;
    inputBuffer_ = std::make_unique<float[]>(std::max<std::size_t>(data.size(), 1));
    inputCapacity_ = data.size();
  }
  std::copy(data.begin(), data.end(), inputBuffer_.get());

  // The values live for one run only: the output goes first, then the input.
  struct ReleaseValues {
    OnnxSession& self;
    ~ReleaseValues() {
      self.outputValue_.reset();
      self.inputValue_.reset();
      self.inputNameArray_[0] = self.firstInputName_.c_str();
      self.outputNameArray_[0] = self.firstOutputName_.c_str();
    }
  } release{*this};

  // The tensor wraps inputBuffer_ in place. Its byte length is data.size() * sizeof(float), not
  // the capacity, so unused buffer space is never exposed.
  call<ort::CreateTensorWithDataAsOrtValue>(
      memoryInfo_.get(), static_cast<void*>(inputBuffer_.get()), data.size() * sizeof(float),
      static_cast<const std::int64_t*>(shapeBuffer_.get()), shape.size(), kOrtElementFloat,
      inputValue_.receive());
  const OrtValue* inputs[1] = {inputValue_.get()};
  call<ort::Run>(session_.get(), static_cast<const OrtRunOptions*>(runOptions_.get()),
                 static_cast<const char* const*>(inputNameArray_),
                 static_cast<const OrtValue* const*>(inputs), std::size_t(1),
                 static_cast<const char* const*>(outputNameArray_), std::size_t(1),
                 outputValue_.receive());
  // The result is copied out here, before release drops outputValue_.
  return readFloat32Output(outputValue_.get(), compactRecognition);
}

OnnxSession::Output OnnxSession::readFloat32Output(OrtValue* value, bool compactRecognition) {
  TensorInfoHandle info;
  call<ort::GetTensorTypeAndShape>(static_cast<const OrtValue*>(value), info.receive());
  if (!info) throw OnnxException("OrtGetTensorTypeAndShape returned a null type/shape info");
  const OrtTensorTypeAndShapeInfo* cinfo = info.get();
  int elementType = 0;
  call<ort::GetTensorElementType>(cinfo, &elementType);
  if (elementType != kOrtElementFloat)
    throw OnnxException("Expected float32 output tensor, got element type " +
                        std::to_string(elementType));
  std::size_t rank = 0;
  call<ort::GetDimensionsCount>(cinfo, &rank);
  std::vector<std::int64_t> shape(rank);
  // Dimensions are fetched only for rank > 0; a scalar keeps an empty shape.
  if (rank > 0) call<ort::GetDimensions>(cinfo, shape.data(), rank);
  std::size_t count = 0;
  call<ort::GetTensorShapeElementCount>(cinfo, &count);
  void* raw = nullptr;
  call<ort::GetTensorMutableData>(value, &raw);
  const float* values = static_cast<const float*>(raw);
  // A null data pointer is accepted only when the tensor has zero elements.
  if (count > 0 && !values) throw OnnxException("ONNX Runtime returned no output data");
  Output output;
  if (!compactRecognition) {
    output.data.assign(values, values + count);
    output.shape = std::move(shape);
    return output;
  }
  // Recognition output must be rank 3 with positive dimensions whose product equals the element
  // count, checked without overflow. Example: [2, 40, 97] requires count 7760.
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

// close is idempotent and refused while a run holds running_. Values go before the memory info and
// the session they depend on.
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
  runOptions_.reset();
  // Cleared because the strings they pointed into were just emptied.
  inputNameArray_[0] = nullptr;
  outputNameArray_[0] = nullptr;
  outputValue_.reset();
  inputValue_.reset();
  memoryInfo_.reset();
  session_.reset();
}

ModelTensor OnnxModelSession::run(std::span<const float> data, std::span<const std::int64_t> shape) {
  auto [values, outShape] = session_->runWithShape(data, shape);
  return ModelTensor(std::move(values), std::move(outShape));
}

RecognitionSteps OnnxModelSession::runRecognition(std::span<const float> data,
                                                  std::span<const std::int64_t> shape) {
  return session_->runRecognition(data, shape);
}

// Only std::exception is caught and logged here; such an error leaves the session and its runtime
// reference in place.
OwnedOnnxSession::~OwnedOnnxSession() {
  try {
    close();
  } catch (const std::exception& e) {
    corvel::logging::Logger("OnnxSession").warning("Closing an ONNX session failed", e.what());
  }
}

ModelTensor OwnedOnnxSession::run(std::span<const float> data, std::span<const std::int64_t> shape) {
  // A closed wrapper is rejected before reaching the inner session.
  if (closed_) throw StateError("ONNX model session is closed");
  return session_->run(data, shape);
}

RecognitionSteps OwnedOnnxSession::runRecognition(std::span<const float> data,
                                                  std::span<const std::int64_t> shape) {
  if (closed_) throw StateError("ONNX model session is closed");
  return session_->runRecognition(data, shape);
}

// closed_ is set only after the inner close succeeds, so a close refused during a run keeps the
// runtime reference and can be retried later.
void OwnedOnnxSession::close() {
  if (closed_) return;
  session_->close();
  closed_ = true;
  runtime_.dispose();
}

}  // namespace tessane
