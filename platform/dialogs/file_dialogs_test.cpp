#include "platform/dialogs/file_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/test_support.h"

namespace corvel::dialogs {
namespace {

using testing_support::spinUntil;
using testing_support::waitFor;

QDialog* shownDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) return d;
  }
  return nullptr;
}

QuestionRequest question() {
  return {QStringLiteral("Question"), QStringLiteral("Which one?"),
          {QStringLiteral("Cancel"), QStringLiteral("Save Anyway"), QStringLiteral("Save As…")}, 2, 0};
}

// A window away from the screen's centre, where a dialog without an owner would open.
struct OwnerWindow {
  QWidget window;
  QtFileDialogs dialogs{[this] { return &window; }};
  OwnerWindow() {
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    window.setGeometry(screen.x() + screen.width() / 3, screen.y() + screen.height() / 3,
                       screen.width() * 2 / 3, screen.height() * 2 / 3);
    window.show();
  }
};

TEST(QtFileDialogs, OpenOverTheWindowThatAsked) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    std::function<QFuture<void>(QtFileDialogs&)> show;
  };
  const Case cases[] = {
      {"open", [&](QtFileDialogs& d) { return QFuture<void>(d.pickFile({"Select File", "Files", {"md"}, dir.path()})); }},
      {"save", [&](QtFileDialogs& d) { return QFuture<void>(d.pickSavePath({{{"Markdown", {"md"}}}, "a.md", dir.path()})); }},
      {"question", [](QtFileDialogs& d) { return QFuture<void>(d.ask(question())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerWindow owner;
    QFuture<void> answered = c.show(owner.dialogs);
    spinUntil([] { return shownDialog() != nullptr; });
    QDialog* dialog = shownDialog();
    EXPECT_EQ(dialog->parentWidget(), &owner.window);
    ASSERT_TRUE(dialog->windowHandle());
    EXPECT_EQ(dialog->windowHandle()->transientParent(), owner.window.windowHandle());
    EXPECT_TRUE(dialog->isModal());
    EXPECT_TRUE(owner.window.frameGeometry().contains(dialog->frameGeometry()));
    const QPoint offset = dialog->frameGeometry().center() - owner.window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4) << "dialog at " << dialog->frameGeometry().x() << ","
                                           << dialog->frameGeometry().y() << " size " << dialog->width() << "x" << dialog->height()
                                           << " window " << owner.window.x() << "," << owner.window.y() << " "
                                           << owner.window.width() << "x" << owner.window.height();
    dialog->reject();
    waitFor(answered);
  }
}

TEST(QtFileDialogs, TheQuestionAnswersWithTheButtonPressedAndCancelOtherwise) {
  struct Case {
    const char* name;
    std::function<void(QDialog*, QWidget* owner)> act;
    int answer;
    bool deletesOwner = false;
  };
  auto key = [](Qt::Key k) {
    return [k](QDialog* d, QWidget*) {
      QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
      QApplication::sendEvent(d, &press);
    };
  };
  auto click = [](const char* text) {
    return [text](QDialog* d, QWidget*) {
      for (QPushButton* b : d->findChildren<QPushButton*>()) {
        if (b->text() == QString::fromUtf8(text)) b->click();
      }
    };
  };
  const Case cases[] = {
      {"Save Anyway pressed", click("Save Anyway"), 1},
      {"Cancel pressed", click("Cancel"), 0},
      {"Enter presses the default", key(Qt::Key_Return), 2},
      {"Escape", key(Qt::Key_Escape), 0},
      {"closed", [](QDialog* d, QWidget*) { d->close(); }, 0},
      {"its window went away", [](QDialog*, QWidget* owner) { delete owner; }, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* window = new QWidget;
    window->show();
    QtFileDialogs dialogs([window] { return window; });
    QFuture<int> answer = dialogs.ask(question());
    spinUntil([] { return shownDialog() != nullptr; });
    QDialog* dialog = shownDialog();
    ASSERT_EQ(dialog->parentWidget(), window);
    c.act(dialog, window);
    waitFor(answer);
    ASSERT_EQ(answer.resultCount(), 1);
    EXPECT_EQ(answer.result(), c.answer);
    spinUntil([] { return shownDialog() == nullptr; });
    if (!c.deletesOwner) delete window;
  }
}

TEST(ScriptedFileDialogs, AQuestionWithoutAScriptedAnswerIsCancelled) {
  ScriptedFileDialogs dialogs;
  dialogs.questionAnswers = {QStringLiteral("Save As…"), QStringLiteral("No such button")};
  EXPECT_EQ(dialogs.ask(question()).result(), 2);
  EXPECT_EQ(dialogs.ask(question()).result(), 0);
  EXPECT_EQ(dialogs.ask(question()).result(), 0);
  EXPECT_EQ(dialogs.questionRequests.size(), 3u);
}

}  // namespace
}  // namespace corvel::dialogs
