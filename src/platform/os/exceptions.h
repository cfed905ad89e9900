// The general error classes of the runtime: every failure the system reports is an Exception
// carrying a message text.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// General error (the runtime's base exception class).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A text that is no number, or a number out of range, in a text-to-number conversion.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Raised by a stream that cannot be created or opened. ErrorCode() is why, as GetLastError()
// answers it (ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ...; 0 where unknown), and
// Reason() says it in words ("No such file or directory", "it is in use by another process").
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& message, int errorCode = 0, std::string reason = {})
      : Exception(message), errorCode_(errorCode), reason_(std::move(reason)) {}
  int ErrorCode() const { return errorCode_; }
  const std::string& Reason() const { return reason_; }

 private:
  int errorCode_;
  std::string reason_;
};

}  // namespace platform
