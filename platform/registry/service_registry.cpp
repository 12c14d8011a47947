#include "platform/registry/service_registry.h"

#include <cxxabi.h>

#include <cstdlib>

#include "platform/async/continue_on_ui.h"

namespace corvel::registry {

std::string demangledName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = (status == 0 && name) ? std::string(name) : std::string(type.name());
  std::free(name);
  return result;
}

ServiceRegistry::ServiceRegistry() : context_(std::make_unique<QObject>()) {}

ServiceRegistry::~ServiceRegistry() = default;

void ServiceRegistry::add(const std::type_info& type, Entry entry) {
  const std::type_index key(type);
  if (entries_.count(key)) {
    throw RegistryException("Type " + entry.typeName + " is already registered.");
  }
  entry.generation = nextGeneration_++;
  entries_.emplace(key, std::move(entry));
}

std::shared_ptr<void> ServiceRegistry::lookup(const std::type_info& type) {
  auto it = entries_.find(std::type_index(type));
  if (it == entries_.end()) {
    throw RegistryException("Type " + demangledName(type) +
                            " is not registered in the service registry.");
  }
  Entry& e = it->second;
  switch (e.kind) {
    case Kind::Singleton:
      return e.instance;
    case Kind::Lazy:
      if (!e.instance) e.instance = e.make();
      return e.instance;
    case Kind::Factory:
      return e.make();
    case Kind::Async:
    case Kind::Dependent:
      if (!e.ready) {
        throw RegistryException("Type " + e.typeName +
                                " is not ready yet: wait for allReady() before using it.");
      }
      return e.instance;
  }
  return nullptr;
}

void ServiceRegistry::startAsync(const std::type_info& type,
                                 std::function<QFuture<std::shared_ptr<void>>()> make) {
  const std::type_index key(type);
  const quint64 generation = entries_.at(key).generation;
  QFuture<std::shared_ptr<void>> future;
  try {
    future = make();
  } catch (...) {
    fail(key, std::current_exception());
    return;
  }
  continueOnUi(future, context_.get(), [this, key, generation](QFuture<std::shared_ptr<void>> done) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation) return;  // reset meanwhile
    try {
      if (done.resultCount() == 0) {
        done.waitForFinished();  // rethrows the start's failure
        throw RegistryException("The start of " + it->second.typeName + " was cancelled.");
      }
      it->second.instance = done.result();
      it->second.ready = true;
    } catch (...) {
      fail(key, std::current_exception());
      return;
    }
    settle();
  });
}

void ServiceRegistry::fail(std::type_index type, std::exception_ptr error) {
  // Drop the failed registration and everything that waits for it, directly or not.
  std::vector<std::type_index> dropped{type};
  for (std::size_t i = 0; i < dropped.size(); ++i) {
    for (const auto& [key, entry] : entries_) {
      if (entry.kind != Kind::Dependent || entry.ready) continue;
      for (const auto& dep : entry.dependencies) {
        if (dep == dropped[i]) dropped.push_back(key);
      }
    }
  }
  for (const auto& key : dropped) entries_.erase(key);
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) {
    w->setException(error);
    w->finish();
  }
}

void ServiceRegistry::settle() {
  bool progressed = true;
  while (progressed) {
    progressed = false;
    for (auto& [key, e] : entries_) {
      if (e.kind != Kind::Dependent || e.ready) continue;
      bool depsReady = true;
      for (const auto& dep : e.dependencies) {
        auto d = entries_.find(dep);
        if (d == entries_.end() || !d->second.ready) depsReady = false;
      }
      if (!depsReady) continue;
      try {
        e.instance = e.make();
        e.ready = true;
      } catch (...) {
        fail(key, std::current_exception());
        return;
      }
      progressed = true;
    }
  }
  for (const auto& [key, e] : entries_) {
    if (!e.ready) return;
  }
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) w->finish();
}

QFuture<void> ServiceRegistry::allReady() {
  auto promise = std::make_shared<QPromise<void>>();
  QFuture<void> future = promise->future();
  promise->start();
  waiters_.push_back(promise);
  settle();
  return future;
}

void ServiceRegistry::reset() {
  entries_.clear();
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) {
    w->setException(std::make_exception_ptr(RegistryException("The registry was reset.")));
    w->finish();
  }
}

}  // namespace corvel::registry
