#pragma once
// The engine's error kinds. Each carries its message and its text form (what() gives the
// text form), and a type name that travels with a worker's reply so the caller can rebuild it.

#include <exception>
#include <optional>
#include <string>

namespace tessane {

class TessaneException : public std::exception {
 public:
  const std::string& message() const { return message_; }
  // The class name used across a worker boundary ("ArgumentError", "OnnxException", ...).
  const std::string& typeName() const { return typeName_; }
  const std::string& toString() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 protected:
  TessaneException(std::string typeName, std::string message, std::string text)
      : typeName_(std::move(typeName)), message_(std::move(message)), text_(std::move(text)) {}

 private:
  std::string typeName_;
  std::string message_;
  std::string text_;
};

// A bad argument: "Invalid argument(s): message", or with a name and the invalid value
// "Invalid argument (name): message: value".
class ArgumentError : public TessaneException {
 public:
  explicit ArgumentError(std::string message)
      : TessaneException("ArgumentError", message, "Invalid argument(s): " + message) {}
  static ArgumentError value(const std::string& value, const std::string& name,
                             const std::string& message) {
    return ArgumentError(message, "Invalid argument (" + name + "): " + message + ": " + value);
  }

 protected:
  ArgumentError(std::string message, std::string text)
      : TessaneException("ArgumentError", std::move(message), std::move(text)) {}
};

// "Bad state: " + message.
class StateError : public TessaneException {
 public:
  explicit StateError(std::string message)
      : TessaneException("StateError", message, "Bad state: " + message) {}
};

// "Unsupported operation: " + message.
class UnsupportedError : public TessaneException {
 public:
  explicit UnsupportedError(std::string message)
      : TessaneException("UnsupportedError", message, "Unsupported operation: " + message) {}
};

// A value of the wrong kind in a message map; its text form is the message.
class TypeError : public TessaneException {
 public:
  explicit TypeError(std::string message) : TessaneException("TypeError", message, message) {}
};

// The errors of one stage of the engine: class name, ": ", the message and, with a cause,
// " (" + the cause's text + ")".
class StageException : public TessaneException {
 public:
  const std::optional<std::string>& cause() const { return cause_; }

 protected:
  StageException(std::string className, std::string message, std::optional<std::string> cause)
      : TessaneException(className, message,
                         className + ": " + message + (cause ? " (" + *cause + ")" : "")),
        cause_(std::move(cause)) {}

 private:
  std::optional<std::string> cause_;
};

// The text of a caught error, for a cause or a log record.
inline std::string errorText(const std::exception& error) { return error.what(); }
// The same of a stored one; a throw of something that is not a std::exception has none.
inline std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorText(e);
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace tessane
