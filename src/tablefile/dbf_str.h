// Every message text the engine raises, in one place, and the engine's error classes.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/db/db_error.h"

namespace dbf {

// An error of the table engine: the message (one of the texts below), and where known the
// file it concerns and why (for a refused table: the descriptor that does not fit, the version
// byte, ...). what() is the message alone.
class EDbfError : public platform::EDatabaseError {
 public:
  explicit EDbfError(const std::string& message, std::string fileName = {}, std::string reason = {})
      : platform::EDatabaseError(message),
        fileName_(std::move(fileName)),
        reason_(std::move(reason)) {}
  const std::string& FileName() const { return fileName_; }
  const std::string& Reason() const { return reason_; }
  // The same error, naming the file when it named none yet.
  void SetFileName(const std::string& fileName) {
    if (fileName_.empty()) fileName_ = fileName;
  }

 private:
  std::string fileName_;
  std::string reason_;
};

// A write to a table, memo or index file failed (disk full, I/O error); FileName() is that
// file, Reason() the write.
class EDbfWriteError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// An index file breaks its format: a node, a header or the order of its keys.
class EDbfIndexCorrupt : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// A file could not be opened: missing, not a regular file, no permission, or in use.
class EDbfOpenError : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

// Message texts; %s, %d and %x are filled by Format.
inline constexpr const char* STRING_FILE_NOT_FOUND = "Open: file not found: \"%s\".";
inline constexpr const char* STRING_NOT_A_FILE = "Open: \"%s\" is not a table file: %s.";
inline constexpr const char* STRING_CANNOT_OPEN_FILE = "Open: cannot open \"%s\": %s.";
inline constexpr const char* STRING_RECORD_LOCKED = "Record locked.";
inline constexpr const char* STRING_WRITE_ERROR = "Error while writing occurred. (Disk full?)";
inline constexpr const char* STRING_WRITE_INDEX_ERROR =
    "Error while writing occurred; indexes probably corrupted. (Disk full?)";
inline constexpr const char* STRING_KEY_VIOLATION =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
inline constexpr const char* STRING_INVALID_DBF_FILE = "Invalid DBF file.";
inline constexpr const char* STRING_INVALID_FIELD_COUNT =
    "Invalid field count: %d (must be between 1 and 4095).";
inline constexpr const char* STRING_INVALID_FIELD_TYPE =
    "Cannot create field \"%s\", VCL field type %x not supported by DBF.";
inline constexpr const char* STRING_INDEX_BASED_ON_UNKNOWN_FIELD =
    "Index based on unknown field \"%s\".";
inline constexpr const char* STRING_INDEX_BASED_ON_INVALID_FIELD =
    "Field \"%s\" is an invalid field type to base index on.";
inline constexpr const char* STRING_INDEX_EXPRESSION_TOO_LONG =
    "Index result for \"%s\" too long, >100 characters (%d).";
inline constexpr const char* STRING_INDEX_TEXT_TOO_LONG =
    "%s \"%s\" too long for an index, >%d characters (%d).";
inline constexpr const char* STRING_INVALID_INDEX_TYPE =
    "Invalid index type: can only be string or float.";
inline constexpr const char* STRING_TOO_MANY_INDEXES =
    "Can not create index: too many indexes in file.";
inline constexpr const char* STRING_NEED_EXCLUSIVE_ACCESS =
    "Exclusive access is required for this operation.";

// Messages of checks this engine makes beyond the classic set: a structure that cannot be
// written, and values or files that cannot be stored or read safely.
inline constexpr const char* STRING_NO_FIELDS = "Cannot create a table without fields.";
inline constexpr const char* STRING_FIELD_TOO_LARGE =
    "Field \"%s\" is too large: %d bytes (at most %d for type %s).";
inline constexpr const char* STRING_FIELD_DECIMALS_TOO_MANY =
    "Field \"%s\" has too many decimals: %d (at most %d for its size).";
inline constexpr const char* STRING_UNSUPPORTED_FIELD_TYPE =
    "Unsupported field type '%s' in field %s";
inline constexpr const char* STRING_RECORD_TOO_LARGE =
    "Record size %d is too large (at most 65535 bytes).";
inline constexpr const char* STRING_HEADER_TOO_LARGE =
    "Header size %d is too large (at most 65535 bytes).";
inline constexpr const char* STRING_DUPLICATE_FIELD_NAME =
    "Duplicate field name \"%s\" (names are cut to %d characters).";
inline constexpr const char* STRING_INVALID_FIELD_NAME = "Invalid field name \"%s\".";
inline constexpr const char* STRING_VALUE_TOO_WIDE =
    "Value %s does not fit in field \"%s\" (%d characters).";
inline constexpr const char* STRING_VALUE_OUT_OF_RANGE =
    "Value %s is out of range for field \"%s\".";

// Memo files: storing into a missing memo file, sizes the format cannot hold, locks.
inline constexpr const char* STRING_MEMO_FILE_MISSING =
    "Cannot store the memo: the memo file \"%s\" is missing.";
inline constexpr const char* STRING_MEMO_TOO_LARGE =
    "Memo of %d bytes is too large for the memo file \"%s\".";
inline constexpr const char* STRING_MEMO_FILE_FULL =
    "Memo file \"%s\" is full: its block numbers would pass 2147483647.";
inline constexpr const char* STRING_INVALID_MEMO_BLOCK_SIZE =
    "Invalid memo block size %d (must be between 1 and 65535).";
inline constexpr const char* STRING_MEMO_LOCK_FAILED =
    "Memo file \"%s\" could not be locked to append a memo.";
inline constexpr const char* STRING_MEMO_NOT_OPEN = "Memo file \"%s\" is not open.";

// The dataset: a table its file asked to close, and dataset services this build lacks.
inline constexpr const char* STRING_TABLE_MUST_CLOSE =
    "Cannot open table \"%s\": its header gives no header or record size, or a production "
    "index it needs is missing.";
inline constexpr const char* STRING_INDEX_LOCALE_REFUSED =
    "Index file \"%s\" is not used: the order of its keys does not fit the table's language "
    "driver.";
inline constexpr const char* STRING_PRODUCTION_INDEX_MISSING =
    "Cannot open table \"%s\": its production index \"%s\" is missing.";
inline constexpr const char* STRING_DATASET_FEATURE_UNAVAILABLE =
    "%s is not available for dBase tables in this build.";
// Filters and master-detail links.
inline constexpr const char* STRING_FILTER_NOT_LOGICAL =
    "The filter \"%s\" is not a logical expression (%s).";
inline constexpr const char* STRING_RANGE_NEEDS_INDEX =
    "A key range needs a selected index: the table is in physical order.";
inline constexpr const char* STRING_MASTER_KEY_KIND =
    "Master fields \"%s\" give a %s value; the detail's index \"%s\" has %s keys.";

// Index files: a file that breaks its format, and a tag whose key the engine cannot compute.
inline constexpr const char* STRING_INDEX_CORRUPT = "Index file \"%s\" is corrupt: %s.";
inline constexpr const char* STRING_NDX_FOR_CONDITION = "An NDX index cannot have a FOR condition.";
inline constexpr const char* STRING_FOR_NOT_LOGICAL =
    "FOR condition \"%s\" is not a logical expression.";
inline constexpr const char* STRING_INVALID_DATE_KEY = "\"%s\" is not a date key (YYYYMMDD).";
inline constexpr const char* STRING_INVALID_NUMBER_KEY = "\"%s\" is not a numeric key.";
inline constexpr const char* STRING_INDEX_NOT_FOUND = "Index \"%s\" is not an index of this table.";
inline constexpr const char* STRING_TAG_NAME_TOO_LONG =
    "Tag name \"%s\" is too long: a tag name of this MDX file holds at most %d characters.";
inline constexpr const char* STRING_TAG_NAME_INVALID =
    "Tag name \"%s\" is not valid: a tag name is letters A-Z, digits 0-9 and _.";
// What a user typed as an expression: "%s" the expression's use (index key, filter, ...).
inline constexpr const char* STRING_STRING_NOT_CLOSED =
    "%s \"%s\": the string that begins at character %d has no closing quote (%s).";
inline constexpr const char* STRING_INDEX_TAG_UNUSABLE =
    "Index tag \"%s\" of \"%s\" cannot be used: %s";
// An index file whose writer stopped before storing every change it had made.
inline constexpr const char* STRING_INDEX_INCOMPLETE =
    "Index file \"%s\" was not completely written when its last writer stopped, so it may "
    "miss records: \"dbftool check --repair\" rebuilds it.";
// Record updates: tables that cannot be written, locks that cannot be taken.
inline constexpr const char* STRING_TABLE_READ_ONLY = "Table \"%s\" is open read-only.";
inline constexpr const char* STRING_INDEXES_NOT_MAINTAINED =
    "Table \"%s\" is read-only: its index files cannot be kept up to date yet.";
inline constexpr const char* STRING_CDX_NOT_MAINTAINED =
    "Table \"%s\" is read-only: its header names the FoxPro structural index \"%s\", which "
    "cannot be kept up to date yet.";
inline constexpr const char* STRING_TABLE_LOCKED =
    "Table locked: \"%s\" is locked by another program; no record can be appended.";
inline constexpr const char* STRING_TABLE_FULL =
    "Table \"%s\" is full: its record numbers would pass 2147483647.";
inline constexpr const char* STRING_LOCK_FAILED = "Table \"%s\" could not be locked.";
inline constexpr const char* STRING_INDEX_LOCK_FAILED = "Index file \"%s\" could not be locked.";
inline constexpr const char* STRING_RECORD_NOT_FOUND = "Record %d is not in table \"%s\".";
// Pack and zap: the files of a table are replaced together; a replacement a killed or failed
// pack left half done is finished at the next open, or refused with the reason.
inline constexpr const char* STRING_PACK_UNFINISHED =
    "Table \"%s\" was being packed and the pack cannot be finished: %s.";

// One argument of Format: a text or an integer.
class FormatArg {
 public:
  FormatArg(const char* text) : text_(text), isText_(true) {}
  FormatArg(const std::string& text) : text_(text), isText_(true) {}
  FormatArg(long long value) : value_(value) {}
  FormatArg(long value) : value_(value) {}
  FormatArg(int value) : value_(value) {}
  FormatArg(unsigned value) : value_(value) {}
  std::string text_;
  long long value_ = 0;
  bool isText_ = false;
};

// Fills %s (text), %d (decimal) and %x (upper-case hexadecimal) in order, as the runtime's
// Format does; %% is a percent sign. A missing argument leaves the directive as it stands.
std::string Format(const char* pattern, std::initializer_list<FormatArg> args);

}  // namespace dbf
