#include "pdf_reader/services/pdf_ocr_service.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "platform/async/continue_on_ui.h"
#include "platform/pdf/pdf_document.h"
#include "tessane/tessane.h"

namespace corvel {
namespace {

using tessane::api::Rect;
using tessane::api::TextBlock;
using tessane::api::TextOrientation;

// The page image's BGRA pixels as the engine's R, G, B, A image.
tessane::Image toEngineImage(const QImage& rendered) {
  const QImage image = rendered.convertToFormat(QImage::Format_RGBA8888);
  const int width = image.width();
  const int height = image.height();
  std::vector<std::uint8_t> bytes(std::size_t(width) * std::size_t(height) * 4);
  for (int y = 0; y < height; ++y) {
    const uchar* row = image.constScanLine(y);
    std::copy(row, row + std::size_t(width) * 4, bytes.begin() + std::size_t(y) * width * 4);
  }
  return tessane::Image(std::move(bytes), width, height, 4);
}

struct Crop {
  QSize imageSize;  // the whole page image
  QRect pixels;     // the rendered region
  QPointF point;    // the tapped point in page-image pixels
};

}  // namespace

PdfOcrService::PdfOcrService()
    : PdfOcrService(std::make_unique<tessane::Tessane>(tessane::LogLevel::info)) {}

PdfOcrService::PdfOcrService(std::unique_ptr<tessane::Tessane> engine) : engine_(std::move(engine)) {}

PdfOcrService::~PdfOcrService() = default;

QFuture<void> PdfOcrService::warmUp() {
  if (!warmUpFuture_) {
    warmUpFuture_ = continueOnUi(engine_->prepareModels(), this,
                                 [this](QFuture<tessane::api::ModelPreparationStatus> done) {
                                   modelsReady_ = resultOf(done).isReady;
                                 });
  }
  return *warmUpFuture_;
}

bool PdfOcrService::takeStartFailureNotice() {
  if (!cannotStart_ || startFailureNoticed_) return false;
  startFailureNoticed_ = true;
  return true;
}

int PdfOcrService::_roundPositiveDimension(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("the size is not a finite number");
  const double rounded = std::round(value);  // halves away from zero
  return static_cast<int>(std::clamp(rounded, 1.0, 1000000.0));
}

QRectF PdfOcrService::_buildCropRect(QSizeF displaySize, QPointF point) {
  const double w = displaySize.width();
  const double h = displaySize.height();
  const double cw = std::clamp(std::max(120.0, 0.15 * w), 0.0, w);
  // 22 % of the page; a short page keeps a floor of 36 points, never more than half of it.
  const double ch = std::max(0.22 * h, std::min(36.0, h / 2));
  const double left = std::clamp(point.x() - 0.2 * cw, 0.0, std::max(0.0, w - cw));
  const double top = std::clamp(point.y() - ch / 2, 0.0, std::max(0.0, h - ch));
  return QRectF(left, top, cw, ch);
}

QRect PdfOcrService::_pixelCrop(const QRectF& r, QSize size) {
  const int W = size.width();
  const int H = size.height();
  const int x0 = std::clamp(int(std::floor(r.left())), 0, W - 1);
  const int y0 = std::clamp(int(std::floor(r.top())), 0, H - 1);
  const int x1 = std::clamp(int(std::ceil(r.right())), x0 + 1, W);
  const int y1 = std::clamp(int(std::ceil(r.bottom())), y0 + 1, H);
  return QRect(x0, y0, x1 - x0, y1 - y0);
}

double PdfOcrService::_distanceToRect(const Rect& r, QPointF p, double hw, double vw) {
  const double x = p.x(), y = p.y();
  if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return 0;
  const double dx = x < r.left ? r.left - x : (x > r.right ? x - r.right : 0);
  const double dy = y < r.top ? r.top - y : (y > r.bottom ? y - r.bottom : 0);
  return dx * dx * hw + dy * dy * vw;
}

std::optional<int> PdfOcrService::_pickBestBlock(const std::vector<TextBlock>& blocks, QPointF p) {
  std::optional<int> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (int i = 0; i < int(blocks.size()); ++i) {
    const bool portrait = blocks[i].textOrientation == TextOrientation::portraitUp ||
                          blocks[i].textOrientation == TextOrientation::portraitDown;
    const double d = _distanceToRect(blocks[i].boundingBox(), p, portrait ? 1 : 4, portrait ? 4 : 1);
    if (std::isfinite(d) && d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

std::optional<int> PdfOcrService::_resolveCharacterIndex(const TextBlock& block, QPointF p) {
  std::optional<int> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (int i = 0; i < int(block.characters.size()); ++i) {
    const double d = _distanceToRect(block.characters[i].boundingBox(), p);
    if (std::isfinite(d) && d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

QFuture<std::optional<PdfOcrLookup>> PdfOcrService::lookupAtPoint(
    std::shared_ptr<pdf::PdfDocument> document, int pageNumber, QPointF pagePoint) {
  using Result = std::optional<PdfOcrLookup>;
  if (!document) return QtFuture::makeReadyFuture<Result>(std::nullopt);
  // Only the steps that need the document hold it; the others watch it, so that a tab that lets
  // go of its document ends the lookup without a result rather than with an error.
  const std::weak_ptr<pdf::PdfDocument> watched = document;
  auto stillOpen = [watched] {
    const std::shared_ptr<pdf::PdfDocument> open = watched.lock();
    if (!open || open->isDisposed()) throw FutureCancelled{};
  };
  auto page = std::make_shared<pdf::PdfPage>();
  auto crop = std::make_shared<Crop>();

  // Started here when the page did not; the lookup does not wait for it: the engine answers it
  // between the warm-up's steps, and prepares the models again when it must.
  warmUp();
  QFuture<pdf::PdfPage> loaded =
      continueOnUi(QtFuture::makeReadyFuture(), this, [document, pageNumber](QFuture<void>) {
        if (document->isDisposed()) throw FutureCancelled{};
        return document->loadPage(pageNumber);
      }).unwrap();
  QFuture<QImage> rendered =
      continueOnUi(loaded, this, [document, pageNumber, pagePoint, page, crop](QFuture<pdf::PdfPage> done) {
        *page = resultOf(done);
        if (document->isDisposed()) throw FutureCancelled{};
        const QSize imageSize(_roundPositiveDimension(page->width * kRenderScale),
                              _roundPositiveDimension(page->height * kRenderScale));
        // The crop is laid out on the page as displayed, so that it runs along the rendered
        // lines on a turned page too.
        const QPointF display = page->toDisplay(pagePoint);
        const QRectF cropRect = _buildCropRect(QSizeF(page->width, page->height), display);
        const double sx = imageSize.width() / page->width;
        const double sy = imageSize.height() / page->height;
        const QRectF inImage(cropRect.left() * sx, cropRect.top() * sy, cropRect.width() * sx,
                             cropRect.height() * sy);
        crop->imageSize = imageSize;
        crop->pixels = _pixelCrop(inImage, imageSize);
        crop->point = QPointF(display.x() * sx, display.y() * sy);
        return document->renderRegion(pageNumber, imageSize, crop->pixels, 0xFFFFFFFF);
      }).unwrap();
  QFuture<Result> read =
      continueOnUi(rendered, this, [this, page, crop, stillOpen](QFuture<QImage> done) -> QFuture<Result> {
        QImage image = resultOf(done);
        stillOpen();
        if (image.isNull() || image.width() == 0 || image.height() == 0) {
          return QtFuture::makeReadyFuture<Result>(std::nullopt);
        }
        tessane::Image engineImage = toEngineImage(image);
        image = QImage();  // the rendered pixels are not needed past the copy
        return continueOnUi(
            engine_->detectTextFromImage(engineImage), this,
            [page, crop, stillOpen](QFuture<std::vector<TextBlock>> blocksDone) -> Result {
              const std::vector<TextBlock> blocks = resultOf(blocksDone);
              stillOpen();
              if (blocks.empty()) return std::nullopt;
              const QPointF point = crop->point - QPointF(crop->pixels.topLeft());
              const std::optional<int> best = _pickBestBlock(blocks, point);
              if (!best || blocks[*best].characters.empty()) return std::nullopt;
              const TextBlock& block = blocks[*best];
              const std::optional<int> character = _resolveCharacterIndex(block, point);
              if (!character) return std::nullopt;
              QString text;
              int charIndex = 0;
              for (int i = 0; i < int(block.characters.size()); ++i) {
                if (i == *character) charIndex = int(text.size());
                text += QString::fromStdString(block.characters[i].text);
              }
              if (text.isEmpty()) return std::nullopt;
              const Rect box = block.characters[*character].boundingBox();
              const QRectF inImage(QPointF(box.left + crop->pixels.x(), box.top + crop->pixels.y()),
                                   QPointF(box.right + crop->pixels.x(), box.bottom + crop->pixels.y()));
              return PdfOcrLookup{text, charIndex, page->rectFromImage(inImage, QSizeF(crop->imageSize))};
            });
      }).unwrap();
  return continueOnUi(read, this,
                      [this, stillOpen](QFuture<Result> done) -> QFuture<Result> {
                        try {
                          const Result found = resultOf(done);
                          stillOpen();
                          modelsReady_ = true;  // the engine prepared them again meanwhile
                          return QtFuture::makeReadyFuture(found);
                        } catch (const FutureCancelled&) {
                          // The document, or an owner of one of its steps, went away.
                          return QtFuture::makeReadyFuture<Result>(std::nullopt);
                        } catch (...) {
                          const std::exception_ptr error = std::current_exception();
                          try {
                            stillOpen();
                          } catch (const FutureCancelled&) {
                            // A step refused because the document closed meanwhile.
                            return QtFuture::makeReadyFuture<Result>(std::nullopt);
                          }
                          logFailure(error);
                          // Failing after a preparation that did not get the models ready: OCR
                          // cannot start. The warm-up may not have reported yet; its outcome
                          // decides.
                          return continueOnUi(warmUp(), this, [this](QFuture<void>) -> Result {
                            if (modelsReady_ == false) cannotStart_ = true;
                            return std::nullopt;
                          });
                        }
                      })
      .unwrap();
}

void PdfOcrService::logFailure(std::exception_ptr error) const {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logger_.warning("OCR lookup failed", e.what());
  } catch (...) {
    logger_.warning("OCR lookup failed", "Unknown error");
  }
}

}  // namespace corvel
