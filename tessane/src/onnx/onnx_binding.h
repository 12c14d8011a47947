#pragma once
// The ONNX Runtime binding of one worker thread: the library opened by name at first use, the
// API table, the functions resolved from it, the runtime environment shared by reference count,
// session options, status checking and the numeric-locale guard. All state is per thread.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/logging/logging.h"
#include "tessane/src/infrastructure/errors.h"
#include "tessane/src/onnx/ort_api.h"

namespace tessane {

// ONNX Runtime's own status messages and the session layer's shape and type errors.
class OnnxException : public TessaneException {
 public:
  explicit OnnxException(std::string message)
      : TessaneException("OnnxException", message, "OnnxException: " + message) {}
};

namespace onnx {

// How the binding reaches the platform's dynamic loader; the system loader unless a test
// replaces it for its thread.
struct DynamicLoader {
  // Opens a library by its bare name; null with the loader's reason in `error`.
  std::function<void*(const char* name, std::string& error)> open;
  // An exported symbol of an opened library; null with the reason in `error`.
  std::function<void*(void* library, const char* symbol, std::string& error)> symbol;
  // A symbol among those already loaded in the process ("strtod", "setlocale").
  std::function<void*(const char* symbol)> processSymbol;

  static DynamicLoader system();
};

// Replaces this thread's loader and forgets everything the thread's binding loaded.
void resetBindingForThisThread(DynamicLoader loader = DynamicLoader::system());

// The library names tried, in order.
inline constexpr const char* kLibraryNames[] = {"libonnxruntime.so", "libonnxruntime.so.1",
                                                "libonnxruntime.so.1.26.0"};

// Loads the library and the table at first use (UnsupportedError when no name opens or API 26
// is missing; nothing is remembered then) and returns the member's function, resolved once:
// an exported "Ort" + name when the library has one, else the table's slot.
void* resolveMember(int slot, const char* name);

template <class Member>
typename Member::Fn fn() {
  return reinterpret_cast<typename Member::Fn>(resolveMember(Member::slot, Member::name));
}

// Null is success; otherwise the message is copied, the status released and an OnnxException
// thrown.
void checkStatus(OrtStatus* status);

template <class Member, class... Args>
void call(Args... args) {
  checkStatus(fn<Member>()(args...));
}

// One owner for one ONNX Runtime object: released exactly once, by reset() or by destruction,
// through the release function of this thread's binding.
template <class T, class ReleaseMember>
class OrtHandle {
 public:
  OrtHandle() = default;
  explicit OrtHandle(T* handle) : handle_(handle) {}
  ~OrtHandle() {
    try {
      reset();
    } catch (const std::exception& e) {
      // Only a binding without the release function gets here; the object stays behind.
      corvel::logging::Logger("OnnxSession")
          .warning("An ONNX Runtime object could not be released", e.what());
    }
  }
  OrtHandle(OrtHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OrtHandle& operator=(OrtHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OrtHandle(const OrtHandle&) = delete;
  OrtHandle& operator=(const OrtHandle&) = delete;

  T* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // The cell a Create call writes into; whatever was held before is released first.
  T** receive() {
    reset();
    return &handle_;
  }
  void reset() {
    if (handle_) fn<ReleaseMember>()(std::exchange(handle_, nullptr));
  }

 private:
  T* handle_ = nullptr;
};

using SessionHandle = OrtHandle<OrtSession, ort::ReleaseSession>;
using SessionOptionsHandle = OrtHandle<OrtSessionOptions, ort::ReleaseSessionOptions>;
using RunOptionsHandle = OrtHandle<OrtRunOptions, ort::ReleaseRunOptions>;
using MemoryInfoHandle = OrtHandle<OrtMemoryInfo, ort::ReleaseMemoryInfo>;
using ValueHandle = OrtHandle<OrtValue, ort::ReleaseValue>;
using TensorInfoHandle = OrtHandle<OrtTensorTypeAndShapeInfo, ort::ReleaseTensorTypeAndShapeInfo>;
using StatusHandle = OrtHandle<OrtStatus, ort::ReleaseStatus>;

// Runs `action` with the process's numeric locale set to "C" when the current one does not
// parse "0.5" as one half; the previous locale is restored on every path.
class NumericLocaleGuard {
 public:
  NumericLocaleGuard();
  ~NumericLocaleGuard();
  NumericLocaleGuard(const NumericLocaleGuard&) = delete;
  NumericLocaleGuard& operator=(const NumericLocaleGuard&) = delete;

 private:
  using SetLocaleFn = char* (*)(int, const char*);
  SetLocaleFn setLocale_ = nullptr;
  std::optional<std::string> previous_;
};

template <class Action>
decltype(auto) withCNumericLocale(Action&& action) {
  NumericLocaleGuard guard;
  return std::forward<Action>(action)();
}

}  // namespace onnx

// A reference on this worker's runtime environment; the environment is created by the first
// reference and released with the last. Giving back happens once, by dispose() or destruction.
class OnnxRuntime {
 public:
  // Takes a reference, creating the environment (log level warning, id "tessane") when there is
  // none. When creating it fails, the reference is given back and the OnnxException passes on.
  OnnxRuntime();
  ~OnnxRuntime();
  OnnxRuntime(OnnxRuntime&& other) noexcept;
  OnnxRuntime& operator=(OnnxRuntime&&) = delete;
  OnnxRuntime(const OnnxRuntime&) = delete;

  OrtEnv* environment() const;
  void dispose();

  // This thread's reference count and whether an environment exists.
  static int referenceCount();
  static bool hasEnvironment();

 private:
  bool held_ = false;
};

// Session options for one session being created: intra-operation threads as given, one
// inter-operation thread, all graph optimisations, and the log severity when given.
class SessionOptions {
 public:
  // The options made so far are released when a step fails.
  static SessionOptions create(int numThreads, std::optional<int> logSeverityLevel);
  SessionOptions(SessionOptions&& other) noexcept = default;
  SessionOptions& operator=(SessionOptions&&) = delete;

  OrtSessionOptions* handle() const { return handle_.get(); }
  // Releases the options now; destruction does it otherwise.
  void dispose() { handle_.reset(); }

 private:
  explicit SessionOptions(onnx::SessionOptionsHandle handle) : handle_(std::move(handle)) {}
  onnx::SessionOptionsHandle handle_;
};

}  // namespace tessane
