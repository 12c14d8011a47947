/*
 * Binds ONNX Runtime for each thread. A thread_local record holds the loader, the opened library,
 * the API table, a cache of resolved functions, the environment, its reference count and the
 * locale-guard decision. resolveMember loads the library and the table lazily on first use, and
 * fn, call and checkStatus all go through it. OnnxRuntime counts references on the environment,
 * creating it for the first and releasing it with the last. SessionOptions::create makes the
 * handle owned from its first step, so a failing later step releases it.
 */
#include "tessane/src/onnx/onnx_binding.h"

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <clocale>
#include <vector>

namespace tessane {
namespace onnx {

namespace {

// One thread's whole binding state; resetBindingForThisThread replaces it in one assignment.
// references counts the OnnxRuntime objects still held. localeGuardInitialized marks that the
// strtod probe has run, and localeGuardNeeded holds its result.
struct ThreadBinding {
  DynamicLoader loader = DynamicLoader::system();
  void* library = nullptr;
  OrtApiTable api = nullptr;
  // Cache indexed by slot; a null entry means that member is not resolved yet.
  std::array<void*, kOrtApiSlotsUsed> functions{};
  OrtEnv* environment = nullptr;
  int references = 0;
  bool localeGuardInitialized = false;
  bool localeGuardNeeded = false;
};

// Because the binding is thread_local, each thread opens the library, reads the table and counts
// environment references on its own.
thread_local ThreadBinding tBinding;

// Tries kLibraryNames in order and returns the first handle that opens. Failures are joined as
// "name: reason" with ", ", for example "a: e1, b: e2, c: e3". Nothing is stored in tBinding here.
void* loadLibrary() {
  std::string tried;
  for (const char* name : kLibraryNames) {
    std::string error;
    void* handle = tBinding.loader.open(name, error);
    if (handle) return handle;
    if (!tried.empty()) tried += ", ";
    tried += std::string(name) + ": " + error;
  }
  throw UnsupportedError(
      "Could not load ONNX Runtime library. Ensure onnxruntime is installed.\n  Tried: " + tried);
}

// Looks up OrtGetApiBase, calls it and asks for the kOrtApiVersion table. The version string is
// used only in the error message; with no GetVersionString function, the parentheses in that
// message are empty.
OrtApiTable loadApi(void* library) {
  std::string error;
  void* entry = tBinding.loader.symbol(library, "OrtGetApiBase", error);
  if (!entry) throw ArgumentError("Failed to lookup symbol 'OrtGetApiBase': " + error);
  const OrtApiBase* base = reinterpret_cast<OrtGetApiBaseFn>(entry)();
  if (!base) throw UnsupportedError("ONNX Runtime library returned no API base");
  const char* versionText = base->GetVersionString ? base->GetVersionString() : nullptr;
  std::string version = versionText ? versionText : "";
  OrtApiTable api = base->GetApi(kOrtApiVersion);
  if (!api)
    throw UnsupportedError("ONNX Runtime (" + version + ") does not support API v" +
                           std::to_string(kOrtApiVersion) + ". Install onnxruntime >= 1.26.0.");
  return api;
}

// api is the marker that loading is done. library and api are stored only after both steps
// succeed, so a throw in either leaves nothing behind and the next call tries everything again.
void ensureLoaded() {
  if (tBinding.api) return;
  void* library = loadLibrary();
  OrtApiTable api = loadApi(library);
  tBinding.library = library;
  tBinding.api = api;
}

// The library search folders of the module holding this code (its RUNPATH among them). A
// loader that is interposed (as the sanitizers do) searches with its own module's folders, so
// a bare name is retried in these.
std::vector<std::string> ownSearchFolders() {
  // Any failure below returns the folders gathered so far, which may be none; open then just
  // reports the first dlopen error.
  std::vector<std::string> folders;
  Dl_info info{};
  // dladdr on a function of this module gives the module's load base and file name.
  if (!dladdr(reinterpret_cast<void*>(&ownSearchFolders), &info) || !info.dli_fbase) return folders;
  // base is the load address to find. isMain records whether the match was the first module
  // visited, which is the main program, and first tracks whether the callback is on that first
  // entry.
  struct Match {
    const void* base;
    bool isMain = false;
    bool first = true;
  } match{info.dli_fbase};
  // For each PT_LOAD segment, addr + vaddr - offset is the address where the file's start is
  // mapped; a match with dli_fbase identifies this module, and returning 1 stops the iteration.
  dl_iterate_phdr(
      [](dl_phdr_info* phdr, std::size_t, void* data) {
        auto* m = static_cast<Match*>(data);
        bool first = std::exchange(m->first, false);
        for (int i = 0; i < phdr->dlpi_phnum; ++i) {
          const auto& segment = phdr->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          if (reinterpret_cast<const void*>(phdr->dlpi_addr + segment.p_vaddr -
                                            segment.p_offset) == m->base) {
            m->isMain = first;
            return 1;
          }
        }
        return 0;
      },
      &match);
  // The main program's handle comes from dlopen(nullptr). A shared object is reopened by name with
  // RTLD_NOLOAD, which returns the copy already loaded instead of loading another. Either way the
  // handle holds a reference, which dlclose gives back.
  void* self = match.isMain ? dlopen(nullptr, RTLD_LAZY) : dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (!self) return folders;
  Dl_serinfo sizeInfo{};
  // Two-step dlinfo: the first call gives the size and count, the second fills a buffer of that
  // size. Storage is counted in max_align_t so Dl_serinfo is aligned and rounded up; for example,
  // 100 bytes with a 16-byte max_align_t gives 7 elements, or 112 bytes.
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &sizeInfo) == 0 && sizeInfo.dls_size > 0) {
    std::vector<std::max_align_t> storage(sizeInfo.dls_size / sizeof(std::max_align_t) + 1);
    auto* serinfo = reinterpret_cast<Dl_serinfo*>(storage.data());
    serinfo->dls_size = sizeInfo.dls_size;
    serinfo->dls_cnt = sizeInfo.dls_cnt;
    if (dlinfo(self, RTLD_DI_SERINFO, serinfo) == 0)
      for (unsigned i = 0; i < serinfo->dls_cnt; ++i)
        if (serinfo->dls_serpath[i].dls_name) folders.emplace_back(serinfo->dls_serpath[i].dls_name);
  }
  dlclose(self);
  return folders;
}

}  // namespace

// open uses RTLD_NOW | RTLD_LOCAL, so unresolved symbols fail at open and the library's exports
// stay out of the global scope. On failure the first dlerror text is kept as the reason and the
// bare name is retried in each search folder; errors from those retries are not reported.
DynamicLoader DynamicLoader::system() {
  DynamicLoader loader;
  loader.open = [](const char* name, std::string& error) -> void* {
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    const char* reason = dlerror();
    error = reason ? reason : "unknown error";
    for (const std::string& folder : ownSearchFolders()) {
      if (folder.empty()) continue;
      handle = dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle) return handle;
    }
    return nullptr;
  };
  loader.symbol = [](void* library, const char* symbol, std::string& error) -> void* {
    // Clears any stale error first, so the dlerror read after dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(library, symbol);
    if (!address) {
      const char* reason = dlerror();
      error = reason ? reason : "symbol not found";
    }
    return address;
  };
  // RTLD_DEFAULT searches the global scope of every module already loaded in the process.
  loader.processSymbol = [](const char* symbol) -> void* { return dlsym(RTLD_DEFAULT, symbol); };
  return loader;
}

// Forgets this thread's cached functions, environment pointer and reference count without
// releasing or closing anything, then installs the given loader.
void resetBindingForThisThread(DynamicLoader loader) {
  tBinding = ThreadBinding{};
  tBinding.loader = std::move(loader);
}

// The slot is checked before it indexes the cache, and a cache hit returns without loading.
// Otherwise the exported symbol "Ort" + name is preferred (the name "Run" is looked up as
// "OrtRun"), with the table's slot as the fallback. When both are null it throws and caches
// nothing.
void* resolveMember(int slot, const char* name) {
  if (slot < 0 || slot >= kOrtApiSlotsUsed) throw StateError("No OrtApi slot " + std::to_string(slot));
  if (void* known = tBinding.functions[slot]) return known;
  ensureLoaded();
  std::string ignored;
  void* address = tBinding.loader.symbol(tBinding.library, ("Ort" + std::string(name)).c_str(), ignored);
  if (!address) address = tBinding.api[slot];
  if (!address) throw UnsupportedError("ONNX Runtime offers no " + std::string(name));
  tBinding.functions[slot] = address;
  return address;
}

// The status is wrapped in a StatusHandle before its message is read, so it is released even if
// resolving GetErrorMessage throws. The text belongs to the status, so it is copied into a string
// before the handle releases it during unwinding.
void checkStatus(OrtStatus* status) {
  if (!status) return;
  const StatusHandle owned(status);
  const char* text = fn<ort::GetErrorMessage>()(owned.get());
  std::string message = text ? text : "";
  throw OnnxException(std::move(message));
}

