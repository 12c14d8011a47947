#include "pdf_reader/services/pdf_annotation_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/tabs/tab_service.h"
#include "pdf_reader/services/pdf_annotation_repository.h"
#include "pdf_reader/services/pdf_highlight_geometry.h"
#include "pdf_reader/testing/reader_test_support.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/files/file_version.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/preferences/preferences_store.h"

namespace corvel {
namespace {

using pdf::PdfHighlight;
using pdf::PdfRect;
using testing_support::readFile;
using testing_support::spinUntil;
using testing_support::waitFor;

constexpr QRgb kYellow = 0xFFFFEB3B;
constexpr QRgb kGreen = 0xFF81C784;

// The failure text of the future once it has finished, "" when it succeeded. The event loop runs
// meanwhile: the service's steps continue on the UI thread.
template <class T>
std::string errorOf(QFuture<T> f) {
  waitFor(f);
  try {
    f.waitForFinished();
  } catch (const std::exception& e) {
    return e.what();
  }
  return f.isCanceled() ? "cancelled" : "";
}

QByteArray quad(const PdfRect& r) {
  auto n = [](double v) { return QByteArray::number(v); };
  return "/QuadPoints [" + n(r.left) + " " + n(r.top) + " " + n(r.right) + " " + n(r.top) + " " + n(r.left) + " " +
         n(r.bottom) + " " + n(r.right) + " " + n(r.bottom) + "]";
}

class PdfAnnotationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<preferences::MemoryPreferencesStore>();
    history = std::make_shared<DocumentHistoryService>(store);
    waitFor(history->load());
    tabs = std::make_shared<TabService>();
    dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
    repository = std::make_shared<PdfAnnotationRepository>(std::make_shared<FileService>(dialogs));
    path = dir.filePath("notes #2.pdf");
  }
  // Page 1: "Hello highlight" and "Second line"; page 2: "Other page".
  void open(QList<pdf::testing::TestAnnotation> annotations = {}) {
    pdf::testing::TestPage one;
    one.content = pdf::testing::textOp(72, 700, 24, "Hello highlight") + pdf::testing::textOp(72, 650, 24, "Second line");
    one.annotations = std::move(annotations);
    pdf::testing::TestPage two;
    two.content = pdf::testing::textOp(72, 700, 24, "Other page");
    const QByteArray bytes = pdf::testing::writeTestPdf({one, two});
    testing_support::writeFile(path, bytes);
    tab = tabs->addTab("notes #2.pdf", DocumentType::pdf, path);
    service = std::make_shared<PdfAnnotationService>(repository, tabs, history);
    service->initialize(tab->id);
    viewer = reader_testing::openViewer(bytes);
    ASSERT_TRUE(viewer->isReady());
    ASSERT_EQ(errorOf(service->attachDocument(viewer->document(), viewer->documentRef())), "");
    page1 = text(1);
  }
  pdf::PdfPageText text(int page) {
    auto f = viewer->loadPageText(page);
    waitFor(f);
    return f.result();
  }
  // The range of the first occurrence of the words on page 1.
  pdf::PdfTextRange range(const QString& words) const {
    const int at = int(page1.fullText.indexOf(words));
    EXPECT_GE(at, 0) << words.toStdString();
    return {page1, at, at + int(words.size())};
  }
  std::string apply(QList<pdf::PdfTextRange> ranges, std::optional<QRgb> color) {
    return errorOf(service->applyHighlightColor(ranges, color));
  }
  std::vector<PdfRect> rectsOf(const QString& words) const { return _selectionRects(range(words)); }

  QTemporaryDir dir;
  QString path;
  std::shared_ptr<preferences::MemoryPreferencesStore> store;
  std::shared_ptr<DocumentHistoryService> history;
  std::shared_ptr<TabService> tabs;
  std::shared_ptr<dialogs::ScriptedFileDialogs> dialogs;
  std::shared_ptr<PdfAnnotationRepository> repository;
  TabModelPtr tab;
  std::shared_ptr<PdfAnnotationService> service;
  std::unique_ptr<pdf::PdfViewer> viewer;
  pdf::PdfPageText page1;
};

