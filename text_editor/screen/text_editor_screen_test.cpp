#include "text_editor/screen/text_editor_screen.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "core/app/service_locator.h"
#include "core/files/file_service.h"
#include "core/home/transient_message.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/files/file_version.h"
#include "platform/files/testing/changes_elsewhere.h"
#include "platform/files/testing/held_writes.h"
#include "platform/files/testing/small_file_system.h"
#include "platform/files/write_faults.h"
#include "platform/logging/logging.h"
#include "platform/rich_text/rich_text_editor.h"
#include "platform/testing/test_support.h"
#include "text_editor/screen/text_search_bar.h"
#include "text_editor/services/text_editor_service.h"
#include "text_editor/services/text_editor_service_registry.h"
#include "text_editor/services/text_pdf_export_service.h"
#include "text_editor/testing/dictionary_started.h"
#include "text_editor/views/read_text_area.h"
#include "text_editor/views/text_edit_view.h"
#include "text_editor/views/text_editor_surface.h"
#include "text_editor/views/text_formatting_toolbar.h"
#include "text_editor/views/text_read_view.h"

namespace corvel {
namespace {

using testing_support::spinUntil;

// Runs what is already posted (no waiting for time to pass) and the deferred deletions.
void settle() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Screen {
  std::shared_ptr<dialogs::ScriptedFileDialogs> dialogs = std::make_shared<dialogs::ScriptedFileDialogs>();
  std::shared_ptr<TabService> tabs = std::make_shared<TabService>();
  std::shared_ptr<TextEditorServiceRegistry> registry = std::make_shared<TextEditorServiceRegistry>();
  QTemporaryDir dir;
  TabModelPtr tab;
  std::unique_ptr<TextEditorScreen> screen;

  explicit Screen(const QString& content = QString(), bool markdown = true) {
    // The read view is the popup dictionary's tappable text.
    EXPECT_TRUE(text_editor_testing::dictionaryStarted());
    auto& locator = serviceLocator();
    locator.reset();
    auto files = std::make_shared<FileService>(dialogs);
    locator.registerSingleton<TabService>(tabs);
    locator.registerSingleton<FileService>(files);
    locator.registerSingleton<ThemeService>(std::make_shared<ThemeService>());
    locator.registerSingleton<TextEditorServiceRegistry>(registry);
    locator.registerSingleton<TextPdfExportService>(std::make_shared<TextPdfExportService>(files));
    locator.registerFactory<TextEditorService>([files, this] { return std::make_shared<TextEditorService>(files, tabs); });
    tab = tabs->addTab("doc.md", DocumentType::text, std::nullopt, content, markdown);
  }
  void make() {
    screen = std::make_unique<TextEditorScreen>(tab->id);
    screen->resize(900, 700);
    screen->show();
    settle();
  }
  ~Screen() {
    screen.reset();
    settle();
    serviceLocator().reset();
  }
  void key(Qt::KeyboardModifiers mods, Qt::Key key, QWidget* target = nullptr) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(target ? target : screen.get(), &press);
    settle();
  }
  TextEditorService& service() { return *screen->service(); }
};

// Records of one logger, from whichever thread.
struct LoggerRecords {
  std::string name;
  std::mutex mutex;
  std::vector<logging::LogRecord> records;
  logging::ListenerId id = logging::addListener([this](const logging::LogRecord& r) {
    std::lock_guard lock(mutex);
    if (r.loggerName == name) records.push_back(r);
  });
  explicit LoggerRecords(std::string n) : name(std::move(n)) {}
  ~LoggerRecords() { logging::removeListener(id); }
};

// A screen on a markdown file holding `text`, edited at its start; the file's path. The tab
// holds the version of the file it read, as the home screen's open leaves it.
QString editedFileScreen(Screen& s, const QString& text, const QString& typed) {
  const QString file = s.dir.filePath("doc.md");
  testing_support::writeFile(file, text.toUtf8());
  s.tab->filePath = file;
  s.tab->fileVersion = files::versionOfBytes(text.toUtf8());
  s.make();
  s.service().controller().insertText(typed);
  return file;
}

TEST(TextEditorScreenSave, AFailedSaveShowsAndLogsTheRealCause) {
  Screen s("old");
  const QString file = editedFileScreen(s, "old", "new ");
  LoggerRecords log("TextEditorScreen");
  {
    const files::ScopedWriteFaults full({.write = files::testing::writeFullAt(2)});
    s.screen->_save();
    spinUntil([&] { return !currentTransientMessage(s.screen.get()).isEmpty(); });
  }
  const std::string cause = "Cannot write " + file.toStdString() + ": No space left on device";
  EXPECT_EQ(currentTransientMessage(s.screen.get()),
            QStringLiteral("Could not save doc.md: No space left on device."));
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(logging::formatRecordLine(log.records[0]),
            "WARNING: TextEditorScreen: Could not save: " + cause);
  EXPECT_EQ(testing_support::readFile(file), "old");
}

// What another program does to the file decides the next Ctrl+S: only a change of content
// refuses it, in one sentence naming the file, and leaves the other program's file in place.
TEST(TextEditorScreenSave, ChangesMadeElsewhereDecideTheNextSave) {
  for (const auto& c : files::testing::changesElsewhere()) {
    SCOPED_TRACE(c.name);
    Screen s("old text");
    const QString file = editedFileScreen(s, "old text", "new ");
    c.change(file);
    const QByteArray theirs = testing_support::readFile(file);
    s.key(Qt::ControlModifier, Qt::Key_S);
    if (c.contentChanged) {
      spinUntil([&] { return !currentTransientMessage(s.screen.get()).isEmpty(); });
      EXPECT_EQ(currentTransientMessage(s.screen.get()),
                QStringLiteral(
                    "Could not save doc.md: it was changed elsewhere since this tab read or saved "
                    "it. Use Save As to keep both versions."));
      EXPECT_EQ(testing_support::readFile(file), theirs);
      EXPECT_TRUE(s.tab->isModified);
    } else {
      spinUntil([&] { return !s.tab->isModified; });
      EXPECT_EQ(testing_support::readFile(file), s.service().serializedContent().toUtf8());
      EXPECT_TRUE(currentTransientMessage(s.screen.get()).isEmpty());
    }
  }
}

// The tab closes while its document is being written: the screen and its service go away and
// the late end of the write touches neither (the sanitizer build would report it).
TEST(TextEditorScreenSave, ClosingTheTabWhileItSaves) {
  Screen s("text");
  const QString file = editedFileScreen(s, "text", "more");
  files::testing::HeldWrites held;
  s.screen->_save();
  spinUntil([&] { return held.started(); });
  s.screen.reset();
  settle();
  held.release();
  spinUntil([&] { return testing_support::readFile(file) == "moretext"; });
  spinUntil([&] { return s.registry->lookup(s.tab->id) == nullptr; });
}

TEST(TextEditorScreenZoom, StepsLimitsAndTheTab) {
  Screen s("text");
  s.make();
  EXPECT_FALSE(s.service().readMode.value());
  EXPECT_EQ(s.screen->fontSize(), 18.0);
  EXPECT_TRUE(s.screen->toolbar()->zoomInButton()->isEnabled());
  EXPECT_TRUE(s.screen->toolbar()->zoomOutButton()->isEnabled());
  std::vector<double> seen;
  for (int i = 0; i < 4; ++i) {
    s.screen->_zoomIn();
    seen.push_back(s.tab->textFontSize);
  }
  EXPECT_NEAR(s.screen->fontSize(), 26.3538, 1e-3);
  EXPECT_NEAR(seen[0], 19.8, 1e-9);
  EXPECT_EQ(seen.back(), s.screen->fontSize());
  s.key(Qt::ControlModifier, Qt::Key_0);
  EXPECT_EQ(s.screen->fontSize(), 18.0);
  EXPECT_EQ(s.tab->textFontSize, 18.0);

  s.screen->_setFontSize(100);
  EXPECT_EQ(s.screen->fontSize(), 40.0);
  EXPECT_FALSE(s.screen->toolbar()->zoomInButton()->isEnabled());
  EXPECT_FALSE(s.screen->toolbar()->menuActions()[5]->isEnabled());  // "Zoom in"
  s.key(Qt::ControlModifier, Qt::Key_Equal);
  s.key(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Plus);
  EXPECT_EQ(s.screen->fontSize(), 40.0);
  s.screen->_setFontSize(1);
  EXPECT_EQ(s.screen->fontSize(), 12.0);
  EXPECT_FALSE(s.screen->toolbar()->zoomOutButton()->isEnabled());
  s.key(Qt::ControlModifier, Qt::Key_Minus);
  EXPECT_EQ(s.screen->fontSize(), 12.0);
  s.key(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Plus);
  EXPECT_NEAR(s.screen->fontSize(), 13.2, 1e-9);

  // A change under 0.01 leaves the size and the tab alone.
  int published = 0;
  auto id = s.tabs->tabs.addListener([&] { ++published; });
  s.screen->_zoomByFactor(1.0005);
  EXPECT_NEAR(s.screen->fontSize(), 13.2, 1e-9);
  EXPECT_EQ(published, 0);
  s.tabs->tabs.removeListener(id);
}

TEST(TextEditorScreenZoom, CtrlWheelZoomsAndStopsScrolling) {
  QString text;
  for (int i = 0; i < 200; ++i) text += QString("line %1\n").arg(i);
  Screen s(text, false);
  s.make();
  QWidget* viewport = s.screen->editView()->editor()->viewport();
  QScrollBar* bar = s.screen->editView()->editor()->verticalScrollBar();
  auto wheel = [&](Qt::KeyboardModifiers mods, int dy) {
    QWheelEvent e(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, dy), Qt::NoButton,
                  mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &e);
    settle();
  };
  // As the window system reports them: the press before Ctrl is down, the release while it is.
  s.key(Qt::NoModifier, Qt::Key_Control);
  EXPECT_TRUE(s.screen->isControlPressed());
  wheel(Qt::ControlModifier, -120);  // wheel down: smaller
  EXPECT_LT(s.screen->fontSize(), 18.0);
  EXPECT_EQ(bar->value(), 0);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
  QApplication::sendEvent(s.screen.get(), &release);
  EXPECT_FALSE(s.screen->isControlPressed());
  const double size = s.screen->fontSize();
  wheel(Qt::NoModifier, -120);
  EXPECT_EQ(s.screen->fontSize(), size);
  EXPECT_GT(bar->value(), 0);
}

