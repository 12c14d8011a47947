#pragma once
// Observable values: a holder that tells its listeners when it changes. Screens rebuild
// from them. Single-threaded (the UI thread).

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace corvel {

class ChangeNotifier {
 public:
  using ListenerId = std::uint64_t;

  ListenerId addListener(std::function<void()> listener) {
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
  }
  void removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& p) { return p.first == id; });
  }
  std::size_t listenerCount() const { return listeners_.size(); }

 protected:
  void notifyListeners() {
    // A listener may add or remove listeners while being told.
    auto snapshot = listeners_;
    for (const auto& [id, listener] : snapshot) listener();
  }

 private:
  std::vector<std::pair<ListenerId, std::function<void()>>> listeners_;
  ListenerId nextId_ = 1;
};

template <class T>
class Observable : public ChangeNotifier {
 public:
  explicit Observable(T initial = T{}) : value_(std::move(initial)) {}

  const T& value() const { return value_; }

  // Tells the listeners only when the new value differs from the old one.
  void setValue(T v) {
    if (value_ == v) return;
    value_ = std::move(v);
    notifyListeners();
  }

 private:
  T value_;
};

}  // namespace corvel
