// The binding and the session layer against a fake OrtApi table: every status released once,
// every native object released on every failure path, the environment's reference count and
// the numeric-locale guard.
#include "tessane/src/onnx/onnx_binding.h"

#include <array>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "tessane/src/inference/model_session_factory.h"
#include "tessane/src/onnx/onnx_session.h"

namespace tessane {
namespace {

// Every fake native object and every fake status is a heap FakeObject. kind is the key for the
// made and released counts, and for a status it holds the error message.
struct FakeObject {
  std::string kind;
};

// State of the fake runtime, shared with the plain fake functions through gFake; table is indexed
// by member slot.
struct FakeOrt {
  std::array<void*, 128> table{};
  std::string failAt;  // the member that fails, by name
  // Release count for each status pointer; TearDown expects exactly 1 for each.
  std::map<void*, int> statusReleases;
  std::map<std::string, int> made;
  std::map<std::string, int> released;
  // Member names in call order, plus records such as "intra=4" from the option setters.
  std::vector<std::string> calls;
  std::string version = "1.26.0";
  // When false, GetApi returns null, which models a runtime without API 26.
  bool offerApi = true;
  std::size_t inputCount = 1;
  std::size_t outputCount = 1;
  // Run output.
  int outputElementType = 1;
  std::vector<std::int64_t> outputShape{1, 2};
  std::vector<float> outputData{0.25f, 0.75f};
  // The data pointer and byte size of each input tensor created, in order.
  std::vector<const void*> tensorData;
  std::vector<std::size_t> tensorBytes;
  // Called once inside Run, then cleared.
  std::function<void()> duringRun;
  // Locale.
  bool decimalComma = false;
  std::string numericLocale = "C";
  std::vector<std::string> setlocaleCalls;
  // The numeric locale seen at CreateEnv and at CreateSession.
  std::map<std::string, std::string> localeAt;
  int libraryOpens = 0;
};

// Global because the fake members are plain function pointers with no context; SetUp sets it and
// TearDown clears it.
FakeOrt* gFake = nullptr;

// Records the call, then returns a status only for the member named in failAt. That status is
// registered with 0 releases so TearDown can check it.
OrtStatus* maybeFail(const char* member) {
  gFake->calls.push_back(member);
  if (gFake->failAt != member) return nullptr;
  auto* status = new FakeObject{std::string("failed in ") + member};
  gFake->statusReleases[status] = 0;
  return reinterpret_cast<OrtStatus*>(status);
}

// Counts the kind as made and returns a new FakeObject disguised as the requested type.
template <class T>
T* make(const char* kind) {
  gFake->made[kind]++;
  return reinterpret_cast<T*>(new FakeObject{kind});
}

// Ignores null, counts the release under the object's kind and deletes it.
template <class T>
void release(T* object) {
  if (!object) return;
  auto* fake = reinterpret_cast<FakeObject*>(object);
  gFake->released[fake->kind]++;
  delete fake;
}

// Allocated with malloc, so the allocator's free callback in gAllocator can free it.
char* dupName(const char* text) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

// Its free callback counts each name released under "name", matching the "name" count made by the
// name getters.
OrtAllocator gAllocator{1, nullptr, [](OrtAllocator*, void* p) {
                          gFake->released["name"]++;
                          std::free(p);
                        },
                        nullptr};

// ---- the fake table's members ----
const char* GetErrorMessage(const OrtStatus* s) {
  return reinterpret_cast<const FakeObject*>(s)->kind.c_str();
}
void ReleaseStatus(OrtStatus* s) {
  if (!s) return;
  gFake->statusReleases[s]++;
  // Kept alive so a second release would be counted rather than crash.
}
// The binding passes kOrtLoggingLevelWarning, which the fake expects as 2. The locale is recorded
// before the possible failure, so the guard can be checked on failure paths too.
OrtStatus* CreateEnv(int level, const char* id, OrtEnv** out) {
  gFake->localeAt["CreateEnv"] = gFake->numericLocale;
  EXPECT_EQ(level, 2);
  EXPECT_STREQ(id, "tessane");
  if (OrtStatus* s = maybeFail("CreateEnv")) return s;
  *out = make<OrtEnv>("env");
  return nullptr;
}
void ReleaseEnv(OrtEnv* e) { release(e); }
OrtStatus* CreateSessionOptions(OrtSessionOptions** out) {
  if (OrtStatus* s = maybeFail("CreateSessionOptions")) return s;
  *out = make<OrtSessionOptions>("options");
  return nullptr;
}
OrtStatus* SetSessionLogSeverityLevel(OrtSessionOptions*, int level) {
  gFake->calls.push_back("level=" + std::to_string(level));
  return maybeFail("SetSessionLogSeverityLevel");
}
OrtStatus* SetIntraOpNumThreads(OrtSessionOptions*, int n) {
  gFake->calls.push_back("intra=" + std::to_string(n));
  return maybeFail("SetIntraOpNumThreads");
}
OrtStatus* SetInterOpNumThreads(OrtSessionOptions*, int n) {
  gFake->calls.push_back("inter=" + std::to_string(n));
  return maybeFail("SetInterOpNumThreads");
}
OrtStatus* SetSessionGraphOptimizationLevel(OrtSessionOptions*, int level) {
  gFake->calls.push_back("opt=" + std::to_string(level));
  return maybeFail("SetSessionGraphOptimizationLevel");
}
void ReleaseSessionOptions(OrtSessionOptions* o) { release(o); }
// Records the locale before the possible failure, for the same reason as CreateEnv.
OrtStatus* CreateSession(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession** out) {
  gFake->localeAt["CreateSession"] = gFake->numericLocale;
  if (OrtStatus* s = maybeFail("CreateSession")) return s;
  *out = make<OrtSession>("session");
  return nullptr;
}
void ReleaseSession(OrtSession* s) { release(s); }
OrtStatus* SessionGetInputCount(const OrtSession*, std::size_t* out) {
  if (OrtStatus* s = maybeFail("SessionGetInputCount")) return s;
  *out = gFake->inputCount;
  return nullptr;
}
OrtStatus* SessionGetOutputCount(const OrtSession*, std::size_t* out) {
  if (OrtStatus* s = maybeFail("SessionGetOutputCount")) return s;
  *out = gFake->outputCount;
  return nullptr;
}
// Input names are "x" plus the index and output names are "y" plus the index; Run expects "x0" and
// "y0".
OrtStatus* SessionGetInputName(const OrtSession*, std::size_t i, OrtAllocator*, char** out) {
  if (OrtStatus* s = maybeFail("SessionGetInputName")) return s;
  gFake->made["name"]++;
  *out = dupName(("x" + std::to_string(i)).c_str());
  return nullptr;
}
OrtStatus* SessionGetOutputName(const OrtSession*, std::size_t i, OrtAllocator*, char** out) {
  if (OrtStatus* s = maybeFail("SessionGetOutputName")) return s;
  gFake->made["name"]++;
  *out = dupName(("y" + std::to_string(i)).c_str());
  return nullptr;
}
OrtStatus* GetAllocatorWithDefaultOptions(OrtAllocator** out) {
  if (OrtStatus* s = maybeFail("GetAllocatorWithDefaultOptions")) return s;
  *out = &gAllocator;
  return nullptr;
}
OrtStatus* CreateCpuMemoryInfo(int type, int mem, OrtMemoryInfo** out) {
  EXPECT_EQ(type, 1);
  EXPECT_EQ(mem, 0);
  if (OrtStatus* s = maybeFail("CreateCpuMemoryInfo")) return s;
  *out = make<OrtMemoryInfo>("meminfo");
  return nullptr;
}
void ReleaseMemoryInfo(OrtMemoryInfo* m) { release(m); }
OrtStatus* CreateRunOptions(OrtRunOptions** out) {
  if (OrtStatus* s = maybeFail("CreateRunOptions")) return s;
  *out = make<OrtRunOptions>("runoptions");
  return nullptr;
}
void ReleaseRunOptions(OrtRunOptions* r) { release(r); }
// Records the buffer and its byte count before the possible failure, so the buffer-reuse test sees
// every attempt.
OrtStatus* CreateTensorWithDataAsOrtValue(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                          const std::int64_t*, std::size_t, int type,
                                          OrtValue** out) {
  EXPECT_EQ(type, 1);
  gFake->tensorData.push_back(data);
  gFake->tensorBytes.push_back(bytes);
  if (OrtStatus* s = maybeFail("CreateTensorWithDataAsOrtValue")) return s;
  *out = make<OrtValue>("value");
  return nullptr;
}
OrtStatus* Run(OrtSession*, const OrtRunOptions*, const char* const* inNames,
               const OrtValue* const*, std::size_t inCount, const char* const* outNames,
               std::size_t outCount, OrtValue** out) {
  EXPECT_STREQ(inNames[0], "x0");
  EXPECT_STREQ(outNames[0], "y0");
  EXPECT_EQ(inCount, 1u);
  EXPECT_EQ(outCount, 1u);
  // The hook is exchanged to null before it runs, so a run started from inside the hook does not
  // run it again.
  if (auto hook = std::exchange(gFake->duringRun, nullptr)) hook();
  if (OrtStatus* s = maybeFail("Run")) return s;
  *out = make<OrtValue>("value");
  return nullptr;
}
void ReleaseValue(OrtValue* v) { release(v); }
OrtStatus* GetTensorTypeAndShape(const OrtValue*, OrtTensorTypeAndShapeInfo** out) {
  if (OrtStatus* s = maybeFail("GetTensorTypeAndShape")) return s;
  *out = make<OrtTensorTypeAndShapeInfo>("typeinfo");
  return nullptr;
}
void ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* i) { release(i); }
OrtStatus* GetTensorElementType(const OrtTensorTypeAndShapeInfo*, int* out) {
  if (OrtStatus* s = maybeFail("GetTensorElementType")) return s;
  *out = gFake->outputElementType;
  return nullptr;
}
OrtStatus* GetDimensionsCount(const OrtTensorTypeAndShapeInfo*, std::size_t* out) {
  if (OrtStatus* s = maybeFail("GetDimensionsCount")) return s;
  *out = gFake->outputShape.size();
  return nullptr;
}
OrtStatus* GetDimensions(const OrtTensorTypeAndShapeInfo*, std::int64_t* dims, std::size_t n) {
  if (OrtStatus* s = maybeFail("GetDimensions")) return s;
  // Copies as many dimensions as the caller asks for, which is the count GetDimensionsCount
  // returned.
  std::copy_n(gFake->outputShape.begin(), n, dims);
  return nullptr;
}
OrtStatus* GetTensorShapeElementCount(const OrtTensorTypeAndShapeInfo*, std::size_t* out) {
  if (OrtStatus* s = maybeFail("GetTensorShapeElementCount")) return s;
  *out = gFake->outputData.size();
  return nullptr;
}
OrtStatus* GetTensorMutableData(OrtValue*, void** out) {
  if (OrtStatus* s = maybeFail("GetTensorMutableData")) return s;
  *out = gFake->outputData.data();
  return nullptr;
}

// Expects API version 26 and returns the fake table, or null when offerApi is false.
OrtApiTable fakeGetApi(std::uint32_t version) {
  EXPECT_EQ(version, 26u);
  return gFake->offerApi ? gFake->table.data() : nullptr;
}
const char* fakeVersion() { return gFake->version.c_str(); }
// The API base the fake OrtGetApiBase returns: its GetApi and version-string functions.
OrtApiBase gBase{fakeGetApi, fakeVersion};
const OrtApiBase* fakeGetApiBase() { return &gBase; }

// Returns 0.5 normally and 0.0 when a decimal comma is modeled, which drives the guard's probe.
double fakeStrtod(const char*, char**) { return gFake->decimalComma ? 0.0 : 0.5; }
// A null value is a query and is recorded as "(query)". The result points into a thread_local
// string, so it stays valid after the function returns.
char* fakeSetlocale(int category, const char* value) {
  EXPECT_EQ(category, 1);
  gFake->setlocaleCalls.push_back(value ? value : "(query)");
  if (value) gFake->numericLocale = value;
  static thread_local std::string current;
  current = gFake->numericLocale;
  return current.data();
}

// Writes a fake function into the table at the member's slot.
template <class Member>
void put(FakeOrt& fake, typename Member::Fn function) {
  fake.table[Member::slot] = reinterpret_cast<void*>(function);
}

class FakeOrtTest : public ::testing::Test {
 protected:
  // Fills the table for every member the binding and sessions use, then resets the binding to the
  // fake loader, so the first use loads the fake table fresh.
  void SetUp() override {
    gFake = &fake;

    put<onnx::ort::GetErrorMessage>(fake, ::tessane::GetErrorMessage);
    put<onnx::ort::ReleaseStatus>(fake, ::tessane::ReleaseStatus);
    put<onnx::ort::CreateEnv>(fake, ::tessane::CreateEnv);
    put<onnx::ort::ReleaseEnv>(fake, ::tessane::ReleaseEnv);
    put<onnx::ort::CreateSessionOptions>(fake, ::tessane::CreateSessionOptions);
    put<onnx::ort::SetSessionLogSeverityLevel>(fake, ::tessane::SetSessionLogSeverityLevel);
    put<onnx::ort::SetIntraOpNumThreads>(fake, ::tessane::SetIntraOpNumThreads);
    put<onnx::ort::SetInterOpNumThreads>(fake, ::tessane::SetInterOpNumThreads);
    put<onnx::ort::SetSessionGraphOptimizationLevel>(fake, ::tessane::SetSessionGraphOptimizationLevel);
    put<onnx::ort::ReleaseSessionOptions>(fake, ::tessane::ReleaseSessionOptions);
    put<onnx::ort::CreateSession>(fake, ::tessane::CreateSession);
    put<onnx::ort::ReleaseSession>(fake, ::tessane::ReleaseSession);
    put<onnx::ort::SessionGetInputCount>(fake, ::tessane::SessionGetInputCount);
    put<onnx::ort::SessionGetOutputCount>(fake, ::tessane::SessionGetOutputCount);
    put<onnx::ort::SessionGetInputName>(fake, ::tessane::SessionGetInputName);
    put<onnx::ort::SessionGetOutputName>(fake, ::tessane::SessionGetOutputName);
    put<onnx::ort::GetAllocatorWithDefaultOptions>(fake, ::tessane::GetAllocatorWithDefaultOptions);
    put<onnx::ort::CreateCpuMemoryInfo>(fake, ::tessane::CreateCpuMemoryInfo);
    put<onnx::ort::ReleaseMemoryInfo>(fake, ::tessane::ReleaseMemoryInfo);
    put<onnx::ort::CreateRunOptions>(fake, ::tessane::CreateRunOptions);
    put<onnx::ort::ReleaseRunOptions>(fake, ::tessane::ReleaseRunOptions);
    put<onnx::ort::CreateTensorWithDataAsOrtValue>(fake, ::tessane::CreateTensorWithDataAsOrtValue);
    put<onnx::ort::Run>(fake, ::tessane::Run);
    put<onnx::ort::ReleaseValue>(fake, ::tessane::ReleaseValue);
    put<onnx::ort::GetTensorTypeAndShape>(fake, ::tessane::GetTensorTypeAndShape);
    put<onnx::ort::ReleaseTensorTypeAndShapeInfo>(fake, ::tessane::ReleaseTensorTypeAndShapeInfo);
    put<onnx::ort::GetTensorElementType>(fake, ::tessane::GetTensorElementType);
    put<onnx::ort::GetDimensionsCount>(fake, ::tessane::GetDimensionsCount);
    put<onnx::ort::GetDimensions>(fake, ::tessane::GetDimensions);
    put<onnx::ort::GetTensorShapeElementCount>(fake, ::tessane::GetTensorShapeElementCount);
    put<onnx::ort::GetTensorMutableData>(fake, ::tessane::GetTensorMutableData);
    onnx::resetBindingForThisThread(fakeLoader());
  }
  // ReleaseStatus keeps statuses alive, so they are checked and deleted here. The binding is then
  // reset to the system loader so no later test reuses the fake table.
  void TearDown() override {
    for (auto& [status, count] : fake.statusReleases) {
      EXPECT_EQ(count, 1) << "a status was not released exactly once";
      delete reinterpret_cast<FakeObject*>(status);
    }
    onnx::resetBindingForThisThread();
    gFake = nullptr;
  }

