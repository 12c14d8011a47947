// Continuations around the application's end; this executable makes its own application object.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

#include "platform/async/continue_on_ui.h"

namespace corvel {
namespace {

TEST(ContinueOnUiShutdown, NothingRunsOnceTheApplicationEnds) {
  int argc = 1;
  char name[] = "continue_on_ui_shutdown_test";
  char* argv[] = {name, nullptr};
  auto app = std::make_unique<QCoreApplication>(argc, argv);
  auto* owner = new QObject(app.get());
  bool ran = false;
  QFuture<void> pending =
      continueOnUi(QtFuture::makeReadyFuture(), owner, [&](QFuture<void>) { ran = true; });
  app.reset();  // its children go with it, before any event was delivered
  EXPECT_FALSE(ran);
  EXPECT_TRUE(pending.isFinished());
  EXPECT_TRUE(pending.isCanceled());

  QObject orphan;
  QFuture<void> late =
      continueOnUi(QtFuture::makeReadyFuture(), &orphan, [&](QFuture<void>) { ran = true; });
  EXPECT_TRUE(late.isCanceled());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace corvel
