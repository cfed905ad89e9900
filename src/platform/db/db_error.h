// The data-access layer's error class; engine errors descend from it. Also the silent abort
// and the helpers that raise database errors with the framework's texts.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/os/exceptions.h"

namespace platform {

class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A variant that cannot be converted to the type asked for, or a bad array index.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: it ends an operation without an error message (raised, for example,
// when an error handler answers daAbort).
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// One argument of FormatMessage: a text or an integer.
class MessageArg {
 public:
  MessageArg(const char* text) : text_(text), isText_(true) {}
  MessageArg(const std::string& text) : text_(text), isText_(true) {}
  MessageArg(long long value) : value_(value) {}
  MessageArg(long value) : value_(value) {}
  MessageArg(int value) : value_(value) {}
  MessageArg(unsigned value) : value_(value) {}
  std::string text_;
  long long value_ = 0;
  bool isText_ = false;
};

// Fills %s (text), %d (decimal) and %x (upper-case hexadecimal) in order, as the runtime's
// Format does; %% is a percent sign. A missing argument leaves the directive as it stands.
std::string FormatMessage(const char* pattern, std::initializer_list<MessageArg> args);

// The message as the framework raises it: a non-empty component name is put in front as
// "Name : message", as the framework names the dataset or field that failed.
std::string ComponentMessage(const std::string& message, const std::string& componentName);
// Raises EDatabaseError with the component's message.
[[noreturn]] void DatabaseError(const std::string& message, const std::string& componentName = {});
[[noreturn]] void DatabaseErrorFmt(const char* pattern, std::initializer_list<MessageArg> args,
                                   const std::string& componentName = {});

}  // namespace platform
