// What a user waits for when saving a big document, from the call until the file has landed
// (written, flushed, renamed):
//  - a 16 MB plain text saved back to its own file through the text document service, one
//    character changed before each save;
//  - a 25 MB PDF of 1,300 pages encoded by the PDF engine and put over its own file by the safe
//    replacement, which is told the version the tab holds.
// Each save waits for the one before, so every one meets an idle disk.
//   build/release/bench/save/save_bench [folder on the disk to measure] [rounds]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench/load_average.h"
#include "core/files/file_service.h"
#include "core/tabs/tab_service.h"
#include "platform/dialogs/file_dialogs.h"
#include "platform/files/atomic_file.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_safe_save.h"
#include "platform/pdf/pdfium_api.h"
#include "platform/pdf/testing/pdf_test_files.h"
#include "platform/rich_text/rich_text_controller.h"
#include "text_editor/services/text_editor_service.h"

namespace {

using namespace corvel;

// Polls events in 1 ms slices so work the future sends back to this thread keeps running. The
// final waitForFinished returns at once, because the future has already finished.
template <class T>
T await(QFuture<T> f) {
  while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  f.waitForFinished();
  if constexpr (!std::is_void_v<T>) return f.result();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Needs at least one value. main passes at least 3 rounds, so each vector here holds at least 3
  // entries.
  return v[v.size() / 2];
}

void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-34s median %8.1f ms  min %8.1f ms  max %8.1f ms  (%zu saves)\n", what, median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
              ms.size());
}

void benchText(const QString& folder, int rounds) {
  const QString path = folder + QStringLiteral("/big.txt");
  QString text;
  const QString line = QStringLiteral("他们在图书馆里安静地读了一个下午的古典小说。The quick brown fox.\n");
  while (text.toUtf8().size() < 16 * 1024 * 1024) text += line.repeated(4096);
  files::writeFileAtomically(path, text.toUtf8());

  // Uses scripted dialogs, so no save waits on a user.
  auto files = std::make_shared<FileService>(std::make_shared<dialogs::ScriptedFileDialogs>());
  auto tabs = std::make_shared<TabService>();
  auto read = await(files->readTextFile(path));
  TabModelPtr tab = tabs->addTab(QStringLiteral("big.txt"), DocumentType::text, path, read.content, false);
  // Records the file version read into the tab.
  tab->fileVersion = read.version;
  TextEditorService service(files, tabs);
  service.initialize(read.content, path, false, false, tab->id);
  std::printf("text: %.1f MB\n", double(QFileInfo(path).size()) / (1024 * 1024));

  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    // Moves the caret to offset i and inserts one character, so every save writes changed content.
    service.controller().updateSelection(rich_text::TextSelection::collapsed(i));
    service.controller().insertText(QStringLiteral("x"));
    QElapsedTimer t;
    t.start();
    // A failed save is printed, but its time is still recorded.
    if (!await(service.save())) std::printf("save %d did not write\n", i);
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  report("text save, 16 MB", ms);
}

void benchPdf(const QString& folder, int rounds) {
  const QString path = folder + QStringLiteral("/big.pdf");
  QList<pdf::testing::TestPage> pages;
  QByteArray content;
  // All pages share the same 205 rows of text; only the page number added below differs.
  for (int row = 0; row < 205; ++row)
    content += pdf::testing::textOp(20 + row % 7, 20 + row * 1.8, 5, "Lorem ipsum dolor sit amet, consectetur adipiscing");
  for (int i = 0; i < 1300; ++i) {
    pdf::testing::TestPage page;
    page.content = content + pdf::testing::textOp(300, 770, 12, QByteArray::number(i + 1));
    pages << page;
  }
  files::writeFileAtomically(path, pdf::testing::writeTestPdf(pages));
  FileService files(std::make_shared<dialogs::ScriptedFileDialogs>());
  auto read = await(files.readPdfFile(path));
  auto document = await(pdf::PdfDocument::openData(read.content, path));
  auto version = read.version;
  std::printf("pdf: %.1f MB, %d pages\n", double(QFileInfo(path).size()) / (1024 * 1024),
              document->pageCount());

  std::vector<double> encodeMs, replaceMs, totalMs;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer t;
    t.start();
    const QByteArray bytes = await(document->encode());
    const double encoded = t.nsecsElapsed() / 1e6;
    pdf::SafeSaveFileSystem fs;
    const pdf::SafeSaveResult result = pdf::replaceFileSafely(path, bytes, fs, version);
    // Carries the version returned by this replacement into the next round, so each replacement is
    // told the version just written.
    version = result.version;
    totalMs.push_back(t.nsecsElapsed() / 1e6);
    encodeMs.push_back(encoded);
    // The replace time is the total minus the encode time, both read from the same timer.
    replaceMs.push_back(totalMs.back() - encoded);
  }
  report("pdf save, 25 MB (encode + replace)", totalMs);
  report("  of which encode", encodeMs);
  report("  of which replace", replaceMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  pdf::setLibraryPath(CORVEL_BENCH_BUNDLE_DIR "/lib/libpdfium.so");
  const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  // Runs at least 3 rounds whatever the argument says; the default is 7.
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 7;
  // Creates the temporary folder under the given base, so the saves hit the disk being measured.
  // The folder is removed when dir goes out of scope.
  QTemporaryDir dir(base + QStringLiteral("/save-bench-XXXXXX"));
  if (!dir.isValid()) {
    std::fprintf(stderr, "cannot make a folder in %s\n", qPrintable(base));
    return 1;
  }
  std::printf("load average before: %s\n", corvel::bench::loadAverage().c_str());
  benchText(dir.path(), rounds);
  benchPdf(dir.path(), rounds);
  std::printf("load average after: %s\n", corvel::bench::loadAverage().c_str());
  return 0;
}
