#pragma once
// The reader screen's OCR lookup: the OCR switch (explicit, or automatic from the current
// page's text layer), the one warm-up of the engine, the progress bar and the busy cursor, and
// the single-flight lookup whose result is dropped when the dictionary switch changed.

#include <QMap>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

#include "platform/logging/logging.h"
#include "platform/pdf/pdf_viewer.h"

class QGraphicsOpacityEffect;
class QProgressBar;
class QPropertyAnimation;
class QWidget;

namespace corvel {

class PdfOcrService;

class PdfOcrRoad : public QObject {
 public:
  static constexpr int kFadeMs = 120;
  static constexpr int kBarTop = 40;
  static constexpr int kBarHeight = 3;
  static constexpr const char* kOcrCannotStartMessage =
      "Text recognition could not start, so words on scanned pages cannot be looked up.";

  struct Hooks {
    std::function<bool()> popupDictEnabled;
    std::function<int()> popupDictGeneration;
    std::function<int()> currentPage;
    std::function<pdf::PdfViewer*()> viewer;
    // The screen shows the switch's new state (toolbar, overlays).
    std::function<void()> changed;
    // The explicit setting changed: the tab stores it.
    std::function<void(bool)> stored;
  };

  // service: none takes the registered one on first use.
  PdfOcrRoad(QWidget* screen, std::optional<bool> explicitSetting, Hooks hooks,
             std::shared_ptr<PdfOcrService> service = nullptr);
  ~PdfOcrRoad() override;

  // The switch for the current page (the toolbar's) and for any page (its taps and overlay).
  bool isOcrEnabled() const;
  bool isOcrEnabledForPage(int pageNumber) const;
  bool isCurrentPageMissingTextLayer() const;
  bool isPageMissingTextLayer(int pageNumber) const;
  std::optional<bool> explicitSetting() const { return ocrEnabled_; }
  bool isLookupRunning() const { return running_; }
  bool showsProgress() const { return showProgress_; }
  QProgressBar* progressBar() const { return bar_; }

  void handleToggleRequested(bool value);
  void onPageTextLayerDetected(int pageNumber, bool hasTextLayer);
  // The viewer's general tap: true when the OCR lookup takes it.
  bool handleTap(const pdf::PdfTap& tap);
  // Keeps the bar across the screen's width.
  void layout();

 private:
  void warmUp();
  void lookup(pdf::PdfPageHit hit);
  void setRunning(bool running);
  void holdBusyCursor(bool hold);
  PdfOcrService& service();

  QPointer<QWidget> screen_;
  Hooks hooks_;
  std::shared_ptr<PdfOcrService> service_;
  logging::Logger logger_{"PdfReaderScreen"};
  std::optional<bool> ocrEnabled_;
  QMap<int, bool> pageHasTextLayer_;
  bool warmUpRequested_ = false;
  bool running_ = false;
  bool showProgress_ = false;
  bool busyCursorHeld_ = false;
  QProgressBar* bar_ = nullptr;
  QGraphicsOpacityEffect* opacity_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
};

}  // namespace corvel
