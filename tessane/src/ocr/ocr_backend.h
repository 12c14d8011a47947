#pragma once
// What the background OCR worker holds and calls: one page processor, one call at a time.

#include <functional>

#include "tessane/src/image/image.h"
#include "tessane/src/ocr/ocr_result.h"

namespace tessane {

struct QuickCheckResult {
  bool hasText = false;
};

class OcrBackend {
 public:
  virtual ~OcrBackend() = default;

  // The page's kept text lines, in the coordinates of the given image. ArgumentError for an
  // image without pixels; every stage's error passes through unchanged.
  virtual OcrResult processImage(const Image& image, bool includeAllConfidenceScores) = 0;
  // Whether the page holds any line read with confidence 0.7 or more.
  virtual QuickCheckResult hasHighConfidenceText(const Image& image) = 0;
  // Makes ready now, step by step, what the first page would otherwise open or run for the first
  // time. `between` runs before each step; a false from it stops the warm-up there. Whether the
  // warm-up ran to its end.
  virtual bool prewarm(const std::function<bool()>& between) {
    (void)between;
    return true;
  }
  // Ends the recognition worker pool and closes the model sessions; nothing is used afterwards.
  virtual void close() = 0;
};

}  // namespace tessane
