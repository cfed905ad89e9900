/*
 * Fills message patterns with their arguments and names error codes. Format walks the pattern
 * once, handing arguments out in order; the message overload keeps the message's code beside the
 * filled text.
 */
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
    // An unknown directive or a used-up argument list copies the '%' alone and the next pass
    // copies the letter, so Format("%d of %s", {5}) gives "5 of %s".
    if ((directive != 's' && directive != 'd' && directive != 'x') || next == args.end()) {
      out += *p;
      continue;
    }
    const FormatArg& arg = *next++;
    ++p;
    if (arg.isText_) {
      out += arg.text_;
    } else {
      // 32 bytes hold any 64-bit value in decimal or hexadecimal.
      char digits[32];
      std::snprintf(digits, sizeof digits, directive == 'x' ? "%llX" : "%lld", arg.value_);
      out += digits;
    }
  }
  return out;
}

TDbfMessageText Format(const TDbfMessage& message, std::initializer_list<FormatArg> args) {
  return TDbfMessageText(Format(message.text, args), message.code);
}

const char* ErrorCodeName(TDbfErrorCode code) {
  switch (code) {
    case TDbfErrorCode::Corrupt:
      return "Corrupt";
    case TDbfErrorCode::IoError:
      return "IoError";
    case TDbfErrorCode::NotFound:
      return "NotFound";
    case TDbfErrorCode::Locked:
      return "Locked";
    case TDbfErrorCode::NeedExclusive:
      return "NeedExclusive";
    case TDbfErrorCode::KeyViolation:
      return "KeyViolation";
    case TDbfErrorCode::ReadOnly:
      return "ReadOnly";
    case TDbfErrorCode::Expression:
      return "Expression";
    case TDbfErrorCode::InvalidArgument:
      return "InvalidArgument";
    case TDbfErrorCode::Unsupported:
      return "Unsupported";
  }
  // Reached for a value outside the listed codes.
  return "?";
}

TDbfErrorCode ErrorCodeOf(const std::exception& error, TDbfErrorCode otherwise) {
  // Only EDbfError and its subclasses carry a code; any other exception gets otherwise.
  const auto* engineError = dynamic_cast<const EDbfError*>(&error);
  return engineError ? engineError->Code() : otherwise;
}

}  // namespace dbf