// The probe runs once per thread: if the process's strtod parses "0.5" as anything other than 0.5,
// the locale uses another decimal separator. When strtod cannot be found, the guard is never
// needed.
NumericLocaleGuard::NumericLocaleGuard() {
  if (!tBinding.localeGuardInitialized) {
    tBinding.localeGuardInitialized = true;
    using StrtodFn = double (*)(const char*, char**);
    auto strtodFn = reinterpret_cast<StrtodFn>(tBinding.loader.processSymbol("strtod"));
    tBinding.localeGuardNeeded = strtodFn && strtodFn("0.5", nullptr) != 0.5;
  }
  if (!tBinding.localeGuardNeeded) return;
  // A missing setlocale leaves setLocale_ null, so nothing is saved and the destructor does
  // nothing.
  setLocale_ = reinterpret_cast<SetLocaleFn>(tBinding.loader.processSymbol("setlocale"));
  if (!setLocale_) return;
  const char* current = setLocale_(LC_NUMERIC, nullptr);
  // A null query result is saved as "C", so the destructor still has a value to restore.
  previous_ = current ? current : "C";
  setLocale_(LC_NUMERIC, "C");
}

NumericLocaleGuard::~NumericLocaleGuard() {
  // Restores only when this guard saved a locale, which means it also set "C".
  if (setLocale_ && previous_) setLocale_(LC_NUMERIC, previous_->c_str());
}

}  // namespace onnx

OnnxRuntime::OnnxRuntime() {
  // The reference is counted and held_ set before creation, so dispose in the catch gives it back.
  // When an environment already exists, only the count changes.
  onnx::tBinding.references += 1;
  held_ = true;
  if (onnx::tBinding.environment) return;
  try {
    OrtEnv* environment = nullptr;
    onnx::withCNumericLocale([&] {
      onnx::call<onnx::ort::CreateEnv>(onnx::kOrtLoggingLevelWarning, "tessane", &environment);
    });
    // The environment is stored only after CreateEnv succeeds. On failure the count returns to its
    // old value, and if that reaches 0 there is no environment to release.
    onnx::tBinding.environment = environment;
  } catch (...) {
    dispose();
    throw;
  }
}

OnnxRuntime::~OnnxRuntime() { dispose(); }

// Takes over other's held_, so only one of the two gives the reference back. The environment
// belongs to the thread, not to the object, so nothing else moves.
OnnxRuntime::OnnxRuntime(OnnxRuntime&& other) noexcept : held_(std::exchange(other.held_, false)) {}

OrtEnv* OnnxRuntime::environment() const { return onnx::tBinding.environment; }

// held_ is cleared first, so a second dispose or the destructor does nothing. The count is clamped
// at 0, and at 0 the pointer is cleared before ReleaseEnv is called. Example: with two references,
// the first dispose leaves 1 and keeps the environment; the second releases it, and the next
// OnnxRuntime creates a new one.
void OnnxRuntime::dispose() {
  if (!held_) return;
  held_ = false;
  auto& binding = onnx::tBinding;
  binding.references -= 1;
  if (binding.references <= 0) {
    binding.references = 0;
    if (binding.environment) {
      OrtEnv* environment = std::exchange(binding.environment, nullptr);
      onnx::fn<onnx::ort::ReleaseEnv>()(environment);
    }
  }
}

int OnnxRuntime::referenceCount() { return onnx::tBinding.references; }
bool OnnxRuntime::hasEnvironment() { return onnx::tBinding.environment != nullptr; }

SessionOptions SessionOptions::create(int numThreads, std::optional<int> logSeverityLevel) {
  onnx::SessionOptionsHandle made;
  onnx::call<onnx::ort::CreateSessionOptions>(made.receive());
  // The raw pointer is taken before the move empties made; options owns the handle from here on.
  OrtSessionOptions* handle = made.get();
  SessionOptions options(std::move(made));  // released with it when a step below fails
  // Calls run in this order: the log severity (only when given), intra-op threads, one inter-op
  // thread, then all graph optimizations.
  if (logSeverityLevel) onnx::call<onnx::ort::SetSessionLogSeverityLevel>(handle, *logSeverityLevel);
  onnx::call<onnx::ort::SetIntraOpNumThreads>(handle, numThreads);
  onnx::call<onnx::ort::SetInterOpNumThreads>(handle, 1);
  onnx::call<onnx::ort::SetSessionGraphOptimizationLevel>(handle, onnx::kOrtGraphOptimizationAll);
  return options;
}

}  // namespace tessane