  // Only "libonnxruntime.so.1" opens, so the first name fails and the second succeeds.
  onnx::DynamicLoader fakeLoader() {
    onnx::DynamicLoader loader;
    loader.open = [this](const char* name, std::string& error) -> void* {
      fake.libraryOpens++;
      if (std::string(name) == "libonnxruntime.so.1") return &fake;
      error = std::string(name) + ": cannot open shared object file";
      return nullptr;
    };
    // Only OrtGetApiBase is exported, so every member falls back to its table slot in
    // resolveMember.
    loader.symbol = [](void*, const char* symbol, std::string& error) -> void* {
      if (std::string(symbol) == "OrtGetApiBase") return reinterpret_cast<void*>(fakeGetApiBase);
      error = "undefined symbol";
      return nullptr;
    };
    loader.processSymbol = [](const char* symbol) -> void* {
      if (std::string(symbol) == "strtod") return reinterpret_cast<void*>(fakeStrtod);
      if (std::string(symbol) == "setlocale") return reinterpret_cast<void*>(fakeSetlocale);
      return nullptr;
    };
    return loader;
  }

  ModelSessionConfig config() {
    ModelSessionConfig c;
    c.modelPath = "/models/det.onnx";
    // 4 threads appear in the calls as "intra=4".
    c.numThreads = 4;
    return c;
  }

