#pragma once
// The bar at the top of a PDF tab: thumbnails and search switches, zoom buttons, the
// dictionary switch, the "PDF actions" menu and the page field. It steps through fixed layouts
// by width so that a narrow window keeps every action in the menu.

#include <QLineEdit>
#include <QPointer>
#include <QRgb>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QHBoxLayout;

namespace corvel {

// Which parts of the bar a width shows.
struct PdfToolbarLayout {
  bool rowScrolls = false;       // w < 232: the row keeps 232 and scrolls
  double rowWidth = 0;
  bool zoomGroup = false;        // w >= 440
  bool highlightGroup = false;   // w >= 560
  bool pageFieldInRow = false;   // w >= 340; else on a second line
  double pageFieldMaxWidth = 0;  // in the row
  bool operator==(const PdfToolbarLayout&) const = default;
};
PdfToolbarLayout pdfToolbarLayout(double width);

// The page number typed into the field: a whole number in 1..pageCount, none otherwise.
std::optional<int> parsePageNumber(const QString& text, int pageCount);

// The page field: "n / N", a tap edits it.
class PdfPageInput : public QWidget {
  Q_OBJECT
 public:
  explicit PdfPageInput(QWidget* parent = nullptr);
  void setPages(int currentPage, int pageCount);
  std::function<void(int)> onPageSubmitted;

  bool isEditing() const { return isEditing_; }
  QLineEdit* field() const { return field_; }
  QString displayText() const;
  void startEditing();
  void _submit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void leaveEditing(bool restoreText);

  int currentPage_ = 1;
  int pageCount_ = 0;
  bool isEditing_ = false;
  QStackedWidget* stack_;
  QToolButton* display_;
  QLineEdit* field_;
  QLabel* total_;
};

// The "OCR" and "Dict" labels: bold in the text colour when on, plain and muted when off. The
// look is applied as the label is painted, from the palette of that moment: a font or palette
// set on the button would be put back to an older one by the next style sheet change.
class PdfSwitchButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  bool isOn() const { return on_; }
  void setOn(bool on);
  QFont labelFont() const;
  QColor labelColor() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool on_ = false;
};

struct PdfToolbarState {
  bool showThumbnails = false;
  bool hasSearcher = false;
  int currentPage = 1;
  int pageCount = 0;
  bool isViewerReady = false;
  bool isOcrEnabled = false;
  bool isPopupDictEnabled = true;
  bool canEdit = false;
  bool hasSelection = false;
  std::optional<QRgb> selectedColor;  // none: highlighting clears
};

class PdfToolbar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRowHeight = 40;

  explicit PdfToolbar(QWidget* parent = nullptr);
  void setState(const PdfToolbarState& state);
  const PdfToolbarState& state() const { return state_; }
  PdfToolbarLayout currentLayout() const { return layout_; }
  PdfPageInput* pageInput() const { return pageInput_; }
  // The "PDF actions" menu as it would open now.
  QMenu* buildOverflowMenu(QWidget* parent);
  QToolButton* button(const QString& objectName) const;

  std::function<void()> onToggleThumbnails;
  std::function<void()> onSearch;
  std::function<void(int)> onPageSubmitted;
  std::function<void()> onZoomOut;
  std::function<void()> onZoomIn;
  std::function<void(bool)> onOcrToggle;
  std::function<void(bool)> onPopupDictToggle;
  std::function<void()> onHighlight;
  std::function<void()> onChooseColor;
  std::function<void()> onSave;
  std::function<void()> onSaveAs;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  // A theme change recolours the icons.
  void changeEvent(QEvent* event) override;

 private:
  QToolButton* iconButton(const QString& name, const QIcon& icon, const QString& tooltip,
                          std::function<void()> action);
  void relayout();
  void refresh();

  PdfToolbarState state_;
  PdfToolbarLayout layout_;
  QScrollArea* rowScroll_;
  QWidget* row_;
  QToolButton* thumbnails_;
  QToolButton* search_;
  QWidget* zoomGroup_;
  PdfSwitchButton* ocr_;
  PdfSwitchButton* dict_;
  QWidget* highlightGroup_;
  QToolButton* highlight_;
  QToolButton* palette_;
  QToolButton* save_;
  QToolButton* menu_;
  QWidget* pageBox_;
  QScrollArea* pageScroll_;
  QScrollArea* secondLine_;
  PdfPageInput* pageInput_;
};

}  // namespace corvel
