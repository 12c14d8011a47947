#pragma once
// Failures of the PDF engine: a message for the user and, when PDFium gave one, its error code.

#include <exception>
#include <stdexcept>
#include <string>

namespace corvel::pdf {

class PdfException : public std::runtime_error {
 public:
  explicit PdfException(const std::string& message, unsigned long code = 0)
      : std::runtime_error(message), code_(code) {}
  // PDFium's last error (kErr... of pdfium_api.h), 0 when the failure is not PDFium's.
  unsigned long code() const { return code_; }

 private:
  unsigned long code_;
};

// A clear message for PDFium's last error after a failed open.
std::string pdfiumErrorMessage(unsigned long code);

// The message of a caught exception ("unknown error" for one that is no std::exception).
std::string exceptionText(std::exception_ptr error);

}  // namespace corvel::pdf
