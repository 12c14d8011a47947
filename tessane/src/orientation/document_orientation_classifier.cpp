/*
 * Turns a page image into a four-way orientation prediction. The page is scaled so its short side
 * meets the profile's, centre-cropped to a square, and normalised into a planar float tensor. That
 * tensor runs through the borrowed session and the four output values are decoded. Bad sizes,
 * failed inference and unexpected output shapes all surface as DocumentOrientationException.
 */
#include "tessane/src/orientation/document_orientation_classifier.h"

#include <algorithm>
#include <cmath>

#include "tessane/src/infrastructure/text_format.h"

namespace tessane {

DocumentOrientationClassifier::DocumentOrientationClassifier(ModelSession& session,
                                                             DocOriModelManifest manifest,
                                                             DocOriPreprocessProfile profile)
    : session_(session), manifest_(std::move(manifest)), profile_(std::move(profile)) {}

// The scale comes from the short side and is applied to both sides, with each rounded and clamped
// to 1..4096. For example, 1000 × 2000 with shortSide 256 gives scale 0.256 and a result of 256 ×
// 512.
std::pair<int, int> DocumentOrientationClassifier::resizedSize(int width, int height, int shortSide) {
  const double scale = double(shortSide) / std::min(width, height);
  auto side = [&](int length) { return int(std::clamp(std::round(length * scale), 1.0, 4096.0)); };
  return {side(width), side(height)};
}

std::vector<float> DocumentOrientationClassifier::preprocess(const Image& image) const {
  const int w = image.width(), h = image.height();
  if (w <= 0 || h <= 0)
    throw DocumentOrientationException("Invalid page dimensions " + std::to_string(w) + "x" +
                                       std::to_string(h));
  const int crop = profile_.cropSize;
  auto [rw, rh] = resizedSize(w, h, profile_.shortSide);
  // After rounding, the short side equals shortSide, so this fires when a profile's shortSide is
  // below its cropSize.
  if (rw < crop || rh < crop)
    throw DocumentOrientationException("Resized page " + std::to_string(rw) + "x" +
                                       std::to_string(rh) + " smaller than center crop " +
                                       std::to_string(crop));
  const Image resized = image.resizedBilinear(rw, rh);
  // For example, a 256 × 512 page cropped to 224 gives left 16 and top 144.
  const int left = (rw - crop) / 2, top = (rh - crop) / 2;
  const std::size_t plane = std::size_t(crop) * crop;
  std::vector<float> tensor(3 * plane);
  // Reads the first three channels of each pixel and steps by the image's channel count, so any
  // fourth channel is skipped.
  const int channels = resized.channels();
  for (int y = 0; y < crop; ++y) {
    const std::uint8_t* row = resized.row(top + y) + std::size_t(left) * channels;
    for (int x = 0; x < crop; ++x)
      for (int c = 0; c < 3; ++c)
        tensor[c * plane + std::size_t(y) * crop + x] =
            float((row[x * channels + c] / 255.0 - profile_.mean[c]) / profile_.std[c]);
  }
  return tensor;
}

PageOrientationPrediction DocumentOrientationClassifier::predict(const Image& image) {
  const std::vector<float> tensor = preprocess(image);
  const std::int64_t shape[4] = {1, 3, profile_.cropSize, profile_.cropSize};
  std::optional<ModelTensor> output;
  try {
    // Only the run sits inside the try, so only inference failures are wrapped with the "inference
    // failed" message.
    output.emplace(session_.run(tensor, shape));
  } catch (const std::exception& e) {
    throw DocumentOrientationException("Document-orientation inference failed", errorText(e));
  }
  const auto& outShape = output->shape();
  if (outShape.size() != 2 || outShape[0] != 1 || outShape[1] != 4)
    throw DocumentOrientationException("Expected document classifier output [1,4], got " +
                                       formatShape(outShape));
  const auto data = output->data();
  // Only the four class values are passed on, converted to double.
  return decodeDocOriOutput(std::vector<double>(data.begin(), data.begin() + 4));
}

}  // namespace tessane
