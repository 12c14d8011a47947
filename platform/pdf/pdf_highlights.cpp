#include "platform/pdf/pdf_highlights.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "platform/pdf/pdf_exception.h"
#include "platform/pdf/pdf_handles.h"

namespace corvel::pdf {
namespace {

const char* const kEditFailed = "PDFium could not edit this annotation.";
const char* const kAppearanceLost = "Cannot preserve annotation appearance.";

void check(FPDF_BOOL ok) {
  if (!ok) throw PdfException(kEditFailed);
}

PdfRect unionOf(const std::vector<PdfRect>& rects) {
  PdfRect u = rects.front();
  for (const PdfRect& r : rects) {
    u.left = std::min(u.left, r.left);
    u.top = std::max(u.top, r.top);
    u.right = std::max(u.right, r.right);
    u.bottom = std::min(u.bottom, r.bottom);
  }
  return u;
}

std::vector<PdfRect> writable(const std::vector<PdfRect>& rects) {
  std::vector<PdfRect> out;
  std::copy_if(rects.begin(), rects.end(), std::back_inserter(out), isWritableRect);
  return out;
}

// Upper-left, upper-right, lower-left, lower-right.
FS_QUADPOINTSF quadOf(const PdfRect& r) {
  const auto l = float(r.left), t = float(r.top), rt = float(r.right), b = float(r.bottom);
  return {l, t, rt, t, l, b, rt, b};
}

}  // namespace

PdfAnnotationMutationException::PdfAnnotationMutationException(std::string mutationError,
                                                               std::string rollbackError)
    : std::runtime_error("PDF mutation failed (" + mutationError + "); rollback failed (" +
                         rollbackError + "). Review the document before saving."),
      mutationError_(std::move(mutationError)),
      rollbackError_(std::move(rollbackError)) {}

bool isWritableRect(const PdfRect& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) &&
         std::isfinite(r.bottom) && !r.isEmpty() &&
         // Values a 32-bit float of the file can hold.
         std::max({std::abs(r.left), std::abs(r.top), std::abs(r.right), std::abs(r.bottom)}) < 1e30;
}

template <class Work>
void NativeAnnotations::withPage(FPDF_DOCUMENT doc, int pageNumber, Work&& work) const {
  PageHandle page(pageNumber >= 1 ? api_.FPDF_LoadPage(doc, pageNumber - 1) : nullptr);
  if (!page) throw PdfException("Cannot load PDF page " + std::to_string(pageNumber) + ".");
  work(page.get());
}

bool NativeAnnotations::isSupported(FPDF_DOCUMENT doc) const {
  // A document with signatures, or whose signatures cannot be counted, is never edited.
  return (api_.FPDF_GetDocPermissions(doc) & kPermissionAnnotate) != 0 &&
         api_.FPDF_GetSignatureCount(doc) == 0;
}

std::vector<PdfRect> NativeAnnotations::rects(FPDF_ANNOTATION a) const {
  const size_t n = api_.FPDFAnnot_CountAttachmentPoints(a);
  std::vector<PdfRect> out;
  for (size_t i = 0; i < n; ++i) {
    FS_QUADPOINTSF q{};
    check(api_.FPDFAnnot_GetAttachmentPoints(a, i, &q));
    PdfRect r{std::min({q.x1, q.x2, q.x3, q.x4}), std::max({q.y1, q.y2, q.y3, q.y4}),
              std::max({q.x1, q.x2, q.x3, q.x4}), std::min({q.y1, q.y2, q.y3, q.y4})};
    // Damaged points (not finite, beyond what a float holds) count as empty.
    if (isWritableRect(r)) out.push_back(r);
  }
  return out;
}

