// The window is asked to close while the reader's highlight palette is open: the palette closes
// as if cancelled and the close rules go on as usual, to the unsaved-changes question when a
// tab is modified and to closing the window otherwise.
#include <QApplication>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/app/service_locator.h"
#include "core/files/file_service.h"
#include "core/history/document_history_service.h"
#include "core/home/close_questions.h"
#include "core/home/home_screen.h"
#include "core/tabs/tab_service.h"
#include "core/theme/app_theme.h"
#include "pdf_reader/screen/pdf_reader_highlights.h"
#include "pdf_reader/screen/pdf_reader_screen.h"
#include "pdf_reader/services/highlight_services.h"
#include "pdf_reader/services/pdf_annotation_service.h"
#include "pdf_reader/views/pdf_highlight_palette.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/engine/engine_api.h"
#include "platform/engine/testing/fake_window_manager.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/preferences/preferences_store.h"
#include "platform/testing/test_support.h"

namespace corvel {
namespace {

using testing_support::pumpFor;
using testing_support::spinUntil;
using testing_support::waitFor;

bool paletteOnScreen() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<PdfHighlightPalette*>(w) && w->isVisible()) return true;
  }
  return false;
}

// Answers the window's question with "Cancel" and notes whether the palette stood in its way.
class Questions : public CloseQuestions {
 public:
  QFuture<UnsavedTabAction> showUnsavedTabCloseDialog(QWidget*, const QString&) override {
    return QtFuture::makeReadyFuture(UnsavedTabAction::cancel);
  }
  QFuture<bool> showUnsavedAppCloseDialog(QWidget*, int) override {
    paletteOpenWhenAsked.push_back(paletteOnScreen());
    return QtFuture::makeReadyFuture(false);
  }
  std::vector<bool> paletteOpenWhenAsked;
};

TEST(PdfReaderWindowClose, ARequestWithThePaletteOpenClosesItFirst) {
  for (bool modified : {false, true}) {
    SCOPED_TRACE(modified ? "a modified tab" : "nothing modified");
    QTemporaryDir dir;
    const QString path = dir.filePath("doc.pdf");
    testing_support::writeFile(
        path, pdf::testing::writeTestPdf({{{0, 792, 612, 0}, {}, 0, pdf::testing::textOp(72, 700, 24, "hello")}}));
    auto& locator = serviceLocator();
    locator.reset();
    auto store = std::make_shared<preferences::MemoryPreferencesStore>();
    auto tabs = std::make_shared<TabService>();
    locator.registerSingleton<TabService>(tabs);
    locator.registerSingleton<ThemeService>(std::make_shared<ThemeService>());
    locator.registerSingleton<DocumentHistoryService>(std::make_shared<DocumentHistoryService>(store));
    locator.registerSingleton<FileService>(
        std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>()));
    registerHighlightServices(locator, store);

    auto questions = std::make_shared<Questions>();
    engine::FakeWindowManager windows;
    HomeScreenOptions options;
    options.questions = questions;
    options.windows = &windows;
    options.documents.makePage = [](const TabModelPtr& tab, QWidget* parent) -> QWidget* {
      return new PdfReaderScreen(tab->id, parent);
    };
    options.documents.isAnyHighlightServiceBusy = [] {
      return serviceLocator().get<PdfAnnotationServiceRegistry>()->isBusy();
    };
    {
      HomeScreen home(std::move(options));
      home.resize(900, 900);
      home.show();
      auto tab = tabs->addTab("doc.pdf", DocumentType::pdf, path);
      spinUntil([&] { return dynamic_cast<PdfReaderScreen*>(home.pageFor(tab->id)) != nullptr; });
      auto* reader = dynamic_cast<PdfReaderScreen*>(home.pageFor(tab->id));
      PdfReaderHighlights* highlights = reader->highlights();
      spinUntil([&] { return reader->viewStateRestored() && highlights->_canEdit(); });
      if (modified) tabs->setModified(tab->id, true);
      const std::optional<QRgb> colour = highlights->selectedColor();

      QFuture<void> choosing = highlights->_chooseColor();
      spinUntil([] { return paletteOnScreen(); });
      ASSERT_TRUE(windows.listener);
      windows.listener();
      waitFor(choosing);
      EXPECT_FALSE(paletteOnScreen());
      EXPECT_EQ(highlights->selectedColor(), colour) << "closing the palette chose a colour";
      if (modified) {
        spinUntil([&] { return questions->paletteOpenWhenAsked.size() == 1; });
        EXPECT_FALSE(questions->paletteOpenWhenAsked[0]);
        EXPECT_EQ(windows.closeCalls, 0);  // "Cancel"
      } else {
        spinUntil([&] { return windows.closeCalls == 1; });
        EXPECT_TRUE(questions->paletteOpenWhenAsked.empty());
      }
    }
    pumpFor(100);  // late continuations get their turn
    locator.reset();
  }
}

}  // namespace
}  // namespace corvel