  // Every native object made is released.
  void expectNothingLeft() {
    // Each kind made must have as many releases, and the environment must be gone with a count of
    // 0.
    for (const auto& [kind, count] : fake.made) EXPECT_EQ(fake.released[kind], count) << kind;
    EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
    EXPECT_FALSE(OnnxRuntime::hasEnvironment());
  }

  FakeOrt fake;
};

// With every name failing, the message lists all three in order. Since a failed load is not
// remembered, a second open tries all three again: 3 opens, then 6.
TEST_F(FakeOrtTest, NoLibraryListsEveryNameTriedAndRetries) {
  fake.table = {};
  onnx::DynamicLoader loader = fakeLoader();
  loader.open = [this](const char* name, std::string& error) -> void* {
    fake.libraryOpens++;
    error = "no such file (" + std::string(name) + ")";
    return nullptr;
  };
  onnx::resetBindingForThisThread(loader);
  try {
    ModelSessionFactory::open(config());
    FAIL();
  } catch (const UnsupportedError& e) {
    EXPECT_STREQ(e.what(),
                 "Unsupported operation: Could not load ONNX Runtime library. Ensure onnxruntime "
                 "is installed.\n  Tried: libonnxruntime.so: no such file (libonnxruntime.so), "
                 "libonnxruntime.so.1: no such file (libonnxruntime.so.1), "
                 "libonnxruntime.so.1.26.0: no such file (libonnxruntime.so.1.26.0)");
  }
  EXPECT_EQ(fake.libraryOpens, 3);
  EXPECT_THROW(ModelSessionFactory::open(config()), UnsupportedError);
  EXPECT_EQ(fake.libraryOpens, 6) << "a failed load is not remembered";
  EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
}

// After a missing-API failure nothing is cached, so offering the API on the same binding lets the
// next open succeed.
TEST_F(FakeOrtTest, MissingApiVersionNamesTheLibraryAndTheVersionToInstall) {
  fake.offerApi = false;
  fake.version = "1.17.3";
  try {
    ModelSessionFactory::open(config());
    FAIL();
  } catch (const UnsupportedError& e) {
    EXPECT_EQ(e.message(),
              "ONNX Runtime (1.17.3) does not support API v26. Install onnxruntime >= 1.26.0.");
  }
  fake.offerApi = true;
  auto session = ModelSessionFactory::open(config());
  session->close();
  expectNothingLeft();
}

// Each listed step in turn returns a failing status; the OnnxException carries the fake's message,
// and every object made before the failure is released.
TEST_F(FakeOrtTest, EveryFailingStepOfOpenReleasesWhatWasMade) {
  const char* steps[] = {"CreateEnv",
                         "CreateSessionOptions",
                         "SetSessionLogSeverityLevel",
                         "SetIntraOpNumThreads",
                         "SetInterOpNumThreads",
                         "SetSessionGraphOptimizationLevel",
                         "CreateSession",
                         "SessionGetInputCount",
                         "GetAllocatorWithDefaultOptions",
                         "SessionGetInputName",
                         "SessionGetOutputCount",
                         "SessionGetOutputName",
                         "CreateCpuMemoryInfo",
                         "CreateRunOptions"};
  for (const char* step : steps) {
    fake.failAt = step;
    try {
      ModelSessionFactory::open(config(), 3);
      ADD_FAILURE() << step;
    } catch (const OnnxException& e) {
      EXPECT_EQ(e.message(), std::string("failed in ") + step);
      EXPECT_EQ(e.toString(), std::string("OnnxException: failed in ") + step);
    }
    expectNothingLeft();
  }
  // After all that, a plain open works and keeps its order of option calls.
  fake.failAt.clear();
  fake.calls.clear();
  auto session = ModelSessionFactory::open(config(), 3);
  std::vector<std::string> optionCalls;
  for (const auto& c : fake.calls)
    if (c.find('=') != std::string::npos) optionCalls.push_back(c);
  // The order checked is severity 3, intra 4 from config, inter 1, then the optimization level.
  EXPECT_EQ(optionCalls, (std::vector<std::string>{"level=3", "intra=4", "inter=1", "opt=99"}));
  EXPECT_EQ(fake.released["options"], fake.made["options"]) << "options live only while opening";
  session->close();
  expectNothingLeft();
}

// A model with no input, or with no output, is refused and leaves nothing behind.
TEST_F(FakeOrtTest, ModelWithoutInputOrOutputCannotBeOpened) {
  for (auto [inputs, outputs] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 0}}) {
    fake.inputCount = inputs;
    fake.outputCount = outputs;
    EXPECT_THROW(ModelSessionFactory::open(config()), OnnxException);
    expectNothingLeft();
  }
}

