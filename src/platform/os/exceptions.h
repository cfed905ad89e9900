// The general error classes of the runtime: every failure the system reports is an Exception
// carrying a message text.
#pragma once

#include <stdexcept>
#include <string>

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

// Raised by a stream that cannot be created or opened.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform
