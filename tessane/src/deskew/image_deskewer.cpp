/*
 * Measures and removes a small rotation of a page. analyze turns each box's long axis into a vote
 * weighted by its length, averages the votes on doubled angles and classifies the result.
 * rotateByAngle turns the image by bilinear sampling onto a canvas that holds all of it, and
 * returns the DeskewTransform of that canvas. mapResultToOriginalSpace passes that transform's
 * toOriginal over the recognised boxes to return them to source coordinates. rotateRawBilinear
 * samples by the same mapping as toOriginal, so pixels and boxes agree.
 */
#include "tessane/src/deskew/image_deskewer.h"

#include <cmath>
#include <numbers>

#include "platform/logging/logging.h"
#include "tessane/src/deskew/text_axis_geometry.h"
#include "tessane/src/image/image_buffer_support.h"
#include "tessane/src/ocr/image_geometry.h"

namespace tessane {

namespace {

// Degrees within which a vote counts as supporting the dominant axis, the bound included.
constexpr double kSupportWindow = 15.0;
// The supporting weight must reach half the total; exactly half passes.
constexpr double kMinSupportFraction = 0.5;
// A dominant axis beyond 45 degrees either way is closer to vertical, which calls for a quarter
// turn rather than a residual correction.
constexpr double kSteepAxis = 45.0;
// Only a residual strictly above 5 degrees is corrected: 6 is, while 5 and 4 are not.
constexpr double kResidualThreshold = 5.0;

const corvel::logging::Logger& logger() {
  static const corvel::logging::Logger instance("ImageDeskewer");
  return instance;
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// Bilinear turn of 8-bit RGB or RGBA pixels; targets outside the source stay 255.
std::vector<std::uint8_t> rotateRawBilinear(const Image& image, double cosA, double sinA,
                                            int newW, int newH) {
  const int channels = image.channels();
  const int w = image.width(), h = image.height();
  std::vector<std::uint8_t> out(std::size_t(newW) * newH * channels, 255);
  const double halfW = newW / 2.0, halfH = newH / 2.0;
  for (int y = 0; y < newH; ++y) {
    const double dy = y - halfH;
    // Each target pixel samples the source point that toOriginal would give for it. Each step in x
    // adds cosA to sx and subtracts sinA from sy, so only the start of a row is computed in full.
    double sx = cosA * -halfW + sinA * dy + w / 2.0;
    double sy = -sinA * -halfW + cosA * dy + h / 2.0;
    std::uint8_t* target = out.data() + std::size_t(y) * newW * channels;
    for (int x = 0; x < newW; ++x, sx += cosA, sy -= sinA, target += channels) {
      // The negated test also skips NaN coordinates; a point exactly on the last row or column
      // counts as inside.
      if (!(sx >= 0 && sx <= w - 1 && sy >= 0 && sy <= h - 1)) continue;
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      // At the last column or row the neighbour is clamped to the same pixel, and its weight is
      // then 0 because fx or fy is 0.
      const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const double fx = sx - x0, fy = sy - y0;
      const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy,
                   w11 = fx * fy;
      const std::uint8_t* r0 = image.row(y0);
      const std::uint8_t* r1 = image.row(y1);
      for (int c = 0; c < channels; ++c) {
        const double v = w00 * r0[x0 * channels + c] + w10 * r0[x1 * channels + c] +
                         w01 * r1[x0 * channels + c] + w11 * r1[x1 * channels + c];
        // The four weights sum to 1, so the value stays in byte range; the clamp only absorbs
        // rounding.
        target[c] = std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
      }
    }
  }
  return out;
}

std::vector<Point> mapped(const std::vector<Point>& points, const DeskewTransform& transform) {
  std::vector<Point> out;
  out.reserve(points.size());
  for (const Point& p : points) out.push_back(transform.toOriginal(p));
  // Turning changes which corner comes top-left, so the corners are ordered again.
  return ImageGeometry::orderPointsClockwise(out);
}

}  // namespace

std::string valueName(DeskewStatus status) {
  switch (status) {
    case DeskewStatus::insufficientEvidence: return "insufficientEvidence";
    case DeskewStatus::ambiguous: return "ambiguous";
    case DeskewStatus::steepAxisConflict: return "steepAxisConflict";
    case DeskewStatus::correctResidual: return "correctResidual";
    case DeskewStatus::noCorrectionNeeded: return "noCorrectionNeeded";
  }
  // Reached only for a value that matches none of the enumerators.
  return "insufficientEvidence";
}

nlohmann::ordered_json DeskewAnalysis::toJson() const {
  nlohmann::ordered_json json = {{"status", valueName(status)},
                                 {"angleDegrees", angleDegrees},
                                 {"dominantAxisDegrees", dominantAxisDegrees},
                                 {"supportWeight", supportWeight},
                                 {"totalWeight", totalWeight},
                                 {"supportFraction", supportFraction},
                                 {"acceptedVotes", acceptedVotes},
                                 {"rejectedVotes", rejectedVotes},
                                 {"reason", reason}};
  // The key is written only when there is a suggestion.
  if (adjacentCorrectionSuggestion)
    json["adjacentCorrectionSuggestion"] = *adjacentCorrectionSuggestion;
  return json;
}

bool DeskewTransform::isIdentity() const { return std::fabs(rotationDegrees) < 1e-10; }

Point DeskewTransform::toOriginal(const Point& p) const {
  // Inverse of the canvas turn. Example: a 40 × 20 source turned 30 degrees onto a 45 × 38 canvas
  // maps the centre (22.5, 19) to (20, 10).
  const double dx = p.x - centerX, dy = p.y - centerY;
  return {cosAngle * dx + sinAngle * dy + sourceWidth / 2.0,
          -sinAngle * dx + cosAngle * dy + sourceHeight / 2.0};
}

bool ImageDeskewer::shouldDeskew(double angle) { return std::fabs(angle) > kResidualThreshold; }

DeskewAnalysis ImageDeskewer::analyze(const std::vector<TextBox>& boxes, int pageCorrection) {
  DeskewAnalysis analysis;
  // No boxes, and no usable axis, both keep the default status insufficientEvidence; only the
  // reason differs.
  if (boxes.empty()) {
    analysis.reason = "no_boxes";
    return analysis;
  }
  struct Vote {
    double angle, weight;
  };
  std::vector<Vote> votes;
  for (const TextBox& box : boxes) {
    TextAxisEstimate estimate = TextAxisGeometry::estimateLongAxis(box.points);
    if (estimate.usable)
      votes.push_back({estimate.angleDegrees, estimate.longLength});
    else
      ++analysis.rejectedVotes;
  }
  if (votes.empty()) {
    analysis.reason = "no_usable_axes";
    return analysis;
  }

  // Axes are directions modulo 180 degrees: average them on the doubled angle.
  double s = 0, c = 0, total = 0;
  for (const Vote& v : votes) {
    // Doubling makes 89 and -89 degrees, which are one near-vertical axis, point the same way (178
    // and -178), so they add up instead of cancelling.
    const double phi = 2 * radians(v.angle);
    s += v.weight * std::sin(phi);
    c += v.weight * std::cos(phi);
    total += v.weight;
  }
  // Halving undoes the doubling. Example: +60 and -60 of equal weight w give 120 and -120 degrees,
  // which sum to a pure cosine of -w. atan2 then gives 180, so the dominant axis is -90. Neither
  // vote lies within 15 degrees of -90, so support is 0 and the result is ambiguous.
  const double dominant = TextAxisGeometry::normalizeAxisAngle(degrees(std::atan2(s, c)) / 2);
  double support = 0;
  for (const Vote& v : votes)
    if (std::fabs(TextAxisGeometry::normalizeAxisAngle(v.angle - dominant)) <= kSupportWindow)
      support += v.weight;

  analysis.dominantAxisDegrees = dominant;
  analysis.supportWeight = support;
  analysis.totalWeight = total;
  // Guards against a total weight of zero.
  analysis.supportFraction = total > 0 ? support / total : 0.0;
  analysis.acceptedVotes = int(votes.size());
  // The checks run in order: mixed axes first, then a steep axis, then the size of the residual.
  if (analysis.supportFraction < kMinSupportFraction) {
    analysis.status = DeskewStatus::ambiguous;
    analysis.reason = "mixed_axes";
  } else if (std::fabs(dominant) > kSteepAxis) {
    analysis.status = DeskewStatus::steepAxisConflict;
    analysis.reason = "steep_axis";
    // Brings a negative correction into 0 to 359, so -90 becomes 270.
    const int applied = ((pageCorrection % 360) + 360) % 360;
    // An axis below -45 takes a further 90, and one above +45 a further 270. Example: a page
    // already turned 90 with a dominant axis of -90 gives 180.
    analysis.adjacentCorrectionSuggestion = (applied + (dominant < -kSteepAxis ? 90 : 270)) % 360;
  } else if (shouldDeskew(dominant)) {
    analysis.status = DeskewStatus::correctResidual;
    analysis.angleDegrees = dominant;
    analysis.reason = "residual";
  } else {
    analysis.status = DeskewStatus::noCorrectionNeeded;
    analysis.reason = "below_threshold";
  }
  return analysis;
}

DeskewResult ImageDeskewer::rotateByAngle(const Image& image, double angle) {
  const double theta = radians(angle);
  const double cosA = std::cos(theta), sinA = std::sin(theta);
  const std::optional<std::span<const std::uint8_t>> bytes = ImageBufferSupport::tryGetUint8Bytes(image);
  // Without readable 8-bit bytes the size is taken as 0 × 0, so the canvas and the transform both
  // describe an empty image.
  const int w = bytes ? image.width() : 0, h = bytes ? image.height() : 0;
  // The canvas is the bounding box of the turned source: 40 × 20 at 30 degrees gives ceil(34.64 +
  // 10) = 45 by ceil(20 + 17.32) = 38.
  const int newW = int(std::ceil(w * std::fabs(cosA) + h * std::fabs(sinA)));
  const int newH = int(std::ceil(w * std::fabs(sinA) + h * std::fabs(cosA)));
  // The centre is half the integer canvas size, the same centre rotateRawBilinear samples around.
  DeskewTransform transform{angle, cosA, sinA, w, h, newW / 2.0, newH / 2.0};
  if (!bytes) {
    // Only an image without pixels lands here. The canvas keeps the computed size, so the
    // transform still describes it.
    logger().fine("Using fallback rotation for " + std::to_string(image.channels()) +
                  "-channel image");
    return {Image::filled(newW, newH, image.channels(), {255, 255, 255, 255}), transform};
  }
  return {ImageBufferSupport::imageFromUint8Bytes(rotateRawBilinear(image, cosA, sinA, newW, newH),
                                                  newW, newH, image.channels()),
          transform};
}

OcrResult ImageDeskewer::mapResultToOriginalSpace(const OcrResult& result,
                                                  const DeskewTransform& transform) {
  // A copy of the whole result, unchanged.
  if (transform.isIdentity()) return result;
  OcrResult out;
  out.texts = result.texts;
  out.confidences = result.confidences;
  out.textOrientations = result.textOrientations;
  out.boxes.reserve(result.boxes.size());
  // Boxes keep their list positions, so they still line up with texts and confidences by index.
  for (const TextBox& box : result.boxes) out.boxes.push_back({mapped(box.points, transform)});
  out.characterBoxes.reserve(result.characterBoxes.size());
  for (const auto& line : result.characterBoxes) {
    std::vector<CharacterBox> boxes;
    boxes.reserve(line.size());
    for (const CharacterBox& c : line) boxes.push_back({c.text, c.confidence, mapped(c.points, transform)});
    out.characterBoxes.push_back(std::move(boxes));
  }
  return out;
}

}  // namespace tessane
