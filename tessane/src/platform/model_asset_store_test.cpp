#include "tessane/src/platform/model_asset_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <thread>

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

// Runs `action` on a thread of its own that file modes bind also when the tests run as root: the
// capabilities that pass over them are dropped for that thread only (they are per thread).
template <class F>
auto asUserBoundByFileModes(F action) {
  std::optional<decltype(action())> result;
  std::exception_ptr error;
  std::thread thread([&] {
    try {
      if (::geteuid() == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0) throw std::runtime_error("capget failed");
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
          data[cap / 32].effective &= ~(1u << (cap % 32));
          data[cap / 32].permitted &= ~(1u << (cap % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) throw std::runtime_error("capset failed");
      }
      result.emplace(action());
    } catch (...) {
      error = std::current_exception();
    }
  });
  thread.join();
  if (error) std::rethrow_exception(error);
  return std::move(*result);
}

bool canRead(const QString& path) {
  return asUserBoundByFileModes([&] { return QFile(path).open(QIODevice::ReadOnly); });
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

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

// A copy nobody can read, or a folder where a copy goes, failed OCR at every start: the place is
// cleared and the copy written anew, as a fresh file.
TEST(ModelAssetStore, AnUnreadableCopyOrAFolderInItsPlaceIsCopiedAgainAsAFreshFile) {
  QTemporaryDir outside;
  const struct Case {
    const char* name;
    const char* file;
    std::function<void(const QString& target)> damage;
  } cases[] = {
      {"mode 000", ModelAssetStore::recognitionOnnxAsset,
       [](const QString& target) { ASSERT_EQ(::chmod(QFile::encodeName(target), 0), 0); }},
      {"mode 000 and truncated", ModelAssetStore::dictionaryAsset,
       [](const QString& target) {
         writeFile(target, readFile(target).left(10));
         ASSERT_EQ(::chmod(QFile::encodeName(target), 0), 0);
       }},
      {"a folder with a file where a model goes", ModelAssetStore::detectionOnnxAsset,
       [](const QString& target) {
         QFile::remove(target);
         ASSERT_TRUE(QDir().mkpath(target + "/inner"));
         writeFile(target + "/inner/left.txt", "x");
       }},
      {"a folder where the character list goes", ModelAssetStore::dictionaryAsset,
       [](const QString& target) {
         QFile::remove(target);
         ASSERT_TRUE(QDir().mkpath(target));
         writeFile(target + "/notes.txt", "x");
       }},
      {"a link to a folder outside the store", ModelAssetStore::dictionaryAsset,
       [&](const QString& target) {
         QFile::remove(target);
         writeFile(outside.path() + "/kept.txt", "not the store's");
         ASSERT_TRUE(QFile::link(outside.path(), target));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir support;
    ModelAssetStore store("tessane.model_assets", support.path());
    store.ensureAvailableNow();
    const QString root = support.path() + "/assets/inference/";
    const QString target = root + c.file;
    // Written by the first preparation, so with the mode of any new file of this process.
    const mode_t fresh = modeOf(root + ModelAssetStore::classificationOnnxAsset);
    c.damage(target);
    if (testing::Test::HasFatalFailure()) return;

    try {
      const ModelFileSet set = asUserBoundByFileModes([&] { return store.ensureAvailableNow(); });
      EXPECT_TRUE(set.hasClassificationModel);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    EXPECT_EQ(modeOf(target), fresh);
    EXPECT_TRUE(canRead(target));
    EXPECT_TRUE(readFile(target) ==
                corvel::assets::read(QString("packages/tessane/assets/inference/") + c.file));
  }
  // What the link named stays as it was.
  EXPECT_EQ(readFile(outside.path() + "/kept.txt"), "not the store's");
}

// A folder reached through a linked folder is not the store's to remove.
TEST(ModelAssetStore, AFolderOutsideTheStoreIsLeftAlone) {
  FakeAssets assets;
  assets.putRequired();
  QTemporaryDir support, outside;
  const QString root = support.path() + "/assets/inference";
  ASSERT_TRUE(QDir().mkpath(root));
  ASSERT_TRUE(QDir().mkpath(outside.path() + "/PP-OCRv6-small-dict.txt"));
  writeFile(outside.path() + "/PP-OCRv6-small-dict.txt/mine.txt", "someone's file");
  ASSERT_TRUE(QFile::link(outside.path(), root + "/PP-OCRv6-small"));
  EXPECT_THROW(ModelAssetStore("t", support.path()).ensureAvailableNow(), StateError);
  EXPECT_EQ(readFile(outside.path() + "/PP-OCRv6-small-dict.txt/mine.txt"), "someone's file");
}

// Without a packaged copy to compare with, an unreadable line-direction model stays; it would
// fail every session, so OCR goes on without it, as without the file.
TEST(ModelAssetStore, AnUnreadableOptionalModelCountsAsMissing) {
  FakeAssets assets;
  assets.putRequired();
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable" : "mode 000");
    QTemporaryDir support;
    const QString cls =
        support.path() + "/assets/inference/" + ModelAssetStore::classificationOnnxAsset;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(cls).path()));
    writeFile(cls, "a line-direction model");
    if (!readable) {
      ASSERT_EQ(::chmod(QFile::encodeName(cls), 0), 0);
    }
    ModelAssetStore store("t", support.path());
    const ModelFileSet set = asUserBoundByFileModes([&] { return store.ensureAvailableNow(); });
    EXPECT_EQ(set.hasClassificationModel, readable);
    EXPECT_EQ(set.classificationModelPath.has_value(), readable);
  }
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
