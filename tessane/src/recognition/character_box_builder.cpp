/*
 * Maps each recogniser span, given as start and end fractions of the line, onto the line's
 * four-cornered box by interpolating along two opposite edges.
 */
#include "tessane/src/recognition/character_box_builder.h"

#include <algorithm>

#include "tessane/src/ocr/image_geometry.h"

namespace tessane {

namespace {

constexpr double kMinSpan = 0.0001;

// NaN-safe clamp: NaN goes to the lower bound.
double clampTo(double v, double lo, double hi) {
  // Written as a negated comparison so that NaN, for which every comparison is false, lands on lo.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

Point interp(const Point& p, const Point& q, double t) {
  t = clampTo(t, 0.0, 1.0);
  return p + (q - p) * t;
}

}  // namespace

std::vector<CharacterBox> CharacterBoxBuilder::build(const TextBox& box,
                                                     const std::vector<CharacterSpan>& spans,
                                                     bool flipped) {
  std::vector<Point> q = ImageGeometry::orderPointsClockwise(box.points);
  // No spans, or a box that does not order into exactly four corners, gives an empty result.
  if (spans.empty() || q.size() != 4) return {};
  const Point &tl = q[0], &tr = q[1], &br = q[2], &bl = q[3];
  const bool vertical = ImageGeometry::shouldRotateRecognitionBox(q);
  std::vector<CharacterBox> boxes;
  for (const CharacterSpan& span : spans) {
    double s = span.start, e = span.end;
    if (flipped) {
      // Mirrors the span: for example, 0.1 to 0.3 becomes 0.7 to 0.9.
      double s2 = clampTo(1 - e, 0.0, 1.0);
      double e2 = clampTo(1 - s, s2 + kMinSpan, 1.0);
      s = s2;
      e = e2;
    }
    const double start = clampTo(s, 0.0, 1.0);
    // end is pushed to at least start plus kMinSpan; the check below drops spans that are still no
    // wider than that.
    const double end = clampTo(e, start + kMinSpan, 1.0);
    if (!(end - start > kMinSpan)) continue;
    CharacterBox character{span.character, span.confidence, {}};
    // Vertical spans are measured from bl toward tl and from br toward tr; for example, with bl at
    // y 100 and tl at y 0, a span from 0.25 to 0.5 covers y 75 to 50.
    if (vertical)
      character.points = {interp(bl, tl, end), interp(br, tr, end), interp(br, tr, start),
                          interp(bl, tl, start)};
    else
      character.points = {interp(tl, tr, start), interp(tl, tr, end), interp(bl, br, end),
                          interp(bl, br, start)};
    boxes.push_back(std::move(character));
  }
  return boxes;
}

}  // namespace tessane
