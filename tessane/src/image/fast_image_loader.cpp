/*
 * Static entry points for decoding and tensor building: bytes go through ImageCodec::decode, and
 * both tensor builders delegate to BilinearTensorResizer::writeImage with fixed normalisation
 * constants. Worker mode is a per-thread flag, set and read only through the two accessors.
 */
#include "tessane/src/image/fast_image_loader.h"

#include <array>

#include "tessane/src/image/bilinear_tensor_resizer.h"
#include "tessane/src/image/image_codec.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {

namespace {
// thread_local, so each thread sees its own flag, which stays false until that thread sets it.
thread_local bool tWorkerMode = false;
constexpr std::array<double, 3> kDetectionMean{0.485, 0.456, 0.406};
constexpr std::array<double, 3> kDetectionStd{0.229, 0.224, 0.225};
constexpr std::array<double, 3> kLineMeanStd{0.5, 0.5, 0.5};
}  // namespace

void FastImageLoader::setWorkerMode(bool on) { tWorkerMode = on; }
bool FastImageLoader::workerMode() { return tWorkerMode; }

std::optional<Image> FastImageLoader::loadFromBytes(std::span<const std::uint8_t> bytes) {
  return ImageCodec::decode(bytes);
}

std::vector<float> FastImageLoader::imageToTensor(const Image& image, int height, int width) {
  // Checked before the vector is sized, since a non-positive size would otherwise reach the size_t
  // multiplication below.
  if (height <= 0 || width <= 0) throw ArgumentError("Invalid resize or normalization configuration");
  std::vector<float> tensor(3ull * std::size_t(height) * std::size_t(width));
  BilinearTensorResizer::writeImage(image, tensor, 0, kDetectionMean, width, kDetectionStd, height,
                                    width);
  return tensor;
}

bool FastImageLoader::resizeToNormalizedBatchBuffer(const Image& image, std::span<float> buffer,
                                                    std::ptrdiff_t offset, int contentWidth,
                                                    int targetWidth) {
  // The same three 0.5 values serve as both mean and std; any failure leaves by ArgumentError, so
  // a returned value is always true.
  BilinearTensorResizer::writeImage(image, buffer, offset, kLineMeanStd, contentWidth, kLineMeanStd,
                                    kLineHeight, targetWidth);
  return true;
}

}  // namespace tessane
