#include "pdf_reader/views/pdf_toolbar.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>

#include "pdf_reader/views/pdf_icons.h"

namespace corvel {

namespace {
constexpr double kFixedControls = 232;  // thumbnails, search, OCR, Dict, menu
constexpr double kZoomGroup = 82;
constexpr double kHighlightGroup = 120;
constexpr double kPageFieldReserve = 238;  // the fixed controls and the gap after the field

QFont smallBold(QFont f) {
  f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.9));
  f.setWeight(QFont::DemiBold);
  return f;
}

QScrollArea* bareScrollArea(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  area->setWidgetResizable(false);
  area->setBackgroundRole(QPalette::Window);
  return area;
}
}  // namespace

PdfToolbarLayout pdfToolbarLayout(double w) {
  PdfToolbarLayout l;
  l.rowScrolls = w < kFixedControls;
  l.rowWidth = std::max(w, kFixedControls);
  l.zoomGroup = w >= 440;
  l.highlightGroup = w >= 560;
  l.pageFieldInRow = w >= 340;
  if (l.pageFieldInRow) {
    l.pageFieldMaxWidth = w - kPageFieldReserve - (l.zoomGroup ? kZoomGroup : 0) -
                          (l.highlightGroup ? kHighlightGroup : 0);
  }
  return l;
}

std::optional<int> parsePageNumber(const QString& text, int pageCount) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (!ok || n <= 0 || n > pageCount) return std::nullopt;
  return n;
}

// --- Page field

PdfPageInput::PdfPageInput(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PdfPageInput"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  layout->addWidget(stack_);

  display_ = new QToolButton(stack_);
  display_->setObjectName(QStringLiteral("PageDisplay"));
  display_->setAutoRaise(true);
  display_->setFont(smallBold(font()));
  display_->setCursor(Qt::PointingHandCursor);
  display_->setStyleSheet(QStringLiteral("QToolButton { border-radius: 4px; padding: 2px 6px; }"));
  connect(display_, &QToolButton::clicked, this, [this] { startEditing(); });
  stack_->addWidget(display_);

  auto* editor = new QWidget(stack_);
  auto* row = new QHBoxLayout(editor);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  field_ = new QLineEdit(editor);
  field_->setObjectName(QStringLiteral("PageField"));
  field_->setFixedSize(48, 26);
  field_->setAlignment(Qt::AlignCenter);
  field_->setFont(smallBold(font()));
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  field_->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(mid); border-radius: 4px; }"));
  field_->installEventFilter(this);
  connect(field_, &QLineEdit::returnPressed, this, [this] { _submit(); });
  total_ = new QLabel(editor);
  total_->setFont(smallBold(font()));
  row->addWidget(field_);
  row->addWidget(total_);
  stack_->addWidget(editor);
  setPages(1, 0);
}

QString PdfPageInput::displayText() const {
  return QString::number(currentPage_) + QStringLiteral(" / ") + QString::number(pageCount_);
}

void PdfPageInput::setPages(int currentPage, int pageCount) {
  const bool pageMoved = currentPage != currentPage_;
  currentPage_ = currentPage;
  pageCount_ = pageCount;
  display_->setText(displayText());
  total_->setText(QStringLiteral("/ ") + QString::number(pageCount_));
  if (!isEditing_ && (pageMoved || field_->text().isEmpty())) field_->setText(QString::number(currentPage_));
  updateGeometry();
}

void PdfPageInput::startEditing() {
  isEditing_ = true;
  field_->setText(QString::number(currentPage_));
  stack_->setCurrentIndex(1);
  updateGeometry();
  QPointer<PdfPageInput> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isEditing_) return;
    self->field_->setFocus(Qt::OtherFocusReason);
    self->field_->selectAll();
  });
}

void PdfPageInput::leaveEditing(bool restoreText) {
  if (!isEditing_) return;
  isEditing_ = false;
  if (restoreText) field_->setText(QString::number(currentPage_));
  stack_->setCurrentIndex(0);
  updateGeometry();
}

void PdfPageInput::_submit() {
  const auto page = parsePageNumber(field_->text(), pageCount_);
  leaveEditing(false);
  if (field_->hasFocus()) field_->clearFocus();
  if (page && onPageSubmitted) onPageSubmitted(*page);
}

bool PdfPageInput::eventFilter(QObject* watched, QEvent* event) {
  // A click elsewhere discards the typed number.
  if (watched == field_ && event->type() == QEvent::FocusOut && isEditing_) leaveEditing(true);
  return QWidget::eventFilter(watched, event);
}

