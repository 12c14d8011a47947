#pragma once
// The sign that an open is still working: a bar at the bottom of the window with the file's
// name and a busy bar, and the busy cursor. It appears when the open has taken its delay, or
// at once before work that holds the window (building a long document's page).

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace corvel {

inline constexpr int kOpenProgressDelayMs = 500;

class OpenProgress : public QObject {
 public:
  // Shown over `window`'s bottom edge.
  explicit OpenProgress(QWidget* window, int delayMs = kOpenProgressDelayMs);
  ~OpenProgress() override;

  // One open starts; the sign appears after the delay unless the open finished before.
  void start(const QString& title);
  // The sign appears now and is painted before the caller goes on holding the window.
  void showNow();
  // The open finished (opened or failed): the sign goes, once no other open is running.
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
