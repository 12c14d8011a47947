#pragma once
// A position in image pixels: x to the right, y downward.

#include <string>

namespace tessane {

struct Point {
  double x = 0.0;
  double y = 0.0;

  Point operator+(const Point& other) const { return {x + other.x, y + other.y}; }
  Point operator-(const Point& other) const { return {x - other.x, y - other.y}; }
  Point operator*(double factor) const { return {x * factor, y * factor}; }
  // Plain double comparison, so a point with a NaN coordinate equals no point, itself included.
  bool operator==(const Point& other) const { return x == other.x && y == other.y; }

  // "Point(1.0, 2.5)".
  std::string toString() const;
};

}  // namespace tessane
