#pragma once
// For tests: a write run in a child process that is killed right after one of the atomic
// writer's steps, to show what a kill at that point leaves on disk.

#include <functional>

#include "platform/files/write_faults.h"

namespace corvel::files::testing {

enum class ChildEnd {
  killed,    // at the step asked for
  finished,  // the work ended before that step came
  failed,    // the work threw, or the child ended some other way
};

// Forks; the child runs `work` with `faults` installed and is killed (SIGKILL, so nothing is
// cleaned up) as soon as the writer's `step`-th system call (from 1; writes, flushes, cuts and
// renames count) has returned. Waits for the child.
ChildEnd runKilledAfterStep(int step, const std::function<void()>& work, WriteFaults faults = {});

}  // namespace corvel::files::testing
