#pragma once

namespace tessane {

// An axis-aligned rectangle in image pixels.
struct Rect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;

  bool operator==(const Rect&) const = default;
};

}  // namespace tessane
