/*
 * Finds text boxes by scaling the image to model-friendly sides, running the detection session to
 * a probability map and handing the map to DetectionPostProcessing, which reports accepted boxes
 * through a callback. detect, collectHighConfidenceDetections and detectWithStridePadding differ
 * only in what their callback keeps and when it stops, while detectAtAngleWithSummary turns the
 * input tensor instead of the image. runInference is the single path to the session and checks the
 * output shape. When a debug session is present, runDetection writes the resized input and the
 * parameters before inference; the post-processing then receives the same debug session and pass
 * id.
 */
#include "tessane/src/detection/text_detector.h"

#include <algorithm>
#include <cmath>

#include "platform/logging/logging.h"
#include "tessane/src/detection/detection_post_processing.h"
#include "tessane/src/image/fast_image_loader.h"
#include "tessane/src/image/orthogonal_image_rotator.h"
#include "tessane/src/image/tensor_rotator.h"
#include "tessane/src/infrastructure/numeric.h"
#include "tessane/src/infrastructure/text_format.h"
#include "tessane/src/infrastructure/timing_log.h"
#include "tessane/src/ocr/image_geometry.h"

namespace tessane {

namespace {

const corvel::logging::Logger& detectorLogger() {
  static const corvel::logging::Logger logger("TextDetector");
  return logger;
}

// Rounds side / 32 half to even, then multiplies back: 500 gives 15.625, so 16 and 512. The ties
// 48 (1.5) and 80 (2.5) both give 2, so 64. The tie 16 (0.5) gives 0, which the caller raises to
// the size multiple.
int roundToMultipleOf32(int side) {
  double q = side / 32.0;
  double whole = std::floor(q);
  double fraction = q - whole;
  double chosen;
  if (fraction < 0.5)
    chosen = whole;
  else if (fraction > 0.5)
    chosen = whole + 1;
  else
    chosen = std::fmod(whole, 2.0) == 0.0 ? whole : whole + 1;
  return int(chosen) * 32;
}

constexpr double kHighConfidence = 0.7;

}  // namespace

TextDetector::TextDetector(ModelSession& session, std::optional<int> detectionMaxSide,
                           std::shared_ptr<OcrDebugSession> debugSession)
    : session_(session),
      debugSession_(std::move(debugSession)),
      limitSideLen_(detectionMaxSide.value_or(1920)) {
  // With an override, resizeParams_ stays empty and only the limit changes.
  // calculateResizeDimensions then falls back to "max" and 32 anyway, so both paths use the same
  // rule.
  if (!detectionMaxSide) resizeParams_ = DetectionResizeParams{1920, "max", 32};
}

std::pair<int, int> TextDetector::calculateResizeDimensions(
    int width, int height, int limit, const std::optional<DetectionResizeParams>& params) {
  // The limit always comes from the argument; params->limitSideLen is never read here.
  const std::string type = params ? params->limitType : "max";
  const int multiple = params ? params->sizeMultiple : 32;
  const double longer = std::max(width, height);
  const double shorter = std::min(width, height);
  double ratio;
  // "max" only shrinks, so the longer side fits the limit. "min" only enlarges: 100x50 with 1920
  // gives ratio 38.4, so 3840x1920. "resize_long" always brings the longer side to the limit,
  // enlarging as well.
  if (type == "max")
    ratio = longer <= limit ? 1.0 : limit / longer;
  else if (type == "min")
    ratio = shorter < limit ? limit / shorter : 1.0;
  else if (type == "resize_long")
    ratio = limit / longer;
  else
    throw StateError("Unsupported limitType: " + type);
  auto side = [&](int original) {
    // A zero side makes the ratio infinite or NaN; both stay within the clamp.
    int scaled = truncateToRange(original * ratio, 1, 10000, 1);
    int rounded = roundToMultipleOf32(scaled);
    // Rounding is always to 32; the size multiple acts only as a lower bound.
    return rounded < multiple ? multiple : rounded;
  };
  return {side(width), side(height)};
}

std::pair<int, int> TextDetector::resizeDimensions(int width, int height,
                                                   std::optional<int> maxSideOverride) const {
  // An override ignores resizeParams_ and uses "max" with 32.
  if (maxSideOverride) return calculateResizeDimensions(width, height, *maxSideOverride, std::nullopt);
  return calculateResizeDimensions(width, height, limitSideLen_, resizeParams_);
}

TextDetector::Preprocessed TextDetector::preprocessImage(const Image& image) const {
  auto [width, height] = resizeDimensions(image.width(), image.height());
  // imageToTensor takes height before width.
  Preprocessed result{FastImageLoader::imageToTensor(image, height, width), width, height, {}};
  if (debugSession_) result.resizedForDump = image.resizedBilinear(width, height);
  return result;
}

std::vector<float> TextDetector::runInference(const std::vector<float>& tensor, int height,
                                              int width) {
  std::optional<ModelTensor> output;
  try {
    // Input is NCHW with three channels. Any exception from the session is rethrown with its text
    // as the cause.
    output.emplace(session_.run(tensor, std::vector<std::int64_t>{1, 3, height, width}));
  } catch (const std::exception& e) {
    throw TextDetectionException("Detector inference failed", errorText(e));
  }
  const std::vector<std::int64_t> expected{1, 1, height, width};
  // The shape check sits outside the try, so its exception carries no cause.
  if (output->shape() != expected)
    throw TextDetectionException("Expected detector output [1,1," + std::to_string(height) + "," +
                                 std::to_string(width) + "], got " +
                                 formatShape(output->shape()));
  return std::move(*output).takeData();
}

void TextDetector::runDetection(const Image& image, const BoxCallback& callback,
                                const std::optional<std::string>& debugPassId) {
  Stopwatch preprocessWatch;
  Preprocessed input = preprocessImage(image);
  std::int64_t preprocessMs = preprocessWatch.elapsedMs();
  // The sanitized id is used both as a folder name and as the pass id passed to post-processing.
  std::string passId = sanitizeDebugPassId(debugPassId);
  if (debugSession_) {
    nlohmann::ordered_json meta;
    meta["passId"] = passId;
    meta["originalWidth"] = image.width();
    meta["originalHeight"] = image.height();
    meta["resizedWidth"] = input.width;
    meta["resizedHeight"] = input.height;
    meta["limitSideLen"] = limitSideLen_;
    meta["limitType"] = resizeParams_ ? resizeParams_->limitType : "max";
    meta["thresh"] = postProcessParams_.thresh;
    meta["boxThresh"] = postProcessParams_.boxThresh;
    meta["unclipRatio"] = postProcessParams_.unclipRatio;
    // Input image and metadata go both to the pass's own folder and to the shared "01_detector/"
    // folder.
    for (const std::string& folder : {"01_detector/" + passId + "/", std::string("01_detector/")}) {
      if (input.resizedForDump) debugSession_->saveImage(folder + "input.png", *input.resizedForDump);
      debugSession_->writeJson(folder + "meta.json", meta);
    }
  }
  Stopwatch inferenceWatch;
  std::vector<float> map = runInference(input.tensor, input.height, input.width);
  std::int64_t inferenceMs = inferenceWatch.elapsedMs();
  Stopwatch postprocessWatch;
  // The map is height x width of the resized input, but the original image size is passed too, so
  // boxes come back in the image's pixels.
  DetectionPostProcessing::postprocessDetection(passId, callback, image.height(), image.width(),
                                                map, input.height, input.width, postProcessParams_,
                                                debugSession_.get());
  std::int64_t postprocessMs = postprocessWatch.elapsedMs();
  logSection("detector",
             {{"preprocess", preprocessMs}, {"inference", inferenceMs}, {"postprocess", postprocessMs}});
}

std::vector<TextBox> TextDetector::detect(const Image& image,
                                          const std::optional<std::string>& debugPassId) {
  Stopwatch total;
  std::vector<TextBox> boxes;
  runDetection(
      image,
      [&](const TextBox& box, double) {
        boxes.push_back(box);
        return false;
      },
      debugPassId);
  detectorLogger().fine("Step: detector_total " + std::to_string(total.elapsedMs()) + "ms");
  return DetectionPostProcessing::sortBoxes(boxes);
}

DetectionStageSummary TextDetector::collectHighConfidenceDetections(const Image& image) {
  DetectionStageSummary summary;
  // Only accepted boxes reach this callback, so scoredBoxCount counts the boxes seen up to the
  // stop. Returning true at the third candidate ends the pass early.
  runDetection(image, [&](const TextBox& box, double score) {
    summary.scoredBoxCount += 1;
    if (!summary.bestScore || score > *summary.bestScore) summary.bestScore = score;
    if (score >= kHighConfidence) summary.candidates.push_back({box, score});
    return summary.candidates.size() >= 3;
  });
  return summary;
}

std::pair<std::vector<TextBox>, DetectionStageSummary> TextDetector::detectAtAngleWithSummary(
    const Image& image, int sideLimit, int angle) {
  // Uses sideLimit with the "max"/32 rule and ignores resizeParams_. The tensor is built at the
  // unturned resized size, before any rotation.
  auto [width, height] =
      calculateResizeDimensions(image.width(), image.height(), sideLimit, std::nullopt);
  std::vector<float> tensor = FastImageLoader::imageToTensor(image, height, width);
  // Angles that do not reduce to 0, 90, 180 or 270 reach the default case and throw before
  // inference.
  const int reduced = OrthogonalImageRotator::normalizeAngle(angle);
  int tensorWidth = width, tensorHeight = height;
  int turnedWidth = image.width(), turnedHeight = image.height();
  switch (reduced) {
    case 0: break;
    case 90:
      tensor = TensorRotator::rotate90(tensor, width, height);
      // A quarter turn swaps both the tensor's and the output image's width and height; 180 keeps
      // them.
      std::swap(tensorWidth, tensorHeight);
      std::swap(turnedWidth, turnedHeight);
      break;
    case 180: tensor = TensorRotator::rotate180(tensor, width, height); break;
    case 270:
      tensor = TensorRotator::rotate270(tensor, width, height);
      std::swap(tensorWidth, tensorHeight);
      std::swap(turnedWidth, turnedHeight);
      break;
    default: throw ArgumentError("Unsupported rotation angle: " + std::to_string(angle));
  }
  // These factors map tensor pixels to turned-image pixels. A 300x200 image at limit 960 gives a
  // 288x192 tensor. Turned 90° that is 192 wide and 288 tall, so scaleX = 200/192 and scaleY =
  // 300/288.
  const double scaleX = double(turnedWidth) / tensorWidth;
  const double scaleY = double(turnedHeight) / tensorHeight;
  std::vector<float> map = runInference(tensor, tensorHeight, tensorWidth);
  DetectionStageSummary summary;
  std::vector<TextBox> boxes;
  // The first callback runs for each box that gets a score; the second runs only for accepted
  // boxes and never stops the pass.
  DetectionPostProcessing::boxesFromMap(
      map, tensorHeight, tensorWidth, scaleX, scaleY, 30, postProcessParams_,
      [&](double score) {
        summary.scoredBoxCount += 1;
        if (!summary.bestScore || score > *summary.bestScore) summary.bestScore = score;
      },
      [&](const TextBox& box, double score) {
        boxes.push_back(box);
        if (score >= kHighConfidence) summary.candidates.push_back({box, score});
        return false;
      });
  // Highest score first; stable, so equal scores keep their detection order.
  std::stable_sort(summary.candidates.begin(), summary.candidates.end(),
                   [](const DetectionCandidate& a, const DetectionCandidate& b) {
                     return totalLess(b.score, a.score);
                   });
  return {DetectionPostProcessing::sortBoxes(boxes), std::move(summary)};
}

TextDetector::StridePaddingResult TextDetector::detectWithStridePadding(const Image& image) {
  const int m = 32;
  const int width = image.width();
  const int height = image.height();
  // Ceiling to a multiple of 32: 630x470 becomes 640x480.
  const int paddedWidth = (width + m - 1) / m * m;
  const int paddedHeight = (height + m - 1) / m * m;
  // An already aligned image returns with ranInference false and no boxes.
  if (paddedWidth == width && paddedHeight == height) return {};
  // Skips the pass when the resize rule would scale the padded size. For example, limit 320 under
  // "max" would shrink 640x480.
  if (resizeDimensions(paddedWidth, paddedHeight) != std::pair{paddedWidth, paddedHeight}) return {};
  // The image is drawn at the origin, so white padding only extends the right and bottom edges.
  Image padded = Image::filled(paddedWidth, paddedHeight, 4, {255, 255, 255, 255});
  padded.drawOver(image, 0, 0);
  std::vector<float> tensor = FastImageLoader::imageToTensor(padded, paddedHeight, paddedWidth);
  std::vector<float> map = runInference(tensor, paddedHeight, paddedWidth);
  StridePaddingResult result;
  result.ranInference = true;
  // An empty map still reports that inference ran.
  if (map.empty()) return result;
  std::vector<TextBox> collected;
  // The padded size is given as both the image size and the map size, so boxes stay at scale 1 and
  // may reach into the padding.
  DetectionPostProcessing::postprocessDetection(
      "recognition_stride_padding_recovery",
      [&](const TextBox& box, double) {
        collected.push_back(box);
        return false;
      },
      paddedHeight, paddedWidth, map, paddedHeight, paddedWidth, postProcessParams_,
      debugSession_.get());
  std::vector<TextBox> kept;
  for (const TextBox& box : collected) {
    // Clipping to the unpadded width and height pulls corners back out of the padding.
    std::vector<Point> points = ImageGeometry::orderPointsClockwise(
        ImageGeometry::clipBoxToImageBounds(box.points, width, height));
    // Drops boxes that clipping left thinner than 3 px or with no area.
    if (DetectionPostProcessing::getMinSide(points) >= 3 &&
        std::abs(DetectionPostProcessing::polygonSignedArea(points)) > 1e-6)
      kept.push_back({points});
  }
  result.boxes = DetectionPostProcessing::sortBoxes(kept);
  return result;
}

// "deskew adjacent/1" becomes "deskew_adjacent_1". Because char is signed, every byte of a
// non-ASCII character fails the ranges: "页面 1" is one unsafe run and becomes "_1".
std::string TextDetector::sanitizeDebugPassId(const std::optional<std::string>& passId) {
  if (!passId || passId->empty()) return "unspecified";
  std::string out;
  bool inRun = false;
  for (char c : *passId) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '-';
    if (safe) {
      out += c;
      inRun = false;
    } else if (!inRun) {
      out += '_';
      inRun = true;
    }
  }
  return out.empty() ? "unspecified" : out;
}

}  // namespace tessane
