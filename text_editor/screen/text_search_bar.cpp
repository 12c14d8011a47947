#include "text_editor/screen/text_search_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include "core/home/home_icons.h"

namespace corvel {
namespace {

// Enter in the field re-runs a pending search (the query is unchanged).
class SearchField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<void()> onSubmit;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && onSubmit) {
      onSubmit();
      e->accept();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }
};

}  // namespace

TextSearchBar::TextSearchBar(TextSearchBarOptions options, const Theme& theme, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("TextSearchBar"));
  setFixedHeight(48);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(0);
  auto* field = new SearchField(this);
  field_ = field;
  field_->setObjectName(QStringLiteral("TextSearchField"));
  field_->setPlaceholderText(QStringLiteral("Search..."));
  field_->setText(options_.query);
  QFont f = field_->font();
  f.setPixelSize(14);
  field_->setFont(f);
  field_->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 2px 0; }"));
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& t) {
    if (options_.onChanged) options_.onChanged(t);
  });
  field->onSubmit = [this] {
    if (options_.onChanged) options_.onChanged(field_->text());
  };
  row->addWidget(field_, 1);
  row->addSpacing(8);

  label_ = new QLabel(this);
  label_->setObjectName(QStringLiteral("TextSearchLabel"));
  QFont lf = label_->font();
  lf.setPixelSize(12);
  label_->setFont(lf);
  row->addWidget(label_);

  auto makeButton = [this, row](icons::Glyph glyph, const QString& tip, std::function<void()> action) {
    auto* b = new QToolButton(this);
    b->setAutoRaise(true);
    b->setToolTip(tip);
    b->setProperty("glyph", static_cast<int>(glyph));
    b->setIconSize(QSize(18, 18));
    b->setFixedSize(32, 32);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QToolButton::clicked, this, [action] {
      if (action) action();
    });
    row->addWidget(b);
    return b;
  };
  previous_ = makeButton(icons::Glyph::arrowUp, QStringLiteral("Previous match"), options_.onPrevious);
  next_ = makeButton(icons::Glyph::arrowDown, QStringLiteral("Next match"), options_.onNext);
  close_ = makeButton(icons::Glyph::close, QStringLiteral("Close search"), options_.onClose);
  setTheme(theme);
  update(options_.matchLabel, options_.hasMatches);
}

void TextSearchBar::setTheme(const Theme& theme) {
  line_ = theme.scheme.color("outlineVariant");
  fill_ = theme.scheme.color("surfaceContainerHigh");
  const QColor iconColor = theme.scheme.color("onSurfaceVariant");
  label_->setStyleSheet(QStringLiteral("color: %1;").arg(iconColor.name()));
  for (QToolButton* b : {previous_, next_, close_})
    b->setIcon(icons::icon(static_cast<icons::Glyph>(b->property("glyph").toInt()), iconColor, 18));
  QWidget::update();
}

void TextSearchBar::update(const QString& matchLabel, bool hasMatches) {
  label_->setText(matchLabel);
  previous_->setEnabled(hasMatches);
  next_->setEnabled(hasMatches);
}

void TextSearchBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), fill_);
  p.fillRect(QRect(0, height() - 1, width(), 1), line_);
}

}  // namespace corvel
