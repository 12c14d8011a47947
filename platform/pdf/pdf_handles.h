#pragma once
// One owner for each PDFium handle: closes it exactly once, through the function table. Use only
// on the PDF worker.

#include <utility>

#include "platform/pdf/pdfium_api.h"

namespace corvel::pdf {

template <class H, auto Close>
class PdfiumHandle {
 public:
  PdfiumHandle() = default;
  explicit PdfiumHandle(H h) : h_(h) {}
  ~PdfiumHandle() { reset(); }
  PdfiumHandle(PdfiumHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  PdfiumHandle& operator=(PdfiumHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  PdfiumHandle(const PdfiumHandle&) = delete;
  PdfiumHandle& operator=(const PdfiumHandle&) = delete;

  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  H release() { return std::exchange(h_, nullptr); }
  void reset(H h = nullptr) {
    if (h_) (pdfium().*Close)(h_);
    h_ = h;
  }

 private:
  H h_ = nullptr;
};

using DocumentHandle = PdfiumHandle<FPDF_DOCUMENT, &PdfiumApi::FPDF_CloseDocument>;
using PageHandle = PdfiumHandle<FPDF_PAGE, &PdfiumApi::FPDF_ClosePage>;
using TextPageHandle = PdfiumHandle<FPDF_TEXTPAGE, &PdfiumApi::FPDFText_ClosePage>;
using BitmapHandle = PdfiumHandle<FPDF_BITMAP, &PdfiumApi::FPDFBitmap_Destroy>;
using SearchHandle = PdfiumHandle<FPDF_SCHHANDLE, &PdfiumApi::FPDFText_FindClose>;
using AnnotationHandle = PdfiumHandle<FPDF_ANNOTATION, &PdfiumApi::FPDFPage_CloseAnnot>;

}  // namespace corvel::pdf