// --- Switch labels

void PdfSwitchButton::setOn(bool on) {
  if (on_ == on) return;
  on_ = on;
  update();
}

QFont PdfSwitchButton::labelFont() const {
  QFont f = font();
  f.setWeight(on_ ? QFont::DemiBold : QFont::Normal);
  return f;
}

QColor PdfSwitchButton::labelColor() const {
  return palette().color(on_ ? QPalette::WindowText : QPalette::PlaceholderText);
}

void PdfSwitchButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  option.font = labelFont();
  option.palette.setColor(QPalette::ButtonText, labelColor());
  painter.drawComplexControl(QStyle::CC_ToolButton, option);
}

// --- Toolbar

PdfToolbar::PdfToolbar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PdfToolbar"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  rowScroll_ = bareScrollArea(this);
  rowScroll_->setObjectName(QStringLiteral("ToolbarRowScroll"));
  row_ = new QWidget();
  row_->setObjectName(QStringLiteral("ToolbarRow"));
  auto* h = new QHBoxLayout(row_);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);

  const QColor ink = palette().color(QPalette::WindowText);
  thumbnails_ = iconButton(QStringLiteral("ThumbnailsButton"), {}, QStringLiteral("Toggle page thumbnails"),
                           [this] { if (onToggleThumbnails) onToggleThumbnails(); });
  search_ = iconButton(QStringLiteral("SearchButton"), pdf_icons::icon(pdf_icons::Glyph::search, ink),
                       QStringLiteral("Search in document (Ctrl+F)"), [this] { if (onSearch) onSearch(); });
  h->addWidget(thumbnails_);
  h->addWidget(search_);

  zoomGroup_ = new QWidget(row_);
  auto* z = new QHBoxLayout(zoomGroup_);
  z->setContentsMargins(0, 0, 0, 0);
  z->setSpacing(0);
  auto divider = [this] {
    auto* line = new QFrame(zoomGroup_);
    line->setFrameShape(QFrame::VLine);
    line->setFixedSize(1, 24);
    line->setForegroundRole(QPalette::Mid);
    return line;
  };
  z->addWidget(divider());
  z->addWidget(iconButton(QStringLiteral("ZoomOutButton"), pdf_icons::icon(pdf_icons::Glyph::minus, ink),
                          QStringLiteral("Zoom out (Ctrl + Minus)"), [this] { if (onZoomOut) onZoomOut(); }));
  z->addWidget(iconButton(QStringLiteral("ZoomInButton"), pdf_icons::icon(pdf_icons::Glyph::plus, ink),
                          QStringLiteral("Zoom in (Ctrl + Plus)"), [this] { if (onZoomIn) onZoomIn(); }));
  z->addWidget(divider());
  zoomGroup_->setFixedWidth(int(kZoomGroup));
  h->addWidget(zoomGroup_);

  ocr_ = new PdfSwitchButton(row_);
  ocr_->setObjectName(QStringLiteral("OcrButton"));
  ocr_->setText(QStringLiteral("OCR"));
  ocr_->setToolTip(QStringLiteral("Toggle OCR dictionary lookup"));
  ocr_->setAutoRaise(true);
  ocr_->setFixedSize(56, kRowHeight);
  connect(ocr_, &QToolButton::clicked, this, [this] {
    if (onOcrToggle) onOcrToggle(!state_.isOcrEnabled);
  });
  h->addWidget(ocr_);

  dict_ = new PdfSwitchButton(row_);
  dict_->setObjectName(QStringLiteral("DictButton"));
  dict_->setText(QStringLiteral("Dict"));
  dict_->setToolTip(QStringLiteral("Toggle popup dictionary"));
  dict_->setAutoRaise(true);
  dict_->setFixedSize(56, kRowHeight);
  connect(dict_, &QToolButton::clicked, this, [this] {
    if (onPopupDictToggle) onPopupDictToggle(!state_.isPopupDictEnabled);
  });
  h->addWidget(dict_);
  h->addStretch(1);

  highlightGroup_ = new QWidget(row_);
  auto* hl = new QHBoxLayout(highlightGroup_);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->setSpacing(0);
  highlight_ = iconButton(QStringLiteral("HighlightButton"), {}, {}, [this] { if (onHighlight) onHighlight(); });
  palette_ = iconButton(QStringLiteral("HighlightColorButton"), pdf_icons::icon(pdf_icons::Glyph::palette, ink),
                        QStringLiteral("Highlight color"), [this] { if (onChooseColor) onChooseColor(); });
  save_ = iconButton(QStringLiteral("SaveButton"), pdf_icons::icon(pdf_icons::Glyph::disk, ink),
                     QStringLiteral("Save (Ctrl/Cmd+S)"), [this] { if (onSave) onSave(); });
  for (QToolButton* b : {highlight_, palette_, save_}) {
    b->setParent(highlightGroup_);
    hl->addWidget(b);
  }
  highlightGroup_->setFixedWidth(int(kHighlightGroup));
  h->addWidget(highlightGroup_);

  menu_ = iconButton(QStringLiteral("MenuButton"), pdf_icons::icon(pdf_icons::Glyph::more, ink),
                     QStringLiteral("PDF actions"), {});
  connect(menu_, &QToolButton::clicked, this, [this] {
    QMenu* menu = buildOverflowMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(menu_->mapToGlobal(QPoint(0, menu_->height())));
  });
  h->addWidget(menu_);

  pageInput_ = new PdfPageInput();
  pageInput_->onPageSubmitted = [this](int page) { if (onPageSubmitted) onPageSubmitted(page); };
  pageScroll_ = bareScrollArea(row_);
  pageScroll_->setObjectName(QStringLiteral("PageFieldScroll"));
  pageScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  pageScroll_->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
  pageScroll_->setFixedHeight(kRowHeight);
  h->addWidget(pageScroll_);
  h->addSpacing(6);

  rowScroll_->setWidget(row_);
  secondLine_ = bareScrollArea(this);
  secondLine_->setObjectName(QStringLiteral("PageFieldLine"));
  secondLine_->setAlignment(Qt::AlignCenter);
  secondLine_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  relayout();
  refresh();
}

