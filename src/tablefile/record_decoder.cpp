/*
 * Turns one table record into text, one column at a time. The constructor builds the column list,
 * leaving out fields with no value kind or of the Flags kind, and sizes a scratch buffer.
 * AppendValue then writes a column's value to a string. Text is converted to UTF-8 unless the
 * decoder is raw. Numbers are kept as stored, dates and date-times are written in ISO form,
 * currency gets four decimals, and bytes and blobs are written as Base64. AppendValue returns
 * false for a column with no value and appends nothing in that case.
 */
#include "tablefile/record_decoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/locale/code_pages.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/dbf_file.h"
#include "tablefile/memo_file.h"

namespace dbf {

using namespace platform;

namespace {

// Day numbers of 0001-01-01 and of the day after 9999-12-31.
constexpr double kFirstCalendarDay = -693593.0;
constexpr double kPastLastCalendarDay = 2958466.0;

// Only finite values in this range are turned into dates. Anything else, including NaN and
// infinities, is written as a plain number.
bool InCalendar(TDateTime value) {
  return std::isfinite(value) && value >= kFirstCalendarDay && value < kPastLastCalendarDay;
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// and 32 chars is room for any double.
void AppendNumber(std::string& out, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// Two decimal digits of a value below 100.
void AppendTwoDigits(std::string& out, int value) {
  // Needs 0 <= value <= 99; for example, 7 gives "07".
  out += char('0' + value / 10);
  out += char('0' + value % 10);
}

// Whether text is [-]digits[.digits], the form nearly every stored number has: such text
// always holds a finite number (a field has at most 255 digits), so it need not be parsed to
// know it is a value.
bool PlainDecimal(const char* text, size_t n) {
  // Needs n >= 1, because text[0] is read unchecked. "-12.50" passes, while "12.", ".5" and "1e3"
  // fail and are left to the full parse.
  size_t at = text[0] == '-' ? 1 : 0;
  const size_t wholeStart = at;
  while (at < n && text[at] >= '0' && text[at] <= '9') ++at;
  if (at == wholeStart) return false;
  if (at == n) return true;
  if (text[at] != '.') return false;
  const size_t fractionStart = ++at;
  while (at < n && text[at] >= '0' && text[at] <= '9') ++at;
  return at == n && at > fractionStart;
}

}  // namespace

// Every 3 input bytes become 4 digits, and a short last group is padded with '='. For example, the
// bytes 0x41 0x42 give chunk 0x414200, which becomes "QUI=".
void AppendBase64(std::string& out, const uint8_t* data, size_t n) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t chunk = (uint32_t(data[i]) << 16) |
                           (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < n ? uint32_t(data[i + 2]) : 0);
    out += digits[(chunk >> 18) & 63];
    out += digits[(chunk >> 12) & 63];
    out += i + 1 < n ? digits[(chunk >> 6) & 63] : '=';
    out += i + 2 < n ? digits[chunk & 63] : '=';
  }
}

void AppendIsoDate(std::string& out, TDateTime value) {
  if (!InCalendar(value)) {
    AppendNumber(out, value);
    return;
  }
  int year, month, day;
  DecodeDate(value, year, month, day);
  AppendIsoDate(out, year, month, day);
}

// With timeAtMidnight false, a value whose time is exactly zero gives the date alone. Milliseconds
// are written as three digits, so 45 ms gives ".045".
void AppendIsoDateTime(std::string& out, TDateTime value, bool timeAtMidnight) {
  if (!InCalendar(value)) {
    AppendNumber(out, value);
    return;
  }
  AppendIsoDate(out, value);
  int hour, minute, second, ms;
  DecodeTime(value, hour, minute, second, ms);
  if (!timeAtMidnight && hour == 0 && minute == 0 && second == 0 && ms == 0) return;
  out += 'T';
  AppendTwoDigits(out, hour);
  out += ':';
  AppendTwoDigits(out, minute);
  out += ':';
  AppendTwoDigits(out, second);
  if (ms != 0) {
    out += '.';
    out += char('0' + ms / 100);
    AppendTwoDigits(out, ms % 100);
  }
}

// A fromCodePage of 0 takes the table's active code page. The extra room in fieldBuffer_ beyond
// the widest field covers the 2-byte length that the Bytes case reads ahead of the data, and the
// NUL that the Text case's strlen needs.
TRecordDecoder::TRecordDecoder(TDbfFile& table, int fromCodePage, bool raw)
    : table_(table),
      fromCodePage_(fromCodePage != 0 ? fromCodePage : table.ActiveCodePage()),
      raw_(raw),
      hasNullFlags_(table.NullFlagsField() != nullptr) {
  size_t widest = 0;
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const TDbfFieldDef* def = table.FieldDefs()[i];
    if (!def->Row() || def->Row()->kind == FieldValueKind::Flags) continue;  // no value
    const bool nullable = def->NullPosition() >= 0 && hasNullFlags_;
    // Only non-nullable text stored as text is read straight from the record bytes through
    // StoredText. Every other column goes through GetFieldValueByDef.
    const bool storedText = def->Row()->kind == FieldValueKind::Text &&
                            def->Row()->storage == FieldStorage::Text && !nullable;
    columns_.push_back({def, def->Row()->kind, storedText});
    widest = std::max(widest, size_t(def->Size()));
  }
  fieldBuffer_.resize(widest + 3);
}

