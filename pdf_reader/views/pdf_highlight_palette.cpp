#include "pdf_reader/views/pdf_highlight_palette.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "pdf_reader/services/pdf_highlight_color_service.h"

namespace corvel {
namespace {

constexpr int kContentWidth = 320;
constexpr int kShift[3] = {16, 8, 0};

QString tooltipFor(std::optional<QRgb> color) {
  if (!color) return QStringLiteral("None");
  return QStringLiteral("#") + QStringLiteral("%1").arg(*color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toLower();
}

}  // namespace

// --- Swatch

PdfHighlightSwatch::PdfHighlightSwatch(std::optional<QRgb> color, QWidget* parent)
    : QAbstractButton(parent), color_(color) {
  setFixedSize(kDiameter, kDiameter);
  setToolTip(tooltipFor(color));
  setCursor(Qt::PointingHandCursor);
}

void PdfHighlightSwatch::setCurrent(bool current) {
  if (current_ == current) return;
  current_ = current;
  update();
}

void PdfHighlightSwatch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette pal = palette();
  const int border = borderWidth();
  const QRectF circle = QRectF(rect()).adjusted(border / 2.0, border / 2.0, -border / 2.0, -border / 2.0);
  p.setPen(QPen(current_ ? pal.color(QPalette::WindowText) : pal.color(QPalette::Mid), border));
  p.setBrush(color_ ? QBrush(QColor::fromRgb(*color_)) : Qt::NoBrush);
  p.drawEllipse(circle);
  if (!color_) {
    // The colour-reset glyph: a small ring struck through.
    const QRectF ring = circle.adjusted(10, 10, -10, -10);
    p.setPen(QPen(pal.color(QPalette::WindowText), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.drawLine(ring.bottomLeft() + QPointF(-2, 2), ring.topRight() + QPointF(2, -2));
  }
}

// --- Dialog

PdfHighlightPalette::PdfHighlightPalette(std::shared_ptr<PdfHighlightColorService> colorService,
                                         std::optional<QRgb> initialColor, QWidget* parent)
    : QDialog(parent), colorService_(std::move(colorService)), color_(initialColor) {
  setObjectName(QStringLiteral("PdfHighlightPalette"));
  setWindowTitle(QStringLiteral("Highlight color"));
  setModal(true);

  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget();
  content->setFixedWidth(kContentWidth);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto addSwatch = [this](QHBoxLayout* row, QWidget* parentWidget, std::optional<QRgb> c) {
    auto* s = new PdfHighlightSwatch(c, parentWidget);
    connect(s, &QAbstractButton::clicked, this, [this, c] { _select(c); });
    row->addWidget(s);
  };
  presetRow_ = new QWidget(content);
  auto* presets = new QHBoxLayout(presetRow_);
  presets->setContentsMargins(0, 0, 0, 0);
  for (QRgb c : PdfHighlightColorService::kPresetColors) addSwatch(presets, presetRow_, c);
  addSwatch(presets, presetRow_, std::nullopt);
  presets->addStretch(1);
  column->addWidget(presetRow_);

  recentHeading_ = new QLabel(QStringLiteral("Recent"), content);
  column->addWidget(recentHeading_);
  recentRow_ = new QWidget(content);
  recentLayout_ = new QHBoxLayout(recentRow_);
  recentLayout_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(recentRow_);

  column->addWidget(new QLabel(QStringLiteral("Hex color"), content));
  auto* hexRow = new QHBoxLayout();
  hexRow->addWidget(new QLabel(QStringLiteral("#"), content));
  hex_ = new QLineEdit(hexValue(color_), content);
  hex_->setObjectName(QStringLiteral("HexField"));
  connect(hex_, &QLineEdit::textEdited, this, [this](const QString& text) { typeHex(text); });
  hexRow->addWidget(hex_, 1);
  hexDot_ = new QLabel(content);
  hexDot_->setFixedSize(20, 20);
  hexRow->addWidget(hexDot_);
  column->addLayout(hexRow);
  hexErrorLabel_ = new QLabel(content);
  hexErrorLabel_->setObjectName(QStringLiteral("HexError"));
  QPalette errorPalette = hexErrorLabel_->palette();
  errorPalette.setColor(QPalette::WindowText, QColor(0xB3, 0x26, 0x1E));
  hexErrorLabel_->setPalette(errorPalette);
  column->addWidget(hexErrorLabel_);

  auto* grid = new QGridLayout();
  const char* names[3] = {"R", "G", "B"};
  for (int ch = 0; ch < 3; ++ch) {
    grid->addWidget(new QLabel(QString::fromLatin1(names[ch]), content), ch, 0);
    auto* s = new QSlider(Qt::Horizontal, content);
    s->setObjectName(QStringLiteral("Slider") + QString::fromLatin1(names[ch]));
    s->setRange(0, 255);
    s->setSingleStep(1);
    connect(s, &QSlider::valueChanged, this, [this, ch](int v) { moveSlider(ch, v); });
    sliders_[ch] = s;
    grid->addWidget(s, ch, 1);
    sliderValues_[ch] = new QLabel(content);
    sliderValues_[ch]->setMinimumWidth(28);
    grid->addWidget(sliderValues_[ch], ch, 2);
  }
  column->addLayout(grid);
  column->addStretch(1);
  scroll->setWidget(content);
  scroll->setMinimumWidth(kContentWidth + 4);
  outer->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  use_ = buttons->addButton(QStringLiteral("Use"), QDialogButtonBox::AcceptRole);
  use_->setObjectName(QStringLiteral("UseButton"));
  use_->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(use_, &QPushButton::clicked, this, [this] {
    result_ = PdfHighlightPaletteResult{color_};
    accept();
  });
  outer->addWidget(buttons);

  listener_ = colorService_->addListener([this] { rebuildRecent(); });
  rebuildRecent();
  refresh();
  resize(kContentWidth + 48, 420);
}

PdfHighlightPalette::~PdfHighlightPalette() { colorService_->removeListener(listener_); }

QString PdfHighlightPalette::hexValue(std::optional<QRgb> color) {
  if (!color) return {};
  return QStringLiteral("%1").arg(*color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

QList<PdfHighlightSwatch*> PdfHighlightPalette::swatches() const { return findChildren<PdfHighlightSwatch*>(); }

void PdfHighlightPalette::rebuildRecent() {
  while (QLayoutItem* item = recentLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const std::vector<QRgb> recent = colorService_->recentColors();
  for (QRgb c : recent) {
    auto* s = new PdfHighlightSwatch(c, recentRow_);
    connect(s, &QAbstractButton::clicked, this, [this, c] { _select(c); });
    recentLayout_->addWidget(s);
  }
  recentLayout_->addStretch(1);
  recentHeading_->setVisible(!recent.empty());
  recentRow_->setVisible(!recent.empty());
  refresh();
}

void PdfHighlightPalette::_select(std::optional<QRgb> color) {
  color_ = color;
  hex_->setText(hexValue(color_));
  hexError_.reset();
  refresh();
}

void PdfHighlightPalette::typeHex(const QString& text) {
  static const QRegularExpression sixDigits(QStringLiteral("^[0-9a-fA-F]{6}$"));
  if (hex_->text() != text) hex_->setText(text);
  QString digits = text;
  if (const qsizetype hash = digits.indexOf(QLatin1Char('#')); hash >= 0) digits.remove(hash, 1);
  if (sixDigits.match(digits).hasMatch()) {
    hexError_.reset();
    color_ = 0xFF000000u | digits.toUInt(nullptr, 16);
  } else {
    hexError_ = QStringLiteral("Enter six hex digits");
  }
  refresh();
}

void PdfHighlightPalette::moveSlider(int channel, double value) {
  if (!color_) return;
  const quint32 component = quint32(std::lround(std::clamp(value, 0.0, 255.0)));
  const quint32 mask = 0xFFu << kShift[channel];
  _select((*color_ & ~mask) | (component << kShift[channel]));
}

void PdfHighlightPalette::refresh() {
  for (PdfHighlightSwatch* s : swatches()) s->setCurrent(s->color() == color_);
  hexErrorLabel_->setText(hexError_.value_or(QString()));
  hexErrorLabel_->setVisible(hexError_.has_value());
  QPixmap dot(20, 20);
  dot.fill(Qt::transparent);
  if (color_) {
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgb(*color_));
    p.drawEllipse(QRectF(1, 1, 18, 18));
  }
  hexDot_->setPixmap(dot);
  for (int ch = 0; ch < 3; ++ch) {
    const int v = color_ ? int((*color_ >> kShift[ch]) & 0xFF) : 0;
    const QSignalBlocker block(sliders_[ch]);
    sliders_[ch]->setValue(v);
    sliders_[ch]->setEnabled(color_.has_value());
    sliderValues_[ch]->setText(QString::number(v));
  }
  use_->setEnabled(!hexError_);
}

}  // namespace corvel