TEST_F(PdfAnnotationServiceTest, HighlightingAddsOneHighlightPerPageAndMarksTheTab) {
  open();
  EXPECT_TRUE(service->isSupported());
  QList<pdf::PdfTextRange> ranges{range("Hello"), range("Second"), {text(2), 0, 5}};
  EXPECT_EQ(apply(ranges, kYellow), "");
  const auto& h = service->highlights();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].pageNumber, 1);
  EXPECT_EQ(h[0].rects.size(), 2u) << "one rectangle per line";
  EXPECT_EQ(h[1].pageNumber, 2);
  EXPECT_TRUE(tab->isModified);
  EXPECT_EQ(service->revision(), 1);
  EXPECT_FALSE(service->isBusy());
}

TEST_F(PdfAnnotationServiceTest, NoColourReshapesOrRemovesAndAColourReplacesTheSelectedPart) {
  open();
  ASSERT_EQ(apply({range("Hello highlight")}, kYellow), "");
  // Clearing inside: the rest of the highlight stays, as its own run.
  ASSERT_EQ(apply({range("highlight")}, std::nullopt), "");
  ASSERT_EQ(service->highlights().size(), 1u);
  EXPECT_EQ(service->highlights()[0].rects, rectsOf("Hello"));
  // A colour over part of it: the old one loses the part, a new one covers the selection.
  ASSERT_EQ(apply({range("llo")}, kGreen), "");
  ASSERT_EQ(service->highlights().size(), 2u);
  EXPECT_EQ(service->highlights()[0].rects, rectsOf("He"));
  EXPECT_EQ(service->highlights()[1].rects, rectsOf("llo"));
  // Clearing everything removes both.
  ASSERT_EQ(apply({range("Hello highlight")}, std::nullopt), "");
  EXPECT_TRUE(service->highlights().empty());
  EXPECT_EQ(service->revision(), 4);
}

TEST_F(PdfAnnotationServiceTest, WhitespaceOnlyOrClearingNothingChangesNothing) {
  open();
  EXPECT_EQ(apply({range(" ")}, kYellow), "");
  EXPECT_EQ(apply({range("Hello")}, std::nullopt), "");
  EXPECT_EQ(service->revision(), 0);
  EXPECT_FALSE(tab->isModified);
  EXPECT_EQ(apply({{page1, 3, int(page1.charRects.size()) + 1}}, kYellow), "Invalid PDF text selection.");
}

TEST_F(PdfAnnotationServiceTest, ALockedHighlightRefusesTheWholeChange) {
  open();
  const std::vector<PdfRect> hello = rectsOf("Hello");
  ASSERT_EQ(hello.size(), 1u);
  open({{"/Subtype /Highlight /Rect [0 0 1 1] /F 132 /C [1 0 0] " + quad(hello[0]), {}, {}, {}}});
  ASSERT_EQ(service->highlights().size(), 1u);
  EXPECT_TRUE(service->highlights()[0].locked);
  for (std::optional<QRgb> color : {std::optional<QRgb>(kGreen), std::optional<QRgb>()})
    EXPECT_EQ(apply({range("Hello highlight")}, color), "This annotation is locked.");
  EXPECT_EQ(service->highlights().size(), 1u);
  EXPECT_EQ(service->revision(), 0);
  EXPECT_FALSE(tab->isModified);
}

// Each change of an existing highlight is its own task; ten thousand of them under one selection
// must not need a deeper stack than one.
TEST_F(PdfAnnotationServiceTest, ASelectionOverTenThousandHighlightsChangesEveryOne) {
  open();
  const std::vector<PdfRect> hello = rectsOf("Hello");
  ASSERT_EQ(hello.size(), 1u);
  const pdf::testing::TestAnnotation stacked{"/Subtype /Highlight /Rect [0 0 1 1] /F 4 /C [1 1 0] " + quad(hello[0]),
                                             {}, {}, {}};
  open(QList<pdf::testing::TestAnnotation>(10000, stacked));
  ASSERT_EQ(service->highlights().size(), 10000u);
  auto applied = service->applyHighlightColor({range("Hello")}, kGreen);
  waitFor(applied);
  EXPECT_EQ(errorOf(applied), "");
  ASSERT_EQ(service->highlights().size(), 1u) << "all old ones deleted, one new";
  EXPECT_EQ(service->highlights()[0].rects, hello);
  EXPECT_EQ(service->revision(), 1);
  EXPECT_TRUE(tab->isModified);
}

