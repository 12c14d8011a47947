#pragma once
// The popup dictionary started once for a test program: false when its start failed or was
// cancelled.

#include <QFuture>

#include <exception>

#include "brindle/src/brindle_services.h"
#include "platform/testing/test_support.h"

namespace corvel::text_editor_testing {

inline bool dictionaryStarted() {
  static const bool started = [] {
    QFuture<void> f = brindle::ensureBrindleInitialized();
    testing_support::waitFor(f);
    try {
      f.waitForFinished();  // rethrows a failed start
    } catch (const std::exception&) {
      return false;
    }
    return !f.isCanceled();
  }();
  return started;
}

}  // namespace corvel::text_editor_testing
