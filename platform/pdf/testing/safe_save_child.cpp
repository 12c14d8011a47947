// For the safe-save tests: saves the given bytes to a destination and, at the named step,
// kills itself (SIGKILL, as a crash or a kill by the user would) or stops (SIGSTOP, as a save
// still running). Exit status 0 when the save succeeded, 1 with the error on stderr.
//
//   safe_save_child <destination> <bytes> <step> kill|stop

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/pdf/pdf_safe_save.h"

namespace {

using corvel::pdf::SafeSaveStep;

const std::map<std::string, SafeSaveStep>& steps() {
  static const std::map<std::string, SafeSaveStep> all{
      {"leftoverPutBack", SafeSaveStep::leftoverPutBack}, {"leftoverRemoved", SafeSaveStep::leftoverRemoved},
      {"folderCreated", SafeSaveStep::folderCreated},     {"folderLocked", SafeSaveStep::folderLocked},
      {"newFileWritten", SafeSaveStep::newFileWritten},   {"originalKept", SafeSaveStep::originalKept},
      {"newFileMovedIn", SafeSaveStep::newFileMovedIn},   {"folderRemoved", SafeSaveStep::folderRemoved},
  };
  return all;
}

class InterruptedFileSystem : public corvel::pdf::SafeSaveFileSystem {
 public:
  InterruptedFileSystem(SafeSaveStep at, int signal) : at_(at), signal_(signal) {}
  void reached(SafeSaveStep step) override {
    // Only the first time: a folder taken by another save is made again.
    if (step == at_ && !raised_) {
      raised_ = true;
      std::raise(signal_);
    }
  }

 private:
  SafeSaveStep at_;
  int signal_;
  bool raised_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !steps().count(argv[3]) || (std::strcmp(argv[4], "kill") != 0 && std::strcmp(argv[4], "stop") != 0)) {
    std::fprintf(stderr, "usage: %s <destination> <bytes> <step> kill|stop\n", argv[0]);
    return 2;
  }
  InterruptedFileSystem fs(steps().at(argv[3]), std::strcmp(argv[4], "kill") == 0 ? SIGKILL : SIGSTOP);
  try {
    corvel::pdf::replaceFileSafely(QString::fromLocal8Bit(argv[1]), QByteArray(argv[2]), fs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