TEST(TextEditorScreenKeys, BothModes) {
  Screen s("word");
  s.make();
  auto* editor = s.screen->editView()->editor();
  s.service().controller().updateSelection({0, 4});
  // Edit mode: the editor's keys.
  s.key(Qt::ControlModifier, Qt::Key_B, editor);
  EXPECT_TRUE(s.service().isBold());
  s.key(Qt::ControlModifier, Qt::Key_Z, editor);
  EXPECT_FALSE(s.service().isBold());
  s.key(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_Z, editor);
  EXPECT_TRUE(s.service().isBold());
  const QString before = s.service().plainText.value();
  s.key(Qt::ControlModifier, Qt::Key_U, editor);
  s.key(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_C, editor);
  EXPECT_EQ(s.service().plainText.value(), before);
  s.key(Qt::ControlModifier, Qt::Key_F, editor);
  EXPECT_TRUE(s.screen->showsSearch());
  s.key(Qt::NoModifier, Qt::Key_Escape);
  EXPECT_FALSE(s.screen->showsSearch());

  // Read mode: formatting and history keys do nothing; search and zoom work.
  s.screen->_toggleMode();
  settle();
  ASSERT_TRUE(s.service().readMode.value());
  EXPECT_TRUE(s.tab->textReadMode);
  QWidget* readText = s.screen->readView()->textArea();
  const int revision = s.service().revision.value();
  for (auto k : {Qt::Key_B, Qt::Key_I, Qt::Key_Z, Qt::Key_Y, Qt::Key_U}) s.key(Qt::ControlModifier, k, readText);
  EXPECT_EQ(s.service().revision.value(), revision);
  EXPECT_TRUE(s.service().isBold());
  s.key(Qt::ControlModifier, Qt::Key_Equal, readText);
  EXPECT_NEAR(s.screen->fontSize(), 19.8, 1e-9);
  s.key(Qt::MetaModifier, Qt::Key_F, readText);
  EXPECT_TRUE(s.screen->showsSearch());
}

