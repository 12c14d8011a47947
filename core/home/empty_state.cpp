#include "core/home/empty_state.h"

#include "core/home/home_icons.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace corvel {
namespace {

// The home screen's book glyph, large, repainted in the current palette so it follows the theme.
class BookIcon : public QWidget {
 public:
  explicit BookIcon(QWidget* parent) : QWidget(parent) { setFixedSize(72, 72); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QColor c = palette().color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    QPainter p(this);
    icons::icon(icons::Glyph::book, c, width()).paint(&p, rect());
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