// Two sessions share one environment with count 2. The environment is released with the last close
// and a new one is made by the next open; running a closed session throws StateError.
TEST_F(FakeOrtTest, EnvironmentIsSharedByReferenceCount) {
  auto first = ModelSessionFactory::open(config());
  auto second = ModelSessionFactory::open(config());
  EXPECT_EQ(fake.made["env"], 1);
  EXPECT_EQ(OnnxRuntime::referenceCount(), 2);
  first->close();
  first->close();  // a second close does nothing
  EXPECT_EQ(OnnxRuntime::referenceCount(), 1);
  EXPECT_EQ(fake.released["env"], 0);
  second->close();
  EXPECT_EQ(fake.released["env"], 1);
  auto third = ModelSessionFactory::open(config());
  EXPECT_EQ(fake.made["env"], 2);
  EXPECT_THROW(first->run(std::vector<float>{1}, std::vector<std::int64_t>{1}), StateError);
  third.reset();  // destruction closes
  expectNothingLeft();
}

// A failed CreateEnv gives the reference back, so a later runtime counts 1 and releases cleanly.
TEST_F(FakeOrtTest, FailedEnvironmentGivesItsReferenceBack) {
  fake.failAt = "CreateEnv";
  EXPECT_THROW(OnnxRuntime(), OnnxException);
  EXPECT_EQ(OnnxRuntime::referenceCount(), 0);
  fake.failAt.clear();
  {
    OnnxRuntime runtime;
    EXPECT_EQ(OnnxRuntime::referenceCount(), 1);
  }
  expectNothingLeft();
}