std::uint32_t NativeAnnotations::color(FPDF_ANNOTATION a) const {
  unsigned r = 0, g = 0, b = 0, alpha = 0;
  if (!api_.FPDFAnnot_GetColor(a, 0, &r, &g, &b, &alpha)) {
    bool found = false;
    const int count = api_.FPDFAnnot_GetObjectCount(a);
    for (int i = 0; i < count && !found; ++i) {
      FPDF_PAGEOBJECT o = api_.FPDFAnnot_GetObject(a, i);
      if (o) found = api_.FPDFPageObj_GetFillColor(o, &r, &g, &b, &alpha);
    }
    if (!found) throw PdfException("Cannot read highlight appearance color.");
    float ca = 0;
    if (api_.FPDFAnnot_GetNumberValue(a, "CA", &ca) && !std::isnan(ca))
      alpha = unsigned(std::lround(std::clamp(double(ca), 0.0, 1.0) * 255));
  }
  return (alpha & 0xFF) << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

void NativeAnnotations::setColor(FPDF_ANNOTATION a, std::uint32_t argb) const {
  check(api_.FPDFAnnot_SetColor(a, 0, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
                                (argb >> 24) & 0xFF));
}

void NativeAnnotations::setRects(FPDF_ANNOTATION a, const std::vector<PdfRect>& rects,
                                 bool replace) const {
  const PdfRect u = unionOf(rects);
  const FS_RECTF box{float(u.left), float(u.top), float(u.right), float(u.bottom)};
  check(api_.FPDFAnnot_SetRect(a, &box));
  const size_t c = replace ? api_.FPDFAnnot_CountAttachmentPoints(a) : 0;
  // Surplus old quadrilaterals become empty ones at the union's top-left, which load drops.
  const PdfRect surplus{u.left, u.top, u.left, u.top};
  for (size_t i = 0; i < std::max(c, rects.size()); ++i) {
    const FS_QUADPOINTSF quad = quadOf(i < rects.size() ? rects[i] : surplus);
    check(i < c ? api_.FPDFAnnot_SetAttachmentPoints(a, i, &quad)
                : api_.FPDFAnnot_AppendAttachmentPoints(a, &quad));
  }
}

std::vector<PdfHighlight> NativeAnnotations::load(FPDF_DOCUMENT doc) const {
  std::vector<PdfHighlight> out;
  const int pages = api_.FPDF_GetPageCount(doc);
  for (int n = 1; n <= pages; ++n) {
    withPage(doc, n, [&](FPDF_PAGE page) {
      const int count = api_.FPDFPage_GetAnnotCount(page);
      for (int i = 0; i < count; ++i) {
        AnnotationHandle a(api_.FPDFPage_GetAnnot(page, i));
        if (!a) throw PdfException("Cannot read PDF annotation.");
        if (api_.FPDFAnnot_GetSubtype(a.get()) != kAnnotHighlight) continue;
        std::vector<PdfRect> r = rects(a.get());
        if (r.empty()) continue;
        // The colour is not read here: a highlight whose appearance hides its colour from
        // PDFium is still shown, reshaped and removed.
        const bool locked = (api_.FPDFAnnot_GetFlags(a.get()) & kAnnotLockedFlags) != 0;
        out.push_back({n, i, std::move(r), locked});
      }
    });
  }
  return out;
}

template <class Change>
void NativeAnnotations::edit(FPDF_DOCUMENT doc, const PdfHighlight& h, Change&& change) const {
  withPage(doc, h.pageNumber, [&](FPDF_PAGE page) {
    AnnotationHandle a(h.annotationIndex >= 0 ? api_.FPDFPage_GetAnnot(page, h.annotationIndex)
                                              : nullptr);
    if (!a) throw PdfException("Highlight no longer exists.");
    if (api_.FPDFAnnot_GetSubtype(a.get()) != kAnnotHighlight || rects(a.get()) != h.rects)
      throw PdfException("Highlight changed; select it again.");
    if (api_.FPDFAnnot_GetFlags(a.get()) & kAnnotLockedFlags)
      throw PdfException("This annotation is locked.");
    change(page, a.get());
  });
}

void NativeAnnotations::remove(FPDF_DOCUMENT doc, const PdfHighlight& h) const {
  edit(doc, h, [&](FPDF_PAGE page, FPDF_ANNOTATION) {
    check(api_.FPDFPage_RemoveAnnot(page, h.annotationIndex));
  });
}

void NativeAnnotations::replaceGeometry(FPDF_DOCUMENT doc, const PdfHighlight& h,
                                        const std::vector<PdfRect>& newRects) const {
  const std::vector<PdfRect> rectsToWrite = writable(newRects);
  if (rectsToWrite.empty()) throw PdfAnnotationArgumentError("Highlight geometry is empty.");
  edit(doc, h, [&](FPDF_PAGE, FPDF_ANNOTATION a) {
    // Another program's appearance may hide the colour; the reshaped highlight then keeps its
    // colour entry as it is.
    std::optional<std::uint32_t> oldColor;
    try {
      oldColor = color(a);
    } catch (const PdfException&) {
    }
    std::vector<std::pair<int, std::vector<unsigned short>>> kept;
    for (int mode = 0; mode <= 2; ++mode) {
      const unsigned long length = api_.FPDFAnnot_GetAP(a, mode, nullptr, 0);
      if (length == 0) throw PdfException(kAppearanceLost);
      if (length <= 2) continue;
      std::vector<unsigned short> buffer((length + 1) / 2);
      if (api_.FPDFAnnot_GetAP(a, mode, buffer.data(), length) != length)
        throw PdfException(kAppearanceLost);
      kept.emplace_back(mode, std::move(buffer));
    }
    try {
      check(api_.FPDFAnnot_SetAP(a, 0, nullptr));
      if (oldColor) setColor(a, *oldColor);
      setRects(a, rectsToWrite, true);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      try {
        setRects(a, h.rects, true);
        if (oldColor) setColor(a, *oldColor);
        for (const auto& [mode, buffer] : kept) check(api_.FPDFAnnot_SetAP(a, mode, buffer.data()));
      } catch (...) {
        throw PdfAnnotationMutationException(exceptionText(error), exceptionText(std::current_exception()));
      }
      std::rethrow_exception(error);
    }
  });
}

void NativeAnnotations::add(FPDF_DOCUMENT doc, const PdfRectGroupsByPage& groups,
                            std::uint32_t argb) const {
  std::vector<std::pair<int, int>> created;  // page number, annotation index
  try {
    for (const auto& [pageNumber, pageGroups] : groups) {
      withPage(doc, pageNumber, [&](FPDF_PAGE page) {
        for (const std::vector<PdfRect>& group : pageGroups) {
          const std::vector<PdfRect> rectsToWrite = writable(group);
          if (rectsToWrite.empty()) continue;
          const int index = api_.FPDFPage_GetAnnotCount(page);
          AnnotationHandle a(api_.FPDFPage_CreateAnnot(page, kAnnotHighlight));
          if (!a) throw PdfException("Cannot create highlight.");
          created.emplace_back(pageNumber, index);
          check(api_.FPDFAnnot_SetFlags(a.get(), kAnnotFlagPrint));
          setColor(a.get(), argb | 0xFF000000u);
          setRects(a.get(), rectsToWrite, false);
        }
      });
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      for (auto it = created.rbegin(); it != created.rend(); ++it) {
        withPage(doc, it->first, [&](FPDF_PAGE page) { check(api_.FPDFPage_RemoveAnnot(page, it->second)); });
      }
    } catch (...) {
      throw PdfAnnotationMutationException(exceptionText(error), exceptionText(std::current_exception()));
    }
    std::rethrow_exception(error);
  }
}

}  // namespace corvel::pdf
