/*
 * A 40 pixel bar that scrolls sideways, holding undo, redo, heading level, bold and italic
 * controls that act on the TextEditorService. State comes back through an EditorFormattingService
 * built on the service's controller, whose listener calls rebuild. rebuild then sets each
 * control's enabled and checked state from the snapshot. Because rebuild reads the formatting
 * service, watch must run first; both the constructor and setService call it. Before building a
 * new formatting service, watch detaches and disposes the previous one.
 */
#include "text_editor/views/text_formatting_toolbar.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>

#include "text_editor/services/text_editor_service.h"

namespace corvel {

namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFixedSize(9, 24);
  line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,40);"));
  return line;
}

}  // namespace

TextFormattingToolbar::TextFormattingToolbar(std::shared_ptr<TextEditorService> service, bool isReadMode,
                                             const Theme& theme, QWidget* parent)
    : QWidget(parent), service_(std::move(service)), isReadMode_(isReadMode), theme_(theme) {
  // The controls take no focus, so clicking them leaves keyboard focus where it was.
  setFixedHeight(40);
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);
  // Clears the backgrounds of the scroll area and its viewport so the bar's own background shows
  // through.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* row = new QWidget(scroll);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 0, 8, 0);
  layout->setSpacing(2);

  undo_ = button(QStringLiteral("↶"), QStringLiteral("Undo (Ctrl+Z)"), [this] { service_->undo(); });
  redo_ = button(QStringLiteral("↷"), QStringLiteral("Redo (Ctrl+Shift+Z)"), [this] { service_->redo(); });
  heading_ = new QComboBox(row);
  heading_->addItem(QStringLiteral("Normal"), 0);
  heading_->addItem(QStringLiteral("Heading 1"), 1);
  heading_->addItem(QStringLiteral("Heading 2"), 2);
  heading_->addItem(QStringLiteral("Heading 3"), 3);
  heading_->setFocusPolicy(Qt::NoFocus);
  QFont menuFont(theme_.fontFamily);
  menuFont.setPixelSize(14);
  menuFont.setWeight(QFont::Medium);
  heading_->setFont(menuFont);
  // activated fires only on a user's choice, so setCurrentIndex in rebuild does not call back into
  // the service. Data 0 (Normal) maps to no heading.
  connect(heading_, &QComboBox::activated, this, [this](int index) {
    const int level = heading_->itemData(index).toInt();
    service_->setHeading(level == 0 ? std::nullopt : std::optional<int>(level));
  });
  bold_ = button(QStringLiteral("B"), QStringLiteral("Bold (Ctrl+B)"), [this] { service_->toggleBold(); });
  QFont boldFont = bold_->font();
  boldFont.setBold(true);
  bold_->setFont(boldFont);
  italic_ = button(QStringLiteral("I"), QStringLiteral("Italic (Ctrl+I)"), [this] { service_->toggleItalic(); });
  QFont italicFont = italic_->font();
  italicFont.setItalic(true);
  italic_->setFont(italicFont);

  layout->addWidget(undo_);
  layout->addWidget(redo_);
  layout->addWidget(divider(row));
  layout->addWidget(heading_);
  layout->addWidget(divider(row));
  layout->addWidget(bold_);
  layout->addWidget(italic_);
  layout->addStretch(1);
  scroll->setWidget(row);

  auto* outer = new QHBoxLayout(this);
  // The one-pixel bottom margin leaves room for the line drawn in paintEvent.
  outer->setContentsMargins(0, 0, 0, 1);
  outer->addWidget(scroll);

  watch();
}

TextFormattingToolbar::~TextFormattingToolbar() {
  // Detaches and disposes the formatting service so its listener no longer calls rebuild on this
  // widget.
  if (formatting_) {
    formatting_->removeListener(listener_);
    formatting_->dispose();
  }
}

QToolButton* TextFormattingToolbar::button(const QString& glyph, const QString& tooltip, std::function<void()> action) {
  auto* b = new QToolButton(this);
  b->setText(glyph);
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setFixedSize(32, 32);
  QFont f(theme_.fontFamily);
  f.setPixelSize(18);
  b->setFont(f);
  // The action is moved into the slot, so each button owns its callback.
  connect(b, &QToolButton::clicked, this, [action = std::move(action)] { action(); });
  return b;
}

void TextFormattingToolbar::setService(std::shared_ptr<TextEditorService> service) {
  // The same service keeps the current formatting service and listener.
  if (service == service_) return;
  service_ = std::move(service);
  watch();
}

void TextFormattingToolbar::setReadMode(bool isReadMode) {
  // Only a real change triggers a rebuild.
  if (isReadMode_ == isReadMode) return;
  isReadMode_ = isReadMode;
  rebuild();
}

void TextFormattingToolbar::setTheme(const Theme& theme) {
  theme_ = theme;
  // rebuild refreshes the control states and update repaints the bottom line in the new colour.
  rebuild();
  update();
}

void TextFormattingToolbar::watch() {
  if (formatting_) {
    formatting_->removeListener(listener_);
    formatting_->dispose();
  }
  formatting_ = std::make_unique<EditorFormattingService>(service_->controller());
  listener_ = formatting_->addListener([this] { rebuild(); });
  rebuild();
}

void TextFormattingToolbar::rebuild() {
  // Counts every rebuild call.
  ++rebuilds_;
  const FormattingSnapshot& s = formatting_->value();
  const bool editable = !isReadMode_;
  undo_->setEnabled(editable && s.canUndo);
  redo_->setEnabled(editable && s.canRedo);
  heading_->setEnabled(editable);
  // The snapshot's heading is clamped to the four items: a 5 shows Heading 3, and a negative value
  // shows Normal.
  heading_->setCurrentIndex(std::clamp(s.heading, 0, 3));
  bold_->setEnabled(editable);
  italic_->setEnabled(editable);
  // Selected only outside read mode.
  for (auto [b, on] : {std::pair{bold_, s.bold}, std::pair{italic_, s.italic}}) {
    b->setCheckable(true);
    b->setChecked(editable && on);
  }
}

void TextFormattingToolbar::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  QPainter p(this);
  p.setPen(theme_.scheme.color("outlineVariant"));
  // The bottom row of pixels gets a line in the theme's outlineVariant colour.
  p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace corvel
