#include "tessane/src/platform/model_asset_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <array>
#include <exception>

#include "platform/assets/assets.h"
#include "platform/files/atomic_file.h"
#include "platform/registry/run_async.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

constexpr std::array<const char*, 2> kAssetRoots = {"packages/tessane/assets/inference",
                                                    "assets/inference"};

QString join(const QString& a, const QString& b) { return a + QLatin1Char('/') + b; }
std::string str(const QString& s) { return s.toStdString(); }
bool fileExists(const QString& path) { return QFileInfo(path).isFile(); }

// Whether `path` lies in `folder` or below it, once symbolic links are resolved.
bool isWithin(const QString& path, const QString& folder) {
  const QString inside = QFileInfo(path).canonicalFilePath();
  const QString base = QFileInfo(folder).canonicalFilePath();
  return !inside.isEmpty() && !base.isEmpty() &&
         (inside == base || inside.startsWith(base + QLatin1Char('/')));
}

}  // namespace

ModelAssetStore::ModelAssetStore(std::string loggerName, std::optional<QString> supportFolder)
    : logger_(std::move(loggerName)), supportFolder_(std::move(supportFolder)) {}

QString ModelAssetStore::inferenceRoot() const {
  const QString support = supportFolder_.value_or(
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  return join(support, QStringLiteral("assets/inference"));
}

QFuture<QString> ModelAssetStore::getModelsDirectory() const {
  return QtFuture::makeReadyFuture(join(inferenceRoot(), QStringLiteral("PP-OCRv6-small")));
}

QFuture<ModelFileSet> ModelAssetStore::ensureAvailable() const {
  // Copying the models takes a moment on the first run: keep it off the UI thread. The caller
  // receives the error itself rather than a wrapper; without a thread, the cause.
  return corvel::runAsync([store = *this] { return store.ensureAvailableNow(); });
}

ModelFileSet ModelAssetStore::ensureAvailableNow() const {
  const QString root = inferenceRoot();
  extractAssets(root);
  const QString detection = join(root, detectionOnnxAsset);
  const QString recognition = join(root, recognitionOnnxAsset);
  const QString dictionary = join(root, dictionaryAsset);
  const QString classification = join(root, classificationOnnxAsset);
  const QString modelsDirectory = join(root, QStringLiteral("PP-OCRv6-small"));
  if (!fileExists(detection) || !fileExists(recognition) || !fileExists(dictionary)) {
    throw StateError("Models not found at " + str(modelsDirectory) +
                     ". Please ensure models are bundled with the application.");
  }
  const DocOriPaths docOri = resolveDocOriPaths(root);
  ModelFileSet set;
  set.modelsDirectory = str(modelsDirectory);
  set.detectionModelPath = str(detection);
  set.recognitionModelPath = str(recognition);
  set.dictionaryPath = str(dictionary);
  set.hasClassificationModel = fileExists(classification) && isReadable(classification);
  if (set.hasClassificationModel) set.classificationModelPath = str(classification);
  set.docOriOnnxPath = docOri.onnxPath;
  set.docOriNcnnParamPath = docOri.ncnnParamPath;
  set.docOriNcnnBinPath = docOri.ncnnBinPath;
  return set;
}

bool ModelAssetStore::copyFromAssets(const QString& name, const QString& target,
                                     std::string* lastError) const {
  for (const char* assetRoot : kAssetRoots) {
    const QString asset = join(QString::fromLatin1(assetRoot), name);
    try {
      logger_.fine("Loading model asset " + str(asset));
      const QByteArray bytes = corvel::assets::read(asset);
      // Through a temporary file and a rename: an interrupted copy never leaves a partial model
      // under the name a later run would trust.
      corvel::files::writeFileAtomically(target, bytes);
      logger_.fine("Extracted " + str(name) + " (" + std::to_string(bytes.size()) + " bytes)");
      return true;
    } catch (const std::exception& error) {
      // A copy that could not be written says more than a root that lacks the file.
      if (lastError && (lastError->empty() || corvel::assets::exists(asset))) *lastError = error.what();
      logger_.log(corvel::logging::Level::Fine, "Failed loading " + str(asset), error.what());
    }
  }
  return false;
}

bool ModelAssetStore::copyMatchesPackage(const QString& name, const QString& target) const {
  QByteArray packaged;
  for (const char* assetRoot : kAssetRoots) {
    const QString asset = join(QString::fromLatin1(assetRoot), name);
    if (!corvel::assets::exists(asset)) continue;
    try {
      packaged = corvel::assets::read(asset);
      break;
    } catch (const std::exception& error) {
      logger_.log(corvel::logging::Level::Fine, "Failed loading " + str(asset), error.what());
    }
  }
  // Nothing packaged to compare with: the copy is all there is.
  if (packaged.isNull()) return true;
  const QFileInfo info(target);
  if (!info.isFile() || info.size() != packaged.size()) return false;
  QFile copy(target);
  return copy.open(QIODevice::ReadOnly) && copy.readAll() == packaged;
}

bool ModelAssetStore::isReadable(const QString& path) const {
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) return true;
  // The line-direction model is optional: one that cannot be read is gone as far as OCR goes.
  logger_.warning("Cannot read " + str(path) + "; going on without it", str(file.errorString()));
  return false;
}

