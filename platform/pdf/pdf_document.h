#pragma once
// Documents of the PDF engine. A PdfDocument lives on the UI thread and holds the page list;
// its NativeDocument (the PDFium handle and the bytes under it) is used only on the PDF worker
// and lives until the last task that holds it has run, so a queued task never sees a closed
// document.

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

#include "platform/pdf/pdf_exception.h"
#include "platform/pdf/pdf_handles.h"
#include "platform/pdf/pdf_page.h"
#include "platform/pdf/pdf_page_text.h"
#include "platform/pdf/pdf_worker.h"

namespace corvel::pdf {

// Limits that keep a damaged or absurd page from allocating absurd bitmaps.
inline constexpr int kMaxBitmapSide = 16384;
inline constexpr qint64 kMaxBitmapPixels = 16LL * 1024 * 1024;
inline constexpr int kMaxFullSize = 1000000;

class NativeDocument {
 public:
  NativeDocument(QByteArray bytes, DocumentHandle handle);
  // Closes the handle on the worker (at once when already there).
  ~NativeDocument();
  NativeDocument(const NativeDocument&) = delete;
  NativeDocument& operator=(const NativeDocument&) = delete;

  FPDF_DOCUMENT handle() const { return handle_.get(); }
  static int liveCount() { return live_.load(); }

 private:
  QByteArray bytes_;  // PDFium reads from it for the document's whole life
  DocumentHandle handle_;
  static inline std::atomic<int> live_{0};
};

class PdfDocument : public QObject {
  Q_OBJECT
 public:
  // Opens a document from its bytes; the source name identifies it (a new name is a new
  // document). Fails with a PdfException whose message is clear for the user.
  static QFuture<std::shared_ptr<PdfDocument>> openData(QByteArray bytes, QString sourceName,
                                                        QByteArray password = {});

  ~PdfDocument() override;

  const QString& sourceName() const { return sourceName_; }
  int pageCount() const { return static_cast<int>(pages_.size()); }
  const QList<PdfPage>& pages() const { return pages_; }
  // Page from 1; throws std::out_of_range outside 1..pageCount.
  const PdfPage& page(int pageNumber) const;
  unsigned long permissions() const { return permissions_; }

  // Reads the page's rotation and box when not yet read; the result is the page then.
  QFuture<PdfPage> loadPage(int pageNumber);

  // The page's structured text.
  QFuture<PdfPageText> loadText(int pageNumber);

  // Renders the region of the page drawn at fullSize pixels onto the background colour
  // (0xAARRGGBB). The image has the region's size, Format_ARGB32: its bytes are B, G, R, A.
  QFuture<QImage> renderRegion(int pageNumber, QSize fullSize, QRect region, QRgb background,
                               int flags = kRenderAnnotations);
  // Several regions of one page at one size in one task (the viewer's tiles).
  QFuture<QList<QImage>> renderRegions(int pageNumber, QSize fullSize, QList<QRect> regions,
                                       QRgb background, int flags = kRenderAnnotations);

  // The whole document written as a new file (no incremental update).
  QFuture<QByteArray> encode();

  // Reads the given pages again (after a change of their content) and tells pagesReloaded.
  QFuture<void> reloadPages(QList<int> pageNumbers);

  // Runs f(api, handle) on the worker; the document stays open until it has run.
  template <class F>
  auto runTask(F f) -> QFuture<std::invoke_result_t<F&, const PdfiumApi&, FPDF_DOCUMENT>> {
    auto native = requireNative();
    return PdfWorker::instance().run([native, f = std::move(f)]() mutable {
      return f(pdfium(), native->handle());
    });
  }

  // The native handle, for code that runs on the worker. Throws "Document is already disposed."
  // once disposed.
  FPDF_DOCUMENT nativeHandle() const;
  std::shared_ptr<NativeDocument> native() const { return requireNative(); }

  // Lets go of the native document (closed once running tasks are done). Renders and reads
  // of pages and text still queued for it are dropped: they fail with "Document is already
  // disposed." without running, so a closed document leaves the worker no work of its own.
  void dispose();
  bool isDisposed() const { return !native_; }

 signals:
  void pageLoaded(int pageNumber);
  void pagesReloaded(QList<int> pageNumbers);

 private:
  PdfDocument(QString sourceName, std::shared_ptr<NativeDocument> native, QList<PdfPage> pages,
              unsigned long permissions);
  std::shared_ptr<NativeDocument> requireNative() const;
  void updatePage(const PdfPage& page);

  // Runs f on the worker unless the document is disposed by the time the task comes up.
  template <class F>
  auto runUnlessDisposed(F f) -> QFuture<std::invoke_result_t<F&>>;

  QString sourceName_;
  std::shared_ptr<NativeDocument> native_;
  std::shared_ptr<std::atomic<bool>> disposed_ = std::make_shared<std::atomic<bool>>(false);
  QList<PdfPage> pages_;
  unsigned long permissions_;
};

// Worker-side helpers, also used by tests and the benchmark. Call only on the worker.
namespace worker {
PdfPage readPage(FPDF_DOCUMENT doc, FPDF_PAGE page, int pageNumber);
PdfPageText readText(FPDF_DOCUMENT doc, int pageNumber);
QImage renderRegion(FPDF_PAGE page, QSize fullSize, QRect region, QRgb background, int flags);
QByteArray saveCopy(FPDF_DOCUMENT doc);
}  // namespace worker

}  // namespace corvel::pdf
