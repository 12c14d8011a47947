#pragma once
// Cuts the blank rows above and below a line crop's text, keeping the one band of rows that
// holds most of the ink.

#include <array>
#include <cstdint>
#include <vector>

#include "tessane/src/image/image.h"

namespace tessane {

class VerticalWhitespaceTrimmer {
 public:
  struct VerticalBand {
    int start = 0;
    int end = 0;
    int inkSum = 0;
    int rowCount = 0;
    bool operator==(const VerticalBand&) const = default;
  };

  // The rows of the chosen band with a margin of 2 at full width, or the image itself (moved
  // through) when nothing is cut.
  static Image trim(Image image);

  // Otsu's threshold of a luma histogram; 0 when no level separates two classes.
  static int computeOtsuThreshold(const std::array<std::int64_t, 256>& histogram,
                                  std::int64_t total);
  // Bands of active rows: a gap of more than 3 rows starts a new band.
  static std::vector<VerticalBand> buildVerticalBands(const std::vector<bool>& active,
                                                      const std::vector<int>& inkPerRow);
};

}  // namespace tessane
