#include "core/progress/work_progress.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace corvel {

WorkProgress::WorkProgress(QWidget* window, int delayMs) : QObject(window), window_(window) {
  bar_ = new QWidget(window);
  bar_->setObjectName(QStringLiteral("WorkProgress"));
  bar_->setAttribute(Qt::WA_StyledBackground);
  bar_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* busy = new QProgressBar(bar_);
  busy->setRange(0, 0);  // no known end: a moving bar
  busy->setTextVisible(false);
  busy->setFixedSize(72, 6);
  label_ = new QLabel(bar_);
  label_->setTextFormat(Qt::PlainText);
  auto* layout = new QHBoxLayout(bar_);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(12);
  layout->addWidget(busy);
  layout->addWidget(label_, 1);
  bar_->hide();
  delay_.setSingleShot(true);
  delay_.setInterval(delayMs);
  connect(&delay_, &QTimer::timeout, this, [this] { show(); });
  window->installEventFilter(this);
}

WorkProgress::~WorkProgress() {
  if (cursorSet_) QGuiApplication::restoreOverrideCursor();
}

void WorkProgress::start(const QString& text) {
  ++running_;
  label_->setText(text);
  if (!isShown()) delay_.start();
}

void WorkProgress::showNow() {
  if (running_ == 0) return;
  delay_.stop();
  show();
  // The caller holds the window next; what is painted now is what the user sees meanwhile.
  if (window_ && window_->isVisible()) window_->repaint();
}

void WorkProgress::finish() {
  if (running_ > 0) --running_;
  if (running_ > 0) return;
  delay_.stop();
  bar_->hide();
  if (cursorSet_) {
    QGuiApplication::restoreOverrideCursor();
    cursorSet_ = false;
  }
}

bool WorkProgress::isShown() const { return !bar_->isHidden(); }

QString WorkProgress::text() const { return isShown() ? label_->text() : QString(); }

void WorkProgress::show() {
  if (running_ == 0 || !window_) return;
  const QPalette pal = window_->palette();
  bar_->setStyleSheet(QStringLiteral("#WorkProgress { background: %1; border-radius: 4px; } QLabel { color: %2; }")
                          .arg(pal.color(QPalette::ToolTipBase).name(), pal.color(QPalette::ToolTipText).name()));
  place();
  bar_->show();
  bar_->raise();
  if (!cursorSet_) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    cursorSet_ = true;
  }
}

void WorkProgress::place() {
  const int width = std::min(window_->width() - 24, 560);
  bar_->setFixedWidth(std::max(0, width));
  bar_->adjustSize();
  const int height = bar_->sizeHint().height();
  bar_->setGeometry((window_->width() - width) / 2, window_->height() - height - 12, width, height);
}

bool WorkProgress::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize && isShown()) place();
  return false;
}

}  // namespace corvel
