#pragma once
// A typed service registry: ready instances, lazily created singletons, factories,
// asynchronously created singletons and singletons that wait for others, with a wait until
// every asynchronous registration is ready. Used on one thread (the UI thread).

#include <QFuture>
#include <QObject>
#include <QPromise>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace corvel::registry {

class RegistryException : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

std::string demangledName(const std::type_info& type);

class ServiceRegistry {
 public:
  ServiceRegistry();
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // An object made by the caller; every lookup returns it.
  template <class T>
  void registerSingleton(std::shared_ptr<T> instance) {
    Entry e = newEntry<T>(Kind::Singleton);
    e.instance = std::move(instance);
    e.ready = true;
    add(typeid(T), std::move(e));
  }

  // Made by the first lookup, kept for later ones.
  template <class T>
  void registerLazySingleton(std::function<std::shared_ptr<T>()> make) {
    Entry e = newEntry<T>(Kind::Lazy);
    e.make = [make = std::move(make)]() -> std::shared_ptr<void> { return make(); };
    e.ready = true;
    add(typeid(T), std::move(e));
  }

  // Every lookup makes a new object, owned by the caller.
  template <class T>
  void registerFactory(std::function<std::shared_ptr<T>()> make) {
    Entry e = newEntry<T>(Kind::Factory);
    e.make = [make = std::move(make)]() -> std::shared_ptr<void> { return make(); };
    e.ready = true;
    add(typeid(T), std::move(e));
  }

  // Made by an asynchronous routine started at once. A failed routine drops the
  // registration (and those that wait for it), so registering again starts over.
  template <class T>
  void registerSingletonAsync(std::function<QFuture<std::shared_ptr<T>>()> make) {
    Entry e = newEntry<T>(Kind::Async);
    add(typeid(T), std::move(e));
    startAsync(typeid(T), [make = std::move(make)]() -> QFuture<std::shared_ptr<void>> {
      return make().then([](std::shared_ptr<T> v) { return std::shared_ptr<void>(std::move(v)); });
    });
  }

  // Made once every type in Deps is ready.
  template <class T, class... Deps>
  void registerSingletonWithDependencies(std::function<std::shared_ptr<T>()> make) {
    Entry e = newEntry<T>(Kind::Dependent);
    e.make = [make = std::move(make)]() -> std::shared_ptr<void> { return make(); };
    e.dependencies = {std::type_index(typeid(Deps))...};
    add(typeid(T), std::move(e));
    settle();
  }

  template <class T>
  bool isRegistered() const {
    return entries_.count(std::type_index(typeid(T))) > 0;
  }

  template <class T>
  bool isReady() const {
    auto it = entries_.find(std::type_index(typeid(T)));
    return it != entries_.end() && it->second.ready;
  }

  // The object of type T. RegistryException names the type when it is not registered or
  // not ready yet.
  template <class T>
  std::shared_ptr<T> get() {
    return std::static_pointer_cast<T>(lookup(typeid(T)));
  }

  // Completes when every asynchronous and dependent singleton is ready; fails with the
  // first failure.
  QFuture<void> allReady();

  // Forgets every registration (tests only).
  void reset();

 private:
  enum class Kind { Singleton, Lazy, Factory, Async, Dependent };
  struct Entry {
    Kind kind = Kind::Singleton;
    std::string typeName;
    std::shared_ptr<void> instance;
    std::function<std::shared_ptr<void>()> make;
    std::vector<std::type_index> dependencies;
    bool ready = false;
    quint64 generation = 0;
  };

  template <class T>
  static Entry newEntry(Kind kind) {
    Entry e;
    e.kind = kind;
    e.typeName = demangledName(typeid(T));
    return e;
  }

  void add(const std::type_info& type, Entry entry);
  std::shared_ptr<void> lookup(const std::type_info& type);
  void startAsync(const std::type_info& type,
                  std::function<QFuture<std::shared_ptr<void>>()> make);
  void fail(std::type_index type, std::exception_ptr error);
  void settle();

  std::map<std::type_index, Entry> entries_;
  std::vector<std::shared_ptr<QPromise<void>>> waiters_;
  std::unique_ptr<QObject> context_;
  quint64 nextGeneration_ = 1;
};

}  // namespace corvel::registry
