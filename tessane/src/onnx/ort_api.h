/*
 * Declares the part of ONNX Runtime's C API that the engine calls, without the runtime's own
 * headers. OrtApiBase is what the single exported entry point returns, and its GetApi yields the
 * table of function pointers for a requested version. Each struct in ort pairs a table slot index
 * with its name and its function signature, so a caller reads slot N of the table and casts it to
 * Fn. The opaque handles and OrtAllocator only need to match the C layout, since the engine passes
 * them back to the runtime as pointers.
 */
#pragma once
// The parts of ONNX Runtime's C API (API version 26) that the engine uses, declared here from
// the published table layout: the library exports only OrtGetApiBase; every other function is
// a slot of the OrtApi table, which only grows at its end.

#include <cstddef>
#include <cstdint>

extern "C" {
// Opaque handles: only pointers to them cross the API, so no definitions are needed.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtMemoryInfo;
struct OrtValue;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;

// Mirrors the C struct field for field, so the runtime's default allocator can be called through
// these pointers. Free is how strings the runtime allocates with it, such as input and output
// names, are given back.
struct OrtAllocator {
  std::uint32_t version;
  void* (*Alloc)(OrtAllocator* self, std::size_t size);
  void (*Free)(OrtAllocator* self, void* p);
  const OrtMemoryInfo* (*Info)(const OrtAllocator* self);
};

// An OrtApi table is read as an array of function pointer slots.
using OrtApiTable = void* const*;

// GetApi returns null when the loaded library does not support the requested version, so callers
// must check it before reading slots.
struct OrtApiBase {
  OrtApiTable (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

using OrtGetApiBaseFn = const OrtApiBase* (*)();
}

namespace tessane::onnx {

// The version asked of GetApi; the slot numbers below assume this version's table layout.
inline constexpr std::uint32_t kOrtApiVersion = 26;

// Plain ints stand in for the C API's enum values, so the enums need not be declared. They must
// match the runtime's numbering exactly.
inline constexpr int kOrtLoggingLevelWarning = 2;
inline constexpr int kOrtElementFloat = 1;
inline constexpr int kOrtArenaAllocator = 1;
inline constexpr int kOrtMemTypeDefault = 0;
inline constexpr int kOrtGraphOptimizationAll = 99;

// One member of the table: its slot, its published name and its signature.
template <int Slot, class Signature>
struct OrtMember {
  static constexpr int slot = Slot;
  using Fn = Signature;
};

namespace ort {
using S = OrtStatus*;
struct GetErrorMessage : OrtMember<2, const char* (*)(const OrtStatus*)> {
  static constexpr const char* name = "GetErrorMessage";
};
struct CreateEnv : OrtMember<3, S (*)(int, const char*, OrtEnv**)> {
  static constexpr const char* name = "CreateEnv";
};
struct CreateSession
    : OrtMember<7, S (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)> {
  static constexpr const char* name = "CreateSession";
};
// Input names and values are parallel arrays sharing the first count. Output names use the second
// count, and the runtime fills the final array with one value per output name.
struct Run : OrtMember<9, S (*)(OrtSession*, const OrtRunOptions*, const char* const*,
                                const OrtValue* const*, std::size_t, const char* const*,
                                std::size_t, OrtValue**)> {
  static constexpr const char* name = "Run";
};
struct CreateSessionOptions : OrtMember<10, S (*)(OrtSessionOptions**)> {
  static constexpr const char* name = "CreateSessionOptions";
};
struct SetSessionLogSeverityLevel : OrtMember<22, S (*)(OrtSessionOptions*, int)> {
  static constexpr const char* name = "SetSessionLogSeverityLevel";
};
struct SetSessionGraphOptimizationLevel : OrtMember<23, S (*)(OrtSessionOptions*, int)> {
  static constexpr const char* name = "SetSessionGraphOptimizationLevel";
};
struct SetIntraOpNumThreads : OrtMember<24, S (*)(OrtSessionOptions*, int)> {
  static constexpr const char* name = "SetIntraOpNumThreads";
};
struct SetInterOpNumThreads : OrtMember<25, S (*)(OrtSessionOptions*, int)> {
  static constexpr const char* name = "SetInterOpNumThreads";
};
struct SessionGetInputCount : OrtMember<30, S (*)(const OrtSession*, std::size_t*)> {
  static constexpr const char* name = "SessionGetInputCount";
};
struct SessionGetOutputCount : OrtMember<31, S (*)(const OrtSession*, std::size_t*)> {
  static constexpr const char* name = "SessionGetOutputCount";
};
struct SessionGetInputName
    : OrtMember<36, S (*)(const OrtSession*, std::size_t, OrtAllocator*, char**)> {
  static constexpr const char* name = "SessionGetInputName";
};
struct SessionGetOutputName
    : OrtMember<37, S (*)(const OrtSession*, std::size_t, OrtAllocator*, char**)> {
  static constexpr const char* name = "SessionGetOutputName";
};
struct CreateRunOptions : OrtMember<39, S (*)(OrtRunOptions**)> {
  static constexpr const char* name = "CreateRunOptions";
};
// Wraps caller-owned memory without copying, so the buffer must outlive the value. The size
// argument is in bytes, not elements.
struct CreateTensorWithDataAsOrtValue
    : OrtMember<49, S (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                          std::size_t, int, OrtValue**)> {
  static constexpr const char* name = "CreateTensorWithDataAsOrtValue";
};
struct GetTensorMutableData : OrtMember<51, S (*)(OrtValue*, void**)> {
  static constexpr const char* name = "GetTensorMutableData";
};
struct GetTensorElementType : OrtMember<60, S (*)(const OrtTensorTypeAndShapeInfo*, int*)> {
  static constexpr const char* name = "GetTensorElementType";
};
struct GetDimensionsCount : OrtMember<61, S (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*)> {
  static constexpr const char* name = "GetDimensionsCount";
};
struct GetDimensions
    : OrtMember<62, S (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t)> {
  static constexpr const char* name = "GetDimensions";
};
// The product of the dimensions, which saves multiplying the shape by hand.
struct GetTensorShapeElementCount
    : OrtMember<64, S (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*)> {
  static constexpr const char* name = "GetTensorShapeElementCount";
};
struct GetTensorTypeAndShape : OrtMember<65, S (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)> {
  static constexpr const char* name = "GetTensorTypeAndShape";
};
struct CreateCpuMemoryInfo : OrtMember<69, S (*)(int, int, OrtMemoryInfo**)> {
  static constexpr const char* name = "CreateCpuMemoryInfo";
};
struct GetAllocatorWithDefaultOptions : OrtMember<78, S (*)(OrtAllocator**)> {
  static constexpr const char* name = "GetAllocatorWithDefaultOptions";
};
// Release functions return no status, so they cannot report failure.
struct ReleaseEnv : OrtMember<92, void (*)(OrtEnv*)> {
  static constexpr const char* name = "ReleaseEnv";
};
// Every non-null status returned by the other functions must be released through this slot once
// its message is read.
struct ReleaseStatus : OrtMember<93, void (*)(OrtStatus*)> {
  static constexpr const char* name = "ReleaseStatus";
};
struct ReleaseMemoryInfo : OrtMember<94, void (*)(OrtMemoryInfo*)> {
  static constexpr const char* name = "ReleaseMemoryInfo";
};
struct ReleaseSession : OrtMember<95, void (*)(OrtSession*)> {
  static constexpr const char* name = "ReleaseSession";
};
struct ReleaseValue : OrtMember<96, void (*)(OrtValue*)> {
  static constexpr const char* name = "ReleaseValue";
};
struct ReleaseRunOptions : OrtMember<97, void (*)(OrtRunOptions*)> {
  static constexpr const char* name = "ReleaseRunOptions";
};
struct ReleaseTensorTypeAndShapeInfo : OrtMember<99, void (*)(OrtTensorTypeAndShapeInfo*)> {
  static constexpr const char* name = "ReleaseTensorTypeAndShapeInfo";
};
struct ReleaseSessionOptions : OrtMember<100, void (*)(OrtSessionOptions*)> {
  static constexpr const char* name = "ReleaseSessionOptions";
};
}  // namespace ort

// One past the highest slot declared here (ReleaseSessionOptions at 100).
inline constexpr int kOrtApiSlotsUsed = 101;

}  // namespace tessane::onnx
