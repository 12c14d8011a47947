#pragma once
// The formatting at the editor's selection as an observable snapshot. Bursts of editor
// notifications within one event give one refresh, taken after all of them.

#include <QObject>

#include <memory>

#include "platform/registry/observable.h"
#include "platform/rich_text/rich_text_controller.h"

namespace corvel {

struct FormattingSnapshot {
  bool bold = false;
  bool canRedo = false;
  bool canUndo = false;
  int heading = 0;  // 1, 2, 3, or 0 for none
  bool italic = false;

  bool operator==(const FormattingSnapshot&) const = default;
};

class EditorFormattingService : public Observable<FormattingSnapshot> {
 public:
  explicit EditorFormattingService(rich_text::RichTextController& controller);
  ~EditorFormattingService();

  void dispose();
  bool isDisposed() const { return disposed_; }

  static FormattingSnapshot snapshot(const rich_text::RichTextController& controller);

 private:
  void scheduleRefresh();

  rich_text::RichTextController& controller_;
  bool refreshScheduled_ = false;
  bool disposed_ = false;
  std::unique_ptr<QObject> context_;
  QMetaObject::Connection controllerListener_;
  QMetaObject::Connection changes_;
};

}  // namespace corvel
