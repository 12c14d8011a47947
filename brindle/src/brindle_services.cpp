#include "brindle/src/brindle_services.h"

#include <QObject>
#include <QPromise>

#include <optional>

#include "brindle/src/config_service.h"
#include "brindle/src/dict/cedict_service.h"
#include "brindle/src/text_processing/chinese_text_span_builder_service.h"
#include "brindle/src/text_processing/word_lookup_service.h"
#include "brindle/src/text_processing/word_segmentation_service.h"
#include "platform/async/continue_on_ui.h"

namespace brindle {

namespace {

struct StartState {
  bool initialized = false;
  std::optional<QFuture<void>> pending;
  int starts = 0;
  QObject context;
};

StartState& startState() {
  // Kept for the process; never destroyed so late continuations find it.
  static StartState* s = new StartState;
  return *s;
}

QFuture<void> initializeServices() {
  using WordSeg = WordSegmentationService;
  auto& r = brindleRegistry();
  if (!r.isRegistered<ConfigService>()) r.registerSingleton(std::make_shared<ConfigService>());
  if (!r.isRegistered<CedictService>()) {
    r.registerSingletonAsync<CedictService>([] {
      auto service = std::make_shared<CedictService>();
      return service->init().then([service] { return service; });
    });
  }
  if (!r.isRegistered<WordSeg>()) {
    r.registerSingletonWithDependencies<WordSeg, CedictService>(
        [&r] { return std::make_shared<WordSeg>(r.get<CedictService>()); });
  }
  if (!r.isRegistered<ChineseTextSpanBuilderService>()) {
    r.registerLazySingleton<ChineseTextSpanBuilderService>(
        [&r] { return std::make_shared<ChineseTextSpanBuilderService>(r.get<ConfigService>()); });
  }
  if (!r.isRegistered<WordLookupService>()) {
    r.registerLazySingleton<WordLookupService>(
        [&r] { return std::make_shared<WordLookupService>(r.get<WordSeg>()); });
  }
  return r.allReady();
}

}  // namespace

corvel::registry::ServiceRegistry& brindleRegistry() {
  static auto* registry = new corvel::registry::ServiceRegistry;
  return *registry;
}

bool brindleInitialized() { return startState().initialized; }
bool brindleStartPending() { return startState().pending.has_value(); }
int brindleStartCount() { return startState().starts; }

QFuture<void> ensureBrindleInitialized() {
  StartState& s = startState();
  if (s.initialized) return QtFuture::makeReadyFuture();
  if (s.pending) return *s.pending;

  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  s.pending = promise->future();
  ++s.starts;
  QFuture<void> started;
  try {
    started = initializeServices();
  } catch (...) {
    s.pending.reset();
    promise->setException(std::current_exception());
    promise->finish();
    return promise->future();
  }
  const int generation = s.starts;
  corvel::continueOnUi(started, &s.context, [promise, generation](QFuture<void> done) {
    StartState& st = startState();
    const bool current = st.starts == generation && st.pending;
    try {
      done.waitForFinished();  // rethrows the start's failure
      if (current) st.initialized = true;
    } catch (...) {
      promise->setException(std::current_exception());
    }
    if (current) st.pending.reset();
    promise->finish();
  });
  return promise->future();
}

void resetBrindleForTesting() {
  StartState& s = startState();
  s.initialized = false;
  s.pending.reset();
  brindleRegistry().reset();
}

}  // namespace brindle
