#include "platform/translations/toolkit_translations.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTextCursor>

#include <cstdio>
#include <iterator>
#include <memory>

#include "core/app/corvel_app.h"
#include "core/home/close_questions.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/rich_text/rich_text_controller.h"
#include "platform/rich_text/rich_text_editor.h"
#include "platform/testing/test_support.h"
#include "platform/translations/toolkit_texts.h"

namespace corvel {
namespace {

using translations::installToolkitTranslations;
using translations::toolkitCatalogFor;

QStringList supported() { return QStringList(std::begin(kSupportedLocales), std::end(kSupportedLocales)); }
QString catalogs() { return testing_support::bundleDir() + QStringLiteral("/data/translations"); }

TEST(ToolkitLanguage, TheUsersLanguagesPickTheCatalogOfTheirSupportedLocale) {
  struct Case {
    QStringList preferred;
    std::optional<QString> catalog;
  };
  const std::vector<Case> cases = {
      {{"de-AT", "de-Latn-AT", "de"}, "de"},
      {{"de_DE.UTF-8"}, "de"},
      {{"zh-CN", "zh-Hans-CN", "zh"}, "zh_CN"},
      {{"zh_SG"}, "zh_CN"},  // the language alone; Singapore writes simplified characters
      {{"zh-HK", "zh-Hant-HK"}, "zh_TW"},
      {{"zh_TW"}, "zh_TW"},
      {{"zh_MO"}, "zh_TW"},
      {{"zh-Hant"}, "zh_TW"},
      {{"pt"}, "pt_BR"},  // the toolkit has Brazilian Portuguese only
      {{"pt_PT"}, "pt_BR"},
      {{"fr-CA", "fr"}, "fr"},
      {{"lv-LV", "lv"}, std::nullopt},  // the toolkit has Latvian, the application does not
      {{"lv", "de-CH"}, "de"},          // the next preferred language that is supported
      {{"ro_RO"}, std::nullopt},        // supported, but the toolkit has no Romanian texts
      {{"am_ET"}, std::nullopt},
      {{"C"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolkitCatalogFor(c.preferred, supported(), catalogs()), c.catalog)
        << c.preferred.join(u',').toStdString();
  }
  EXPECT_EQ(toolkitCatalogFor({"de"}, supported(), QStringLiteral("/nonexistent")), std::nullopt);
}

// The entries of a question dialog, a file dialog and the editor's context menu as the user
// sees them in each language; English again after each case.
class ToolkitTexts : public ::testing::Test {
 protected:
  void TearDown() override { installToolkitTranslations({}, supported(), catalogs()); }

  QString editorCopyEntry() {
    rich_text::RichTextController controller;
    rich_text::RichTextEditor editor(&controller);
    editor.selectAll();
    std::unique_ptr<QMenu> menu(editor.createContextMenu());
    for (QAction* a : menu->actions())
      if (a->objectName() == u"edit-copy") return a->text().section(u'\t', 0, 0);
    return QStringLiteral("<no copy entry>");
  }

  // The title and the cancel button of the open dialog.
  std::pair<QString, QString> openDialog() {
    QWidget window;
    window.resize(900, 700);
    dialogs::QtFileDialogs files([&window] { return &window; });
    auto picked = files.pickFile({QStringLiteral("Select File"), QStringLiteral("Documents"), {"md"}, {}});
    auto* dialog = window.findChild<QFileDialog*>();
    if (!dialog) return {};
    const QString title = dialog->windowTitle();
    const QString cancel = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->text();
    dialog->reject();
    testing_support::waitFor(picked);
    return {title, cancel};
  }

  // The title and the buttons of the close question.
  std::pair<QString, QStringList> closeQuestion() {
    QWidget window;
    DialogCloseQuestions questions;
    QFuture<bool> answer = questions.showUnsavedAppCloseDialog(&window, 2);
    auto* dialog = window.findChild<QDialog*>(QStringLiteral("QuestionDialog"));
    if (!dialog) return {};
    QStringList buttons;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) buttons << b->text();
    const QString title = dialog->windowTitle();
    dialog->reject();
    testing_support::waitFor(answer);
    return {title, buttons};
  }
};

TEST_F(ToolkitTexts, StandardTextsAreInTheLanguageTheOwnTextsStayAsTheyAre) {
  struct Case {
    QStringList preferred;
    QString copy;
    QString cancel;
  };
  const std::vector<Case> cases = {
      {{"de-DE"}, QStringLiteral("&Kopieren"), QStringLiteral("Abbrechen")},
      {{"zh-CN"}, QStringLiteral("复制(&C)"), QStringLiteral("取消")},
      {{"lv-LV"}, QStringLiteral("&Copy"), QStringLiteral("Cancel")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferred.join(u',').toStdString());
    installToolkitTranslations(c.preferred, supported(), catalogs());
    EXPECT_EQ(editorCopyEntry(), c.copy);
    // The read view's and the PDF viewer's copy entries read as the editor's.
    EXPECT_EQ(translations::toolkitCopyText(), c.copy);
    EXPECT_EQ(openDialog(), std::pair(QStringLiteral("Select File"), c.cancel));
    EXPECT_EQ(closeQuestion(), std::pair(QStringLiteral("Unsaved Changes"),
                                         QStringList{QStringLiteral("Cancel"), QStringLiteral("Close Anyway")}));
  }
}

// Each language in a process of its own (the system's language is read once per process):
// the test runs itself with the language set, and that run prints what it installed.
TEST(ToolkitLanguage, TheSystemLanguageChoosesTheCatalog) {
  if (!qEnvironmentVariableIsEmpty("CORVEL_LANGUAGE_PROBE")) {
    const auto catalog = translations::installToolkitTranslationsForSystem(supported(), catalogs());
    std::printf("catalog=%s copy=%s\n", catalog.value_or(QStringLiteral("none")).toUtf8().constData(),
                translations::toolkitCopyText().toUtf8().constData());
    return;
  }
  const std::vector<std::pair<QString, QString>> cases = {
      {"de_DE.UTF-8", "catalog=de copy=&Kopieren"},
      {"zh_CN.UTF-8", "catalog=zh_CN copy=复制(&C)"},
      {"zh_HK.UTF-8", "catalog=zh_TW copy=複製(&C)"},
      {"lv_LV.UTF-8", "catalog=none copy=&Copy"},
  };
  for (const auto& [lang, expected] : cases) {
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("CORVEL_LANGUAGE_PROBE"), QStringLiteral("1"));
    probe.setProcessEnvironment(env);
    probe.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ToolkitLanguage.TheSystemLanguageChoosesTheCatalog")});
    ASSERT_TRUE(probe.waitForFinished(-1));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(probe.readAllStandardOutput()).contains(expected)) << lang.toStdString();
  }
}

}  // namespace
}  // namespace corvel
