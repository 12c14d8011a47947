/*
 * Creates a dump session and writes its files. create prepares an emptied root/latest folder and
 * returns a shared session, or null when no folder is given or any filesystem step throws. Each
 * writer resolves its relative path under that folder and makes the parent folders first. Every
 * std::exception is turned into a warning on the dump logger, so a failed dump never reaches the
 * caller. saveLine combines the crop, a preview of the model input and the meta map under a
 * three-digit name.
 */
#include "tessane/src/infrastructure/ocr_debug_session.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/logging/logging.h"
#include "tessane/src/image/image_codec.h"

namespace tessane {

namespace {

// The function-local static builds the logger once, on first use, and every session shares it.
const corvel::logging::Logger& dumpLogger() {
  static const corvel::logging::Logger logger("tessane.debug_dump");
  return logger;
}

// Failure to open, or to write (checked after flush so buffered bytes count), throws
// runtime_error; every caller catches it and logs it.
void writeFile(const std::filesystem::path& file, const void* data, std::size_t size) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Cannot open " + file.string());
  out.write(static_cast<const char*>(data), std::streamsize(size));
  out.flush();
  if (!out) throw std::runtime_error("Cannot write " + file.string());
}

}  // namespace

std::shared_ptr<OcrDebugSession> OcrDebugSession::create(const std::optional<std::string>& folder) {
  // An absent and an empty folder both return before touching the filesystem, so nothing is
  // created.
  if (!folder || folder->empty()) return nullptr;
  try {
    std::filesystem::path root(*folder);
    std::filesystem::create_directories(root);
    std::filesystem::path latest = root / "latest";
    // Deleting and recreating the folder keeps files from an earlier run from mixing with this
    // run's dump.
    if (std::filesystem::exists(latest)) std::filesystem::remove_all(latest);
    std::filesystem::create_directories(latest);
    dumpLogger().fine("Debug dump path: " + latest.string());
    // std::make_shared cannot reach the private constructor, so the session is built with new.
    return std::shared_ptr<OcrDebugSession>(new OcrDebugSession(latest));
  } catch (const std::exception& e) {
    dumpLogger().warning("Failed to create debug dump directory", e.what());
    return nullptr;
  }
}

std::filesystem::path OcrDebugSession::fileFor(const std::string& relativePath) const {
  return directory_ / relativePath;
}

void OcrDebugSession::writeJson(const std::string& relativePath,
                                const nlohmann::ordered_json& value) const {
  try {
    std::string text = value.dump(2);
    writeFile(fileFor(relativePath), text.data(), text.size());
  } catch (const std::exception& e) {
    dumpLogger().warning("Failed to save debug JSON " + relativePath, e.what());
  }
}

void OcrDebugSession::saveImage(const std::string& relativePath, const Image& image) const {
  try {
    std::vector<std::uint8_t> png = ImageCodec::encodePng(image);
    // An empty encoding counts as a failure, so no zero-byte .png is left behind.
    if (png.empty()) throw std::runtime_error("PNG encoding failed");
    writeFile(fileFor(relativePath), png.data(), png.size());
  } catch (const std::exception& e) {
    dumpLogger().warning("Failed to save debug image " + relativePath, e.what());
  }
}

std::string OcrDebugSession::lineNumber(int number) {
  std::string digits = std::to_string(number);
  // Pads to at least three characters: 7 gives "007", 42 gives "042", and 1234 stays "1234".
  return std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

void OcrDebugSession::saveLine(const std::string& folder, int number, const Image& line,
                               int contentWidth, int targetWidth,
                               const nlohmann::ordered_json& meta) const {
  const std::string base = folder + "/" + lineNumber(number);
  saveImage(base + "_crop.png", line);
  // Only a line with pixels gets a preview; the crop and the meta map are saved either way.
  // contentWidth is raised to at least 1, so 0 scales the line to 1 × 48.
  if (line.width() > 0 && line.height() > 0)
    saveImage(base + "_model_input.png",
              buildModelInputPreview(line.resizedBilinear(std::max(contentWidth, 1), 48), targetWidth));
  writeJson(base + "_meta.json", meta);
}

Image OcrDebugSession::buildModelInputPreview(const Image& line, int targetWidth) {
  // Only the overlap is copied: a 5 × 60 line on an 8-wide strip fills columns 0..4 and rows
  // 0..47, drops rows 48..59, and leaves columns 5..7 grey. A negative target width gives a strip
  // 0 wide.
  Image preview = Image::filled(std::max(targetWidth, 0), 48, 3, {127, 127, 127, 255});
  const int columns = std::min(line.width(), preview.width());
  const int rows = std::min(line.height(), 48);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) preview.setPixel(x, y, line.pixel(x, y));
  return preview;
}

}  // namespace tessane