// With a decimal comma modeled, both creations see "C" and the previous locale comes back, on the
// failure path too.
TEST_F(FakeOrtTest, NumericLocaleGuardSurroundsEnvironmentAndSessionCreation) {
  fake.decimalComma = true;
  fake.numericLocale = "de_DE.UTF-8";
  auto session = ModelSessionFactory::open(config());
  EXPECT_EQ(fake.localeAt["CreateEnv"], "C");
  EXPECT_EQ(fake.localeAt["CreateSession"], "C");
  EXPECT_EQ(fake.numericLocale, "de_DE.UTF-8");
  session->close();
  // Restored also when creation fails.
  fake.failAt = "CreateSession";
  fake.localeAt.clear();
  EXPECT_THROW(ModelSessionFactory::open(config()), OnnxException);
  EXPECT_EQ(fake.localeAt["CreateSession"], "C");
  EXPECT_EQ(fake.numericLocale, "de_DE.UTF-8");
  expectNothingLeft();
}

// In a "C" locale the probe says no guard is needed, so setlocale is never called.
TEST_F(FakeOrtTest, CLocaleNeverCallsSetlocale) {
  auto session = ModelSessionFactory::open(config());
  session->close();
  EXPECT_TRUE(fake.setlocaleCalls.empty());
}

