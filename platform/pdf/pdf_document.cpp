/*
 * Opens and drives PDFium documents through a single worker. openData loads the bytes on the
 * worker, records page sizes and permissions, and reads the first page. The PdfDocument is then
 * built on the UI thread through continueOnUi. Later reads, text extraction and renders run as
 * worker tasks that hold a shared NativeDocument, so the handle stays open until they finish.
 * Their page results come back to the UI thread through updatePage, which emits pageLoaded on
 * change. dispose sets a shared flag that queued runUnlessDisposed tasks check before running.
 */
#include "platform/pdf/pdf_document.h"

#include <QCoreApplication>

#include <cmath>
#include <stdexcept>

#include "platform/async/continue_on_ui.h"

namespace corvel::pdf {

// live_ counts instances for liveCount, and the destructor decrements it.
NativeDocument::NativeDocument(QByteArray bytes, DocumentHandle handle)
    : bytes_(std::move(bytes)), handle_(std::move(handle)) {
  ++live_;
}

// On the worker the handle closes at once. Elsewhere, a non-null handle is moved with its bytes
// into a pair that the posted task owns. The bytes are freed only once that task has closed the
// handle and is destroyed.
NativeDocument::~NativeDocument() {
  PdfWorker& w = PdfWorker::instance();
  if (w.isWorkerThread()) {
    handle_.reset();
  } else if (handle_) {
    // The bytes go with the handle: PDFium may read them until the close.
    auto closing = std::make_shared<std::pair<QByteArray, DocumentHandle>>(std::move(bytes_),
                                                                           std::move(handle_));
    w.post([closing] { closing->second.reset(); });
  }
  --live_;
}

namespace {

// Maps any quarter-turn count into 0..3: -1 gives ((-1 % 4) + 4) % 4 = 3, and 5 gives 1.
int normaliseRotation(int r) { return ((r % 4) + 4) % 4; }

// The area is computed in qint64 so it cannot overflow. A 16384x1024 region has exactly
// kMaxBitmapPixels (16777216) and passes, while 16384x1025 fails.
void checkRenderSize(QSize fullSize, QRect region) {
  if (fullSize.width() < 1 || fullSize.height() < 1 || fullSize.width() > kMaxFullSize ||
      fullSize.height() > kMaxFullSize)
    throw PdfException("Invalid page render size.");
  if (region.isEmpty() || !QRect(QPoint(0, 0), fullSize).contains(region))
    throw PdfException("Render region lies outside the page.");
  if (region.width() > kMaxBitmapSide || region.height() > kMaxBitmapSide ||
      qint64(region.width()) * region.height() > kMaxBitmapPixels)
    throw PdfException("Render region is too large.");
}

// Page numbers count from 1, and PDFium indices from 0.
PageHandle loadPageHandle(FPDF_DOCUMENT doc, int pageNumber) {
  PageHandle page(pdfium().FPDF_LoadPage(doc, pageNumber - 1));
  if (!page) throw PdfException("Cannot load PDF page " + std::to_string(pageNumber) + ".");
  return page;
}

struct Writer {
  FPDF_FILEWRITE base;  // first: PDFium hands this back as self
  QByteArray* out;
};

// Every block is appended to the QByteArray, and the call reports success by returning 1.
int writeBlock(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  auto* w = reinterpret_cast<Writer*>(self);
  w->out->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
  return 1;
}

}  // namespace

namespace worker {

// The document argument is unused. With no bounding box, the box is built from the size, swapped
// for rotations 1 and 3: a 612x792 page turned once gives {0, 612, 792, 0}. loaded is set so that
// loadPage can answer without a task.
PdfPage readPage(FPDF_DOCUMENT, FPDF_PAGE page, int pageNumber) {
  const PdfiumApi& api = pdfium();
  PdfPage p;
  p.pageNumber = pageNumber;
  p.width = api.FPDF_GetPageWidthF(page);
  p.height = api.FPDF_GetPageHeightF(page);
  p.rotation = normaliseRotation(api.FPDFPage_GetRotation(page));
  FS_RECTF box{};
  if (api.FPDF_GetPageBoundingBox(page, &box)) {
    p.box = {box.left, box.top, box.right, box.bottom};
  } else {
    const bool turned = p.rotation & 1;
    p.box = {0, turned ? p.width : p.height, turned ? p.height : p.width, 0};
  }
  p.loaded = true;
  return p;
}

PdfPageText readText(FPDF_DOCUMENT doc, int pageNumber) {
  const PdfiumApi& api = pdfium();
  PageHandle page = loadPageHandle(doc, pageNumber);
  TextPageHandle text(api.FPDFText_LoadPage(page.get()));
  if (!text) throw PdfException("Cannot read the text of PDF page " + std::to_string(pageNumber) + ".");
  const int n = api.FPDFText_CountChars(text.get());
  std::vector<PdfRawChar> chars;
  // The count may be negative, so the reservation is clamped at zero and the loop runs no times.
  chars.reserve(std::max(n, 0));
  for (int i = 0; i < n; ++i) {
    PdfRawChar c;
    c.code = api.FPDFText_GetUnicode(text.get(), i);
    c.generated = api.FPDFText_IsGenerated(text.get(), i) == 1;
    FS_RECTF r{};
    // Generated characters get no box.
    if (!c.generated && api.FPDFText_GetLooseCharBox(text.get(), i, &r))
      c.box = {r.left, r.top, r.right, r.bottom};
    chars.push_back(c);
  }
  return buildPageText(pageNumber, chars, normaliseRotation(api.FPDFPage_GetRotation(page.get())));
}

// PDFium draws straight into the QImage's memory. The page is drawn at fullSize, shifted by the
// negative region origin: for region (100,200,256,256), the page is drawn at (-100,-200), and the
// 256x256 image shows that square. The background is filled first.
QImage renderRegion(FPDF_PAGE page, QSize fullSize, QRect region, QRgb background, int flags) {
  checkRenderSize(fullSize, region);
  const PdfiumApi& api = pdfium();
  QImage image(region.size(), QImage::Format_ARGB32);
  if (image.isNull()) throw PdfException("Not enough memory to render the page.");
  BitmapHandle bitmap(api.FPDFBitmap_CreateEx(image.width(), image.height(), kBitmapBGRA,
                                              image.bits(), int(image.bytesPerLine())));
  if (!bitmap) throw PdfException("Not enough memory to render the page.");
  api.FPDFBitmap_FillRect(bitmap.get(), 0, 0, image.width(), image.height(), background);
  api.FPDF_RenderPageBitmap(bitmap.get(), page, -region.x(), -region.y(), fullSize.width(),
                            fullSize.height(), 0, flags);
  return image;
}

QByteArray saveCopy(FPDF_DOCUMENT doc) {
  QByteArray out;
  // Version 1 of the FPDF_FILEWRITE struct. The whole output is gathered in memory.
  Writer w{{1, &writeBlock}, &out};
  if (!pdfium().FPDF_SaveAsCopy(doc, &w.base, kSaveNoIncremental))
    throw PdfException("The PDF document could not be written.");
  return out;
}

}  // namespace worker

// Runs the load on the worker, then builds the document on the UI thread.
QFuture<std::shared_ptr<PdfDocument>> PdfDocument::openData(QByteArray bytes, QString sourceName,
                                                            QByteArray password) {
  struct Opened {
    std::shared_ptr<NativeDocument> native;
    QList<PdfPage> pages;
    unsigned long permissions = 0;
  };
  QFuture<Opened> opened = PdfWorker::instance().run([bytes = std::move(bytes), password]() {
    if (bytes.isEmpty()) throw PdfException("The file is empty.", kErrFormat);
    const PdfiumApi& api = pdfium();
    DocumentHandle doc(api.FPDF_LoadMemDocument64(bytes.constData(), size_t(bytes.size()),
                                                  password.isEmpty() ? nullptr : password.constData()));
    if (!doc) {
      const unsigned long code = api.FPDF_GetLastError();
      // A failed load never reports success: a kErrSuccess code is replaced by kErrUnknown.
      throw PdfException(pdfiumErrorMessage(code), code == kErrSuccess ? kErrUnknown : code);
    }
    Opened o;
    const int count = api.FPDF_GetPageCount(doc.get());
    // Zero or a negative count is treated as no pages.
    if (count <= 0) throw PdfException("The document has no pages.", kErrPage);
    o.pages.reserve(count);
    for (int i = 0; i < count; ++i) {
      FS_SIZEF size{};
      PdfPage p;
      p.pageNumber = i + 1;
      if (api.FPDF_GetPageSizeByIndexF(doc.get(), i, &size)) {
        p.width = size.width;
        p.height = size.height;
      }
      // A page without a usable size still takes space in the layout.
      if (!(p.width > 0) || !std::isfinite(p.width)) p.width = 612;
      if (!(p.height > 0) || !std::isfinite(p.height)) p.height = 792;
      // Each page starts with a box derived from its size and stays unloaded until readPage fills
      // it; only page 1 is read here.
      p.box = {0, p.height, p.width, 0};
      o.pages.push_back(p);
    }
    o.permissions = api.FPDF_GetDocPermissions(doc.get());
    // The first page is read now: it is shown first.
    if (PageHandle first(api.FPDF_LoadPage(doc.get(), 0)); first)
      o.pages[0] = worker::readPage(doc.get(), first.get(), 1);
    // The handle moves into the NativeDocument together with the bytes it reads from.
    o.native = std::make_shared<NativeDocument>(bytes, std::move(doc));
    return o;
  });
  // The document object belongs to the UI thread.
  return continueOnUi(opened, QCoreApplication::instance(),
                    [name = std::move(sourceName)](QFuture<Opened> done) {
                      Opened o = resultOf(done);
                      // make_shared cannot reach the private constructor, so new is used.
                      return std::shared_ptr<PdfDocument>(new PdfDocument(
                          name, std::move(o.native), std::move(o.pages), o.permissions));
                    });
}

PdfDocument::PdfDocument(QString sourceName, std::shared_ptr<NativeDocument> native,
                         QList<PdfPage> pages, unsigned long permissions)
    : sourceName_(std::move(sourceName)),
      native_(std::move(native)),
      pages_(std::move(pages)),
      permissions_(permissions) {}

PdfDocument::~PdfDocument() = default;

// Throws std::out_of_range for a number outside 1..pageCount.
const PdfPage& PdfDocument::page(int pageNumber) const {
  if (pageNumber < 1 || pageNumber > pageCount())
    throw std::out_of_range("PDF page " + std::to_string(pageNumber) + " does not exist.");
  return pages_[pageNumber - 1];
}

// Callers capture the returned pointer in worker tasks, which keeps the document open while they
// run.
std::shared_ptr<NativeDocument> PdfDocument::requireNative() const {
  if (!native_) throw PdfException("Document is already disposed.");
  return native_;
}

// The task captures the shared flag, not this. It can therefore check the flag even after the
// PdfDocument itself is gone.
template <class F>
auto PdfDocument::runUnlessDisposed(F f) -> QFuture<std::invoke_result_t<F&>> {
  return PdfWorker::instance().run([disposed = disposed_, f = std::move(f)]() mutable {
    if (disposed->load()) throw PdfException("Document is already disposed.");
    return f();
  });
}

FPDF_DOCUMENT PdfDocument::nativeHandle() const { return requireNative()->handle(); }

// The flag is set first so that queued tasks see it. Tasks already running keep their own
// NativeDocument reference, so the handle closes after the last of them.
void PdfDocument::dispose() {
  disposed_->store(true);
  native_.reset();
}


// Out-of-range page numbers are ignored. The stored page is always replaced, but pageLoaded fires
// only when the page was unloaded or its rotation, box or size changed.
void PdfDocument::updatePage(const PdfPage& p) {
  if (p.pageNumber < 1 || p.pageNumber > pageCount()) return;
  PdfPage& mine = pages_[p.pageNumber - 1];
  const bool changed = !mine.loaded || mine.rotation != p.rotation || !(mine.box == p.box) ||
                       mine.width != p.width || mine.height != p.height;
  mine = p;
  if (changed) emit pageLoaded(p.pageNumber);
}

// An already loaded page returns at once. Otherwise the page is read on the worker and stored
// through updatePage on the UI thread, with this as the context of the continuation.
QFuture<PdfPage> PdfDocument::loadPage(int pageNumber) {
  const PdfPage& current = page(pageNumber);
  if (current.loaded) return QtFuture::makeReadyFuture(current);
  auto native = requireNative();
  auto read = runUnlessDisposed([native, pageNumber] {
    PageHandle page = loadPageHandle(native->handle(), pageNumber);
    return worker::readPage(native->handle(), page.get(), pageNumber);
  });
  return continueOnUi(read, this, [this](QFuture<PdfPage> done) {
    const PdfPage p = resultOf(done);
    updatePage(p);
    return p;
  });
}

QFuture<PdfPageText> PdfDocument::loadText(int pageNumber) {
  // Only validates the page number, throwing std::out_of_range if it is bad.
  page(pageNumber);
  auto native = requireNative();
  return runUnlessDisposed([native, pageNumber] { return worker::readText(native->handle(), pageNumber); });
}

QFuture<QList<QImage>> PdfDocument::renderRegions(int pageNumber, QSize fullSize,
                                                  QList<QRect> regions, QRgb background,
                                                  int flags) {
  page(pageNumber);
  auto native = requireNative();
  // Sizes are checked on the calling thread, so a bad request throws here instead of in the task.
  for (const QRect& r : regions) checkRenderSize(fullSize, r);
  struct Rendered {
    PdfPage page;
    QList<QImage> images;
  };
  // Each page is read once per task and all regions are rendered from it. The page read also
  // refreshes the stored page through updatePage.
  auto rendered = runUnlessDisposed([native, pageNumber, fullSize, regions, background, flags] {
        PageHandle page = loadPageHandle(native->handle(), pageNumber);
        Rendered out;
        out.page = worker::readPage(native->handle(), page.get(), pageNumber);
        for (const QRect& r : regions)
          out.images.push_back(worker::renderRegion(page.get(), fullSize, r, background, flags));
        return out;
      });
  return continueOnUi(rendered, this, [this](QFuture<Rendered> done) {
    Rendered r = resultOf(done);
    updatePage(r.page);
    return r.images;
  });
}

QFuture<QImage> PdfDocument::renderRegion(int pageNumber, QSize fullSize, QRect region,
                                          QRgb background, int flags) {
  return renderRegions(pageNumber, fullSize, {region}, background, flags)
      .then([](QList<QImage> images) { return images.value(0); });
}

QFuture<QByteArray> PdfDocument::encode() {
  auto native = requireNative();
  // Runs through PdfWorker::run directly, not runUnlessDisposed, so dispose does not drop it. The
  // captured native keeps the document open until it has written.
  return PdfWorker::instance().run([native] { return worker::saveCopy(native->handle()); });
}

// Every number is validated before any work is queued. The pages are read even if they were
// already loaded. pageLoaded is emitted for each page that changed, then pagesReloaded once.
QFuture<void> PdfDocument::reloadPages(QList<int> pageNumbers) {
  auto native = requireNative();
  for (int n : pageNumbers) page(n);
  auto read = PdfWorker::instance().run([native, pageNumbers] {
        QList<PdfPage> pages;
        for (int n : pageNumbers) {
          PageHandle page = loadPageHandle(native->handle(), n);
          pages.push_back(worker::readPage(native->handle(), page.get(), n));
        }
        return pages;
      });
  return continueOnUi(read, this, [this, pageNumbers](QFuture<QList<PdfPage>> done) {
    for (const PdfPage& p : resultOf(done)) updatePage(p);
    emit pagesReloaded(pageNumbers);
  });
}

}  // namespace corvel::pdf