TEST_F(PdfAnnotationServiceTest, AnotherProgramsHighlightRecoloursAndClears) {
  open();
  const PdfRect word = rectsOf("highlight").at(0);
  open({{"/Subtype /Highlight /Rect [0 0 1 1] /F 4 /CA 0.4 " + quad(word), "0 0 1 rg 0 0 500 500 re f", word,
         "<< >>"},
        {"/Subtype /Highlight /Rect [0 0 1 1] /F 4 /C [0 1 0] /QuadPoints [" +
             QByteArray::number(rectsOf("Second").at(0).left) + " 645 150 645 150 675 " +
             QByteArray::number(rectsOf("Second").at(0).left) + " 675]",
         {}, {}, {}}});
  ASSERT_EQ(service->highlights().size(), 2u);
  ASSERT_EQ(apply({range("highlight")}, kGreen), "");
  ASSERT_EQ(service->highlights().size(), 2u);
  EXPECT_EQ(service->highlights()[1].rects, rectsOf("highlight")) << "the new green one";
  ASSERT_EQ(apply({range("highlight"), range("Second line")}, std::nullopt), "");
  EXPECT_TRUE(service->highlights().empty());
}

TEST_F(PdfAnnotationServiceTest, PagesChangedOnlyByReshapesRenderAgain) {
  open();
  ASSERT_EQ(apply({range("Hello highlight")}, kYellow), "");
  QList<QList<int>> reloaded;
  QObject::connect(viewer->document().get(), &pdf::PdfDocument::pagesReloaded, viewer.get(),
                   [&](QList<int> pages) { reloaded.push_back(pages); });
  // Page 1's selection is only its space (no rectangles of its own), yet its highlight splits.
  ASSERT_EQ(apply({range(" "), {text(2), 0, 5}}, std::nullopt), "");
  ASSERT_EQ(service->highlights().size(), 1u);
  EXPECT_EQ(service->highlights()[0].rects.size(), 2u);
  ASSERT_EQ(reloaded.count(), 1);
  EXPECT_EQ(reloaded[0], (QList<int>{1, 2}));
}

TEST_F(PdfAnnotationServiceTest, OneOperationAtATimeAndAWaitingAttachRunsAfterwards) {
  open();
  auto first = service->applyHighlightColor({range("Hello")}, kYellow);
  EXPECT_TRUE(service->isBusy());
  EXPECT_EQ(errorOf(service->applyHighlightColor({range("Second")}, kYellow)), "A PDF operation is already in progress.");
  EXPECT_EQ(errorOf(service->save()), "A PDF operation is already in progress.");
  auto attach = service->attachDocument(viewer->document(), viewer->documentRef());
  EXPECT_EQ(errorOf(first), "");
  EXPECT_EQ(errorOf(attach), "") << "carried out once the running one ended";
  EXPECT_EQ(service->highlights().size(), 1u);
  EXPECT_FALSE(service->isBusy());
}

TEST_F(PdfAnnotationServiceTest, CallingOrderAndTheDocumentAreChecked) {
  open();
  EXPECT_THROW(service->initialize(tab->id), PdfAnnotationStateError);
  auto fresh = std::make_shared<PdfAnnotationService>(repository, tabs, history);
  EXPECT_EQ(errorOf(fresh->attachDocument(viewer->document(), viewer->documentRef())),
            "Initialize the annotation service first.");
  EXPECT_THROW(fresh->initialize("tab_999"), TabNotFoundException);

  // The viewer opened another document: edits refuse the old binding.
  viewer->openData(pdf::testing::writeTestPdf({{}}), "other");
  spinUntil([&] { return viewer->isReady() && viewer->sourceName() == "other"; });
  EXPECT_EQ(apply({range("Hello")}, kYellow), "PDF document has changed.");
  viewer->closeDocument();
  EXPECT_EQ(apply({range("Hello")}, kYellow), "PDF document is unavailable.");
  service->dispose();
  EXPECT_EQ(apply({range("Hello")}, kYellow), "A PDF operation is already in progress.");
}

