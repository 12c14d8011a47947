/*
 * Gives the PDF code one place to reach the library. PdfiumApi holds one pointer per C function,
 * and forEachFunction walks those pointers together with their symbol names so the loader can fill
 * each one from the opened library. pdfium() returns either the loaded table or, while a
 * ScopedPdfiumOverride lives, the table a test passed in. The override is checked before the
 * library is touched, so a test using it runs without any library present. The load result is kept
 * for the process, so setLibraryPath only has an effect if it runs before the library is first
 * loaded.
 */
#pragma once
// The PDFium functions the program uses, declared from their documented signatures and reached
// through one table of pointers. The library is opened at run time; tests may replace entries of
// the table (to inject failures or watch the calling thread). Every call goes through the PDF
// worker (pdf_worker.h): PDFium is not thread-safe.

#include <cstddef>
#include <string>

namespace corvel::pdf {

extern "C" {
using FPDF_BOOL = int;
using FPDF_DWORD = unsigned long;
using FPDF_WIDESTRING = const unsigned short*;
using FPDF_DOCUMENT = struct fpdf_document_t__*;
using FPDF_PAGE = struct fpdf_page_t__*;
using FPDF_BITMAP = struct fpdf_bitmap_t__*;
using FPDF_TEXTPAGE = struct fpdf_textpage_t__*;
using FPDF_SCHHANDLE = struct fpdf_schhandle_t__*;
using FPDF_ANNOTATION = struct fpdf_annotation_t__*;
using FPDF_PAGEOBJECT = struct fpdf_pageobject_t__*;

// Passed by pointer to FPDF_InitLibraryWithConfig, so the members and their order must match the
// library's structure. The worker value-initialises it and sets only version, which leaves every
// other member zero or null.
struct FPDF_LIBRARY_CONFIG {
  int version;
  const char** userFontPaths;
  void* isolate;
  unsigned v8EmbedderSlot;
  void* platform;
  int rendererType;
};
struct FS_SIZEF {
  float width, height;
};
// Six-number transform given to FPDF_RenderPageBitmapWithMatrix along with a clip rectangle.
struct FS_MATRIX {
  float a, b, c, d, e, f;
};
// Page space: top > bottom.
struct FS_RECTF {
  float left, top, right, bottom;
};
// Four corners of one quadrilateral, read and written by index through the
// FPDFAnnot_*AttachmentPoints calls.
struct FS_QUADPOINTSF {
  float x1, y1, x2, y2, x3, y3, x4, y4;
};
// Filled in by the caller of FPDF_SaveAsCopy. The library calls WriteBlock with this same struct
// as self, once for each chunk of size bytes at data, so WriteBlock must be set before the save.
struct FPDF_FILEWRITE {
  int version;
  int (*WriteBlock)(FPDF_FILEWRITE* self, const void* data, unsigned long size);
};
}

// Flags and codes of the C interface.
inline constexpr int kRenderAnnotations = 0x01;
// Render flags are combined with | into the flags argument of the render calls; for example,
// kRenderAnnotations | kRenderLcdText gives 0x03.
inline constexpr int kRenderLcdText = 0x02;
inline constexpr int kRenderReverseByteOrder = 0x10;
// Format argument of FPDFBitmap_CreateEx.
inline constexpr int kBitmapBGRA = 4;
// Flags value for FPDF_SaveAsCopy.
inline constexpr FPDF_DWORD kSaveNoIncremental = 2;
// Codes returned by FPDF_GetLastError. pdfiumErrorMessage maps kErrSuccess to a failure-to-open
// text. kErrUnknown has no case of its own and falls into the default branch, as does any code
// above kErrPage, so 1 and 9 both give the unknown-error text.
inline constexpr unsigned long kErrSuccess = 0, kErrUnknown = 1, kErrFile = 2, kErrFormat = 3,
                               kErrPassword = 4, kErrSecurity = 5, kErrPage = 6;

// Every pointer starts null. pdfium() never returns a table with a null entry: loadTable refuses
// to build one if any symbol is missing, and a failed load throws instead. A test can copy the
// loaded table, replace some entries and install the copy through ScopedPdfiumOverride.
struct PdfiumApi {
  // Called by the worker before each task until one initialisation has succeeded. A throwing
  // pdfium() leaves the worker uninitialised, so the next task tries again.
  void (*FPDF_InitLibraryWithConfig)(const FPDF_LIBRARY_CONFIG*) = nullptr;
  // Called once the worker's loop ends, and only if initialisation happened and
  // NativeDocument::liveCount() is zero.
  void (*FPDF_DestroyLibrary)() = nullptr;
  unsigned long (*FPDF_GetLastError)() = nullptr;
  // Documents
  FPDF_DOCUMENT (*FPDF_LoadMemDocument64)(const void*, size_t, const char*) = nullptr;
  void (*FPDF_CloseDocument)(FPDF_DOCUMENT) = nullptr;
  int (*FPDF_GetPageCount)(FPDF_DOCUMENT) = nullptr;
  FPDF_BOOL (*FPDF_GetPageSizeByIndexF)(FPDF_DOCUMENT, int, FS_SIZEF*) = nullptr;
  unsigned long (*FPDF_GetDocPermissions)(FPDF_DOCUMENT) = nullptr;
  int (*FPDF_GetSignatureCount)(FPDF_DOCUMENT) = nullptr;
  FPDF_BOOL (*FPDF_SaveAsCopy)(FPDF_DOCUMENT, FPDF_FILEWRITE*, FPDF_DWORD) = nullptr;
  // Pages
  FPDF_PAGE (*FPDF_LoadPage)(FPDF_DOCUMENT, int) = nullptr;
  void (*FPDF_ClosePage)(FPDF_PAGE) = nullptr;
  float (*FPDF_GetPageWidthF)(FPDF_PAGE) = nullptr;
  float (*FPDF_GetPageHeightF)(FPDF_PAGE) = nullptr;
  int (*FPDFPage_GetRotation)(FPDF_PAGE) = nullptr;
  FPDF_BOOL (*FPDF_GetPageBoundingBox)(FPDF_PAGE, FS_RECTF*) = nullptr;
  FPDF_BOOL (*FPDF_PageToDevice)(FPDF_PAGE, int, int, int, int, int, double, double, int*,
                                 int*) = nullptr;
  FPDF_BOOL (*FPDF_DeviceToPage)(FPDF_PAGE, int, int, int, int, int, int, int, double*,
                                 double*) = nullptr;
  // Bitmaps and rendering
  FPDF_BITMAP (*FPDFBitmap_CreateEx)(int, int, int, void*, int) = nullptr;
  void (*FPDFBitmap_FillRect)(FPDF_BITMAP, int, int, int, int, FPDF_DWORD) = nullptr;
  // The buffer belongs to the bitmap and is gone after FPDFBitmap_Destroy. Rows are
  // FPDFBitmap_GetStride bytes apart, so row 3 starts at buffer + 3 * stride.
  void* (*FPDFBitmap_GetBuffer)(FPDF_BITMAP) = nullptr;
  int (*FPDFBitmap_GetStride)(FPDF_BITMAP) = nullptr;
  int (*FPDFBitmap_GetWidth)(FPDF_BITMAP) = nullptr;
  int (*FPDFBitmap_GetHeight)(FPDF_BITMAP) = nullptr;
  void (*FPDFBitmap_Destroy)(FPDF_BITMAP) = nullptr;
  void (*FPDF_RenderPageBitmap)(FPDF_BITMAP, FPDF_PAGE, int, int, int, int, int, int) = nullptr;
  void (*FPDF_RenderPageBitmapWithMatrix)(FPDF_BITMAP, FPDF_PAGE, const FS_MATRIX*,
                                          const FS_RECTF*, int) = nullptr;
  // Text
  FPDF_TEXTPAGE (*FPDFText_LoadPage)(FPDF_PAGE) = nullptr;
  void (*FPDFText_ClosePage)(FPDF_TEXTPAGE) = nullptr;
  int (*FPDFText_CountChars)(FPDF_TEXTPAGE) = nullptr;
  unsigned (*FPDFText_GetUnicode)(FPDF_TEXTPAGE, int) = nullptr;
  int (*FPDFText_IsGenerated)(FPDF_TEXTPAGE, int) = nullptr;
  FPDF_BOOL (*FPDFText_GetCharBox)(FPDF_TEXTPAGE, int, double*, double*, double*,
                                   double*) = nullptr;
  FPDF_BOOL (*FPDFText_GetLooseCharBox)(FPDF_TEXTPAGE, int, FS_RECTF*) = nullptr;
  double (*FPDFText_GetFontSize)(FPDF_TEXTPAGE, int) = nullptr;
  // Writes UTF-16 code units, hence the unsigned short buffer. A character outside the Basic
  // Multilingual Plane takes two units.
  int (*FPDFText_GetText)(FPDF_TEXTPAGE, int, int, unsigned short*) = nullptr;
  int (*FPDFText_CountRects)(FPDF_TEXTPAGE, int, int) = nullptr;
  FPDF_BOOL (*FPDFText_GetRect)(FPDF_TEXTPAGE, int, double*, double*, double*, double*) = nullptr;
  FPDF_SCHHANDLE (*FPDFText_FindStart)(FPDF_TEXTPAGE, FPDF_WIDESTRING, unsigned long,
                                       int) = nullptr;
  FPDF_BOOL (*FPDFText_FindNext)(FPDF_SCHHANDLE) = nullptr;
  FPDF_BOOL (*FPDFText_FindPrev)(FPDF_SCHHANDLE) = nullptr;
  int (*FPDFText_GetSchResultIndex)(FPDF_SCHHANDLE) = nullptr;
  int (*FPDFText_GetSchCount)(FPDF_SCHHANDLE) = nullptr;
  void (*FPDFText_FindClose)(FPDF_SCHHANDLE) = nullptr;
  // Annotations
  FPDF_ANNOTATION (*FPDFPage_CreateAnnot)(FPDF_PAGE, int) = nullptr;
  int (*FPDFPage_GetAnnotCount)(FPDF_PAGE) = nullptr;
  FPDF_ANNOTATION (*FPDFPage_GetAnnot)(FPDF_PAGE, int) = nullptr;
  FPDF_BOOL (*FPDFPage_RemoveAnnot)(FPDF_PAGE, int) = nullptr;
  void (*FPDFPage_CloseAnnot)(FPDF_ANNOTATION) = nullptr;
  int (*FPDFAnnot_GetSubtype)(FPDF_ANNOTATION) = nullptr;
  int (*FPDFAnnot_GetFlags)(FPDF_ANNOTATION) = nullptr;
  FPDF_BOOL (*FPDFAnnot_SetFlags)(FPDF_ANNOTATION, int) = nullptr;
  FPDF_BOOL (*FPDFAnnot_SetColor)(FPDF_ANNOTATION, int, unsigned, unsigned, unsigned,
                                  unsigned) = nullptr;
  FPDF_BOOL (*FPDFAnnot_GetColor)(FPDF_ANNOTATION, int, unsigned*, unsigned*, unsigned*,
                                  unsigned*) = nullptr;
  size_t (*FPDFAnnot_CountAttachmentPoints)(FPDF_ANNOTATION) = nullptr;
  FPDF_BOOL (*FPDFAnnot_GetAttachmentPoints)(FPDF_ANNOTATION, size_t, FS_QUADPOINTSF*) = nullptr;
  FPDF_BOOL (*FPDFAnnot_SetAttachmentPoints)(FPDF_ANNOTATION, size_t,
                                             const FS_QUADPOINTSF*) = nullptr;
  FPDF_BOOL (*FPDFAnnot_AppendAttachmentPoints)(FPDF_ANNOTATION, const FS_QUADPOINTSF*) = nullptr;
  FPDF_BOOL (*FPDFAnnot_SetRect)(FPDF_ANNOTATION, const FS_RECTF*) = nullptr;
  FPDF_BOOL (*FPDFAnnot_GetRect)(FPDF_ANNOTATION, FS_RECTF*) = nullptr;
  int (*FPDFAnnot_GetObjectCount)(FPDF_ANNOTATION) = nullptr;
  FPDF_PAGEOBJECT (*FPDFAnnot_GetObject)(FPDF_ANNOTATION, int) = nullptr;
  FPDF_BOOL (*FPDFPageObj_GetFillColor)(FPDF_PAGEOBJECT, unsigned*, unsigned*, unsigned*,
                                        unsigned*) = nullptr;
  FPDF_BOOL (*FPDFAnnot_GetNumberValue)(FPDF_ANNOTATION, const char*, float*) = nullptr;
  unsigned long (*FPDFAnnot_GetAP)(FPDF_ANNOTATION, int, unsigned short*, unsigned long) = nullptr;
  FPDF_BOOL (*FPDFAnnot_SetAP)(FPDF_ANNOTATION, int, FPDF_WIDESTRING) = nullptr;

