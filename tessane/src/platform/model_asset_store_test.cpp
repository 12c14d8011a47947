#include "tessane/src/platform/model_asset_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "platform/assets/assets.h"
#include "platform/testing/test_support.h"
#include "tessane/src/infrastructure/errors.h"

namespace tessane {
namespace {

using corvel::testing_support::readFile;
using corvel::testing_support::writeFile;

// Points the packaged assets at a folder of the test's own for as long as it lives.
class FakeAssets {
 public:
  FakeAssets() : previous_(corvel::assets::root()) { corvel::assets::setRoot(dir_.path()); }
  ~FakeAssets() { corvel::assets::setRoot(previous_); }
  void put(const QString& assetPath, const QByteArray& bytes) {
    const QString file = dir_.path() + "/" + assetPath;
    QDir().mkpath(QFileInfo(file).path());
    writeFile(file, bytes);
  }
  // The three required files under the first asset root.
  void putRequired() {
    for (const char* name : {ModelAssetStore::detectionOnnxAsset,
                             ModelAssetStore::recognitionOnnxAsset, ModelAssetStore::dictionaryAsset})
      put(QString("packages/tessane/assets/inference/") + name, name);
  }

 private:
  QTemporaryDir dir_;
  QString previous_;
};

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(ModelAssetStore, CopiesThePackagedModelsOnceAndSaysWhichExist) {
  QTemporaryDir support;
  ModelAssetStore store("tessane.model_assets", support.path());
  const ModelFileSet set = store.ensureAvailableNow();
  const QString root = support.path() + "/assets/inference";
  EXPECT_EQ(set.modelsDirectory, (root + "/PP-OCRv6-small").toStdString());
  EXPECT_EQ(set.detectionModelPath, (root + "/" + ModelAssetStore::detectionOnnxAsset).toStdString());
  EXPECT_TRUE(set.hasClassificationModel);
  EXPECT_EQ(set.classificationModelPath, (root + "/cls/onnx/cls.onnx").toStdString());
  EXPECT_FALSE(set.hasDocumentOrientationModel());
  EXPECT_EQ(set.docOriProfileId(), std::nullopt);
  EXPECT_FALSE(set.ncnnDetParamPath.has_value());
  EXPECT_EQ(readFile(QString::fromStdString(set.dictionaryPath)),
            corvel::assets::read(QString("packages/tessane/assets/inference/") +
                                 ModelAssetStore::dictionaryAsset));
  // No temporary copies are left beside the models.
  EXPECT_EQ(QDir(root + "/PP-OCRv6-small").entryList(QDir::Files).size(), 1);

  // With the packaged files gone there is nothing to compare with: the copies still serve.
  FakeAssets empty;
  const ModelFileSet again = store.ensureAvailableNow();
  EXPECT_EQ(again.recognitionModelPath, set.recognitionModelPath);
  EXPECT_EQ(again.hasClassificationModel, set.hasClassificationModel);
}

TEST(ModelAssetStore, ACopyUnlikeThePackagedFileIsReplacedAndOptionalModelsMayBeMissing) {
  FakeAssets assets;
  assets.putRequired();
  QTemporaryDir support;
  const QString cached = support.path() + "/assets/inference/" + ModelAssetStore::dictionaryAsset;
  QDir().mkpath(QFileInfo(cached).path());
  writeFile(cached, "older");
  const ModelFileSet set = ModelAssetStore("t", support.path()).ensureAvailableNow();
  EXPECT_EQ(readFile(cached), ModelAssetStore::dictionaryAsset);
  EXPECT_FALSE(set.hasClassificationModel);
  EXPECT_EQ(set.classificationModelPath, std::nullopt);
}

// A truncated, empty or foreign copy of a model or of the character list breaks OCR on every
// later start; the next preparation copies the packaged file again.
TEST(ModelAssetStore, ADamagedCopyIsReplacedAtTheNextPreparation) {
  QTemporaryDir support;
  ModelAssetStore store("tessane.model_assets", support.path());
  store.ensureAvailableNow();
  const QString root = support.path() + "/assets/inference/";
  const struct {
    const char* name;
    std::function<QByteArray(const QByteArray&)> damage;
  } damages[] = {
      {"truncated", [](const QByteArray& b) { return b.left(b.size() / 2); }},
      {"empty", [](const QByteArray&) { return QByteArray(); }},
      {"junk of the same size", [](const QByteArray& b) { return QByteArray(b.size(), 'x'); }},
      {"one byte changed", [](const QByteArray& b) {
         QByteArray changed = b;
         changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 0x20);
         return changed;
       }},
  };
  for (const char* file : {ModelAssetStore::detectionOnnxAsset, ModelAssetStore::recognitionOnnxAsset,
                           ModelAssetStore::classificationOnnxAsset, ModelAssetStore::dictionaryAsset}) {
    const QByteArray packaged = corvel::assets::read(QString("packages/tessane/assets/inference/") + file);
    for (const auto& d : damages) {
      SCOPED_TRACE(std::string(file) + ", " + d.name);
      writeFile(root + file, d.damage(packaged));
      const ModelFileSet set = store.ensureAvailableNow();
      EXPECT_TRUE(readFile(root + file) == packaged);
      EXPECT_TRUE(set.hasClassificationModel);
    }
  }
  // Nothing else is left beside the models.
  EXPECT_EQ(QDir(root + "PP-OCRv6-small").entryList(QDir::Files).size(), 1);
  EXPECT_EQ(QDir(root + "PP-OCRv6-small/onnx").entryList(QDir::Files).size(), 2);
}

TEST(ModelAssetStore, TheSecondAssetRootServesWhenTheFirstLacksAFile) {
  FakeAssets assets;
  assets.put(QString("packages/tessane/assets/inference/") + ModelAssetStore::detectionOnnxAsset, "d");
  assets.put(QString("packages/tessane/assets/inference/") + ModelAssetStore::recognitionOnnxAsset, "r");
  assets.put(QString("assets/inference/") + ModelAssetStore::dictionaryAsset, "dict");
  QTemporaryDir support;
  const ModelFileSet set = ModelAssetStore("t", support.path()).ensureAvailableNow();
  EXPECT_EQ(readFile(QString::fromStdString(set.dictionaryPath)), "dict");
}

TEST(ModelAssetStore, AMissingRequiredFileNamesItAndBothPaths) {
  FakeAssets assets;
  assets.put(QString("packages/tessane/assets/inference/") + ModelAssetStore::detectionOnnxAsset, "d");
  assets.put(QString("packages/tessane/assets/inference/") + ModelAssetStore::recognitionOnnxAsset, "r");
  QTemporaryDir support;
  try {
    ModelAssetStore("t", support.path()).ensureAvailableNow();
    FAIL() << "no error";
  } catch (const StateError& e) {
    const std::string m = e.message();
    EXPECT_EQ(m.rfind("Failed to extract PP-OCRv6-small/PP-OCRv6-small-dict.txt. Last error: ", 0), 0u) << m;
    EXPECT_NE(m.find("Tried paths: packages/tessane/assets/inference/PP-OCRv6-small/"
                     "PP-OCRv6-small-dict.txt, assets/inference/PP-OCRv6-small/"
                     "PP-OCRv6-small-dict.txt. "),
              std::string::npos)
        << m;
  }
  // What was copied before the failure stays.
  EXPECT_TRUE(QFileInfo::exists(support.path() + "/assets/inference/" +
                                ModelAssetStore::detectionOnnxAsset));
}

TEST(ModelAssetStore, AnUnwritableDataFolderFailsWithTheReason) {
  FakeAssets assets;
  assets.putRequired();
  QTemporaryDir support;
  writeFile(support.path() + "/assets", "a file where the folder should be");
  try {
    ModelAssetStore("t", support.path()).ensureAvailableNow();
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_NE(std::string(e.message()).find("Failed to extract"), std::string::npos) << e.message();
  }
}

// The page-orientation model is checked against the manifest's digest, re-extracted once.
TEST(ModelAssetStore, PageOrientationModelFollowsItsManifest) {
  const QByteArray model = "page orientation model";
  const QString digest = sha256Hex(model);
  const QString modelAsset =
      QString("packages/tessane/assets/inference/") + ModelAssetStore::docOriOnnxAsset;
  const QString manifestAsset =
      QString("packages/tessane/assets/inference/") + ModelAssetStore::docOriManifestAsset;
  struct Case {
    const char* name;
    QByteArray manifest;    // empty: none
    QByteArray cachedModel; // empty: not cached yet
    QByteArray packagedModel;
    bool expectModel;
    bool expectError;
  };
  const QByteArray upper = "{\"exports\": {\"onnx\": {\"sha256\": \"" + digest.toUpper().toLatin1() + "\"}}}";
  const std::vector<Case> cases = {
      {"no manifest: no check", "", "something else", model, true, false},
      {"empty digest: no check", R"({"exports": {"onnx": {"sha256": ""}}})", "x", model, true, false},
      {"broken manifest: no check", "{not json", "x", model, true, false},
      {"upper-case digest matches", upper, "", model, true, false},
      {"a stale copy is extracted again", upper, "stale bytes", model, true, false},
      {"a packaged model that does not match fails", upper, "stale", "also wrong", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAssets assets;
    assets.putRequired();
    assets.put(modelAsset, c.packagedModel);
    if (!c.manifest.isEmpty()) assets.put(manifestAsset, c.manifest);
    QTemporaryDir support;
    const QString cached = support.path() + "/assets/inference/" + ModelAssetStore::docOriOnnxAsset;
    if (!c.cachedModel.isEmpty()) {
      QDir().mkpath(QFileInfo(cached).path());
      writeFile(cached, c.cachedModel);
    }
    ModelAssetStore store("t", support.path());
    if (c.expectError) {
      try {
        store.ensureAvailableNow();
        ADD_FAILURE() << "no error";
      } catch (const StateError& e) {
        EXPECT_EQ(e.message(), std::string("Cached doc_ori/onnx/PP-LCNet_x1_0_doc_ori.onnx checksum "
                                           "mismatch: expected ") +
                                   digest.toStdString() + ", got " +
                                   sha256Hex("stale").toStdString() +
                                   ". Re-extraction did not repair the pinned export.");
      }
      continue;
    }
    const ModelFileSet set = store.ensureAvailableNow();
    EXPECT_EQ(set.hasDocumentOrientationModel(), c.expectModel);
    EXPECT_EQ(set.docOriOnnxPath, cached.toStdString());
    EXPECT_EQ(set.docOriProfileId(), "paddle_doc_ori_256_224_imagenet_rgb");
  }
}

}  // namespace
}  // namespace tessane
