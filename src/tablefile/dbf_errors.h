// Every message text the engine raises, in one place, and the engine's error classes.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/db/db_error.h"

namespace dbf {

// What kind of failure an error is, for a caller to switch on (the message says it to a person):
//   Corrupt          a table, memo or index file breaks its format
//   IoError          a read, write or sync failed, or a file could not be opened (permissions)
//   NotFound         a file, record, index or tag that is not there
//   Locked           a record, table or file held by another handle or program
//   NeedExclusive    the operation needs the table opened exclusively
//   KeyViolation     a key already present in a unique index
//   ReadOnly         a change to a table that is open read-only or whose indexes cannot follow
//   Expression       an expression that does not compile, or an evaluation that fails
//   InvalidArgument  a value, name, definition or option the call cannot take
//   Unsupported      a file feature or size this engine or the format does not provide
enum class TDbfErrorCode {
  Corrupt,
  IoError,
  NotFound,
  Locked,
  NeedExclusive,
  KeyViolation,
  ReadOnly,
  Expression,
  InvalidArgument,
  Unsupported,
};

// The name of a code, as a log or a test prints it ("Corrupt", "IoError", ...).
const char* ErrorCodeName(TDbfErrorCode code);

// A message text with the kind of error it reports; it reads as its text wherever a text is
// wanted.
struct TDbfMessage {
  const char* text;
  TDbfErrorCode code;
  constexpr operator const char*() const { return text; }
  friend bool operator==(const std::string& message, const TDbfMessage& expected) {
    return message == expected.text;
  }
};

// A message filled by Format: its text, and the kind of its message.
class TDbfMessageText : public std::string {
 public:
  TDbfMessageText(std::string text, TDbfErrorCode code)
      : std::string(std::move(text)), code_(code) {}
  TDbfErrorCode Code() const { return code_; }

 private:
  TDbfErrorCode code_;
};

// An error of the table engine: the message (one of the texts below), its kind (Code()), and
// where known the file it concerns and why (for a refused table: the descriptor that does not
// fit, the version byte, ...). what() is the message alone.
class EDbfError : public platform::EDatabaseError {
 public:
  EDbfError(TDbfErrorCode code, const std::string& message, std::string fileName = {},
            std::string reason = {})
      : platform::EDatabaseError(message),
        code_(code),
        fileName_(std::move(fileName)),
        reason_(std::move(reason)) {}
  // A message of the table below, of the kind it reports.
  explicit EDbfError(const TDbfMessage& message, std::string fileName = {}, std::string reason = {})
      : EDbfError(message.code, message.text, std::move(fileName), std::move(reason)) {}
  explicit EDbfError(const TDbfMessageText& message, std::string fileName = {},
                     std::string reason = {})
      : EDbfError(message.Code(), message, std::move(fileName), std::move(reason)) {}
  TDbfErrorCode Code() const { return code_; }
  const std::string& FileName() const { return fileName_; }
  const std::string& Reason() const { return reason_; }
  // The same error, naming the file when it named none yet.
  void SetFileName(const std::string& fileName) {
    if (fileName_.empty()) fileName_ = fileName;
  }

