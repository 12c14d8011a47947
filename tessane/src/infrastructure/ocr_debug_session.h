#pragma once
// The diagnostic dump folder: what each stage saw and decided, written below the "latest"
// folder of a configured dump folder. Writes never fail a page: failures are logged on
// "tessane.debug_dump" and dropped.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tessane/src/image/image.h"

namespace tessane {

class OcrDebugSession {
 public:
  // None for no folder or an empty one. Otherwise the folder is made with its parents and its
  // "latest" folder is emptied (deleted and made again); none when that fails.
  static std::shared_ptr<OcrDebugSession> create(const std::optional<std::string>& folder);

  const std::filesystem::path& directory() const { return directory_; }

  // The value indented by two spaces per level; parent folders are made first.
  void writeJson(const std::string& relativePath, const nlohmann::ordered_json& value) const;
  // The image PNG-encoded.
  void saveImage(const std::string& relativePath, const Image& image) const;

  // A width × 48 grey (127) image with the line's pixels in its top-left corner.
  static Image buildModelInputPreview(const Image& line, int targetWidth);

  // "007": a line number padded to three digits.
  static std::string lineNumber(int number);
  // The line as received, its model input preview (the line scaled to height 48 and
  // `contentWidth`, on a `targetWidth` grey strip) and its meta map, as folder + NNN + "_crop.png",
  // "_model_input.png" and "_meta.json".
  void saveLine(const std::string& folder, int number, const Image& line, int contentWidth,
                int targetWidth, const nlohmann::ordered_json& meta) const;

 private:
  explicit OcrDebugSession(std::filesystem::path directory) : directory_(std::move(directory)) {}
  std::filesystem::path fileFor(const std::string& relativePath) const;

  std::filesystem::path directory_;
};

}  // namespace tessane