QToolButton* PdfToolbar::iconButton(const QString& name, const QIcon& icon, const QString& tooltip,
                                    std::function<void()> action) {
  auto* b = new QToolButton(row_);
  b->setObjectName(name);
  b->setIcon(icon);
  b->setIconSize(QSize(20, 20));
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setFixedSize(40, kRowHeight);
  if (action) connect(b, &QToolButton::clicked, this, std::move(action));
  return b;
}

QToolButton* PdfToolbar::button(const QString& objectName) const {
  return findChild<QToolButton*>(objectName);
}

void PdfToolbar::setState(const PdfToolbarState& state) {
  state_ = state;
  refresh();
}

void PdfToolbar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange || !pageInput_) return;
  const QColor ink = palette().color(QPalette::WindowText);
  search_->setIcon(pdf_icons::icon(pdf_icons::Glyph::search, ink));
  button(QStringLiteral("ZoomOutButton"))->setIcon(pdf_icons::icon(pdf_icons::Glyph::minus, ink));
  button(QStringLiteral("ZoomInButton"))->setIcon(pdf_icons::icon(pdf_icons::Glyph::plus, ink));
  menu_->setIcon(pdf_icons::icon(pdf_icons::Glyph::more, ink));
  palette_->setIcon(pdf_icons::icon(pdf_icons::Glyph::palette, ink));
  save_->setIcon(pdf_icons::icon(pdf_icons::Glyph::disk, ink));
  refresh();
}

void PdfToolbar::refresh() {
  const QPalette pal = palette();
  thumbnails_->setIcon(pdf_icons::icon(
      state_.showThumbnails ? pdf_icons::Glyph::sidebarFilled : pdf_icons::Glyph::sidebar,
      pal.color(QPalette::WindowText)));
  search_->setEnabled(state_.hasSearcher);
  for (auto* b : zoomGroup_->findChildren<QToolButton*>()) b->setEnabled(state_.isViewerReady);
  ocr_->setOn(state_.isOcrEnabled);
  dict_->setOn(state_.isPopupDictEnabled);
  const bool clears = !state_.selectedColor;
  const QColor mark = state_.canEdit && state_.selectedColor ? QColor::fromRgb(*state_.selectedColor)
                                                             : pal.color(QPalette::WindowText);
  highlight_->setIcon(pdf_icons::icon(clears ? pdf_icons::Glyph::noColor : pdf_icons::Glyph::highlighter, mark));
  highlight_->setToolTip(clears ? QStringLiteral("Clear selected highlighting") : QStringLiteral("Highlight selected text"));
  highlight_->setEnabled(state_.canEdit && state_.hasSelection);
  palette_->setEnabled(state_.canEdit);
  save_->setEnabled(state_.canEdit);
  pageInput_->setPages(state_.currentPage, state_.pageCount);
  relayout();
}

