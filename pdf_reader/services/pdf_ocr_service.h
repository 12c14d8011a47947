#pragma once
// Reads the character under a tapped point of a page without a usable text layer: renders a
// crop around the point, runs the OCR engine on it and picks the block and character nearest
// the point.

#include <QFuture>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "platform/logging/logging.h"
#include "platform/pdf/pdf_page.h"
#include "tessane/text_block.h"

namespace tessane {
class Tessane;
}

namespace corvel {

namespace pdf {
class PdfDocument;
}

struct PdfOcrLookup {
  QString text;
  // UTF-16 position of the character in text.
  int charIndex = 0;
  // PDF page coordinates, y upwards.
  pdf::PdfRect charRect;
};

class PdfOcrService : public QObject {
 public:
  static constexpr double kRenderScale = 1.2;

  // Over the engine's facade at INFO.
  PdfOcrService();
  explicit PdfOcrService(std::unique_ptr<tessane::Tessane> engine);
  ~PdfOcrService() override;

  // Prepares the models once per process; later calls give the same completion. A lookup starts
  // it when nothing did, and does not wait for it.
  QFuture<void> warmUp();
  // True once, for the first lookup that failed after the models could not be prepared: OCR
  // cannot start, and the reader says so once instead of showing its progress to no end.
  bool takeStartFailureNotice();
  // Never fails: every failure gives none (and a warning in the log); a document closed on the
  // way gives none without a record.
  QFuture<std::optional<PdfOcrLookup>> lookupAtPoint(std::shared_ptr<pdf::PdfDocument> document,
                                                     int pageNumber, QPointF pagePoint);

  // --- The numeric steps, for the tests.
  // Rounded half away from zero, within 1 .. 1000000; ArgumentError-like std::invalid_argument
  // for a value that is not finite.
  static int _roundPositiveDimension(double value);
  // The crop around a point of the page as displayed (points, y downwards, origin top-left).
  static QRectF _buildCropRect(QSizeF displaySize, QPointF displayPoint);
  // The pixels of the crop in a page image of imageSize, at least one pixel, inside the image.
  static QRect _pixelCrop(const QRectF& imageRect, QSize imageSize);
  static double _distanceToRect(const tessane::api::Rect& rect, QPointF point, double hw = 1,
                                double vw = 1);
  static std::optional<int> _pickBestBlock(const std::vector<tessane::api::TextBlock>& blocks,
                                           QPointF point);
  static std::optional<int> _resolveCharacterIndex(const tessane::api::TextBlock& block,
                                                   QPointF point);

 private:
  void logFailure(std::exception_ptr error) const;

  std::unique_ptr<tessane::Tessane> engine_;
  logging::Logger logger_{"PdfOcrService"};
  std::optional<QFuture<void>> warmUpFuture_;
  // The warm-up's outcome: none until it reported.
  std::optional<bool> modelsReady_;
  bool cannotStart_ = false;
  bool startFailureNoticed_ = false;
};

}  // namespace corvel
