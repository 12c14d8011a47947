#pragma once
// Starts a program with its standard output and error captured, for the host's process tests.

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

namespace corvel::host::testing {

class HostProcess {
 public:
  HostProcess(const std::wstring& program, const std::wstring& arguments);
  ~HostProcess();

  bool started() const { return process_ != nullptr; }
  bool running() const;
  // The exit code once the process ended within the time, else none (-1).
  long waitForExit(DWORD milliseconds);
  // Output read so far, with "\n" line ends; complete once the process ended.
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  struct Pipe;
  HANDLE process_ = nullptr;
  std::unique_ptr<Pipe> out_;
  std::unique_ptr<Pipe> err_;
};

// The folder of this test program, where the host's bundle is.
std::wstring testProgramFolder();

}  // namespace corvel::host::testing