// 100 floats make a 400-byte tensor. 50 floats reuse the same buffer at 200 bytes, keeping
// capacity 100. 200 floats grow the capacity to 200, at 800 bytes.
TEST_F(FakeOrtTest, RunsReuseTheInputBufferAndReleaseEveryValue) {
  auto session = ModelSessionFactory::open(config());
  auto& owned = static_cast<OwnedOnnxSession&>(*session);
  std::vector<std::int64_t> shape{1, 2};
  ModelTensor out = session->run(std::vector<float>(100, 1.0f), std::vector<std::int64_t>{100});
  EXPECT_EQ(out.shape(), shape);
  EXPECT_EQ(out.data(), (std::vector<float>{0.25f, 0.75f}));
  const float* firstBuffer = owned.session().inputBuffer();
  session->run(std::vector<float>(50, 1.0f), std::vector<std::int64_t>{50});
  EXPECT_EQ(owned.session().inputBuffer(), firstBuffer);
  EXPECT_EQ(owned.session().inputCapacity(), 100u);
  session->run(std::vector<float>(200, 1.0f), std::vector<std::int64_t>{200});
  EXPECT_EQ(owned.session().inputCapacity(), 200u);
  EXPECT_EQ(fake.tensorBytes, (std::vector<std::size_t>{400, 200, 800}));
  EXPECT_EQ(fake.tensorData[0], fake.tensorData[1]);
  EXPECT_EQ(fake.made["value"], fake.released["value"]);
  EXPECT_EQ(fake.made["typeinfo"], fake.released["typeinfo"]);
  session->close();
  expectNothingLeft();
}

