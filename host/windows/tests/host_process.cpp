#include "host_process.h"

#include <mutex>

namespace corvel::host::testing {

struct HostProcess::Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  mutable std::mutex mutex;
  std::string text;
  std::thread reader;

  Pipe() {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    CreatePipe(&read, &write, &inherit, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  }
  void startReading() {
    CloseHandle(write);
    write = nullptr;
    reader = std::thread([this] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(mutex);
        text.append(buffer, got);
      }
    });
  }
  // Line ends as "\n": the C runtime writes text streams with "\r\n".
  std::string snapshot() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::string lines;
    for (char c : text) {
      if (c != '\r') lines += c;
    }
    return lines;
  }
  ~Pipe() {
    if (write) CloseHandle(write);
    if (reader.joinable()) reader.join();
    CloseHandle(read);
  }
};

HostProcess::HostProcess(const std::wstring& program, const std::wstring& arguments)
    : out_(std::make_unique<Pipe>()), err_(std::make_unique<Pipe>()) {
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_->write;
  startup.hStdError = err_->write;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                     &info)) {
    process_ = info.hProcess;
    CloseHandle(info.hThread);
  }
  out_->startReading();
  err_->startReading();
}

HostProcess::~HostProcess() {
  if (process_ && running()) {
    TerminateProcess(process_, 99);
    WaitForSingleObject(process_, INFINITE);
  }
  out_.reset();
  err_.reset();
  if (process_) CloseHandle(process_);
}

bool HostProcess::running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

long HostProcess::waitForExit(DWORD milliseconds) {
  if (!process_ || WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // The output is complete once both pipes are drained.
  if (out_->reader.joinable()) out_->reader.join();
  if (err_->reader.joinable()) err_->reader.join();
  return static_cast<long>(code);
}

std::string HostProcess::standardOutput() const { return out_->snapshot(); }
std::string HostProcess::standardError() const { return err_->snapshot(); }

std::wstring testProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/"));
}

}  // namespace corvel::host::testing
