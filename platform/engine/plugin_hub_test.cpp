/*
 * Checks PluginHub's two promises: delegates are asked in order until one handles a message, and
 * shutDown stops all messages before any plug-in's destruction handler runs, then drops every
 * registrar.
 */
#include "platform/engine/plugin_hub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel::engine {
namespace {

// Carries only the two fields that PluginHub::shutDown reads of a registrar.
struct Registrar {
  CorvelCallback destroyed = nullptr;
  void* destroyedData = nullptr;
};

// A delegate that records what it saw and handles only its own message number.
struct Delegate {
  std::string name;
  uint32_t handles;
  intptr_t answer;
  std::vector<std::string>* seen;

  // Records its name before deciding, so seen lists every delegate the hub asked, not only the one
  // that handled.
  static bool handle(const CorvelWindowMessage* message, intptr_t* result, void* self) {
    auto* d = static_cast<Delegate*>(self);
    d->seen->push_back(d->name);
    if (message->message != d->handles) return false;
    *result = d->answer;
    return true;
  }
};

TEST(PluginHub, DelegatesAnswerInTheirOrderAndTheFirstThatHandlesWins) {
  PluginHub<Registrar> hub;
  std::vector<std::string> seen;
  Delegate first{"first", CORVEL_MESSAGE_CLOSE, 7, &seen};
  Delegate second{"second", CORVEL_MESSAGE_CLOSE, 9, &seen};
  Delegate third{"third", 0x0005, 3, &seen};
  hub.addDelegate(&Delegate::handle, &first);
  hub.addDelegate(&Delegate::handle, &second);
  hub.addDelegate(&Delegate::handle, &third);

  intptr_t result = 0;
  const CorvelWindowMessage close{nullptr, CORVEL_MESSAGE_CLOSE, 0, 0};
  EXPECT_TRUE(hub.handle(&close, &result));
  EXPECT_EQ(result, 7);
  // first handles the close, so second, which would answer 9, is never asked.
  EXPECT_EQ(seen, (std::vector<std::string>{"first"}));

  seen.clear();
  const CorvelWindowMessage size{nullptr, 0x0005, 0, 0};
  EXPECT_TRUE(hub.handle(&size, &result));
  EXPECT_EQ(result, 3);
  // first and second decline 0x0005, so all three are asked and third's 3 becomes the result.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "third"}));

  seen.clear();
  const CorvelWindowMessage other{nullptr, 0x0001, 0, 0};
  EXPECT_FALSE(hub.handle(&other, &result));
  // No delegate handles 0x0001: handle returns false after asking all three.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(PluginHub, OneRegistrarPerNameUntilShutDownWhichFreesThePluginsAfterTheLastMessage) {
  PluginHub<Registrar> hub;
  Registrar* dialogs = hub.registrar(CORVEL_PLUGIN_FILE_DIALOGS);
  EXPECT_EQ(hub.registrar(CORVEL_PLUGIN_FILE_DIALOGS), dialogs);
  EXPECT_NE(hub.registrar(CORVEL_PLUGIN_WINDOW_MANAGER), dialogs);
  EXPECT_EQ(hub.find(CORVEL_PLUGIN_FILE_DIALOGS), dialogs);
  // find never creates a registrar, so a name never requested stays null.
  EXPECT_EQ(hub.find(CORVEL_PLUGIN_URL_LAUNCHER), nullptr);

  std::vector<std::string> seen;
  Delegate wm{"wm", CORVEL_MESSAGE_CLOSE, 0, &seen};
  hub.addDelegate(&Delegate::handle, &wm);
  struct Freed {
    PluginHub<Registrar>* hub;
    int count = 0;
    bool delegatesGone = false;
  } freed{&hub};
  Registrar* windows = hub.registrar(CORVEL_PLUGIN_WINDOW_MANAGER);
  windows->destroyed = [](void* data) {
    auto* f = static_cast<Freed*>(data);
    ++f->count;
    intptr_t result = 0;
    const CorvelWindowMessage close{nullptr, CORVEL_MESSAGE_CLOSE, 0, 0};
    // Asking the hub from inside the destruction handler shows whether delegates_ was already
    // cleared; it must find none.
    f->delegatesGone = !f->hub->handle(&close, &result);
  };
  windows->destroyedData = &freed;

  hub.shutDown();
  EXPECT_EQ(freed.count, 1);
  EXPECT_TRUE(freed.delegatesGone) << "a plug-in freed its state while its delegate could still be called";
  // wm's delegate was never called, neither by shutDown nor by the handler's probe.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(hub.find(CORVEL_PLUGIN_FILE_DIALOGS), nullptr);
}

}  // namespace
}  // namespace corvel::engine