TEST_F(FakeOrtTest, OutputErrorsLeaveTheSessionUsable) {
  auto session = ModelSessionFactory::open(config());
  std::vector<float> input(4, 0.0f);
  std::vector<std::int64_t> shape{4};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool recognition;
    std::string message;
  } cases[] = {
      {"int64 output", [&] { fake.outputElementType = 7; }, false,
       "OnnxException: Expected float32 output tensor, got element type 7"},
      {"empty steps", [&] { fake.outputShape = {2, 0, 10}; fake.outputData = {}; }, true,
       "OnnxException: Invalid recognition output shape [2, 0, 10]"},
      {"two dimensions", [&] { fake.outputShape = {2, 3}; fake.outputData.assign(6, 0.1f); }, true,
       "OnnxException: Invalid recognition output shape [2, 3]"},
      {"NaN", [&] { fake.outputShape = {1, 2, 2}; fake.outputData = {0.1f, 0.2f, NAN, 0.3f}; }, true,
       "Invalid argument(s): Non-finite recognition probability"},
      {"failed run", [&] { fake.failAt = "Run"; }, false, "OnnxException: failed in Run"},
      {"failed type query", [&] { fake.failAt = "GetTensorTypeAndShape"; }, false,
       "OnnxException: failed in GetTensorTypeAndShape"},
  };
  for (const auto& c : cases) {
    // Element type and failAt are reset before each case. Shape and data are not, so each case
    // that needs them sets them itself.
    fake.outputElementType = 1;
    fake.failAt.clear();
    c.arrange();
    try {
      if (c.recognition)
        session->runRecognition(input, shape);
      else
        session->run(input, shape);
      ADD_FAILURE() << c.name;
    } catch (const TessaneException& e) {
      EXPECT_EQ(e.toString(), c.message) << c.name;
    }
    EXPECT_EQ(fake.made["value"], fake.released["value"]) << c.name;
    EXPECT_EQ(fake.made["typeinfo"], fake.released["typeinfo"]) << c.name;
  }
  fake.failAt.clear();
  fake.outputShape = {1, 2, 3};
  // Steps are reduced to (best class, its probability) pairs: [0.1, 0.7, 0.7] gives (1, 0.7), with
  // the tie going to the first index, and [0.5, 0.2, 0.3] gives (0, 0.5).
  fake.outputData = {0.1f, 0.7f, 0.7f, 0.5f, 0.2f, 0.3f};
  RecognitionSteps steps = session->runRecognition(input, shape);
  EXPECT_EQ(steps.data(), (std::vector<float>{1, 0.7f, 0, 0.5f}));
  EXPECT_EQ(steps.classes(), 3);
  session->close();
  expectNothingLeft();
}