TEST_F(PdfAnnotationServiceTest, SavingWritesTheFileAndTheTabKeepsTheLiteralName) {
  open();
  ASSERT_EQ(apply({range("Hello")}, kYellow), "");
  auto saved = service->save();
  waitFor(saved);
  ASSERT_EQ(errorOf(saved), "");
  EXPECT_TRUE(saved.result());
  EXPECT_FALSE(tab->isModified);
  EXPECT_EQ(service->title(), "notes #2.pdf");
  EXPECT_EQ(tab->title, "notes #2.pdf");
  EXPECT_TRUE(dialogs->saveRequests.empty());
  EXPECT_EQ(history->recentDocuments().at(0).path, path);
  EXPECT_TRUE(QDir(dir.path()).entryList({".pdf-save-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
  // The file on disk carries the highlight.
  auto reopened = reader_testing::openViewer(readFile(path));
  auto loaded = repository->load(reopened->document());
  waitFor(loaded);
  EXPECT_EQ(loaded.result().size(), 1u);
}

TEST_F(PdfAnnotationServiceTest, SaveAsAsksWithTheSuggestedNameAndACancelIsNoSave) {
  open();
  ASSERT_EQ(apply({range("Hello")}, kYellow), "");
  dialogs->saveAnswers.push_back(std::nullopt);
  auto cancelled = service->save(true);
  waitFor(cancelled);
  EXPECT_FALSE(cancelled.result());
  ASSERT_EQ(dialogs->saveRequests.size(), 1u);
  EXPECT_EQ(dialogs->saveRequests[0].suggestedName, "notes #2.pdf");
  EXPECT_EQ(dialogs->saveRequests[0].typeGroups.at(0).label, "PDF");
  EXPECT_TRUE(tab->isModified);

  const QString copy = dir.filePath("copy.pdf");
  dialogs->saveAnswers.push_back(copy);
  auto saved = service->save(true);
  waitFor(saved);
  EXPECT_TRUE(saved.result());
  EXPECT_EQ(service->filePath(), copy);
  EXPECT_EQ(tab->filePath, copy);
  EXPECT_EQ(tab->title, "copy.pdf");
  EXPECT_TRUE(readFile(copy).startsWith("%PDF"));
}

// Save As opens in the PDF's own folder, which follows the file to where it was saved; a save
// dialog without a folder of the PDF's opens in the home folder, never the working folder.
TEST_F(PdfAnnotationServiceTest, SaveAsStartsInThePdfsFolder) {
  open();
  dialogs->saveAnswers.push_back(std::nullopt);
  waitFor(service->save(true));
  ASSERT_EQ(dialogs->saveRequests.size(), 1u);
  EXPECT_EQ(dialogs->saveRequests[0].startFolder, dir.path());

  ASSERT_TRUE(QDir(dir.path()).mkdir("copies"));
  dialogs->saveAnswers = {dir.filePath("copies/copy.pdf"), std::nullopt};
  auto saved = service->save(true);
  waitFor(saved);
  ASSERT_TRUE(saved.result());
  waitFor(service->save(true));
  ASSERT_EQ(dialogs->saveRequests.size(), 3u);
  EXPECT_EQ(dialogs->saveRequests[2].startFolder, dir.filePath("copies"));

  for (const std::optional<QString>& folder :
       {std::optional<QString>(), std::optional(dir.filePath("gone"))}) {
    dialogs->saveAnswers = {std::nullopt};
    auto asked = repository->_persist("%PDF-1.4", std::nullopt, "Scan", folder);
    waitFor(asked);
    EXPECT_EQ(asked.result(), std::nullopt);
    EXPECT_EQ(dialogs->saveRequests.back().startFolder, QDir::homePath())
        << folder.value_or("none").toStdString();
  }
}

TEST_F(PdfAnnotationServiceTest, AFailedSaveLeavesTheFileAndTheTabModified) {
  open();
  ASSERT_EQ(apply({range("Hello")}, kYellow), "");
  const QByteArray before = readFile(path);
  struct Refusing : pdf::SafeSaveFileSystem {
    void rename(const QByteArray&, const QByteArray& to) override {
      throw pdf::PdfFileSystemError("refused", QFile::decodeName(to));
    }
  };
  repository->fileSystem = std::make_shared<Refusing>();
  EXPECT_EQ(errorOf(service->save()), "Cannot save " + path.toStdString() + ": refused");
  EXPECT_EQ(readFile(path), before);
  EXPECT_TRUE(tab->isModified);
  EXPECT_FALSE(service->isBusy());

  // A folder that took the file's place is refused, not moved away and deleted.
  repository->fileSystem = std::make_shared<pdf::SafeSaveFileSystem>();
  ASSERT_TRUE(QFile::remove(path));
  ASSERT_TRUE(QDir().mkpath(path + "/inside"));
  EXPECT_EQ(errorOf(service->save()), "Cannot save " + path.toStdString() + ": it is a folder, not a file");
  EXPECT_TRUE(QFileInfo(path + "/inside").isDir());
  EXPECT_TRUE(QDir(dir.path()).entryList({".pdf-save-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
  EXPECT_TRUE(tab->isModified);
}

// A tab of the fixture's file read from the disk as the reader screen reads it: the tab holds
// the version of the file whose bytes its viewer shows.
struct PdfTab {
  TabModelPtr tab;
  std::shared_ptr<PdfAnnotationService> service;
  std::unique_ptr<pdf::PdfViewer> viewer;

  std::string highlight(const QString& words) {
    auto loading = viewer->loadPageText(1);
    waitFor(loading);
    const pdf::PdfPageText text = loading.result();
    const int at = int(text.fullText.indexOf(words));
    return errorOf(service->applyHighlightColor({{text, at, at + int(words.size())}}, kYellow));
  }
  std::string save(bool saveAs = false) { return errorOf(service->save(saveAs)); }
};

// The highlights of the PDF file at a path, as a new viewer loads them.
std::vector<PdfHighlight> highlightsIn(PdfAnnotationRepository& repository, const QString& file) {
  auto viewer = reader_testing::openViewer(readFile(file));
  auto loaded = repository.load(viewer->document());
  waitFor(loaded);
  return loaded.result();
}

// Another program writes a PDF of its own and renames it over `path`, as editors save.
void putTheirPdfAt(const QString& path) {
  pdf::testing::TestPage page;
  page.content = pdf::testing::textOp(72, 700, 24, "Their page");
  const QString theirs = QFileInfo(path).absolutePath() + QStringLiteral("/theirs.pdf");
  testing_support::writeFile(theirs, pdf::testing::writeTestPdf({page}));
  ASSERT_EQ(std::rename(QFile::encodeName(theirs).constData(), QFile::encodeName(path).constData()),
            0);
}

// A PDF written elsewhere after its tab read it, by a save in a second tab of the file or by
// another program, is not replaced by the tab's save: the save fails naming the file, the file
// keeps the other version, the tab stays modified, and Save As writes the tab's highlights to
// another file. Saves of a PDF nobody else wrote go through one after another.
TEST_F(PdfAnnotationServiceTest, ASaveDoesNotReplaceAPdfWrittenElsewhere) {
  open();
  const QByteArray pristine = readFile(path);
  auto openTab = [&] {
    PdfTab t;
    auto reading = repository->read(path);
    waitFor(reading);
    const FileContent<QByteArray> read = reading.result();
    t.tab = tabs->addTab("notes #2.pdf", DocumentType::pdf, path);
    t.tab->fileVersion = read.version;
    t.service = std::make_shared<PdfAnnotationService>(repository, tabs, history);
    t.service->initialize(t.tab->id);
    t.viewer = reader_testing::openViewer(read.content);
    EXPECT_EQ(errorOf(t.service->attachDocument(t.viewer->document(), t.viewer->documentRef())),
              "");
    return t;
  };
  enum class Other { none, secondTab, program };
  for (const Other other : {Other::none, Other::secondTab, Other::program}) {
    SCOPED_TRACE(int(other));
    testing_support::writeFile(path, pristine);
    PdfTab one = openTab();
    PdfTab two = openTab();
    ASSERT_EQ(one.highlight("Hello"), "");
    if (other == Other::secondTab) {
      ASSERT_EQ(two.highlight("Second"), "");
      ASSERT_EQ(two.save(), "");
    } else if (other == Other::program) {
      putTheirPdfAt(path);
    }
    const QByteArray elsewhere = readFile(path);

    if (other == Other::none) {
      ASSERT_EQ(one.save(), "");
      ASSERT_EQ(one.highlight("Second"), "");
      EXPECT_EQ(one.save(), "") << "the tab's own write is the version it holds";
      EXPECT_EQ(highlightsIn(*repository, path).size(), 2u);
      EXPECT_FALSE(one.tab->isModified);
      continue;
    }
    // The reader screen shows "PDF operation failed: " and this.
    EXPECT_EQ(one.save(),
              "Cannot save " + path.toStdString() +
                  ": it was changed elsewhere since this tab read or saved it. Use Save As to keep "
                  "both versions");
    EXPECT_EQ(readFile(path), elsewhere);
    EXPECT_TRUE(one.tab->isModified);
    EXPECT_EQ(one.service->highlights().size(), 1u);
    EXPECT_TRUE(QDir(dir.path()).entryList({".pdf-save-*"}, QDir::Dirs | QDir::Hidden).isEmpty());

    const QString copy = dir.filePath("tab 1.pdf");
    dialogs->saveAnswers.push_back(copy);
    ASSERT_EQ(one.save(true), "");
    EXPECT_FALSE(one.tab->isModified);
    EXPECT_EQ(one.tab->filePath, copy);
    const std::vector<PdfHighlight> saved = highlightsIn(*repository, copy);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].rects, rectsOf("Hello"));
    EXPECT_EQ(readFile(path), elsewhere);
    QFile::remove(copy);
  }
}

// A save asked for once the tab has gone has no version to check the file against: it writes
// nothing, also over a file another program put there, and says it did not save.
TEST_F(PdfAnnotationServiceTest, ASaveWithoutItsTabWritesNothing) {
  open();
  tab->fileVersion = files::versionOfBytes(readFile(path));
  ASSERT_EQ(apply({range("Hello")}, kYellow), "");
  putTheirPdfAt(path);
  const QByteArray theirs = readFile(path);
  tabs->closeTab(0);
  QFuture<bool> saving = service->save();
  waitFor(saving);
  EXPECT_EQ(errorOf(saving), "");
  EXPECT_FALSE(saving.result());
  EXPECT_EQ(readFile(path), theirs);
}

// A folder of the user's beside the PDF whose name begins like a save's stays as it is through
// highlight saves.
TEST_F(PdfAnnotationServiceTest, AUsersFolderBesideThePdfSurvivesSaves) {
  open();
  const QString folder = dir.filePath(".pdf-save-notes");
  ASSERT_TRUE(QDir().mkpath(folder));
  testing_support::writeFile(folder + "/notes.txt", "mine");
  for (const char* words : {"Hello", "Second"}) {
    ASSERT_EQ(apply({range(words)}, kYellow), "");
    ASSERT_EQ(errorOf(service->save()), "");
  }
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"notes.txt"});
  EXPECT_EQ(readFile(folder + "/notes.txt"), "mine");
}

TEST(PdfAnnotationSaveNames, SuggestedNamesAndTitles) {
  EXPECT_EQ(PdfAnnotationRepository::suggestedSaveName("Scan"), "Scan.pdf");
  EXPECT_EQ(PdfAnnotationRepository::suggestedSaveName("Notes.PDF"), "Notes.PDF");
  EXPECT_EQ(PdfAnnotationService::titleForPath("/home/a/notes #2.pdf"), "notes #2.pdf");
  EXPECT_EQ(PdfAnnotationService::titleForPath("C:\\docs\\what?.pdf"), "what?.pdf");
}

}  // namespace
}  // namespace corvel