void ModelAssetStore::clearForCopy(const QString& root, const QString& target) const {
  const QFileInfo info(target);
  // A link is removed, never what it names. A folder is removed only when it is the store's
  // own: one reached through a linked folder may hold someone else's files.
  if (info.isDir() && !info.isSymLink()) {
    if (!isWithin(info.absolutePath(), root)) {
      logger_.warning("A folder outside the model store stands where " + str(target) +
                      " goes; leaving it");
      return;
    }
    if (QDir(target).removeRecursively()) return;
  } else if (QFile::remove(target)) {
    return;
  }
  logger_.warning("Cannot remove " + str(target) + " to copy it again");
}

void ModelAssetStore::extractAssets(const QString& root) const {
  QDir().mkpath(root);
  struct Entry {
    const char* name;
    bool required;
    // Compared with the packaged file at every preparation; the page-orientation files are
    // checked against their manifest instead.
    bool verified;
  };
  const std::array<Entry, 6> order = {{{classificationOnnxAsset, false, true},
                                       {docOriOnnxAsset, false, false},
                                       {docOriManifestAsset, false, false},
                                       {detectionOnnxAsset, true, true},
                                       {recognitionOnnxAsset, true, true},
                                       {dictionaryAsset, true, true}}};
  for (const Entry& entry : order) {
    const QString name = QString::fromLatin1(entry.name);
    const QString target = join(root, name);
    if (QFileInfo::exists(target)) {
      // A truncated, empty or foreign copy would break OCR on every later start.
      if (!entry.verified || copyMatchesPackage(name, target)) continue;
      logger_.warning("The copy of " + str(name) + " differs from the packaged file; copying it again");
      // Written over, the copy would keep its old mode (an unreadable one stays unreadable) and
      // a folder there could not be written at all: the new copy starts from nothing.
      clearForCopy(root, target);
    }
    QDir().mkpath(QFileInfo(target).path());
    std::string lastError;
    if (copyFromAssets(name, target, &lastError) || !entry.required) continue;
    throw StateError("Failed to extract " + str(name) + ". Last error: " + lastError +
                     ". Tried paths: " + kAssetRoots[0] + "/" + str(name) + ", " + kAssetRoots[1] +
                     "/" + str(name) +
                     ". Make sure the model files are declared as assets in the application's "
                     "package manifest.");
  }
}

ModelAssetStore::DocOriPaths ModelAssetStore::resolveDocOriPaths(const QString& root) const {
  const QString path = join(root, docOriOnnxAsset);
  if (!fileExists(path)) return {};
  const std::optional<DocOriModelManifest> manifest = loadBundledDocOriManifest(root);
  const QString expected =
      manifest ? QString::fromStdString(manifest->onnxChecksumSha256).toLower() : QString();
  if (expected.isEmpty()) return {str(path), std::nullopt, std::nullopt};
  const QString actual = sha256OfFile(path);
  if (actual == expected) return {str(path), std::nullopt, std::nullopt};
  reExtract(root);
  if (fileExists(path) && sha256OfFile(path) == expected) {
    return {str(path), std::nullopt, std::nullopt};
  }
  throw StateError(std::string("Cached ") + docOriOnnxAsset + " checksum mismatch: expected " +
                   str(expected) + ", got " + str(actual) +
                   ". Re-extraction did not repair the pinned export.");
}

void ModelAssetStore::reExtract(const QString& root) const {
  const QString target = join(root, docOriOnnxAsset);
  QFile::remove(target);
  QDir().mkpath(QFileInfo(target).path());
  copyFromAssets(QString::fromLatin1(docOriOnnxAsset), target, nullptr);
}

QString ModelAssetStore::sha256OfFile(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&f);
  return QString::fromLatin1(hash.result().toHex());
}

std::optional<DocOriModelManifest> ModelAssetStore::loadBundledDocOriManifest(
    const QString& root) const {
  const QString file = join(root, docOriManifestAsset);
  if (!QFileInfo::exists(file)) return std::nullopt;
  try {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
      throw StateError("Cannot read " + str(file) + ": " + str(f.errorString()));
    }
    const QByteArray bytes = f.readAll();
    return DocOriModelManifest::fromManifestJson(
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size()));
  } catch (const std::exception& error) {
    logger_.warning(std::string("Failed to parse doc_ori manifest: ") + error.what(), error.what());
    return std::nullopt;
  }
}

}  // namespace tessane
