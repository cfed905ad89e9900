// Raising database errors with the framework's texts.
#include "platform/db/db_error.h"

namespace platform {

std::string FormatMessage(const char* pattern, std::initializer_list<MessageArg> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char directive = p[1];
    if (directive == '%') {
      out += '%';
      ++p;
    } else if ((directive == 's' || directive == 'd') && next != args.end()) {
      out += next->isText_ ? next->text_ : std::to_string(next->value_);
      ++next;
      ++p;
    } else {
      out += '%';
    }
  }
  return out;
}

void DatabaseError(const std::string& message, const std::string& componentName) {
  if (componentName.empty()) throw EDatabaseError(message);
  throw EDatabaseError(componentName + " : " + message);
}

void DatabaseErrorFmt(const char* pattern, std::initializer_list<MessageArg> args,
                      const std::string& componentName) {
  DatabaseError(FormatMessage(pattern, args), componentName);
}

}  // namespace platform