  // Calls visit.template operator()<&PdfiumApi::name>("name") for every function of the table.
  template <class Visitor>
  static void forEachFunction(Visitor&& visit);
};

// Where the library is looked for, first match wins: the path given to setLibraryPath; the
// bundle's lib/ beside the loaded module (<module dir>/../lib/libpdfium.so); $CORVEL_BUNDLE_DIR/lib;
// the bare name (the run path).
void setLibraryPath(const std::string& path);
// Reads the explicit path under the mutex on every call, then finds the module containing this
// function and resolves its path with weakly_canonical. For a module at /opt/app/data/app.so it
// checks /opt/app/lib/libpdfium.so. A candidate counts only if it is a regular file, and an unset
// or empty CORVEL_BUNDLE_DIR is skipped. The bare name leaves the search to dlopen.
std::string libraryPath();

// The table in use. The first call opens the library, resolves every function and throws
// PdfException when that fails. Call only on the PDF worker (which also initialises PDFium).
const PdfiumApi& pdfium();

// Replaces the table until the returned guard ends; for tests. The replacement must stay valid.
class ScopedPdfiumOverride {
 public:
  // Installs api with an atomic exchange, so pdfium() on the worker sees either the old table or
  // the new one. Passing nullptr turns overriding off for the guard's life.
  explicit ScopedPdfiumOverride(const PdfiumApi* api);
  ~ScopedPdfiumOverride();
  // Copying is barred because a copy would restore previous_ a second time.
  ScopedPdfiumOverride(const ScopedPdfiumOverride&) = delete;
  ScopedPdfiumOverride& operator=(const ScopedPdfiumOverride&) = delete;