// Raw mode appends the bytes unchanged. An empty non-UTF-8 value skips the conversion call.
void TRecordDecoder::AppendText(std::string_view bytes, std::string& out) const {
  if (raw_)
    out.append(bytes);
  else if (fromCodePage_ == kCodePageUtf8)
    AppendValidUtf8(bytes, out);
  else if (!bytes.empty())
    ConvertCodePage(bytes, fromCodePage_, kCodePageUtf8, out);
}

// Each false return comes before anything is appended, so out is left as it was.
bool TRecordDecoder::AppendValue(size_t index, const uint8_t* record, std::string& out) {
  const TColumn& column = columns_[index];
  const TDbfFieldDef& def = *column.def;
  char* buffer = fieldBuffer_.data();
  if (column.storedText) {
    std::string_view text = StoredText(index, record);
    // An empty stored text counts as no value. A NUL cuts the text short, so "AB\0C" gives "AB".
    if (text.empty()) return false;
    // The value is read as a C string: a NUL ends it.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    AppendText(text, out);
    return true;
  }
  // A set null flag is no value, whatever the bytes hold.
  if (def.NullPosition() >= 0 && hasNullFlags_ &&
      !table_.GetFieldValueByDef(def, ftString, record, nullptr)) {
    return false;
  }
  switch (column.kind) {
    case FieldValueKind::Text: {
      // As the decoder reads it: without trailing blanks, V fields as long as stored.
      if (!table_.GetFieldValueByDef(def, ftString, record, buffer)) return false;
      AppendText(std::string_view(buffer, std::strlen(buffer)), out);
      return true;
    }
    case FieldValueKind::Number: {
      // The stored digits are copied, not reformatted, after leading blanks are skipped. For
      // example, "  -3.25" gives "-3.25". An all-blank field has no value.
      const char* text = reinterpret_cast<const char*>(record) + def.Offset();
      size_t begin = 0;
      const size_t end = StoredTextLength(text, size_t(def.Size()));
      while (begin < end && text[begin] == ' ') ++begin;
      if (begin == end) return false;
      // Text that holds no number ("****", garbage) is no value, as the dataset reads it.
      if (!PlainDecimal(text + begin, end - begin) &&
          !table_.GetFieldValueByDef(def, ftFloat, record, nullptr))
        return false;
      out.append(text + begin, end - begin);
      return true;
    }
    case FieldValueKind::Bytes: {
      if (!table_.GetFieldValueByDef(def, ftVarBytes, record, buffer)) return false;
      const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
      AppendBase64(out, bytes + 2, GetLE16(bytes));
      return true;
    }
    case FieldValueKind::Integer: {
      int64_t value = 0;
      if (!table_.GetFieldValueByDef(def, ftLargeint, record, &value)) return false;
      char text[24];
      const auto result = std::to_chars(text, text + sizeof text, value);
      out.append(text, result.ptr);
      return true;
    }
    case FieldValueKind::Float: {
      double value = 0;
      if (!table_.GetFieldValueByDef(def, ftFloat, record, &value)) return false;
      AppendNumber(out, value);
      return true;
    }
    case FieldValueKind::Currency: {
      int64_t scaled = 0;
      if (!table_.GetFieldValueByDef(def, ftBCD, record, &scaled)) return false;
      char text[32];
      // The magnitude is negated in unsigned arithmetic, so the smallest int64 does not overflow.
      // For example, scaled -12345 gives "-1.2345".
      const uint64_t magnitude = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
      const int length = std::snprintf(text, sizeof text, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                                       (unsigned long long)(magnitude / 10000),
                                       (unsigned long long)(magnitude % 10000));
      // The clamp keeps the length inside text, even if snprintf reports an error or truncation.
      out.append(text, size_t(std::clamp(length, 0, int(sizeof text) - 1)));
      return true;
    }
    case FieldValueKind::Logical: {
      int16_t value = 0;
      if (!table_.GetFieldValueByDef(def, ftBoolean, record, &value)) return false;
      out += value ? "true" : "false";
      return true;
    }
    case FieldValueKind::Date: {
      double value = 0;
      if (!table_.GetFieldValueByDef(def, ftDate, record, &value)) return false;
      AppendIsoDate(out, value);
      return true;
    }
    case FieldValueKind::DateTime: {
      double value = 0;
      if (!table_.GetFieldValueByDef(def, ftDateTime, record, &value)) return false;
      AppendIsoDateTime(out, value);
      return true;
    }
    case FieldValueKind::Memo:
    case FieldValueKind::Blob:
      return AppendMemo(column, record, out);
    case FieldValueKind::Flags:
      return false;
  }
  return false;
}

// A block number of zero or below, or a table with no memo file, means no value. memoBuffer_ is
// reused from call to call and is cleared before each read. Blob contents go out as Base64, and
// memo contents as text in the decoder's code page.
bool TRecordDecoder::AppendMemo(const TColumn& column, const uint8_t* record, std::string& out) {
  int32_t block = 0;
  if (!table_.GetFieldValueByDef(*column.def, ftInteger, record, &block) || block <= 0)
    return false;
  TMemoFile* memo = table_.MemoFile();
  if (memo == nullptr) return false;
  memoBuffer_.Clear();
  memo->ReadMemo(block, memoBuffer_);
  const std::vector<uint8_t>& bytes = memoBuffer_.Bytes();
  if (column.kind == FieldValueKind::Blob)
    AppendBase64(out, bytes.data(), bytes.size());
  else
    AppendText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
  return true;
}

}  // namespace dbf