 private:
  TDbfErrorCode code_;
  std::string fileName_;
  std::string reason_;
};

// The code of an engine error; `otherwise` for any other exception.
TDbfErrorCode ErrorCodeOf(const std::exception& error, TDbfErrorCode otherwise);

// A write to a table, memo or index file failed (disk full, I/O error); FileName() is that
// file, Reason() the write. Its code is IoError.
class EDbfWriteError : public EDbfError {
 public:
  explicit EDbfWriteError(const std::string& message, std::string fileName = {},
                          std::string reason = {})
      : EDbfError(TDbfErrorCode::IoError, message, std::move(fileName), std::move(reason)) {}
  explicit EDbfWriteError(const TDbfMessage& message, std::string fileName = {},
                          std::string reason = {})
      : EDbfWriteError(std::string(message.text), std::move(fileName), std::move(reason)) {}
};

// An index file breaks its format: a node, a header or the order of its keys. Its code is
// Corrupt.
class EDbfIndexCorrupt : public EDbfError {
 public:
  explicit EDbfIndexCorrupt(const std::string& message, std::string fileName = {},
                            std::string reason = {})
      : EDbfError(TDbfErrorCode::Corrupt, message, std::move(fileName), std::move(reason)) {}
  explicit EDbfIndexCorrupt(const TDbfMessage& message, std::string fileName = {},
                            std::string reason = {})
      : EDbfIndexCorrupt(std::string(message.text), std::move(fileName), std::move(reason)) {}
};

// A file could not be opened: missing (NotFound), in use (Locked), not a regular file or no
// permission (IoError).
class EDbfOpenError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// Message texts, each with the kind of error it reports; %s, %d and %x are filled by Format.
inline constexpr TDbfMessage STRING_FILE_NOT_FOUND{"Open: file not found: \"%s\".",
                                                   TDbfErrorCode::NotFound};
inline constexpr TDbfMessage STRING_NOT_A_FILE{"Open: \"%s\" is not a table file: %s.",
                                               TDbfErrorCode::IoError};
inline constexpr TDbfMessage STRING_CANNOT_OPEN_FILE{"Open: cannot open \"%s\": %s.",
                                                     TDbfErrorCode::IoError};
inline constexpr TDbfMessage STRING_RECORD_LOCKED{"Record locked.", TDbfErrorCode::Locked};
inline constexpr TDbfMessage STRING_WRITE_ERROR{"Error while writing occurred. (Disk full?)",
                                                TDbfErrorCode::IoError};
inline constexpr TDbfMessage STRING_WRITE_INDEX_ERROR{
    "Error while writing occurred; indexes probably corrupted. (Disk full?)",
    TDbfErrorCode::IoError};
inline constexpr TDbfMessage STRING_KEY_VIOLATION{
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.",
    TDbfErrorCode::KeyViolation};
inline constexpr TDbfMessage STRING_INVALID_DBF_FILE{"Invalid DBF file.", TDbfErrorCode::Corrupt};
inline constexpr TDbfMessage STRING_INVALID_FIELD_COUNT{
    "Invalid field count: %d (must be between 1 and 4095).", TDbfErrorCode::Corrupt};
inline constexpr TDbfMessage STRING_INVALID_FIELD_TYPE{
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.",
    TDbfErrorCode::Unsupported};
inline constexpr TDbfMessage STRING_INDEX_BASED_ON_UNKNOWN_FIELD{
    "Index based on unknown field \"%s\".", TDbfErrorCode::Expression};
inline constexpr TDbfMessage STRING_INDEX_BASED_ON_INVALID_FIELD{
    "Field \"%s\" is an invalid field type to base index on.", TDbfErrorCode::Expression};
inline constexpr TDbfMessage STRING_INDEX_EXPRESSION_TOO_LONG{
    "Index result for \"%s\" too long, >100 characters (%d).", TDbfErrorCode::Expression};
inline constexpr TDbfMessage STRING_INDEX_TEXT_TOO_LONG{
    "%s \"%s\" too long for an index, >%d characters (%d).", TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_INVALID_INDEX_TYPE{
    "Invalid index type: can only be string or float.", TDbfErrorCode::Expression};
inline constexpr TDbfMessage STRING_TOO_MANY_INDEXES{
    "Can not create index: too many indexes in file.", TDbfErrorCode::Unsupported};
inline constexpr TDbfMessage STRING_NEED_EXCLUSIVE_ACCESS{
    "Exclusive access is required for this operation.", TDbfErrorCode::NeedExclusive};

// Messages of checks this engine makes beyond the classic set: a structure that cannot be
// written, and values or files that cannot be stored or read safely.
inline constexpr TDbfMessage STRING_NO_FIELDS{"Cannot create a table without fields.",
                                              TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_FIELD_TOO_LARGE{
    "Field \"%s\" is too large: %d bytes (at most %d for type %s).",
    TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_FIELD_DECIMALS_TOO_MANY{
    "Field \"%s\" has too many decimals: %d (at most %d for its size).",
    TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_UNSUPPORTED_FIELD_TYPE{
    "Unsupported field type '%s' in field %s", TDbfErrorCode::Unsupported};
inline constexpr TDbfMessage STRING_RECORD_TOO_LARGE{
    "Record size %d is too large (at most 65535 bytes).", TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_HEADER_TOO_LARGE{
    "Header size %d is too large (at most 65535 bytes).", TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_DUPLICATE_FIELD_NAME{
    "Duplicate field name \"%s\" (names are cut to %d characters).",
    TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_INVALID_FIELD_NAME{"Invalid field name \"%s\".",
                                                       TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_VALUE_TOO_WIDE{
    "Value %s does not fit in field \"%s\" (%d characters).", TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_VALUE_OUT_OF_RANGE{"Value %s is out of range for field \"%s\".",
                                                       TDbfErrorCode::InvalidArgument};

// Memo files: storing into a missing memo file, sizes the format cannot hold, locks.
inline constexpr TDbfMessage STRING_MEMO_FILE_MISSING{
    "Cannot store the memo: the memo file \"%s\" is missing.", TDbfErrorCode::NotFound};
inline constexpr TDbfMessage STRING_MEMO_TOO_LARGE{
    "Memo of %d bytes is too large for the memo file \"%s\".", TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_MEMO_FILE_FULL{
    "Memo file \"%s\" is full: its block numbers would pass 2147483647.",
    TDbfErrorCode::Unsupported};
inline constexpr TDbfMessage STRING_INVALID_MEMO_BLOCK_SIZE{
    "Invalid memo block size %d (must be between 1 and 65535).", TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_MEMO_LOCK_FAILED{
    "Memo file \"%s\" could not be locked to append a memo.", TDbfErrorCode::Locked};
inline constexpr TDbfMessage STRING_MEMO_NOT_OPEN{"Memo file \"%s\" is not open.",
                                                  TDbfErrorCode::InvalidArgument};

// The dataset: a table its file asked to close, and dataset services this build lacks.
inline constexpr TDbfMessage STRING_TABLE_MUST_CLOSE{
    "Cannot open table \"%s\": its header gives no header or record size, or a production "
    "index it needs is missing.",
    TDbfErrorCode::Corrupt};
inline constexpr TDbfMessage STRING_INDEX_LOCALE_REFUSED{
    "Index file \"%s\" is not used: the order of its keys does not fit the table's language "
    "driver.",
    TDbfErrorCode::Unsupported};
inline constexpr TDbfMessage STRING_PRODUCTION_INDEX_MISSING{
    "Cannot open table \"%s\": its production index \"%s\" is missing.", TDbfErrorCode::NotFound};
inline constexpr TDbfMessage STRING_DATASET_FEATURE_UNAVAILABLE{
    "%s is not available for dBase tables in this build.", TDbfErrorCode::Unsupported};
// Filters and master-detail links.
inline constexpr TDbfMessage STRING_FILTER_NOT_LOGICAL{
    "The filter \"%s\" is not a logical expression (%s).", TDbfErrorCode::Expression};
inline constexpr TDbfMessage STRING_RANGE_NEEDS_INDEX{
    "A key range needs a selected index: the table is in physical order.",
    TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_MASTER_KEY_KIND{
    "Master fields \"%s\" give a %s value; the detail's index \"%s\" has %s keys.",
    TDbfErrorCode::InvalidArgument};

// Index files: a file that breaks its format, and a tag whose key the engine cannot compute.
inline constexpr TDbfMessage STRING_INDEX_CORRUPT{"Index file \"%s\" is corrupt: %s.",
                                                  TDbfErrorCode::Corrupt};
inline constexpr TDbfMessage STRING_NDX_FOR_CONDITION{"An NDX index cannot have a FOR condition.",
                                                      TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_CDX_DISTINCT{
    "A CDX tag cannot refuse a second record with a key (distinct); it can be unique.",
    TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_FOR_NOT_LOGICAL{
    "FOR condition \"%s\" is not a logical expression.", TDbfErrorCode::Expression};
inline constexpr TDbfMessage STRING_INVALID_DATE_KEY{"\"%s\" is not a date key (YYYYMMDD).",
                                                     TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_INVALID_NUMBER_KEY{"\"%s\" is not a numeric key.",
                                                       TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_INDEX_NOT_FOUND{"Index \"%s\" is not an index of this table.",
                                                    TDbfErrorCode::NotFound};
inline constexpr TDbfMessage STRING_TAG_NAME_TOO_LONG{
    "Tag name \"%s\" is too long: a tag name of this index file holds at most %d characters.",
    TDbfErrorCode::InvalidArgument};
inline constexpr TDbfMessage STRING_TAG_NAME_INVALID{
    "Tag name \"%s\" is not valid: a tag name is letters A-Z, digits 0-9 and _.",
    TDbfErrorCode::InvalidArgument};
// What a user typed as an expression: "%s" the expression's use (index key, filter, ...).
inline constexpr TDbfMessage STRING_STRING_NOT_CLOSED{
    "%s \"%s\": the string that begins at character %d has no closing quote (%s).",
    TDbfErrorCode::Expression};
inline constexpr TDbfMessage STRING_INDEX_TAG_UNUSABLE{
    "Index tag \"%s\" of \"%s\" cannot be used: %s", TDbfErrorCode::Expression};
// An index file whose writer stopped before storing every change it had made.
inline constexpr TDbfMessage STRING_INDEX_INCOMPLETE{
    "Index file \"%s\" was not completely written when its last writer stopped, so it may "
    "miss records: \"dbftool check --repair\" rebuilds it.",
    TDbfErrorCode::Corrupt};
// Record updates: tables that cannot be written, locks that cannot be taken.
inline constexpr TDbfMessage STRING_TABLE_READ_ONLY{"Table \"%s\" is open read-only.",
                                                    TDbfErrorCode::ReadOnly};
inline constexpr TDbfMessage STRING_INDEXES_NOT_MAINTAINED{
    "Table \"%s\" is read-only: its index files cannot be kept up to date yet.",
    TDbfErrorCode::ReadOnly};
inline constexpr TDbfMessage STRING_TABLE_LOCKED{
    "Table locked: \"%s\" is locked by another program; no record can be appended.",
    TDbfErrorCode::Locked};
inline constexpr TDbfMessage STRING_TABLE_FULL{
    "Table \"%s\" is full: its record numbers would pass 2147483647.", TDbfErrorCode::Unsupported};
inline constexpr TDbfMessage STRING_LOCK_FAILED{"Table \"%s\" could not be locked.",
                                                TDbfErrorCode::Locked};
inline constexpr TDbfMessage STRING_INDEX_LOCK_FAILED{"Index file \"%s\" could not be locked.",
                                                      TDbfErrorCode::Locked};
inline constexpr TDbfMessage STRING_RECORD_NOT_FOUND{"Record %d is not in table \"%s\".",
                                                     TDbfErrorCode::NotFound};
// Pack and zap: the files of a table are replaced together; a replacement a killed or failed
// pack left half done is finished at the next open, or refused with the reason.
inline constexpr TDbfMessage STRING_PACK_UNFINISHED{
    "Table \"%s\" was being packed and the pack cannot be finished: %s.", TDbfErrorCode::Corrupt};

// One argument of Format: a text or an integer (the platform's message argument).
using FormatArg = platform::MessageArg;

// Fills %s (text), %d (decimal) and %x (upper-case hexadecimal) in order (the platform's
// FormatMessage).
std::string Format(const char* pattern, std::initializer_list<FormatArg> args);
// The same for a message of the table above: the text keeps the message's code.
TDbfMessageText Format(const TDbfMessage& message, std::initializer_list<FormatArg> args);

}  // namespace dbf