 private:
  // The table in force when this guard was made, restored on destruction. Nested guards must
  // therefore end in reverse order of creation.
  const PdfiumApi* previous_;
};

// The list must name every member exactly as the library exports it, because the stringised name
// is what dlsym looks up. A member left out of the list stays null after a successful load without
// any error. A misspelt name makes the load fail, and the message names it.
template <class Visitor>
void PdfiumApi::forEachFunction(Visitor&& v) {
// #name turns the member name into the symbol string. The template argument gives the visitor the
// member pointer it assigns through.
#define CORVEL_PDFIUM_VISIT(name) v.template operator()<&PdfiumApi::name>(#name)
  CORVEL_PDFIUM_VISIT(FPDF_InitLibraryWithConfig);
  CORVEL_PDFIUM_VISIT(FPDF_DestroyLibrary);
  CORVEL_PDFIUM_VISIT(FPDF_GetLastError);
  CORVEL_PDFIUM_VISIT(FPDF_LoadMemDocument64);
  CORVEL_PDFIUM_VISIT(FPDF_CloseDocument);
  CORVEL_PDFIUM_VISIT(FPDF_GetPageCount);
  CORVEL_PDFIUM_VISIT(FPDF_GetPageSizeByIndexF);
  CORVEL_PDFIUM_VISIT(FPDF_GetDocPermissions);
  CORVEL_PDFIUM_VISIT(FPDF_GetSignatureCount);
  CORVEL_PDFIUM_VISIT(FPDF_SaveAsCopy);
  CORVEL_PDFIUM_VISIT(FPDF_LoadPage);
  CORVEL_PDFIUM_VISIT(FPDF_ClosePage);
  CORVEL_PDFIUM_VISIT(FPDF_GetPageWidthF);
  CORVEL_PDFIUM_VISIT(FPDF_GetPageHeightF);
  CORVEL_PDFIUM_VISIT(FPDFPage_GetRotation);
  CORVEL_PDFIUM_VISIT(FPDF_GetPageBoundingBox);
  CORVEL_PDFIUM_VISIT(FPDF_PageToDevice);
  CORVEL_PDFIUM_VISIT(FPDF_DeviceToPage);
  CORVEL_PDFIUM_VISIT(FPDFBitmap_CreateEx);
  CORVEL_PDFIUM_VISIT(FPDFBitmap_FillRect);
  CORVEL_PDFIUM_VISIT(FPDFBitmap_GetBuffer);
  CORVEL_PDFIUM_VISIT(FPDFBitmap_GetStride);
  CORVEL_PDFIUM_VISIT(FPDFBitmap_GetWidth);
  CORVEL_PDFIUM_VISIT(FPDFBitmap_GetHeight);
  CORVEL_PDFIUM_VISIT(FPDFBitmap_Destroy);
  CORVEL_PDFIUM_VISIT(FPDF_RenderPageBitmap);
  CORVEL_PDFIUM_VISIT(FPDF_RenderPageBitmapWithMatrix);
  CORVEL_PDFIUM_VISIT(FPDFText_LoadPage);
  CORVEL_PDFIUM_VISIT(FPDFText_ClosePage);
  CORVEL_PDFIUM_VISIT(FPDFText_CountChars);
  CORVEL_PDFIUM_VISIT(FPDFText_GetUnicode);
  CORVEL_PDFIUM_VISIT(FPDFText_IsGenerated);
  CORVEL_PDFIUM_VISIT(FPDFText_GetCharBox);
  CORVEL_PDFIUM_VISIT(FPDFText_GetLooseCharBox);
  CORVEL_PDFIUM_VISIT(FPDFText_GetFontSize);
  CORVEL_PDFIUM_VISIT(FPDFText_GetText);
  CORVEL_PDFIUM_VISIT(FPDFText_CountRects);
  CORVEL_PDFIUM_VISIT(FPDFText_GetRect);
  CORVEL_PDFIUM_VISIT(FPDFText_FindStart);
  CORVEL_PDFIUM_VISIT(FPDFText_FindNext);
  CORVEL_PDFIUM_VISIT(FPDFText_FindPrev);
  CORVEL_PDFIUM_VISIT(FPDFText_GetSchResultIndex);
  CORVEL_PDFIUM_VISIT(FPDFText_GetSchCount);
  CORVEL_PDFIUM_VISIT(FPDFText_FindClose);
  CORVEL_PDFIUM_VISIT(FPDFPage_CreateAnnot);
  CORVEL_PDFIUM_VISIT(FPDFPage_GetAnnotCount);
  CORVEL_PDFIUM_VISIT(FPDFPage_GetAnnot);
  CORVEL_PDFIUM_VISIT(FPDFPage_RemoveAnnot);
  CORVEL_PDFIUM_VISIT(FPDFPage_CloseAnnot);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetSubtype);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetFlags);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_SetFlags);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_SetColor);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetColor);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_CountAttachmentPoints);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetAttachmentPoints);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_SetAttachmentPoints);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_AppendAttachmentPoints);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_SetRect);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetRect);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetObjectCount);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetObject);
  CORVEL_PDFIUM_VISIT(FPDFPageObj_GetFillColor);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetNumberValue);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_GetAP);
  CORVEL_PDFIUM_VISIT(FPDFAnnot_SetAP);
#undef CORVEL_PDFIUM_VISIT
}

}  // namespace corvel::pdf
