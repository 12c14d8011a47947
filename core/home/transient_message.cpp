#include "core/home/transient_message.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace corvel {
namespace {

const char* const kObjectName = "TransientMessage";

// A dark rounded bar centred at the bottom of its window; it follows the window's size.
class MessageBar : public QWidget {
 public:
  explicit MessageBar(QWidget* window) : QWidget(window) {
    setObjectName(QString::fromLatin1(kObjectName));
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(label_);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { hideMessage(); });
    window->installEventFilter(this);
    hide();
  }

  void showMessage(const QString& text) {
    const QPalette pal = window()->palette();
    setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 4px; } QLabel { color: %3; }")
                      .arg(QString::fromLatin1(kObjectName), pal.color(QPalette::ToolTipBase).name(),
                           pal.color(QPalette::ToolTipText).name()));
    label_->setText(text);
    place();
    show();
    raise();
    timer_.start(kTransientMessageMs);
  }

  void hideMessage() {
    timer_.stop();
    label_->clear();
    hide();
  }

  QString text() const { return label_->text(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize && !isHidden()) place();
    return false;
  }

 private:
  void place() {
    const QWidget* w = parentWidget();
    const int width = std::min(w->width() - 24, 560);
    label_->setFixedWidth(std::max(0, width - 32));
    adjustSize();
    const int height = sizeHint().height();
    setGeometry((w->width() - width) / 2, w->height() - height - 12, width, height);
  }

  QLabel* label_ = nullptr;
  QTimer timer_;
};

MessageBar* barOf(QWidget* context, bool create) {
  if (!context) return nullptr;
  QWidget* window = context->window();
  auto* bar = window->findChild<MessageBar*>(QString::fromLatin1(kObjectName), Qt::FindDirectChildrenOnly);
  if (!bar && create) bar = new MessageBar(window);
  return bar;
}

}  // namespace

void showTransientMessage(QWidget* context, const QString& text) {
  if (auto* bar = barOf(context, true)) bar->showMessage(text);
}

void hideCurrentTransientMessage(QWidget* context) {
  if (auto* bar = barOf(context, false)) bar->hideMessage();
}

QString currentTransientMessage(QWidget* context) {
  auto* bar = barOf(context, false);
  return bar && !bar->isHidden() ? bar->text() : QString();
}

}  // namespace corvel
