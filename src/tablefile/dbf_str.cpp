#include "tablefile/dbf_str.h"

#include <cstdio>

namespace dbf {

std::string Format(const char* pattern, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (const char* p = pattern; *p; ++p) {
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
    const FormatArg& arg = *next++;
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

}  // namespace dbf
