// TRecordDecoder: the text form of every field of a record image, for programs that write
// records out (dump, eval, other embedders). Text is translated once, from the record's bytes
// straight into the caller's output, from the table's code page to UTF-8 (or kept as stored);
// numbers keep their stored digits, dates are written YYYY-MM-DD, times THH:MM:SS[.mmm], memos
// are read through the table's memo file into one reused buffer. Nothing is allocated per field
// once the output has grown to a record's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/date_time.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/field_types.h"

namespace platform {
class Utf8ByteTable;
}

namespace dbf {

class TDbfFile;

// The one date format of everything written as text: 1987-03-01 and 1987-03-01T13:05:09 (with
// .mmm when there are milliseconds; a value at midnight without the time when
// timeAtMidnight is false). A value no calendar holds (not finite, before year 1 or after 9999)
// is written as its number.
using platform::AppendIsoDate;
void AppendIsoDate(std::string& out, platform::TDateTime value);
void AppendIsoDateTime(std::string& out, platform::TDateTime value, bool timeAtMidnight = true);

// Appends bytes in base64 (RFC 4648, padded): how binary values are written as text.
void AppendBase64(std::string& out, const uint8_t* data, size_t n);

class TRecordDecoder {
 public:
  // One field that has a value to write (the _NullFlags bookkeeping field has none).
  struct TColumn {
    const TDbfFieldDef* def;
    FieldValueKind kind;
    // Text stored as characters in the record with no null flag: its value is the stored
    // bytes up to the trailing blanks (and up to a NUL), so callers may take them as they lie.
    bool storedText;
  };

  // Text is read in fromCodePage (0: the table's own) and written as UTF-8, or as stored when
  // raw. The table must stay open while the decoder is used.
  TRecordDecoder(TDbfFile& table, int fromCodePage = 0, bool raw = false);
  TRecordDecoder(const TRecordDecoder&) = delete;
  TRecordDecoder& operator=(const TRecordDecoder&) = delete;

  const std::vector<TColumn>& Columns() const { return columns_; }
  bool Raw() const { return raw_; }

  // Appends the text form of a column's value in the record: text translated, N and F as
  // stored (without blanks), integers and floats in their shortest form, currency with four
  // decimals, logicals true/false, dates and times as above, binary values and blobs in
  // base64. False, with nothing appended, when the field has no value.
  bool AppendValue(size_t column, const uint8_t* record, std::string& out);

  // The stored bytes of a storedText column (see TColumn) without trailing blanks,
  // untranslated.
  std::string_view StoredText(size_t column, const uint8_t* record) const {
    const TDbfFieldDef& def = *columns_[column].def;
    const char* text = reinterpret_cast<const char*>(record) + def.Offset();
    return {text, StoredTextLength(text, size_t(def.Size()))};
  }

  // Appends text of the table's code page as UTF-8 (as stored when raw). Text of a table said
  // to be in UTF-8 that holds other bytes gets U+FFFD for them.
  void AppendText(std::string_view bytes, std::string& out) const;

 private:
  bool AppendMemo(const TColumn& column, const uint8_t* record, std::string& out);

  TDbfFile& table_;
  int fromCodePage_;
  bool raw_;
  bool hasNullFlags_;
  std::vector<TColumn> columns_;
  // Room for the widest field's decoded value: its bytes, a length word and a NUL.
  std::vector<char> fieldBuffer_;
  platform::TMemoryStream memoBuffer_;
};

}  // namespace dbf