TEST_F(FakeOrtTest, RunsAreNotReentrantAndCloseWaitsForTheRun) {
  auto session = ModelSessionFactory::open(config());
  std::vector<float> input(2, 0.0f);
  std::vector<std::int64_t> shape{2};
  std::vector<std::string> errors;
  // From inside Run, a run, a recognition and a close are each tried and refused with a
  // StateError, while the session stays open and keeps its reference.
  fake.duringRun = [&] {
    for (auto attempt : std::vector<std::function<void()>>{
             [&] { session->run(input, shape); },
             [&] { session->runRecognition(input, shape); },
             [&] { session->close(); }}) {
      try {
        attempt();
      } catch (const StateError& e) {
        errors.push_back(e.message());
      }
    }
    EXPECT_EQ(OnnxRuntime::referenceCount(), 1) << "the reference stays while the session runs";
    EXPECT_FALSE(static_cast<OwnedOnnxSession&>(*session).isClosed());
  };
  session->run(input, shape);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("not reentrant"), std::string::npos);
  EXPECT_NE(errors[0].find("already running inference"), std::string::npos);
  EXPECT_NE(errors[0].find("one session for each concurrent worker"), std::string::npos);
  EXPECT_EQ(errors[1], "ONNX recognition is not reentrant");
  EXPECT_EQ(errors[2], "ONNX session is running");
  session->close();
  expectNothingLeft();
}

// A second thread that tries the session while a run is in progress is refused without touching
// ONNX Runtime, and a session dropped without close still releases every object it made.
TEST_F(FakeOrtTest, ASecondThreadIsRefusedAndDroppingTheSessionReleasesEverything) {
  auto session = ModelSessionFactory::open(config());
  auto& owned = static_cast<OwnedOnnxSession&>(*session);
  std::vector<float> input(2, 0.0f);
  std::vector<std::int64_t> shape{2};
  std::promise<void> inside;
  std::promise<void> go;
  // The worker signals once it is inside Run, then blocks until the main thread releases it.
  fake.duringRun = [&, release = go.get_future().share()] {
    inside.set_value();
    release.wait();
  };
  std::thread worker([&] {
    // The binding is thread_local, so the worker installs the fake loader for itself.
    onnx::resetBindingForThisThread(fakeLoader());
    session->run(input, shape);
  });
  inside.get_future().wait();
  EXPECT_TRUE(owned.session().isRunning());
  const std::size_t callsBefore = fake.calls.size();
  EXPECT_THROW(session->run(input, shape), StateError);
  EXPECT_THROW(session->runRecognition(input, shape), StateError);
  EXPECT_THROW(owned.session().close(), StateError);
  // The refused calls reach no fake member.
  EXPECT_EQ(fake.calls.size(), callsBefore);
  go.set_value();
  worker.join();
  EXPECT_FALSE(owned.session().isRunning());
  fake.duringRun = nullptr;
  // The session is dropped without close; its destruction must still release every object.
  session.reset();
  expectNothingLeft();
}

}  // namespace
}  // namespace tessane
