#include "platform/pdf/pdfium_api.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/pdf/pdf_exception.h"

namespace corvel::pdf {
namespace {

// Made on first use: setLibraryPath may run from another file's static initialisation.
std::mutex& pathMutex() {
  static std::mutex m;
  return m;
}
std::string& explicitPath() {
  static std::string path;
  return path;
}
std::atomic<const PdfiumApi*> gOverride{nullptr};

bool isFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// Opens the library and resolves the whole table; throws when a function is missing.
PdfiumApi loadTable() {
  const std::string path = libraryPath();
#if defined(CORVEL_SANITIZED)
  // The sanitizers' interceptors cannot coexist with a deep-bound library.
  const int flags = RTLD_NOW | RTLD_LOCAL;
#else
  // Deep binding keeps PDFium on its own FreeType, not the one Qt loaded.
  const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
  void* handle = dlopen(path.c_str(), flags);
  if (!handle) {
    const char* err = dlerror();
    throw PdfException("Cannot open the PDF library " + path + ": " + (err ? err : "unknown"));
  }
  PdfiumApi api;
  std::string missing;
  PdfiumApi::forEachFunction([&]<auto Member>(const char* name) {
    void* sym = dlsym(handle, name);
    if (!sym) {
      missing += missing.empty() ? name : std::string(", ") + name;
      return;
    }
    api.*Member = reinterpret_cast<std::remove_reference_t<decltype(api.*Member)>>(sym);
  });
  if (!missing.empty()) {
    dlclose(handle);
    throw PdfException("The PDF library " + path + " lacks " + missing);
  }
  // The handle stays open for the life of the process.
  return api;
}

}  // namespace

void setLibraryPath(const std::string& path) {
  std::lock_guard lock(pathMutex());
  explicitPath() = path;
}

std::string libraryPath() {
  {
    std::lock_guard lock(pathMutex());
    if (!explicitPath().empty()) return explicitPath();
  }
  // The module (data/app.so) sits in <bundle>/data; the libraries in <bundle>/lib.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryPath), &info) && info.dli_fname) {
    std::error_code ec;
    auto module = std::filesystem::weakly_canonical(info.dli_fname, ec);
    if (!ec) {
      auto candidate = module.parent_path().parent_path() / "lib" / "libpdfium.so";
      if (isFile(candidate)) return candidate.string();
    }
  }
  if (const char* bundle = std::getenv("CORVEL_BUNDLE_DIR"); bundle && *bundle) {
    auto candidate = std::filesystem::path(bundle) / "lib" / "libpdfium.so";
    if (isFile(candidate)) return candidate.string();
  }
  return "libpdfium.so";
}

const PdfiumApi& pdfium() {
  if (const PdfiumApi* o = gOverride.load()) return *o;
  // A failed load is kept: every later call reports the same error.
  static const auto loaded = []() -> std::pair<PdfiumApi, std::string> {
    try {
      return {loadTable(), {}};
    } catch (const std::exception& e) {
      return {PdfiumApi{}, e.what()};
    }
  }();
  if (!loaded.second.empty()) throw PdfException(loaded.second);
  return loaded.first;
}

ScopedPdfiumOverride::ScopedPdfiumOverride(const PdfiumApi* api) : previous_(gOverride.exchange(api)) {}
ScopedPdfiumOverride::~ScopedPdfiumOverride() { gOverride.store(previous_); }

std::string pdfiumErrorMessage(unsigned long code) {
  switch (code) {
    case kErrSuccess:
      return "The document could not be opened.";
    case kErrFile:
      return "The file could not be read.";
    case kErrFormat:
      return "The file is not a PDF document or is damaged.";
    case kErrPassword:
      return "The document is protected by a password.";
    case kErrSecurity:
      return "The document uses an unsupported security scheme.";
    case kErrPage:
      return "The page could not be found or is damaged.";
    default:
      return "The document could not be opened (unknown error).";
  }
}

std::string exceptionText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace corvel::pdf