// The editor's text as drawn, without caret or selection.
QImage renderedText(TextEditorScreen& screen) {
  rich_text::RichTextEditor* editor = screen.editView()->editor();
  screen.service()->controller().updateSelection(rich_text::TextSelection::collapsed(0));
  editor->clearFocus();
  settle();
  QImage image(editor->viewport()->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  editor->viewport()->render(&image);
  return image.convertToFormat(QImage::Format_Grayscale8);
}

// How far the ink of the upper half of the text lies right of the ink of its lower half, in
// pixels: about 0 for upright glyphs, several pixels for slanted ones.
double inkSlant(const QImage& image) {
  int top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).value() < 128) top = std::min(top, y), bottom = std::max(bottom, y);
  if (bottom < top) return 0;
  const int middle = (top + bottom) / 2;
  double sum[2] = {0, 0}, count[2] = {0, 0};
  for (int y = top; y <= bottom; ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).value() < 128) sum[y > middle] += x, count[y > middle] += 1;
  return sum[0] / std::max(1.0, count[0]) - sum[1] / std::max(1.0, count[1]);
}

// Chinese made italic in the editor looks and is stored exactly like italic Chinese read from
// markdown, however the italic got there: Ctrl+I over a selection, or Ctrl+I at a caret and
// then typing, by keys or (as Chinese mostly is) through an input method.
TEST(TextEditorScreenItalic, CtrlIOnChineseEqualsItalicReadFromMarkdown) {
  // Large glyphs, so that the slant spans several pixels.
  const auto make = [](Screen& s) {
    s.tab->textFontSize = 40;
    s.make();
  };
  Screen fromFile(QStringLiteral("*中文*"));
  make(fromFile);
  const rich_text::Delta expected = fromFile.service().controller().delta();
  const QTextCharFormat italicFormat =
      fromFile.screen->editView()->editor()->document()->firstBlock().begin().fragment().charFormat();
  const QImage italic = renderedText(*fromFile.screen);
  fromFile.screen.reset();

  Screen upright(QStringLiteral("中文"), false);
  make(upright);
  const double uprightSlant = inkSlant(renderedText(*upright.screen));
  upright.screen.reset();
  EXPECT_GT(inkSlant(italic) - uprightSlant, 2.5) << "upright " << uprightSlant;

  enum class Way { selection, keys, inputMethod };
  for (const Way way : {Way::selection, Way::keys, Way::inputMethod}) {
    SCOPED_TRACE(static_cast<int>(way));
    Screen s(way == Way::selection ? QStringLiteral("中文") : QString(), false);
    make(s);
    auto* editor = s.screen->editView()->editor();
    editor->setFocus();
    if (way == Way::selection) s.service().controller().updateSelection({0, 2});
    settle();
    s.key(Qt::ControlModifier, Qt::Key_I, editor);
    if (way == Way::keys) {
      for (const QString& ch : {QStringLiteral("中"), QStringLiteral("文")}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, ch);
        QApplication::sendEvent(editor, &press);
      }
    } else if (way == Way::inputMethod) {
      QInputMethodEvent preedit(QStringLiteral("zhongwen"), {});
      QApplication::sendEvent(editor, &preedit);
      QInputMethodEvent commit;
      commit.setCommitString(QStringLiteral("中文"));
      QApplication::sendEvent(editor, &commit);
    }
    settle();
    EXPECT_EQ(s.service().controller().delta(), expected);
    EXPECT_EQ(s.service().serializedContent(), QStringLiteral("<em>中文</em>"));
    const QTextBlock block = editor->document()->firstBlock();
    ASSERT_FALSE(block.begin().atEnd());
    EXPECT_EQ(block.begin().fragment().text(), QStringLiteral("中文"));
    EXPECT_EQ(block.begin().fragment().charFormat(), italicFormat);
    EXPECT_EQ(renderedText(*s.screen), italic);
    // One step undoes the typing.
    if (way == Way::inputMethod) {
      s.key(Qt::ControlModifier, Qt::Key_Z, editor);
      EXPECT_EQ(s.service().plainText.value(), QString());
    }
  }
}

TEST(TextEditorScreenKeys, MetaSSavesLikeCtrlS) {
  Screen s("hello", true);
  s.make();
  const QString path = s.dir.filePath("saved.md");
  s.dialogs->saveAnswers.push_back(path);
  s.key(Qt::MetaModifier, Qt::Key_S);
  spinUntil([&] { return s.tab->filePath == path; });
  spinUntil([&] { return QFile::exists(path); });  // the save's last steps
  EXPECT_EQ(s.dialogs->saveRequests.size(), 1u);
}

// Every save road of the screen asks before a save over a file would drop its markdown.
TEST(TextEditorScreenSave, EverySaveRoadAsksAboutMarkdownTheFileWouldLose) {
  struct Case {
    const char* road;
    std::function<void(Screen&)> save;
  };
  const Case cases[] = {
      {"Ctrl+S", [](Screen& s) { s.key(Qt::ControlModifier, Qt::Key_S); }},
      {"Meta+S", [](Screen& s) { s.key(Qt::MetaModifier, Qt::Key_S); }},
      {"the toolbar's Save", [](Screen& s) { s.screen->toolbar()->saveButton()->click(); }},
      {"the menu's Save", [](Screen& s) { s.screen->toolbar()->menuActions()[0]->trigger(); }},
  };
  const QByteArray readme = "# Notes\n\n- see [the site](https://example.org)\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    Screen s(QString::fromUtf8(readme));
    const QString file = editedFileScreen(s, QString::fromUtf8(readme), "new ");
    s.dialogs->questionAnswers.push_back(QStringLiteral("Save Anyway"));
    c.save(s);
    spinUntil([&] { return !s.tab->isModified; });
    ASSERT_EQ(s.dialogs->questionRequests.size(), 1u);
    EXPECT_TRUE(s.dialogs->questionRequests[0].text.contains(QStringLiteral("1 link target and 1 list item")))
        << s.dialogs->questionRequests[0].text.toStdString();
    EXPECT_EQ(testing_support::readFile(file), s.service().serializedContent().toUtf8());
  }
}

