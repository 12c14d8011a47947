#include "platform/registry/service_registry.h"

#include <QPromise>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/testing/test_support.h"

namespace corvel::registry {
namespace {

using testing_support::waitFor;

struct Store { int value = 0; };
struct Segmenter { std::shared_ptr<Store> store; };
struct Perishable { int id = 0; };

template <class T>
QFuture<std::shared_ptr<T>> later(std::shared_ptr<T> value, int ms = 5) {
  auto promise = std::make_shared<QPromise<std::shared_ptr<T>>>();
  promise->start();
  QTimer::singleShot(ms, [promise, value] {
    promise->addResult(value);
    promise->finish();
  });
  return promise->future();
}

QFuture<std::shared_ptr<Store>> failing(const char* message) {
  auto promise = std::make_shared<QPromise<std::shared_ptr<Store>>>();
  promise->start();
  QTimer::singleShot(5, [promise, message] {
    promise->setException(std::make_exception_ptr(std::runtime_error(message)));
    promise->finish();
  });
  return promise->future();
}

TEST(ServiceRegistry, KindsOfRegistration) {
  ServiceRegistry reg;
  int lazyMade = 0;
  auto ready = std::make_shared<Store>();
  reg.registerSingleton<Store>(ready);
  reg.registerLazySingleton<Segmenter>([&] {
    ++lazyMade;
    return std::make_shared<Segmenter>();
  });
  int counter = 0;
  reg.registerFactory<Perishable>([&] { return std::make_shared<Perishable>(Perishable{++counter}); });

  EXPECT_EQ(reg.get<Store>(), ready);
  EXPECT_EQ(lazyMade, 0);  // nothing made before the first lookup
  auto s1 = reg.get<Segmenter>();
  auto s2 = reg.get<Segmenter>();
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(lazyMade, 1);
  auto p1 = reg.get<Perishable>();
  auto p2 = reg.get<Perishable>();
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1->id, 1);
  EXPECT_EQ(p2->id, 2);
}

TEST(ServiceRegistry, UnregisteredLookupNamesTheType) {
  ServiceRegistry reg;
  try {
    reg.get<Segmenter>();
    FAIL() << "expected an error";
  } catch (const RegistryException& e) {
    EXPECT_NE(std::string(e.what()).find("corvel::registry::(anonymous namespace)::Segmenter"),
              std::string::npos)
        << e.what();
  }
}

TEST(ServiceRegistry, RegisteringTwiceFails) {
  ServiceRegistry reg;
  reg.registerSingleton<Store>(std::make_shared<Store>());
  EXPECT_THROW(reg.registerSingleton<Store>(std::make_shared<Store>()), RegistryException);
}

TEST(ServiceRegistry, AsyncAndDependentSingletonsBecomeReadyTogether) {
  ServiceRegistry reg;
  auto store = std::make_shared<Store>(Store{7});
  reg.registerSingletonAsync<Store>([store] { return later(store); });
  reg.registerSingletonWithDependencies<Segmenter, Store>(
      [&reg] { return std::make_shared<Segmenter>(Segmenter{reg.get<Store>()}); });
  EXPECT_FALSE(reg.isReady<Store>());
  EXPECT_THROW(reg.get<Segmenter>(), RegistryException);  // not ready yet

  QFuture<void> a = reg.allReady();
  QFuture<void> b = reg.allReady();
  waitFor(a);
  waitFor(b);
  EXPECT_NO_THROW(a.waitForFinished());
  EXPECT_EQ(reg.get<Segmenter>()->store, store);
  EXPECT_EQ(reg.get<Store>()->value, 7);

  QFuture<void> c = reg.allReady();  // everything ready: completes at once
  EXPECT_TRUE(c.isFinished());
}

TEST(ServiceRegistry, FailedAsyncSingletonIsForgotten) {
  ServiceRegistry reg;
  reg.registerSingletonAsync<Store>([] { return failing("dictionary missing"); });
  reg.registerSingletonWithDependencies<Segmenter, Store>([] { return std::make_shared<Segmenter>(); });
  QFuture<void> ready = reg.allReady();
  waitFor(ready);
  try {
    ready.waitForFinished();
    FAIL() << "expected the failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "dictionary missing");
  }
  EXPECT_FALSE(reg.isRegistered<Store>());
  EXPECT_FALSE(reg.isRegistered<Segmenter>());

  // A second attempt starts over.
  reg.registerSingletonAsync<Store>([] { return later(std::make_shared<Store>(Store{3})); });
  QFuture<void> again = reg.allReady();
  waitFor(again);
  EXPECT_EQ(reg.get<Store>()->value, 3);
}

}  // namespace
}  // namespace corvel::registry
