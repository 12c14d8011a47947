#pragma once
// One widget on a window's overlay layer: a child of the top-level window that covers it and
// stays on top of its siblings when inserted.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace brindle {

class OverlayEntry {
 public:
  // Makes the entry's widget with the top-level window of `context` as its parent and shows it
  // over the whole window. Null when `context` is null.
  static std::shared_ptr<OverlayEntry> insert(QWidget* context,
                                              const std::function<QWidget*(QWidget* layer)>& build);
  ~OverlayEntry();

  // Takes the widget off the window; later calls do nothing.
  void remove();
  bool mounted() const { return !widget_.isNull(); }
  QWidget* widget() const { return widget_.data(); }

 private:
  QPointer<QWidget> widget_;
};

}  // namespace brindle
