#pragma once
// Copies the packaged OCR models once into the per-user data folder, where the runtime can open
// them by path, and says which of them exist.

#include <QFuture>
#include <QString>

#include <optional>

#include "platform/logging/logging.h"
#include "tessane/src/orientation/doc_ori_model_manifest.h"
#include "tessane/src/ocr/model_file_set.h"

namespace tessane {

class ModelAssetStore {
 public:
  static constexpr const char* detectionOnnxAsset = "PP-OCRv6-small/onnx/PP-OCRv6-small-det.onnx";
  static constexpr const char* recognitionOnnxAsset =
      "PP-OCRv6-small/onnx/PP-OCRv6-small-rec.onnx";
  static constexpr const char* dictionaryAsset = "PP-OCRv6-small/PP-OCRv6-small-dict.txt";
  static constexpr const char* classificationOnnxAsset = "cls/onnx/cls.onnx";
  static constexpr const char* docOriOnnxAsset = "doc_ori/onnx/PP-LCNet_x1_0_doc_ori.onnx";
  static constexpr const char* docOriManifestAsset = "doc_ori/manifest.json";

  // supportFolder: the per-user application data folder; none uses the platform's.
  explicit ModelAssetStore(std::string loggerName,
                           std::optional<QString> supportFolder = std::nullopt);

  // Runs off the UI thread; fails with StateError when a required model cannot be provided.
  QFuture<ModelFileSet> ensureAvailable() const;
  QFuture<QString> getModelsDirectory() const;

  // The blocking work behind ensureAvailable, for callers already off the UI thread.
  ModelFileSet ensureAvailableNow() const;

 private:
  struct DocOriPaths {
    std::optional<std::string> onnxPath, ncnnParamPath, ncnnBinPath;
  };

  QString inferenceRoot() const;
  void extractAssets(const QString& root) const;
  DocOriPaths resolveDocOriPaths(const QString& root) const;
  void reExtract(const QString& root) const;
  static QString sha256OfFile(const QString& file);
  std::optional<DocOriModelManifest> loadBundledDocOriManifest(const QString& root) const;
  // Whether target holds exactly the packaged file (true when no asset root has it).
  bool copyMatchesPackage(const QString& name, const QString& target) const;
  // Copies one packaged file to target; false (with the error kept) when no asset root has it.
  bool copyFromAssets(const QString& name, const QString& target, std::string* lastError) const;
  // Removes what stands at target before it is copied again; logs what stays.
  void clearForCopy(const QString& root, const QString& target) const;
  // Whether the file can be opened for reading; logs why not.
  bool isReadable(const QString& path) const;

  corvel::logging::Logger logger_;
  std::optional<QString> supportFolder_;
};

}  // namespace tessane