TEST(TextEditorScreenPasteAndExport, CtrlVPastesRichHtmlAndTheMenuExportsAPdf) {
  Screen s("start");
  s.make();
  auto* editor = s.screen->editView()->editor();
  s.service().controller().updateSelection(rich_text::TextSelection::collapsed(5));
  auto* data = new QMimeData;
  data->setHtml(QStringLiteral("<p>one <b>bold</b></p><h2>二级</h2>"));
  data->setText(QStringLiteral("one bold\n二级"));
  QGuiApplication::clipboard()->setMimeData(data);
  s.key(Qt::ControlModifier, Qt::Key_V, editor);
  spinUntil([&] { return s.service().plainText.value() == QStringLiteral("startone bold\n二级"); });
  EXPECT_EQ(s.service().controller().selectionStyle().count(rich_text::kHeader), 1u);
  EXPECT_TRUE(s.service().isModified.value());

  // Read mode takes no paste.
  s.screen->_toggleMode();
  s.key(Qt::ControlModifier, Qt::Key_V, s.screen->readView()->textArea());
  settle();
  EXPECT_EQ(s.service().plainText.value(), QStringLiteral("startone bold\n二级"));

  const QString path = s.dir.filePath("doc.pdf");
  s.dialogs->saveAnswers.push_back(path);
  s.screen->toolbar()->menuActions()[2]->trigger();  // "Export as PDF…"
  spinUntil([&] { return QFile::exists(path); });
  ASSERT_EQ(s.dialogs->saveRequests.size(), 1u);
  EXPECT_EQ(s.dialogs->saveRequests[0].suggestedName, QStringLiteral("doc.pdf"));
}

// U+FDD0 and U+FDD1 of a loaded file are characters of their line: in the document, in the
// saved bytes, and in a copy pasted back through its HTML.
TEST(TextEditorScreenFile, FrameMarkCharactersStayCharacters) {
  struct Case {
    const char* name;
    QString content;
    bool markdown;
    QByteArray saved;  // after "x" is typed at the end
  };
  const Case cases[] = {
      {"doc.txt", QStringLiteral("a\uFDD0b\uFDD1c\n\uFDD1\uFDD0 two"), false,
       QStringLiteral("a\uFDD0b\uFDD1c\n\uFDD1\uFDD0 twox").toUtf8()},
      {"doc.md", QStringLiteral("**a\uFDD0**b\uFDD1c\n# \uFDD1\uFDD0"), true,
       QStringLiteral("<strong>a\uFDD0</strong>b\uFDD1c\n# \uFDD1\uFDD0x").toUtf8()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s(c.content, c.markdown);
    const QString file = s.dir.filePath(QString::fromUtf8(c.name));
    testing_support::writeFile(file, c.content.toUtf8());
    s.tab->filePath = file;
    s.make();
    auto* editor = s.screen->editView()->editor();
    const QString text = s.service().plainText.value();
    EXPECT_EQ(text, c.markdown ? QStringLiteral("a\uFDD0b\uFDD1c\n\uFDD1\uFDD0") : c.content);
    EXPECT_EQ(editor->document()->blockCount(), 2);

    const int end = static_cast<int>(text.size());
    s.service().controller().updateSelection(rich_text::TextSelection::collapsed(end));
    s.service().controller().insertText(QStringLiteral("x"));
    s.key(Qt::ControlModifier, Qt::Key_S, editor);
    spinUntil([&] { return !s.service().isModified.value(); });
    EXPECT_EQ(testing_support::readFile(file), c.saved);

    // Copy "a…c" and paste it at the end.
    s.service().controller().updateSelection({0, 5});
    settle();
    editor->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a\uFDD0b\uFDD1c"));
    const QString html = QGuiApplication::clipboard()->mimeData()->html();
    EXPECT_TRUE(html.contains(QStringLiteral("\uFDD0")) && html.contains(QStringLiteral("\uFDD1")))
        << html.toStdString();
    s.service().controller().updateSelection(rich_text::TextSelection::collapsed(end + 1));
    s.key(Qt::ControlModifier, Qt::Key_V, editor);
    const QString pasted = text + QStringLiteral("xa\uFDD0b\uFDD1c");
    spinUntil([&] { return s.service().plainText.value() == pasted; });
    EXPECT_EQ(editor->document()->blockCount(), 2);
  }
}

// In a plain text file with characters outside the BMP that share their high surrogate:
// Backspace after the first, Ctrl+Z (and Ctrl+Shift+Z), a typed character, Ctrl+S: the file
// holds every character whole.
TEST(TextEditorScreenFile, CharactersOutsideTheBmpStayWholeThroughUndoAndSave) {
  const QString content = QString::fromUtf16(u"嘅\U00020D71\U00020EA2。");
  for (const bool redo : {false, true}) {
    SCOPED_TRACE(redo ? "undo, redo" : "undo");
    Screen s(content, false);
    const QString file = s.dir.filePath(QStringLiteral("doc.txt"));
    testing_support::writeFile(file, content.toUtf8());
    s.tab->filePath = file;
    s.make();
    auto* editor = s.screen->editView()->editor();
    s.service().controller().updateSelection(rich_text::TextSelection::collapsed(3));  // after 𠵱
    settle();
    s.key(Qt::NoModifier, Qt::Key_Backspace, editor);
    s.key(Qt::ControlModifier, Qt::Key_Z, editor);
    if (redo) s.key(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z, editor);
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("好"));
    QApplication::sendEvent(editor, &typed);
    settle();
    s.key(Qt::ControlModifier, Qt::Key_S, editor);
    spinUntil([&] { return !s.service().isModified.value(); });
    const QString expected = QString::fromUtf16(redo ? u"嘅好\U00020EA2。" : u"嘅\U00020D71好\U00020EA2。");
    EXPECT_EQ(testing_support::readFile(file), expected.toUtf8());
  }
}

