/*
 * Fills message patterns through the platform's formatter and carries a message's error code into
 * the filled text. It also names each error code for logs and tests, and reads the code back from
 * a caught exception.
 */
#include "tablefile/dbf_errors.h"

namespace dbf {

std::string Format(const char* pattern, std::initializer_list<FormatArg> args) {
  return platform::FormatMessage(pattern, args);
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
  // Reached only for a value outside the enumerators, such as one cast from an arbitrary integer.
  return "?";
}

TDbfErrorCode ErrorCodeOf(const std::exception& error, TDbfErrorCode otherwise) {
  // The cast yields null for any exception not derived from EDbfError, which then gets
  // `otherwise`; the write, index and open errors all derive from it and report their own code.
  const auto* engineError = dynamic_cast<const EDbfError*>(&error);
  return engineError ? engineError->Code() : otherwise;
}

}  // namespace dbf
