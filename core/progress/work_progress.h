#pragma once
// The sign that long work is still running (an open, a paste): a bar at the bottom of the
// window with what is being done and a busy bar, and the busy cursor. It appears when the work
// has taken its delay, or at once before work that holds the window (building a long
// document's page, putting a long paste into the document).

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace corvel {

inline constexpr int kWorkProgressDelayMs = 500;

class WorkProgress : public QObject {
 public:
  // Shown over `window`'s bottom edge.
  explicit WorkProgress(QWidget* window, int delayMs = kWorkProgressDelayMs);
  ~WorkProgress() override;

  // One piece of work starts, told by `text`; the sign appears after the delay unless the
  // work finished before.
  void start(const QString& text);
  // The sign appears now and is painted before the caller goes on holding the window.
  void showNow();
  // The work finished (done or failed): the sign goes, once no other work is running.
  void finish();

  bool isShown() const;
  QString text() const;
  QWidget* widget() const { return bar_; }

 private:
  void show();
  void place();
  bool eventFilter(QObject* watched, QEvent* event) override;

  QPointer<QWidget> window_;
  QWidget* bar_ = nullptr;
  QLabel* label_ = nullptr;
  QTimer delay_;
  int running_ = 0;
  bool cursorSet_ = false;
};

}  // namespace corvel
