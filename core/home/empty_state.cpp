#include "core/home/empty_state.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvel {
namespace {

// A large open-book icon, drawn so it needs no icon theme.
class BookIcon : public QWidget {
 public:
  explicit BookIcon(QWidget* parent) : QWidget(parent) { setFixedSize(72, 72); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath left, right;
    left.moveTo(36, 20);
    left.cubicTo(28, 14, 16, 13, 8, 16);
    left.lineTo(8, 56);
    left.cubicTo(16, 53, 28, 54, 36, 60);
    right.moveTo(36, 20);
    right.cubicTo(44, 14, 56, 13, 64, 16);
    right.lineTo(64, 56);
    right.cubicTo(56, 53, 44, 54, 36, 60);
    p.drawPath(left);
    p.drawPath(right);
    p.drawLine(36, 20, 36, 60);
  }
};

}  // namespace

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->addStretch(1);
  auto* icon = new BookIcon(this);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  layout->addSpacing(16);
  auto* heading = new QLabel(QStringLiteral("Welcome to Corvel Chinese Reader"), this);
  heading->setTextFormat(Qt::PlainText);
  QFont hf = heading->font();
  hf.setPointSizeF(hf.pointSizeF() * 1.6);
  hf.setWeight(QFont::DemiBold);
  heading->setFont(hf);
  heading->setAlignment(Qt::AlignHCenter);
  layout->addWidget(heading);
  layout->addSpacing(8);
  auto* body = new QLabel(
      QStringLiteral("Create a new document or open a Markdown, text, or PDF file to get started."), this);
  body->setTextFormat(Qt::PlainText);
  body->setAlignment(Qt::AlignHCenter);
  body->setWordWrap(true);
  body->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(body);
  layout->addStretch(1);
}

}  // namespace corvel