QMenu* PdfToolbar::buildOverflowMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("PdfActionsMenu"));
  menu->setTitle(QStringLiteral("PDF actions"));
  auto add = [menu](const QString& text, bool enabled, std::function<void()> action) {
    QAction* a = menu->addAction(text);
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, menu, [action] { if (action) action(); });
  };
  const bool canEdit = state_.canEdit;
  add(state_.selectedColor ? QStringLiteral("Highlight selected text") : QStringLiteral("Clear selected highlighting"),
      canEdit && state_.hasSelection, [this] { if (onHighlight) onHighlight(); });
  add(QStringLiteral("Save"), canEdit, [this] { if (onSave) onSave(); });
  add(QStringLiteral("Save As\u2026"), canEdit, [this] { if (onSaveAs) onSaveAs(); });
  add(QStringLiteral("Highlight color\u2026"), canEdit, [this] { if (onChooseColor) onChooseColor(); });
  add(QStringLiteral("Toggle thumbnails"), true, [this] { if (onToggleThumbnails) onToggleThumbnails(); });
  add(QStringLiteral("Zoom in"), state_.isViewerReady, [this] { if (onZoomIn) onZoomIn(); });
  add(QStringLiteral("Zoom out"), state_.isViewerReady, [this] { if (onZoomOut) onZoomOut(); });
  const bool ocr = state_.isOcrEnabled;
  add(ocr ? QStringLiteral("Disable OCR") : QStringLiteral("Enable OCR"), true,
      [this, ocr] { if (onOcrToggle) onOcrToggle(!ocr); });
  const bool dict = state_.isPopupDictEnabled;
  add(dict ? QStringLiteral("Disable popup dictionary") : QStringLiteral("Enable popup dictionary"), true,
      [this, dict] { if (onPopupDictToggle) onPopupDictToggle(!dict); });
  return menu;
}

void PdfToolbar::relayout() {
  const double w = width();
  layout_ = pdfToolbarLayout(w);
  zoomGroup_->setVisible(layout_.zoomGroup);
  highlightGroup_->setVisible(layout_.highlightGroup);
  const int rowW = int(layout_.rowWidth);
  row_->setFixedSize(rowW, kRowHeight);
  rowScroll_->setGeometry(0, 0, int(w), kRowHeight + (layout_.rowScrolls ? rowScroll_->horizontalScrollBar()->sizeHint().height() : 0));
  rowScroll_->setHorizontalScrollBarPolicy(layout_.rowScrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  pageInput_->adjustSize();
  const QSize field = pageInput_->sizeHint();
  if (layout_.pageFieldInRow) {
    if (pageScroll_->widget() != pageInput_) {
      secondLine_->takeWidget();
      pageScroll_->setWidget(pageInput_);
    }
    pageInput_->resize(field.width(), kRowHeight);
    const int box = std::max(0, std::min(field.width(), int(layout_.pageFieldMaxWidth)));
    pageScroll_->setFixedWidth(box);
    pageScroll_->show();
    // A field wider than its box shows its end first.
    pageScroll_->horizontalScrollBar()->setValue(pageScroll_->horizontalScrollBar()->maximum());
    secondLine_->hide();
  } else {
    if (secondLine_->widget() != pageInput_) {
      pageScroll_->takeWidget();
      secondLine_->setWidget(pageInput_);
    }
    pageInput_->resize(field.width(), kRowHeight);
    pageScroll_->hide();
    secondLine_->setGeometry(0, rowScroll_->height(), int(w), kRowHeight);
    secondLine_->show();
  }
  // A document without pages (one that failed to open) has no page to show or enter.
  pageInput_->setVisible(state_.pageCount > 0);
  const int h = rowScroll_->height() + (layout_.pageFieldInRow ? 0 : kRowHeight);
  if (height() != h) setFixedHeight(h);
}

QSize PdfToolbar::sizeHint() const { return QSize(600, height() > 0 ? height() : kRowHeight); }
QSize PdfToolbar::minimumSizeHint() const { return QSize(0, kRowHeight); }

void PdfToolbar::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (e->oldSize().width() != e->size().width()) relayout();
}

}  // namespace corvel
