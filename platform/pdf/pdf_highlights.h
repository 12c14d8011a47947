#pragma once
// Highlight annotations of a PDF document through PDFium: read, create, reshape and remove.
// NativeAnnotations runs only on the PDF worker, on the handle the engine holds for a document.
// A change that fails after it altered the page is undone before its error leaves; when the undo
// fails as well, PdfAnnotationMutationException carries both errors.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pdf/pdf_page.h"
#include "platform/pdf/pdfium_api.h"

namespace corvel::pdf {

// One highlight annotation as loaded: its page (from 1), its index among all annotations of the
// page, one rectangle per non-empty quadrilateral (page space), and whether it may not change.
struct PdfHighlight {
  int pageNumber = 0;
  int annotationIndex = 0;
  std::vector<PdfRect> rects;
  bool locked = false;
  bool operator==(const PdfHighlight&) const = default;
};

// A change failed and so did its undo: the document may be half changed.
class PdfAnnotationMutationException : public std::runtime_error {
 public:
  PdfAnnotationMutationException(std::string mutationError, std::string rollbackError);
  const std::string& mutationError() const { return mutationError_; }
  const std::string& rollbackError() const { return rollbackError_; }

 private:
  std::string mutationError_;
  std::string rollbackError_;
};

// Failures of the annotation layer that are the caller's fault (an empty geometry).
class PdfAnnotationArgumentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

inline constexpr int kAnnotHighlight = 9;
inline constexpr unsigned long kPermissionAnnotate = 0x20;
inline constexpr int kAnnotFlagPrint = 4;
inline constexpr int kAnnotLockedFlags = 0x2C0;  // read-only | locked | locked contents

// Rectangle groups by page number (from 1); each group becomes one highlight.
using PdfRectGroupsByPage = std::map<int, std::vector<std::vector<PdfRect>>>;

class NativeAnnotations {
 public:
  NativeAnnotations() : api_(pdfium()) {}
  explicit NativeAnnotations(const PdfiumApi& api) : api_(api) {}

  // Annotations may be modified and the document carries no signature.
  bool isSupported(FPDF_DOCUMENT doc) const;
  // Every highlight with at least one non-empty quadrilateral, by page, then annotation order.
  std::vector<PdfHighlight> load(FPDF_DOCUMENT doc) const;
  // One new highlight per group, fully opaque in the colour's red, green and blue (0xAARRGGBB).
  void add(FPDF_DOCUMENT doc, const PdfRectGroupsByPage& groups, std::uint32_t argb) const;
  void remove(FPDF_DOCUMENT doc, const PdfHighlight& highlight) const;
  void replaceGeometry(FPDF_DOCUMENT doc, const PdfHighlight& highlight,
                       const std::vector<PdfRect>& rects) const;

  // The colour of an annotation as 0xAARRGGBB: its colour entry or, when PDFium cannot read
  // that (it has an appearance), the fill colour of the appearance with /CA as alpha. Throws
  // when neither can be read.
  std::uint32_t color(FPDF_ANNOTATION annotation) const;

 private:
  template <class Work>
  void withPage(FPDF_DOCUMENT doc, int pageNumber, Work&& work) const;
  std::vector<PdfRect> rects(FPDF_ANNOTATION annotation) const;
  void setColor(FPDF_ANNOTATION annotation, std::uint32_t argb) const;
  void setRects(FPDF_ANNOTATION annotation, const std::vector<PdfRect>& rects, bool replace) const;
  template <class Change>
  void edit(FPDF_DOCUMENT doc, const PdfHighlight& highlight, Change&& change) const;

  const PdfiumApi& api_;
};

// A rectangle that can be written: finite values, left < right and top > bottom.
bool isWritableRect(const PdfRect& r);

}  // namespace corvel::pdf
