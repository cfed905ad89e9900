// Raising database errors with the framework's texts.
#include "platform/db/db_error.h"

#include <cstdio>

namespace platform {

// Walks the pattern once and takes the arguments in order. A text argument under %d prints as
// text, and a number under %s prints in decimal. A trailing lone percent sign and unknown
// directives such as %q are copied as they stand. For example, SIndexOutOfRange with 5 gives List
// index (5) out of bounds.
std::string FormatMessage(const char* pattern, std::initializer_list<MessageArg> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    const char directive = p[1];
    if (directive == '%') {
      out += '%';
      ++p;
      continue;
    }
    if ((directive != 's' && directive != 'd' && directive != 'x') || next == args.end()) {
      out += *p;
      continue;
    }
    const MessageArg& arg = *next++;
    ++p;
    if (arg.isText_) {
      out += arg.text_;
    } else {
      char digits[32];
      std::snprintf(digits, sizeof digits, directive == 'x' ? "%llX" : "%lld", arg.value_);
      out += digits;
    }
  }
  return out;
}

std::string ComponentMessage(const std::string& message, const std::string& componentName) {
  // Table1 and Record not found give Table1 : Record not found; an empty name leaves the message
  // alone.
  return componentName.empty() ? message : componentName + " : " + message;
}

void DatabaseError(const std::string& message, const std::string& componentName) {
  throw EDatabaseError(ComponentMessage(message, componentName));
}

void DatabaseErrorFmt(const char* pattern, std::initializer_list<MessageArg> args,
                      const std::string& componentName) {
  DatabaseError(FormatMessage(pattern, args), componentName);
}

}  // namespace platform