// Save As and Export open in the document's own folder, a new document's in the home folder,
// never in the process's working folder.
TEST(TextEditorScreenFile, SaveAsAndExportStartInTheDocumentsFolder) {
  const QString elsewhere = QDir::currentPath();
  for (const bool saved : {true, false}) {
    SCOPED_TRACE(saved ? "saved document" : "new document");
    Screen s(QStringLiteral("text"));
    ASSERT_NE(s.dir.path(), elsewhere);
    if (saved) {
      s.tab->filePath = s.dir.filePath(QStringLiteral("doc.md"));
      testing_support::writeFile(*s.tab->filePath, "text");
    }
    s.make();
    const QString folder = saved ? s.dir.path() : QDir::homePath();
    s.dialogs->saveAnswers = {std::nullopt, std::nullopt, std::nullopt};
    s.screen->toolbar()->menuActions()[1]->trigger();  // "Save As…"
    spinUntil([&] { return s.dialogs->saveRequests.size() == 1; });
    s.screen->toolbar()->menuActions()[2]->trigger();  // "Export as PDF…"
    spinUntil([&] { return s.dialogs->saveRequests.size() == 2; });
    for (const dialogs::SaveFileRequest& request : s.dialogs->saveRequests) {
      EXPECT_EQ(request.startFolder, folder) << request.suggestedName.toStdString();
    }
    if (!saved) {
      // A new document's plain save asks too.
      s.key(Qt::ControlModifier, Qt::Key_S, s.screen->editView()->editor());
      spinUntil([&] { return s.dialogs->saveRequests.size() == 3; });
      EXPECT_EQ(s.dialogs->saveRequests[2].startFolder, folder);
    }
  }
}

// A paste long enough to hold the window shows the sign (painted, busy pointer) while it goes
// into the document, and nothing is left of it afterwards; a short one shows nothing. Plain
// text goes in at once, before the sign's delay could show it.
TEST(TextEditorScreenPasteAndExport, ALongPasteShowsThatItIsWorking) {
  struct Case {
    const char* name;
    rich_text::ClipboardContent content;
    bool signWhileApplying;
  };
  const Case cases[] = {
      {"short", {std::nullopt, QStringLiteral("one two")}, false},
      {"many lines", {std::nullopt, QStringLiteral("段落\n").repeated(40'000)}, true},
      {"long lines", {std::nullopt, QStringLiteral("段落").repeated(1'100'000)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s("");
    s.make();
    std::optional<bool> shown, busy, barOn;
    QObject::connect(s.service().controller().document()->textDocument(), &QTextDocument::contentsChange,
                     s.screen.get(), [&](int, int removed, int added) {
                       if (shown || removed == added) return;  // the paste's insert only
                       shown = s.screen->pasteProgress()->isShown();
                       busy = QGuiApplication::overrideCursor() &&
                              QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
                       barOn = s.screen->editView()->editor()->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
                     });
    s.screen->_paste(c.content);
    spinUntil([&] {
      return s.service().plainText.value().startsWith(QStringLiteral("段落")) ||
             s.service().plainText.value() == QStringLiteral("one two");
    });
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, c.signWhileApplying);
    EXPECT_EQ(*busy, c.signWhileApplying);
    spinUntil([&] { return !s.screen->pasteProgress()->isShown(); });
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The scroll bar stood from the start of a long paste, and it is shown as needed again.
    auto* editor = s.screen->editView()->editor();
    EXPECT_EQ(*barOn, c.signWhileApplying);
    EXPECT_EQ(editor->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(editor->verticalScrollBar()->isVisible(), c.signWhileApplying);
    // The caret after the pasted text is in view.
    EXPECT_EQ(editor->textCursor().position(), s.service().controller().document()->length() - 1);
    EXPECT_TRUE(editor->viewport()->rect().contains(editor->cursorRect().center()));
  }
}

TEST(TextEditorScreenSearch, MatchesLabelsSteppingAndClosing) {
  Screen s("aaaa xyz");
  s.make();
  s.screen->_activateSearch();
  settle();
  ASSERT_NE(s.screen->searchBar(), nullptr);
  EXPECT_EQ(s.screen->searchBar()->label()->text(), "");
  EXPECT_FALSE(s.screen->searchBar()->nextButton()->isEnabled());
  s.screen->_onSearchQueryChanged("AA");
  EXPECT_EQ(s.screen->searchMatches().size(), 3u);
  EXPECT_EQ(s.screen->_matchLabel(), "1/3");
  EXPECT_EQ(s.tab->textSearchQuery, "AA");
  EXPECT_TRUE(s.screen->searchBar()->nextButton()->isEnabled());
  // In edit mode stepping selects the match.
  s.screen->_nextMatch();
  EXPECT_EQ(s.service().controller().selection(), (rich_text::TextSelection{1, 3}));
  s.screen->_nextMatch();
  s.screen->_nextMatch();
  EXPECT_EQ(s.screen->activeMatchIndex(), 0);  // wrapped
  s.screen->_previousMatch();
  EXPECT_EQ(s.screen->activeMatchIndex(), 2);
  s.screen->_onSearchQueryChanged("q");
  EXPECT_EQ(s.screen->_matchLabel(), "No results");
  EXPECT_FALSE(s.screen->searchBar()->previousButton()->isEnabled());
  s.screen->_setShowSearch(false);
  EXPECT_EQ(s.tab->textSearchQuery, "");
  EXPECT_FALSE(s.tab->textShowSearch);
  s.screen->_activateSearch();
  settle();
  EXPECT_EQ(s.screen->searchBar()->field()->text(), "");
}

// A match that ends inside a character (a letter before its combining mark) selects the
// whole character in Edit, so that typing over it leaves no mark behind on its own.
TEST(TextEditorScreenSearch, AMatchSelectsWholeCharacters) {
  Screen s(QString::fromUtf16(u"xa\u0304y"));
  s.make();
  s.screen->_activateSearch();
  settle();
  s.screen->_onSearchQueryChanged("a");
  ASSERT_EQ(s.screen->searchMatches().size(), 1u);
  s.screen->_nextMatch();
  EXPECT_EQ(s.service().controller().selection(), (rich_text::TextSelection{1, 3}));
}

TEST(TextEditorScreenSearch, EditsReRunAfterADelayWithoutMoving) {
  Screen s("ab ab ab ab");
  s.make();
  s.screen->_activateSearch();
  s.screen->_onSearchQueryChanged("ab");
  s.screen->_nextMatch();
  s.screen->_nextMatch();
  ASSERT_EQ(s.screen->activeMatchIndex(), 2);
  // An edit elsewhere: recomputed 150 ms later, the third match stays active.
  s.service().controller().updateSelection(rich_text::TextSelection::collapsed(0));
  s.service().controller().insertText("ab ");
  EXPECT_TRUE(s.screen->searchPending());
  EXPECT_EQ(s.screen->searchMatches().size(), 4u);
  spinUntil([&] { return !s.screen->searchPending(); });
  EXPECT_EQ(s.screen->searchMatches().size(), 5u);
  EXPECT_EQ(s.screen->activeMatchIndex(), 2);
  // Next right after an edit first recomputes, then steps.
  s.service().controller().insertText("ab ");
  s.screen->_nextMatch();
  EXPECT_FALSE(s.screen->searchPending());
  EXPECT_EQ(s.screen->searchMatches().size(), 6u);
  EXPECT_EQ(s.screen->activeMatchIndex(), 3);
}

TEST(TextEditorScreenRead, RevealOncePerRequestAndTheEmptyHint) {
  QString text;
  for (int i = 0; i < 300; ++i) text += QString("line %1 %2\n").arg(i).arg(i == 250 ? "needle" : "");
  Screen s(text, false);
  s.tab->textReadMode = true;
  s.make();
  ASSERT_NE(s.screen->readView(), nullptr);
  s.screen->_activateSearch();
  s.screen->_onSearchQueryChanged("needle");
  TextReadView* view = s.screen->readView();
  // The reveal's animation has come to rest.
  spinUntil([&] {
    return view->lastRevealTarget() && std::abs(view->scrollOffset() - *view->lastRevealTarget()) <= 1.0;
  });
  ASSERT_EQ(view->revealCount(), 1);
  ASSERT_TRUE(view->lastRevealTarget().has_value());
  EXPECT_GT(*view->lastRevealTarget(), 0.0);
  EXPECT_NEAR(view->scrollOffset(), *view->lastRevealTarget(), 1.0);
  // A rebuild without a new request does not scroll again.
  s.screen->_zoomIn();
  s.screen->_zoomOut();
  settle();  // the rebuild's posted steps
  spinUntil([&] { return !s.screen->searchPending(); });
  settle();
  EXPECT_EQ(view->revealCount(), 1);
  s.screen->_nextMatch();  // one match: a new request for the same one
  spinUntil([&] { return view->revealCount() == 2; });

  Screen empty("");
  empty.tab->textReadMode = true;
  s.screen.reset();
  empty.make();
  EXPECT_TRUE(empty.screen->readView()->emptyHint()->isVisible());
  EXPECT_EQ(empty.screen->readView()->emptyHint()->text(),
            "No text to display. Switch to edit mode to add text.");
}

TEST(TextEditorScreenRead, ModeSwitchKeepsTheReadingPlaceByTextPosition) {
  QString text;
  for (int i = 0; i < 400; ++i) text += QString("line %1\n").arg(i, 3, 10, QChar('0'));
  Screen s(text, false);
  s.make();
  auto lineAtTop = [&](int position) { return s.service().plainText.value().mid(position, 8); };
  QScrollBar* editBar = s.screen->editView()->editor()->verticalScrollBar();
  ASSERT_GT(editBar->maximum(), 500);
  editBar->setValue(500);
  settle();
  const QString editTop = lineAtTop(s.screen->editView()->editor()->cursorForPosition(QPoint(0, 1)).position());
  s.screen->_toggleMode();
  // The read view shows the same line at its top, though its own offset differs.
  spinUntil([&] { return lineAtTop(s.screen->readView()->topTextPosition()) == editTop; });
  EXPECT_EQ(s.tab->textReadScrollOffset, s.screen->readView()->scrollOffset());
  EXPECT_EQ(s.tab->textEditScrollOffset, 500);
  // From the end of the document back to Edit: still at the end, not near the start.
  s.screen->readView()->setScrollOffset(s.screen->readView()->maxScrollOffset());
  settle();
  const QString readTop = lineAtTop(s.screen->readView()->topTextPosition());
  s.screen->_toggleMode();
  auto editTopNow = [&] { return lineAtTop(s.screen->editView()->editor()->cursorForPosition(QPoint(0, 1)).position()); };
  spinUntil([&] { return editTopNow() == readTop; });
  EXPECT_GT(editBar->value(), 500);
  EXPECT_EQ(s.tab->textEditScrollOffset, editBar->value());
}

// In Read the hidden editor does not lay the text out behind the read view; Edit shows the
// document again.
TEST(TextEditorScreenRead, TheHiddenEditorLaysNothingOut) {
  QString text;
  for (int i = 0; i < 4000; ++i) text += QString("line %1 of a long text\n").arg(i);
  Screen s(text, false);
  s.tab->textReadMode = true;
  s.tab->textEditScrollOffset = 300;
  s.make();
  rich_text::RichTextEditor* editor = s.screen->editView()->editor();
  QTextDocument* doc = s.service().controller().document()->textDocument();
  // Long enough for a shown editor to lay all of it out.
  testing_support::pumpFor(300);
  EXPECT_TRUE(editor->layoutSuspended());
  EXPECT_NE(editor->document(), doc);
  EXPECT_EQ(doc->lastBlock().previous().layout()->lineCount(), 0);
  EXPECT_EQ(s.tab->textEditScrollOffset, 300);
  // From the end in Read to Edit: the editor, laying the text out only now, still shows the end.
  ReadTextArea* area = s.screen->readView()->textArea();
  area->setScrollOffset(area->maxScrollOffset());
  settle();
  const QString readTop = text.mid(area->topTextPosition(), 12);
  s.screen->_toggleMode();
  // The place is put back by a queued step.
  spinUntil([&] { return text.mid(editor->cursorForPosition(QPoint(0, 1)).position(), 12) == readTop; });
  EXPECT_FALSE(editor->layoutSuspended());
  EXPECT_EQ(editor->document(), doc);
  EXPECT_TRUE(editor->isVisible());
  s.screen->_toggleMode();
  settle();
  EXPECT_TRUE(editor->layoutSuspended());
}

// Records what the screen shows each time the working sign is painted.
struct SignPaints : QObject {
  std::function<QString()> state;
  std::vector<std::string> seen;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) seen.push_back(state().toStdString());
    return false;
  }
};

// A mode switch that holds the window shows the working sign, painted with the new mode on
// the button before the work starts, and nothing of it is left afterwards; a short one shows
// nothing. The sizes that count as long are lowered so that a small text is long here.
TEST(TextEditorScreenRead, ALongModeSwitchShowsThatItIsWorking) {
  struct Case {
    const char* name;
    int lines;
    bool held;
  };
  const Case cases[] = {{"short", 40, false}, {"long", 3000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString text;
    for (int i = 0; i < c.lines; ++i) text += QString::fromUtf8("第%1行：我们去图书馆看书。\n").arg(i);
    Screen s(text, false);
    s.make();
    s.screen->setLongModeSwitch({20'000, 20'000});
    const WorkProgress* progress = s.screen->modeProgress();
    rich_text::RichTextEditor* editor = s.screen->editView()->editor();
    SignPaints paints;
    bool toRead = true;
    // The button's text; whether the new mode's view is still to be made.
    paints.state = [&] {
      const bool pending = toRead ? !s.screen->readView() || s.screen->readView()->textArea()->text().isEmpty()
                                  : editor->layoutSuspended();
      return s.screen->toolbar()->modeButton()->text() + (pending ? " before" : " after");
    };
    progress->widget()->installEventFilter(&paints);

    s.screen->_toggleMode();
    spinUntil([&] { return !progress->isShown(); });
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(s.screen->readView()->textArea()->text(), s.service().plainText.value());
    EXPECT_EQ(s.screen->toolbar()->modeButton()->text(), "Edit");
    ASSERT_EQ(!paints.seen.empty(), c.held);
    if (c.held) {
      EXPECT_EQ(paints.seen.front(), "Edit before");
    }

    // From the end of the text back to Edit: the editor lays all of it out.
    paints.seen.clear();
    ReadTextArea* area = s.screen->readView()->textArea();
    area->setScrollOffset(area->maxScrollOffset());
    settle();
    const QString readTop = text.mid(area->topTextPosition(), 8);
    toRead = false;
    s.screen->_toggleMode();
    spinUntil([&] { return !progress->isShown(); });
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(editor->layoutSuspended());
    EXPECT_EQ(s.screen->toolbar()->modeButton()->text(), "Read");
    spinUntil(
        [&] { return text.mid(editor->cursorForPosition(QPoint(0, 1)).position(), 8) == readTop; });
    ASSERT_EQ(!paints.seen.empty(), c.held);
    if (c.held) {
      EXPECT_EQ(paints.seen.front(), "Read before");
    }
    // The read view is built already: going back to Read is quick and shows nothing.
    paints.seen.clear();
    s.screen->_toggleMode();
    settle();
    EXPECT_TRUE(paints.seen.empty());
    EXPECT_FALSE(progress->isShown());
  }
}

TEST(TextEditorScreenRead, EscapeGivesTheKeysBackToTheDocument) {
  Screen s("some text", false);
  s.tab->textReadMode = true;
  s.make();
  QApplication::setActiveWindow(s.screen.get());
  settle();
  for (bool read : {true, false}) {
    ASSERT_EQ(s.service().readMode.value(), read);
    s.key(Qt::ControlModifier, Qt::Key_F);
    settle();
    ASSERT_NE(s.screen->searchBar(), nullptr);
    QWidget* field = s.screen->searchBar()->field();
    ASSERT_EQ(QApplication::focusWidget(), field);
    s.key(Qt::NoModifier, Qt::Key_Escape, field);
    EXPECT_FALSE(s.screen->showsSearch());
    QWidget* document = read ? static_cast<QWidget*>(s.screen->readView()->textArea())
                             : static_cast<QWidget*>(s.screen->editView()->editor());
    EXPECT_EQ(QApplication::focusWidget(), document) << read;
    // The zoom keys reach the screen from there without a click.
    const double size = s.screen->fontSize();
    s.key(Qt::ControlModifier, Qt::Key_Equal, QApplication::focusWidget());
    EXPECT_GT(s.screen->fontSize(), size) << read;
    s.screen->_toggleMode();
    settle();
  }
}

TEST(TextEditorScreenLifecycle, RegisteredWhileAlive) {
  Screen s("x");
  s.make();
  EXPECT_EQ(s.registry->lookup(s.tab->id), s.screen->service());
  s.service().controller().updateSelection(rich_text::TextSelection::collapsed(1));
  s.service().controller().insertText("y");
  s.screen.reset();
  settle();
  EXPECT_EQ(s.registry->lookup(s.tab->id), nullptr);
  EXPECT_EQ(s.tab->textContent, QString("xy"));
  EXPECT_TRUE(s.tab->isModified);
}

TEST(TextEditorScreenToolbar, NarrowHidesZoomButtonsMenuKeepsThem) {
  Screen s("x");
  s.make();
  s.screen->resize(339, 400);
  settle();
  EXPECT_FALSE(s.screen->toolbar()->zoomInButton()->isVisible());
  QStringList items;
  for (QAction* a : s.screen->toolbar()->menuActions()) items << a->text();
  EXPECT_EQ(items, QStringList({"Save", "Save As\u2026", "Export as PDF\u2026", "Search", "Read", "Zoom in", "Zoom out"}));
  s.screen->resize(340, 400);
  settle();
  EXPECT_TRUE(s.screen->toolbar()->zoomInButton()->isVisible());
  EXPECT_EQ(s.screen->toolbar()->modeButton()->text(), "Read");
}

// --- Formatting bar ----------------------------------------------------------------------

// Clicks and keys as the window system gives them: to the window, which hands a click to the
// widget under the pointer and a key to the focus widget.
void clickThroughWindow(QWidget* target, QPoint at = {}) {
  QWidget* top = target->window();
  const QPoint pos = target->mapTo(top, at.isNull() ? target->rect().center() : at);
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, pos);
  settle();
}

void typeThroughWindow(QWidget* top, const QString& text) {
  for (const QChar c : text) QTest::keyClick(top->windowHandle(), c.toLatin1());
  settle();
}

void keyThroughWindow(QWidget* top, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  QTest::keyClick(top->windowHandle(), key, mods);
  settle();
}

// After a click on B, I, undo or redo, or a heading chosen in the style box, the next letters,
// arrows and Ctrl+B still reach the document and the caret stays in the editor.
TEST(TextEditorScreenFormattingBar, KeysTypedAfterTheBarReachTheDocument) {
  Screen s(QString(), true);
  s.make();
  QApplication::setActiveWindow(s.screen.get());
  spinUntil([&] { return QApplication::activeWindow() == s.screen.get(); });
  QWidget* editor = s.screen->editView()->editor();
  spinUntil([&] { return QApplication::focusWidget() == editor; });
  TextFormattingToolbar* bar = s.screen->formattingBar();
  QWidget* top = s.screen.get();
  auto text = [&] { return s.service().plainText.value(); };

  typeThroughWindow(top, QStringLiteral("one"));
  EXPECT_EQ(text(), QStringLiteral("one"));

  // Heading 2, chosen with the pointer from the opened box.
  QComboBox* box = bar->headingMenu();
  clickThroughWindow(box);
  QAbstractItemView* list = box->view();
  spinUntil([&] { return list->isVisible(); });
  // The open box takes no release for a choice within a double-click time of opening.
  testing_support::pumpFor(QApplication::doubleClickInterval() + 50);
  const QRect item = list->visualRect(box->model()->index(2, 0));
  QWidget* popup = list->window();
  const QPoint at = list->viewport()->mapTo(popup, item.center());
  QTest::mouseMove(popup->windowHandle(), at);
  QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, at);
  spinUntil([&] { return !list->isVisible(); });
  settle();
  EXPECT_EQ(s.service().serializedContent(), QStringLiteral("## one"));
  EXPECT_EQ(QApplication::focusWidget(), editor);
  typeThroughWindow(top, QStringLiteral("A"));
  EXPECT_EQ(text(), QStringLiteral("oneA"));

  clickThroughWindow(bar->boldButton());
  EXPECT_EQ(QApplication::focusWidget(), editor);
  typeThroughWindow(top, QStringLiteral("b"));
  EXPECT_EQ(s.service().serializedContent(), QStringLiteral("## oneA<strong>b</strong>"));

  clickThroughWindow(bar->italicButton());
  EXPECT_EQ(QApplication::focusWidget(), editor);
  typeThroughWindow(top, QStringLiteral("i"));
  keyThroughWindow(top, Qt::Key_B, Qt::ControlModifier);  // bold off for what follows
  typeThroughWindow(top, QStringLiteral("c"));
  EXPECT_EQ(s.service().serializedContent(),
            QStringLiteral("## oneA<strong>b</strong><strong><em>i</em></strong><em>c</em>"));

  clickThroughWindow(bar->undoButton());
  EXPECT_EQ(QApplication::focusWidget(), editor);
  EXPECT_EQ(text(), QStringLiteral("oneAbi"));
  clickThroughWindow(bar->redoButton());
  EXPECT_EQ(QApplication::focusWidget(), editor);
  EXPECT_EQ(text(), QStringLiteral("oneAbic"));
  keyThroughWindow(top, Qt::Key_Left);
  typeThroughWindow(top, QStringLiteral("x"));
  EXPECT_EQ(text(), QStringLiteral("oneAbixc"));
  keyThroughWindow(top, Qt::Key_Home);
  typeThroughWindow(top, QStringLiteral("0"));
  EXPECT_EQ(text(), QStringLiteral("0oneAbixc"));
}

// --- Theme -----------------------------------------------------------------------------

struct Shown {
  QRgb band, card, icon;
  bool textInk;  // pixels of the theme's text colour on the card
};

Shown shownOn(TextEditorScreen& screen, QWidget* surfaceOwner, const Theme& theme) {
  auto* surface = surfaceOwner->findChild<TextEditorSurface*>();
  const QImage image = surface->grab().toImage();
  Shown s{image.pixel(4, 4), image.pixel(image.width() / 2, image.height() - 40), 0, false};
  const QImage icon = screen.toolbar()->saveButton()->icon().pixmap(20, 20).toImage();
  for (int y = 0; y < icon.height() && !s.icon; ++y)
    for (int x = 0; x < icon.width() && !s.icon; ++x)
      if (qAlpha(icon.pixel(x, y)) == 255) s.icon = icon.pixel(x, y) | 0xFF000000;
  const QColor ink = theme.scheme.color("onSurface");
  for (int y = 0; y < image.height() / 3 && !s.textInk; ++y)
    for (int x = 0; x < image.width() && !s.textInk; ++x) {
      const QColor c = image.pixelColor(x, y);
      s.textInk = std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue()) < 30;
    }
  return s;
}

// An open tab follows a theme change at once, in both modes: the band, the card, the
// toolbar's icons and the read view's text.
TEST(TextEditorScreenTheme, OpenTabFollowsAThemeChange) {
  Screen s(QStringLiteral("主题 theme 一二三四五六七八九十"));
  auto themes = serviceLocator().get<ThemeService>();
  themes->setValue(ThemeMode::light);
  s.make();
  for (bool read : {false, true}) {
    if (read) {
      s.screen->_toggleMode();
      settle();
    }
    QWidget* view = read ? static_cast<QWidget*>(s.screen->readView()) : s.screen->editView();
    for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
      themes->setValue(mode);
      settle();
      const Theme& theme = themes->shownTheme();
      const Shown shown = shownOn(*s.screen, view, theme);
      const bool dark = theme.scheme.dark;
      SCOPED_TRACE(std::string(read ? "read " : "edit ") + (dark ? "dark" : "light"));
      EXPECT_EQ(shown.band, theme.scheme.argb(dark ? "surfaceContainerLowest" : "surfaceContainerLow"));
      EXPECT_EQ(shown.card, theme.scheme.argb(dark ? "surfaceContainerLow" : "surface"));
      EXPECT_EQ(shown.icon, theme.scheme.argb("onSurfaceVariant"));
      // The edit view's text takes the application palette, which the root view sets.
      if (read) {
        EXPECT_TRUE(shown.textInk);
      }
    }
    themes->setValue(ThemeMode::light);
    settle();
  }
}

}  // namespace
}  // namespace corvel
