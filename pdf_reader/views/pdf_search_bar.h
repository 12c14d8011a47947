#pragma once
// The search bar under the toolbar: query field, match counter, previous, next and close.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>

#include "platform/pdf/pdf_text_searcher.h"

namespace corvel {

// "..." while searching without a match yet, "0/0" without one, else "i/n" (from 1).
QString searchCounterText(const pdf::PdfTextSearcher& searcher);

class PdfSearchBar : public QWidget {
  Q_OBJECT
 public:
  // The field starts with the given query.
  PdfSearchBar(const QString& query, pdf::PdfTextSearcher* searcher, QWidget* parent = nullptr);

  std::function<void()> onClose;
  std::function<void(const QString&)> onQueryChanged;

  QLineEdit* field() const { return field_; }
  QString counterText() const { return counter_->text(); }
  void _goToNextMatch();
  void _goToPreviousMatch();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void updateCounter();
  void paintIcons();

  QLineEdit* field_;
  QPointer<pdf::PdfTextSearcher> searcher_;
  QLabel* counter_;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* close_ = nullptr;
};

}  // namespace corvel
