#include "pdf_reader/views/pdf_search_bar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>

#include "platform/async/continue_on_ui.h"
#include "pdf_reader/views/pdf_icons.h"

namespace corvel {

QString searchCounterText(const pdf::PdfTextSearcher& searcher) {
  const auto n = searcher.matches().size();
  if (n == 0) return searcher.isSearching() ? QStringLiteral("...") : QStringLiteral("0/0");
  return QString::number(searcher.currentIndex().value_or(0) + 1) + QLatin1Char('/') + QString::number(n);
}

PdfSearchBar::PdfSearchBar(const QString& query, pdf::PdfTextSearcher* searcher, QWidget* parent)
    : QWidget(parent), field_(new QLineEdit(query, this)), searcher_(searcher) {
  setObjectName(QStringLiteral("PdfSearchBar"));
  setFixedHeight(48);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(0);
  field_->setObjectName(QStringLiteral("SearchField"));
  field_->setPlaceholderText(QStringLiteral("Search..."));
  field_->setFrame(false);
  QFont f = field_->font();
  f.setPixelSize(14);
  field_->setFont(f);
  field_->installEventFilter(this);
  row->addWidget(field_, 1);
  row->addSpacing(8);
  counter_ = new QLabel(this);
  counter_->setObjectName(QStringLiteral("SearchCounter"));
  QFont cf = counter_->font();
  cf.setPixelSize(12);
  counter_->setFont(cf);
  counter_->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(counter_);
  auto button = [this, row](const QString& name, const QString& tip, std::function<void()> action) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFixedSize(40, 40);
    connect(b, &QToolButton::clicked, this, std::move(action));
    row->addWidget(b);
    return b;
  };
  previous_ = button(QStringLiteral("PreviousMatch"), QStringLiteral("Previous match"), [this] { _goToPreviousMatch(); });
  next_ = button(QStringLiteral("NextMatch"), QStringLiteral("Next match"), [this] { _goToNextMatch(); });
  close_ = button(QStringLiteral("CloseSearch"), QStringLiteral("Close search"), [this] {
    if (onClose) onClose();
  });
  paintIcons();

  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (searcher_) searcher_->startTextSearch(text);
    if (onQueryChanged) onQueryChanged(text);
  });
  if (searcher_) connect(searcher_, &pdf::PdfTextSearcher::changed, this, [this] { updateCounter(); });
  updateCounter();
}

void PdfSearchBar::paintIcons() {
  const QColor ink = palette().color(QPalette::WindowText);
  previous_->setIcon(pdf_icons::icon(pdf_icons::Glyph::up, ink));
  next_->setIcon(pdf_icons::icon(pdf_icons::Glyph::down, ink));
  close_->setIcon(pdf_icons::icon(pdf_icons::Glyph::close, ink));
}

void PdfSearchBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A theme change arrives as a new palette; the glyphs are drawn in its text colour.
  if (event->type() == QEvent::PaletteChange && close_) paintIcons();
}

void PdfSearchBar::updateCounter() {
  counter_->setText(searcher_ ? searchCounterText(*searcher_) : QStringLiteral("0/0"));
}

void PdfSearchBar::_goToNextMatch() {
  if (!searcher_) return;
  continueOnUi(searcher_->goToNextMatch(), this, [this](const QFuture<int>&) {
    updateCounter();
    field_->setFocus();
  });
}

void PdfSearchBar::_goToPreviousMatch() {
  if (!searcher_) return;
  continueOnUi(searcher_->goToPreviousMatch(), this, [this](const QFuture<int>&) {
    updateCounter();
    field_->setFocus();
  });
}

bool PdfSearchBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ShiftModifier) {
        _goToPreviousMatch();
      } else {
        _goToNextMatch();
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvel
