#include "text_editor/services/text_save_flow.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPromise>
#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

#include "core/app/service_locator.h"
#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/home/close_questions.h"
#include "core/home/home_screen.h"
#include "core/tabs/tab_service.h"
#include "core/theme/app_theme.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/preferences/preferences_store.h"
#include "platform/testing/test_support.h"
#include "text_editor/screen/text_editor_screen.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_editor_service_registry.h"
#include "text_editor/services/text_pdf_export_service.h"
#include "text_editor/testing/dictionary_started.h"

namespace corvel {
namespace {

using testing_support::readFile;
using testing_support::spinUntil;
using testing_support::waitFor;
using testing_support::writeFile;

// A hand-written README with a link, an image, a list, a block quote, a code span and raw HTML.
QByteArray readme() {
  return readFile(testing_support::sourceDir() + "/text_editor/services/testdata/unkept_markdown.md");
}

struct Files {
  QTemporaryDir dir;
  std::shared_ptr<dialogs::FileDialogs> dialogs;
  std::shared_ptr<FileService> files;
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();

  explicit Files(std::shared_ptr<dialogs::FileDialogs> d = std::make_shared<dialogs::ScriptedFileDialogs>())
      : dialogs(std::move(d)), files(std::make_shared<FileService>(dialogs)) {}
  dialogs::ScriptedFileDialogs& scripted() { return static_cast<dialogs::ScriptedFileDialogs&>(*dialogs); }
  QString path(const QString& name) const { return dir.filePath(name); }

  // A tab of the file as the home screen opens one: read from the disk, then initialised.
  std::shared_ptr<TextEditorService> open(const QString& file) {
    QFuture<FileContent<QString>> reading = files->readTextFile(file);
    waitFor(reading);
    const FileContent<QString> read = reading.result();
    const bool markdown = HomeScreen::_isMarkdown(file);
    const TabModelPtr tab = tabs->addTab(lastPathComponent(file), DocumentType::text, file, read.content, markdown);
    tab->fileVersion = read.version;
    auto service = std::make_shared<TextEditorService>(files, tabs);
    service->initialize(read.content, file, markdown, false, tab->id);
    return service;
  }
};

std::optional<bool> save(const std::shared_ptr<TextEditorService>& service, bool saveAs = false) {
  QFuture<bool> f = saveAskingFirst(service, saveAs);
  testing_support::waitForFinished(f);
  if (f.resultCount() == 0) return std::nullopt;
  return f.result();
}

void typeAtEnd(TextEditorService& service, const QString& text) {
  service.controller().updateSelection(
      rich_text::TextSelection::collapsed(int(service.plainText.value().size())));
  service.controller().insertText(text);
}

TEST(TextSaveFlow, TheQuestionNamesTheFileAndWhatItWouldLose) {
  Files f;
  const QString file = f.path("README.md");
  writeFile(file, readme());
  auto service = f.open(file);
  typeAtEnd(*service, QStringLiteral("字"));
  f.scripted().questionAnswers.push_back(QStringLiteral("Cancel"));
  EXPECT_EQ(save(service), false);
  ASSERT_EQ(f.scripted().questionRequests.size(), 1u);
  const dialogs::QuestionRequest& q = f.scripted().questionRequests[0];
  EXPECT_EQ(q.buttons, QStringList({"Cancel", "Save Anyway", "Save As…"}));
  EXPECT_EQ(q.buttons[q.defaultButton], QStringLiteral("Save As…"));
  EXPECT_EQ(q.buttons[q.cancelButton], QStringLiteral("Cancel"));
  EXPECT_TRUE(q.text.startsWith(QStringLiteral("\"README.md\" holds markdown")));
  EXPECT_TRUE(q.text.contains(QStringLiteral(
      "1 link target, 1 image, 2 list items, 1 block quote, 1 code span and other markup.")))
      << q.text.toStdString();
}

TEST(TextSaveFlow, EachAnswer) {
  struct Case {
    const char* name;
    std::optional<QString> answer;  // none: the question goes unanswered
    bool saved;
    bool originalKept;
    bool asksAgain;
  };
  const Case cases[] = {
      {"Save Anyway", QStringLiteral("Save Anyway"), true, false, false},
      {"Save As", QStringLiteral("Save As…"), true, true, false},
      {"Cancel", QStringLiteral("Cancel"), false, true, true},
      {"unanswered", std::nullopt, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    const QString file = f.path("README.md");
    const QString copy = f.path("copy.md");
    writeFile(file, readme());
    auto service = f.open(file);
    typeAtEnd(*service, QStringLiteral("字"));
    const QString stored = service->serializedContent();
    if (c.answer) f.scripted().questionAnswers.push_back(*c.answer);
    f.scripted().saveAnswers.push_back(copy);

    EXPECT_EQ(save(service), c.saved);
    EXPECT_EQ(f.scripted().questionRequests.size(), 1u);
    EXPECT_EQ(readFile(file), c.originalKept ? readme() : stored.toUtf8());
    const bool savedAs = c.answer == QStringLiteral("Save As…");
    EXPECT_EQ(f.scripted().saveRequests.size(), savedAs ? 1u : 0u);
    EXPECT_EQ(readFile(copy), savedAs ? stored.toUtf8() : QByteArray("<missing>"));
    EXPECT_EQ(service->filePath(), savedAs ? copy : file);
    EXPECT_EQ(service->isModified.value(), !c.saved);

    // The next save: after Save Anyway or Save As nothing is asked any more.
    typeAtEnd(*service, QStringLiteral("又"));
    if (c.asksAgain) f.scripted().questionAnswers.push_back(QStringLiteral("Save Anyway"));
    EXPECT_EQ(save(service), true);
    EXPECT_EQ(f.scripted().questionRequests.size(), c.asksAgain ? 2u : 1u);
    EXPECT_EQ(readFile(savedAs ? copy : file), service->serializedContent().toUtf8());
    if (savedAs) EXPECT_EQ(readFile(file), readme());
  }
}

TEST(TextSaveFlow, SavesThatDropNothingAskNothing) {
  const DocumentCodec codec;
  struct Case {
    const char* name;
    QByteArray content;
    const char* file;
    bool saveAs;
  };
  const Case cases[] = {
      {"the editor's own form", codec.toMarkdown(codec.fromMarkdown("# 标题\n**粗**和*斜*。\n")).toUtf8(), "own.md", false},
      {"hand-written bold and headings", "# 标题\n\n正文 **粗体** *斜体*，a < b & c。\n", "plain.md", false},
      {"a plain-text file", readme(), "notes.txt", false},
      {"save as of a file that would lose markdown", readme(), "README.md", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    const QString file = f.path(c.file);
    writeFile(file, c.content);
    auto service = f.open(file);
    typeAtEnd(*service, QStringLiteral("字"));
    f.scripted().saveAnswers.push_back(f.path("other.md"));
    EXPECT_EQ(save(service, c.saveAs), true);
    EXPECT_TRUE(f.scripted().questionRequests.empty());
  }
}

TEST(TextSaveFlow, APlainTextFileKeepsItsLineEndsAndByteOrderMark) {
  struct Case {
    const char* name;
    QByteArray file;
    QByteArray saved;  // after "X" typed at the start of the text
  };
  const Case cases[] = {
      {"CRLF", "一\r\n二\r\n", "X一\r\n二\r\n"},
      {"CRLF without a final line end", "a\r\nb", "Xa\r\nb"},
      {"byte-order mark", "\xEF\xBB\xBF" "a\nb\n", "\xEF\xBB\xBF" "Xa\nb\n"},
      {"byte-order mark and CRLF", "\xEF\xBB\xBF" "a\r\n\r\nb\r\n", "\xEF\xBB\xBF" "Xa\r\n\r\nb\r\n"},
      {"both line ends, CRLF first", "a\r\nb\nc", "Xa\r\nb\r\nc"},
      {"both line ends, LF first", "a\nb\r\nc", "Xa\nb\nc"},
      {"LF", "a\nb\n", "Xa\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    const QString file = f.path("notes.txt");
    writeFile(file, c.file);
    auto service = f.open(file);
    service->controller().updateSelection(rich_text::TextSelection::collapsed(0));
    service->controller().insertText(QStringLiteral("X"));
    EXPECT_EQ(save(service), true);
    EXPECT_TRUE(f.scripted().saveRequests.empty());
    EXPECT_EQ(readFile(file), c.saved);
  }
}

// The question promises that its "Save As…" leaves the file as it is: its dialog proposes a
// name that nothing in the file's folder has yet, there. Choosing the file itself anyway is the
// user's own Save Anyway: it is written and not asked about again.
TEST(TextSaveFlow, TheQuestionsSaveAsProposesAFreeNameBesideTheFile) {
  for (const bool chooseTheFile : {false, true}) {
    SCOPED_TRACE(chooseTheFile ? "the file itself chosen" : "the proposed name accepted");
    Files f;
    const QString file = f.path("x.md");
    writeFile(file, readme());
    writeFile(f.path("x-2.md"), "someone's x-2");
    auto service = f.open(file);
    typeAtEnd(*service, QStringLiteral("字"));
    const QByteArray stored = service->serializedContent().toUtf8();
    const QString chosen = chooseTheFile ? file : f.path("x-3.md");
    f.scripted().questionAnswers.push_back(QStringLiteral("Save As…"));
    f.scripted().saveAnswers.push_back(chosen);

    EXPECT_EQ(save(service), true);
    ASSERT_EQ(f.scripted().saveRequests.size(), 1u);
    EXPECT_EQ(f.scripted().saveRequests[0].suggestedName, QStringLiteral("x-3.md"));
    EXPECT_EQ(f.scripted().saveRequests[0].startFolder, f.dir.path());
    EXPECT_EQ(readFile(chosen), stored);
    EXPECT_EQ(readFile(file), chooseTheFile ? stored : readme());
    EXPECT_EQ(readFile(f.path("x-2.md")), "someone's x-2");
    EXPECT_EQ(service->filePath(), chosen);

    typeAtEnd(*service, QStringLiteral("又"));
    EXPECT_EQ(save(service), true);
    EXPECT_EQ(f.scripted().questionRequests.size(), 1u) << "asked once";
    EXPECT_EQ(readFile(chosen), service->serializedContent().toUtf8());
  }
}

// The question is about the file as this program last read or wrote it: once the tab has
// written the file in the editor's form, saves over it ask nothing; the file read again with
// its markdown back is asked about afresh.
TEST(TextSaveFlow, AFileTheTabWroteIsNotAskedAbout) {
  struct Case {
    const char* name;
    std::vector<const char*> savedAs;  // the Save As targets, in order
  };
  const Case cases[] = {
      {"a Save As onto the file", {"README.md"}},
      {"a Save As elsewhere and back", {"copy.md", "README.md"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f;
    const QString file = f.path("README.md");
    writeFile(file, readme());
    auto service = f.open(file);
    for (const char* target : c.savedAs) {
      typeAtEnd(*service, QStringLiteral("字"));
      f.scripted().saveAnswers.push_back(f.path(QString::fromUtf8(target)));
      EXPECT_EQ(save(service, true), true);
    }
    ASSERT_EQ(service->filePath(), file);
    EXPECT_EQ(readFile(file), service->serializedContent().toUtf8());
    typeAtEnd(*service, QStringLiteral("又"));
    EXPECT_EQ(save(service), true);
    EXPECT_TRUE(f.scripted().questionRequests.empty());
    EXPECT_EQ(readFile(file), service->serializedContent().toUtf8());

    // Another program puts the markdown back; the file opened again is asked about.
    writeFile(file, readme());
    auto reopened = f.open(file);
    typeAtEnd(*reopened, QStringLiteral("字"));
    f.scripted().questionAnswers.push_back(QStringLiteral("Cancel"));
    EXPECT_EQ(save(reopened), false);
    EXPECT_EQ(f.scripted().questionRequests.size(), 1u);
    EXPECT_EQ(readFile(file), readme());
  }
}

// Scripted dialogs whose question stays open until the test answers it.
struct HeldQuestion : dialogs::ScriptedFileDialogs {
  std::shared_ptr<QPromise<int>> answer;
  QFuture<int> ask(const dialogs::QuestionRequest& request) override {
    questionRequests.push_back(request);
    answer = std::make_shared<QPromise<int>>();
    answer->start();
    return answer->future();
  }
};

// A Save As asked for while a plain save asks about the file's markdown is a save of its own:
// whatever the answer, its dialog opens once that save has ended, never beside the question.
// A second plain save asked for then is the one already asking.
TEST(TextSaveFlow, ASaveAsAskedForDuringTheQuestionFollowsIt) {
  struct Case {
    const char* answer;
    bool plainSaved;
    bool fileReplaced;
  };
  const Case cases[] = {
      {"Cancel", false, false},
      {"Save Anyway", true, true},
      {"Save As…", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto held = std::make_shared<HeldQuestion>();
    Files f(held);
    const QString file = f.path("README.md");
    const QString first = f.path("first.md");  // where the question's "Save As…" goes
    const QString copy = f.path("copy.md");
    writeFile(file, readme());
    auto service = f.open(file);
    typeAtEnd(*service, QStringLiteral("字"));
    const QByteArray stored = service->serializedContent().toUtf8();
    const bool answeredSaveAs = std::string(c.answer) == "Save As…";
    if (answeredSaveAs) f.scripted().saveAnswers.push_back(first);
    f.scripted().saveAnswers.push_back(copy);

    QFuture<bool> plain = saveAskingFirst(service);
    spinUntil([&] { return held->answer != nullptr; });
    QFuture<bool> savedAs = saveAskingFirst(service, true);
    QFuture<bool> again = saveAskingFirst(service);
    EXPECT_TRUE(f.scripted().saveRequests.empty()) << "no save dialog beside the question";
    held->answer->addResult(int(f.scripted().questionRequests.at(0).buttons.indexOf(QString::fromUtf8(c.answer))));
    held->answer->finish();
    testing_support::waitForFinished(plain);
    testing_support::waitForFinished(savedAs);
    testing_support::waitForFinished(again);

    EXPECT_EQ(plain.result(), c.plainSaved);
    EXPECT_EQ(again.result(), c.plainSaved);
    EXPECT_TRUE(savedAs.result()) << "the Save As is not lost";
    EXPECT_EQ(f.scripted().questionRequests.size(), 1u);
    EXPECT_EQ(f.scripted().saveRequests.size(), answeredSaveAs ? 2u : 1u);
    EXPECT_EQ(readFile(copy), stored);
    EXPECT_EQ(readFile(first), answeredSaveAs ? stored : QByteArray("<missing>"));
    EXPECT_EQ(readFile(file), c.fileReplaced ? stored : readme());
    EXPECT_EQ(service->filePath(), copy);
    EXPECT_FALSE(service->isModified.value());
  }
}

// The question through Qt's dialog over the window: Escape answers "Cancel".
TEST(TextSaveFlow, EscapeCancelsTheSave) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  Files f(std::make_shared<dialogs::QtFileDialogs>([&window] { return &window; }));
  const QString file = f.path("README.md");
  writeFile(file, readme());
  auto service = f.open(file);
  typeAtEnd(*service, QStringLiteral("字"));
  QFuture<bool> saving = saveAskingFirst(service);
  QDialog* question = nullptr;
  spinUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) question = d;
    return question != nullptr;
  });
  EXPECT_EQ(question->parentWidget(), &window);
  EXPECT_EQ(question->windowTitle(), QStringLiteral("Markdown Would Be Lost"));
  // A second save while the question is open waits for its answer instead of asking again.
  QFuture<bool> again = saveAskingFirst(service);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(question, &escape);
  testing_support::waitForFinished(saving);
  testing_support::waitForFinished(again);
  EXPECT_EQ(saving.result(), false);
  EXPECT_EQ(again.result(), false);
  EXPECT_EQ(readFile(file), readme());
  EXPECT_TRUE(service->isModified.value());
}

// Closing a modified tab and answering "Save" asks about the file's markdown the same way.
struct SaveOnClose : CloseQuestions {
  QFuture<UnsavedTabAction> showUnsavedTabCloseDialog(QWidget*, const QString&) override {
    return QtFuture::makeReadyFuture(UnsavedTabAction::save);
  }
  QFuture<bool> showUnsavedAppCloseDialog(QWidget*, int) override { return QtFuture::makeReadyFuture(false); }
};

TEST(TextSaveFlow, TheTabCloseQuestionsSaveAsksToo) {
  ASSERT_TRUE(text_editor_testing::dictionaryStarted());
  for (const char* answer : {"Cancel", "Save Anyway"}) {
    SCOPED_TRACE(answer);
    Files f;
    auto& locator = serviceLocator();
    locator.reset();
    locator.registerSingleton<TabService>(f.tabs);
    locator.registerSingleton<FileService>(f.files);
    locator.registerSingleton<ThemeService>(std::make_shared<ThemeService>());
    locator.registerSingleton<DocumentHistoryService>(
        std::make_shared<DocumentHistoryService>(std::make_shared<preferences::MemoryPreferencesStore>()));
    locator.registerSingleton<TextEditorServiceRegistry>(std::make_shared<TextEditorServiceRegistry>());
    locator.registerSingleton<TextPdfExportService>(std::make_shared<TextPdfExportService>(f.files));
    locator.registerFactory<TextEditorService>([&f] { return std::make_shared<TextEditorService>(f.files, f.tabs); });
    const QString file = f.path("README.md");
    writeFile(file, readme());
    {
      HomeScreenOptions options;
      options.questions = std::make_shared<SaveOnClose>();
      options.documents.makePage = [](const TabModelPtr& tab, QWidget* parent) -> QWidget* {
        return new TextEditorScreen(tab->id, parent);
      };
      options.documents.lookupTextService = lookupTextSaveHandle;
      HomeScreen home(std::move(options));
      home.resize(900, 700);
      home.show();
      const TabModelPtr tab =
          f.tabs->addTab("README.md", DocumentType::text, file, QString::fromUtf8(readme()), true);
      spinUntil([&] { return dynamic_cast<TextEditorScreen*>(home.pageFor(tab->id)) != nullptr; });
      auto* screen = dynamic_cast<TextEditorScreen*>(home.pageFor(tab->id));
      typeAtEnd(*screen->service(), QStringLiteral("字"));
      const QString stored = screen->service()->serializedContent();
      f.scripted().questionAnswers.push_back(QString::fromUtf8(answer));
      testing_support::waitForFinished(home._handleCloseTab(0));
      ASSERT_EQ(f.scripted().questionRequests.size(), 1u);
      const bool saved = std::string(answer) == "Save Anyway";
      if (saved) spinUntil([&] { return f.tabs->currentTabs().empty(); });
      EXPECT_EQ(f.tabs->currentTabs().size(), saved ? 0u : 1u);
      EXPECT_EQ(readFile(file), saved ? stored.toUtf8() : readme());
    }
    testing_support::pumpFor(50);  // late continuations get their turn
    locator.reset();
  }
}

}  // namespace
}  // namespace corvel
