#include "core/home/tab_bar.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

#include "core/home/home_icons.h"

namespace corvel {

namespace {
const QString kUnsavedMark = QStringLiteral(" \u2022");
constexpr int kChipHeight = 36;
}  // namespace

QString TabChip::displayTitle(const QString& title, bool modified, const QFont& font) {
  const QFontMetrics fm(font);
  if (!modified) return fm.elidedText(title, Qt::ElideRight, kTabTitleMaxWidth);
  const int room = kTabTitleMaxWidth - fm.horizontalAdvance(kUnsavedMark);
  return fm.elidedText(title, Qt::ElideRight, std::max(0, room)) + kUnsavedMark;
}

TabChip::TabChip(TabModelPtr tab, bool isActive, const ColorScheme& scheme, std::function<void()> onSelect,
                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), tab_(std::move(tab)), isActive_(isActive), onSelect_(std::move(onSelect)) {
  setObjectName(QStringLiteral("TabChip"));
  setFixedHeight(kChipHeight);
  setCursor(Qt::PointingHandCursor);
  fill_ = isActive ? scheme.color("primaryContainer") : QColor(Qt::transparent);
  if (isActive) fill_.setAlphaF(0.5f);
  border_ = scheme.color("outlineVariant");
  const QColor textColor = isActive ? scheme.color("primary") : scheme.color("onSurfaceVariant");

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 0, 4, 0);
  layout->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(icons::icon(tab_->type == DocumentType::pdf ? icons::Glyph::pdf : icons::Glyph::document,
                              textColor, 15)
                      .pixmap(15, 15));
  layout->addWidget(icon);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("TabChipTitle"));
  title_->setTextFormat(Qt::PlainText);
  QFont f = font();
  f.setPixelSize(12);
  f.setWeight(isActive ? QFont::DemiBold : QFont::Normal);
  title_->setFont(f);
  QPalette pal = title_->palette();
  pal.setColor(QPalette::WindowText, textColor);
  title_->setPalette(pal);
  title_->setText(displayTitle(tab_->title, tab_->isModified, f));
  title_->setToolTip(tab_->title);
  layout->addWidget(title_);

  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("TabChipClose"));
  close_->setAutoRaise(true);
  close_->setIcon(icons::icon(icons::Glyph::close, scheme.color("onSurfaceVariant"), 13));
  close_->setIconSize(QSize(13, 13));
  close_->setFixedSize(22, 22);
  close_->setCursor(Qt::ArrowCursor);
  // The strip rebuilds its chips when a tab closes, so the action runs after the click is done.
  connect(close_, &QToolButton::clicked, this, [this, onClose = std::move(onClose)] {
    QTimer::singleShot(0, this, onClose);
  });
  layout->addWidget(close_);
}

void TabChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0);
  const double radius = 8;
  QPainterPath path;
  path.moveTo(r.bottomLeft());
  path.lineTo(r.left(), r.top() + radius);
  path.quadTo(r.topLeft(), QPointF(r.left() + radius, r.top()));
  path.lineTo(r.right() - radius, r.top());
  path.quadTo(r.topRight(), QPointF(r.right(), r.top() + radius));
  path.lineTo(r.bottomRight());
  p.fillPath(path, fill_);
  p.setPen(QPen(border_, 1));
  p.drawPath(path);
}

void TabChip::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    auto select = onSelect_;
    QTimer::singleShot(0, this, select);
  }
  QWidget::mousePressEvent(event);
}

TabBar::TabBar(std::function<void(int)> onSelect, std::function<void(int)> onClose, QWidget* parent)
    : QScrollArea(parent), onSelect_(std::move(onSelect)), onClose_(std::move(onClose)) {
  setObjectName(QStringLiteral("TabBar"));
  setFixedHeight(kTopBarHeight);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  row_ = new QWidget(this);
  row_->setAutoFillBackground(false);
  auto* layout = new QHBoxLayout(row_);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(4);
  layout->addStretch(1);
  setWidget(row_);
}

void TabBar::setTabs(const std::vector<TabModelPtr>& tabs, int activeIndex, const ColorScheme& scheme) {
  const int offset = horizontalScrollBar()->value();
  auto* layout = static_cast<QHBoxLayout*>(row_->layout());
  for (TabChip* chip : chips()) {
    layout->removeWidget(chip);
    chip->hide();
    chip->deleteLater();
  }
  for (int i = 0; i < static_cast<int>(tabs.size()); ++i) {
    auto* chip = new TabChip(
        tabs[i], i == activeIndex, scheme, [this, i] { onSelect_(i); }, [this, i] { onClose_(i); }, row_);
    layout->insertWidget(i, chip, 0, Qt::AlignBottom);
  }
  row_->adjustSize();
  horizontalScrollBar()->setValue(offset);
}

std::vector<TabChip*> TabBar::chips() const {
  std::vector<TabChip*> result;
  auto* layout = row_->layout();
  for (int i = 0; i < layout->count(); ++i) {
    if (auto* chip = dynamic_cast<TabChip*>(layout->itemAt(i)->widget())) result.push_back(chip);
  }
  return result;
}

int TabBar::scrollOffset() const { return horizontalScrollBar()->value(); }
int TabBar::maxScrollOffset() const { return horizontalScrollBar()->maximum(); }

void TabBar::wheelEvent(QWheelEvent* event) {
  // A vertical wheel turn scrolls the row sideways; wheel down (negative angle) moves on.
  const int dy = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y();
  if (dy == 0) {
    event->ignore();
    return;
  }
  QScrollBar* bar = horizontalScrollBar();
  bar->setValue(std::clamp(bar->value() - dy, bar->minimum(), bar->maximum()));
  event->accept();
}

}  // namespace corvel
