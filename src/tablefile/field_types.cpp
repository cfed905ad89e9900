// The rows of the field type table and the decode/encode pair of every letter.
//
// The caller's value forms, by requested dataset type: ftString NUL-terminated bytes (room for
// Size + 1); ftSmallint int16; ftInteger and ftAutoInc int32; ftLargeint int64; ftBoolean a
// 16-bit 0/1; ftFloat and ftCurrency double; ftBCD int64 holding value x 10000; ftDate and
// ftDateTime the runtime's date-time double (days since 1899-12-30); ftVarBytes a 16-bit length
// followed by the bytes (room for Size + 2); ftBytes Size bytes.
#include "tablefile/field_types.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/date_time.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/engine_settings.h"

namespace dbf {

using namespace platform;

namespace {

// A Julian day number is the day number counted from 0001-01-01 (day 1) plus this.
constexpr int64_t kJulianOffset = MinJulianDay - 1;
constexpr int64_t kMillisecondsPerDay = 86400000;
constexpr uint32_t kIntegerSignFlip = 0x80000000u;

bool AllZero(const uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

double ReversedDouble(const uint8_t* src) {
  const uint64_t bits = GetBE64(src);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void PutReversedDouble(uint8_t* dst, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  PutBE64(dst, bits);
}

// Whole milliseconds of a date-time, rounded to the nearest: day number from 0001-01-01 as day 1
// and the milliseconds of that day. False for values no calendar can hold.
bool SplitDateTime(TDateTime value, int64_t& dayNumber, int64_t& milliseconds) {
  if (!std::isfinite(value) || std::fabs(value) > 3e6) return false;
  const double day = std::trunc(value);
  int64_t ms = std::llround(std::fabs(value - day) * double(kMillisecondsPerDay));
  int64_t days = int64_t(day);
  if (ms >= kMillisecondsPerDay) {  // rounding reached the next day
    ms -= kMillisecondsPerDay;
    days += value < 0 ? -1 : 1;
  }
  dayNumber = days + DateDelta;
  milliseconds = ms;
  return true;
}

TDateTime JoinDateTime(int64_t dayNumber, int64_t milliseconds) {
  const TDateTime date = TDateTime(dayNumber - DateDelta);
  const TDateTime time = double(milliseconds) / double(kMillisecondsPerDay);
  return ComposeDateTime(date, time);
}

// Stores a whole number in the form of the requested type.
void StoreInteger(TFieldType type, int64_t value, void* dest) {
  switch (type) {
    case ftSmallint:
    case ftWord: {
      const int16_t v = int16_t(value);
      std::memcpy(dest, &v, sizeof v);
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      const int32_t v = int32_t(value);
      std::memcpy(dest, &v, sizeof v);
      break;
    }
    case ftLargeint:
      std::memcpy(dest, &value, sizeof value);
      break;
    case ftFloat:
    case ftCurrency: {
      const double v = double(value);
      std::memcpy(dest, &v, sizeof v);
      break;
    }
    case ftBCD: {
      const int64_t v = value * 10000;
      std::memcpy(dest, &v, sizeof v);
      break;
    }
    default:
      break;
  }
}

void StoreFloat(TFieldType type, double value, void* dest) {
  if (IsIntegerType(type)) {
    StoreInteger(type, std::llround(value), dest);
    return;
  }
  switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftDateTime:
      std::memcpy(dest, &value, sizeof value);
      break;
    case ftBCD: {
      const int64_t v = std::llround(value * 10000.0);
      std::memcpy(dest, &v, sizeof v);
      break;
    }
    default:
      break;
  }
}

// Reads a source value given in the form of the requested type as a number.
bool SourceAsInteger(TFieldType type, const void* source, int64_t& value) {
  switch (type) {
    case ftSmallint:
    case ftWord: {
      int16_t v;
      std::memcpy(&v, source, sizeof v);
      value = v;
      return true;
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t v;
      std::memcpy(&v, source, sizeof v);
      value = v;
      return true;
    }
    case ftLargeint:
      std::memcpy(&value, source, sizeof value);
      return true;
    case ftFloat:
    case ftCurrency: {
      double v;
      std::memcpy(&v, source, sizeof v);
      if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return false;
      value = std::llround(v);
      return true;
    }
    case ftBCD: {
      int64_t v;
      std::memcpy(&v, source, sizeof v);
      value = v / 10000;
      return true;
    }
    default:
      return false;
  }
}

bool SourceAsFloat(TFieldType type, const void* source, double& value) {
  switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftDateTime:
      std::memcpy(&value, source, sizeof value);
      return true;
    case ftBCD: {
      int64_t v;
      std::memcpy(&v, source, sizeof v);
      value = double(v) / 10000.0;
      return true;
    }
    default: {
      int64_t v;
      if (!SourceAsInteger(type, source, v)) return false;
      value = double(v);
      return true;
    }
  }
}

int TwoDigits(const char* p) {
  return IntFromText(p, 2, -1);
}

// A year written with two digits after two blanks gets the century that puts it nearest today:
// at most 20 years ahead, else in the past.
int CompleteCentury(int twoDigitYear) {
  const int thisYear = GetLocalTime().Year;
  int year = thisYear - thisYear % 100 + twoDigitYear;
  if (year > thisYear + 20) year -= 100;
  return year;
}

[[noreturn]] void RefuseValue(const TDbfFieldDef& def, const std::string& valueText,
                              const TDbfMessage& message) {
  throw EDbfError(Format(message, {valueText, def.FieldName(), def.Size()}));
}

std::string NumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

bool FlagBit(const FieldCodecContext& c, const uint8_t* record, int32_t position) {
  if (c.nullFlagsOffset < 0 || position < 0) return false;
  return (record[c.nullFlagsOffset + position / 8] & (1u << (position % 8))) != 0;
}

void SetFlagBit(const FieldCodecContext& c, uint8_t* record, int32_t position, bool set) {
  if (c.nullFlagsOffset < 0 || position < 0) return;
  uint8_t& flags = record[c.nullFlagsOffset + position / 8];
  const uint8_t bit = uint8_t(1u << (position % 8));
  flags = set ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

// ---- decoders

// The text of a field without trailing blanks (and, unless trimmed as text, without leading
// blanks). False when nothing remains; an ftString destination then gets an empty text.
bool TrimmedText(const TDbfFieldDef& def, TFieldType trimAs, TFieldType type, const uint8_t* record,
                 void* dest, const char*& text, size_t& length) {
  text = reinterpret_cast<const char*>(record) + def.Offset();
  length = StoredTextLength(text, size_t(def.Size()));
  if (trimAs != ftString) {
    while (length > 0 && *text == ' ') {
      ++text;
      --length;
    }
  }
  if (length > 0) return true;
  if (dest && type == ftString) *static_cast<char*>(dest) = '\0';
  return false;
}

void StoreText(const char* text, size_t length, void* dest) {
  // A NUL inside the text ends the value as the C string it is read as; no search needed.
  std::memcpy(dest, text, length);
  static_cast<char*>(dest)[length] = '\0';
}

// A number stored as text: digits with a sign, or a decimal fraction or exponent. False for
// text that holds no number (the overflow mark "****", garbage).
bool ParseStoredNumber(const char* text, size_t length, int64_t& integer, double& real,
                       bool& isInteger) {
  const char* p = text;
  const char* end = text + length;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(p, end, magnitude);
  if (ptr == end && ec == std::errc() && p != end &&
      magnitude <= uint64_t(std::numeric_limits<int64_t>::max())) {
    integer = negative ? -int64_t(magnitude) : int64_t(magnitude);
    isInteger = true;
    return true;
  }
  const std::optional<double> parsed = ParseFloatText(text, length);
  if (!parsed || !std::isfinite(*parsed)) return false;
  real = *parsed;
  isInteger = false;
  return true;
}

// Characters, and whatever else is read by the text rules (the _NullFlags field, memo block
// numbers of 10 digits).
bool DecodeCharacter(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                     const uint8_t* record, void* dest) {
  const char* text;
  size_t length;
  if (!TrimmedText(def, type, type, record, dest, text, length)) return false;
  if (!dest) return true;
  if (IsIntegerType(type)) {
    StoreInteger(type, Int64FromText(text, length, 0), dest);
    return true;
  }
  switch (type) {
    case ftString:
      StoreText(text, length, dest);
      break;
    case ftBoolean: {
      const int16_t value = (text[0] == 'T' || text[0] == 't') ? 1 : 0;
      std::memcpy(dest, &value, sizeof value);
      break;
    }
    case ftFloat:
    case ftCurrency: {
      const double value = FloatFromText(text, length);
      std::memcpy(dest, &value, sizeof value);
      break;
    }
    default:
      break;
  }
  return true;
}

// N and F: the number the text holds, whatever the declared decimals; text that holds no
// number is no value.
bool DecodeNumber(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                  const uint8_t* record, void* dest) {
  const char* text;
  size_t length;
  if (!TrimmedText(def, type, type, record, dest, text, length)) return false;
  if (type == ftString) {
    if (dest) StoreText(text, length, dest);
    return true;
  }
  int64_t integer = 0;
  double real = 0;
  bool isInteger = false;
  if (!ParseStoredNumber(text, length, integer, real, isInteger)) return false;
  if (!dest) return true;
  if (IsIntegerType(type)) {
    if (!isInteger) {
      // The nearest whole number; one beyond 64 bits is no value rather than a wrong one.
      if (std::fabs(real) >= 9.2e18) return false;
      integer = std::llround(real);
    }
    StoreInteger(type, integer, dest);
    return true;
  }
  switch (type) {
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      if (isInteger)
        StoreInteger(type, integer, dest);
      else
        StoreFloat(type, real, dest);
      break;
    default:
      break;
  }
  return true;
}

bool DecodeLogical(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                   const uint8_t* record, void* dest) {
  const char* text;
  size_t length;
  if (!TrimmedText(def, ftBoolean, type, record, dest, text, length)) return false;
  // T/t/Y/y true, F/f/N/n false; '?' is the stored "unknown".
  const char c = text[0];
  if (c == '?') return false;
  if (dest) {
    const int16_t value = (c == 'T' || c == 't' || c == 'Y' || c == 'y') ? 1 : 0;
    if (type == ftBoolean) {
      std::memcpy(dest, &value, sizeof value);
    } else if (type == ftString) {
      static_cast<char*>(dest)[0] = c;
      static_cast<char*>(dest)[1] = '\0';
    }
  }
  return true;
}

// D (and date-times stored as text): yyyymmdd[hhmmss] at fixed positions; text that is no
// valid date is no value.
bool DecodeDateText(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                    const uint8_t* record, void* dest) {
  const char* text;
  size_t length;
  if (!TrimmedText(def, ftString, type, record, dest, text, length)) return false;
  if (type == ftString) {
    if (dest) StoreText(text, length, dest);
    return true;
  }
  if (def.Size() < 8) return false;
  int year = IntFromText(text, 4, -1);
  if (year >= 0 && year < 100 && text[0] == ' ' && text[1] == ' ') year = CompleteCentury(year);
  TDateTime value = 0;
  if (year < 1 || !TryEncodeDate(year, TwoDigits(text + 4), TwoDigits(text + 6), value))
    return false;
  if (type == ftDateTime && def.FieldType() == ftDateTime && def.Size() >= 14) {
    TDateTime time;
    if (!TryEncodeTime(TwoDigits(text + 8), TwoDigits(text + 10), TwoDigits(text + 12), 0, time))
      return false;
    value = ComposeDateTime(value, time);
  }
  if (dest) StoreFloat(type, value, dest);
  return true;
}

bool DecodeInteger(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                   const uint8_t* record, void* dest) {
  if (def.Size() < 4) return false;  // a short binary field holds no number we could read
  const uint8_t* src = record + def.Offset();
  int32_t value;
  if (c.version == tvFoxPro) {
    value = int32_t(GetLE32(src));
  } else {
    if (AllZero(src, 4)) return false;
    value = int32_t(GetBE32(src) ^ kIntegerSignFlip);
  }
  if (dest) StoreInteger(type, value, dest);
  return true;
}

bool DecodeTimestamp(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                     const uint8_t* record, void* dest) {
  const uint8_t* src = record + def.Offset();
  if (def.Size() < 8 || AllZero(src, 8)) return false;
  double value = ReversedDouble(src);
  if (c.dateTimeHandling == dtBDETimeStamp) {
    if (!std::isfinite(value) || std::fabs(value) > 1e15) {
      value = 0;
    } else {
      const int64_t ms = std::llround(value);
      value = JoinDateTime(ms / kMillisecondsPerDay, ms % kMillisecondsPerDay);
    }
  }
  if (dest) StoreFloat(type, value, dest);
  return true;
}

// dBase 7 O: a big-endian double with its sign bit flipped for positive values and all bits
// inverted for negative ones, so the bytes sort as the numbers do.
bool DecodeOrderedDouble(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                         const uint8_t* record, void* dest) {
  const uint8_t* src = record + def.Offset();
  if (def.Size() < 8 || AllZero(src, 8)) return false;
  uint64_t bits = GetBE64(src);
  double value;
  if (int64_t(bits) > 0) {
    bits = ~bits;
    std::memcpy(&value, &bits, sizeof value);
  } else {
    std::memcpy(&value, &bits, sizeof value);
    value = -value;
  }
  if (dest) StoreFloat(type, value, dest);
  return true;
}

bool DecodeFoxDouble(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                     const uint8_t* record, void* dest) {
  if (def.Size() < 8) return false;
  const uint64_t bits = GetLE64(record + def.Offset());
  double value;
  std::memcpy(&value, &bits, sizeof value);
  if (dest) StoreFloat(type, value, dest);
  return true;
}

// FoxPro T: Julian day number, then milliseconds since midnight, both little-endian.
bool DecodeFoxDateTime(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                       const uint8_t* record, void* dest) {
  const uint8_t* src = record + def.Offset();
  if (def.Size() < 8 || AllZero(src, 8)) return false;
  const int64_t julian = int32_t(GetLE32(src));
  const int64_t ms = int32_t(GetLE32(src + 4));
  const int64_t dayNumber = julian - kJulianOffset;
  if (julian < MinJulianDay || julian > MaxJulianDay || ms < 0 || ms >= kMillisecondsPerDay)
    return false;
  if (dest) StoreFloat(type, JoinDateTime(dayNumber, ms), dest);
  return true;
}

// FoxPro Y: a little-endian 64-bit integer of ten-thousandths.
bool DecodeCurrency(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                    const uint8_t* record, void* dest) {
  if (def.Size() < 8) return false;
  const int64_t scaled = int64_t(GetLE64(record + def.Offset()));
  if (dest) {
    if (type == ftCurrency || type == ftFloat) {
      const double value = double(scaled) / 10000.0;
      std::memcpy(dest, &value, sizeof value);
    } else if (type == ftBCD) {
      std::memcpy(dest, &scaled, sizeof scaled);
    }
  }
  return true;
}

// A memo block number: a little-endian 32-bit integer in 4 bytes (Visual FoxPro), 10 digits
// otherwise. Block 0 is no memo.
bool DecodeMemoBlock(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                     const uint8_t* record, void* dest) {
  if (def.Size() == 4) {
    const int32_t block = int32_t(GetLE32(record + def.Offset()));
    if (block == 0) return false;
    if (dest) StoreInteger(type, block, dest);
    return true;
  }
  const char* text;
  size_t length;
  if (!TrimmedText(def, ftInteger, type, record, dest, text, length)) return false;
  const int64_t block = Int64FromText(text, length, 0);
  if (block <= 0 || block > INT32_MAX) return false;  // "0000000000", garbage: no memo
  if (dest) StoreInteger(type, block, dest);
  return true;
}

// V and Q: the used length is the field's last byte when the field's bit in the varlength
// part of _NullFlags is set, else the field is full.
size_t VarLength(const FieldCodecContext& c, const TDbfFieldDef& def, const uint8_t* record) {
  const size_t room = size_t(def.Size());
  if (room == 0 || !FlagBit(c, record, def.VarLengthPosition())) return room;
  return std::min<size_t>(record[def.Offset() + int32_t(room) - 1], room - 1);
}

bool DecodeVarChar(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                   const uint8_t* record, void* dest) {
  const size_t length = VarLength(c, def, record);
  const char* text = reinterpret_cast<const char*>(record) + def.Offset();
  if (type == ftString) {
    if (dest) StoreText(text, length, dest);
    return length > 0;
  }
  return length > 0 && DecodeCharacter(c, def, type, record, dest);
}

bool DecodeVarBinary(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                     const uint8_t* record, void* dest) {
  const size_t length = VarLength(c, def, record);
  if (dest) {
    auto* out = static_cast<uint8_t*>(dest);
    if (type == ftVarBytes) {
      PutLE16(out, uint16_t(length));
      std::memcpy(out + 2, record + def.Offset(), length);
    } else if (type == ftBytes) {
      std::memcpy(out, record + def.Offset(), length);
      std::memset(out + length, 0, size_t(def.Size()) - length);
    } else if (type == ftString) {
      StoreText(reinterpret_cast<const char*>(record) + def.Offset(), length, dest);
    }
  }
  return true;
}

// ---- encoders

// Writes text of `length` bytes into a text field of n bytes, blank-padded.
void PutText(uint8_t* dst, size_t n, const char* value) {
  const size_t length = strnlen(value, n);
  std::memcpy(dst, value, length);
  std::memset(dst + length, ' ', n - length);
}

bool EncodeText(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                const void* source, uint8_t* record) {
  uint8_t* dst = record + def.Offset();
  const int n = def.Size();
  if (!source) {
    std::memset(dst, ' ', size_t(n));
    return true;
  }
  char text[64];
  if (IsIntegerType(type)) {
    int64_t value = 0;
    SourceAsInteger(type, source, value);
    const int digits = Int64ToText(value, text);
    if (digits + (value < 0 ? 1 : 0) > n)
      RefuseValue(def, std::to_string(value), STRING_VALUE_TOO_WIDE);
    const char fill =
        (type == ftInteger && def.Row() && def.Row()->storage == FieldStorage::MemoBlock) ? '0'
                                                                                          : ' ';
    Int64ToFixedText(value, n, reinterpret_cast<char*>(dst), fill);
    return true;
  }
  switch (type) {
    case ftString:
      PutText(dst, size_t(n), static_cast<const char*>(source));
      return true;
    case ftBoolean: {
      int16_t value;
      std::memcpy(&value, source, sizeof value);
      if (n > 0) dst[0] = value ? 'T' : 'F';
      return true;
    }
    case ftFloat:
    case ftCurrency: {
      double value;
      std::memcpy(&value, source, sizeof value);
      if (!std::isfinite(value)) RefuseValue(def, NumberText(value), STRING_VALUE_OUT_OF_RANGE);
      char formatted[64];
      if (n > int(sizeof formatted) ||
          FloatToFixedText(n, def.Precision(), formatted, value) > size_t(n))
        RefuseValue(def, NumberText(value), STRING_VALUE_TOO_WIDE);
      std::memcpy(dst, formatted, size_t(n));
      return true;
    }
    case ftDate:
    case ftDateTime: {
      double value;
      std::memcpy(&value, source, sizeof value);
      int year, month, day;
      DecodeDate(value, year, month, day);
      int length = std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
      if (type == ftDateTime && n >= 14) {
        int hour, minute, second, ms;
        DecodeTime(value, hour, minute, second, ms);
        length += std::snprintf(text + length, sizeof text - size_t(length), "%02d%02d%02d", hour,
                                minute, second);
      }
      const int count = std::min(length, n);
      std::memcpy(dst, text, size_t(count));
      std::memset(dst + count, ' ', size_t(n - count));
      return true;
    }
    default:
      return false;
  }
}

// Binary fields: the value's bytes are made first, so a refused value leaves the record as it
// was; none is zero bytes.
bool PutBinary(const TDbfFieldDef& def, uint8_t* record, const uint8_t* bytes, int width) {
  if (def.Size() < width) return false;  // a binary field cut shorter than its type holds nothing
  std::memcpy(record + def.Offset(), bytes, size_t(width));
  return true;
}

bool EncodeInteger(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                   const void* source, uint8_t* record) {
  uint8_t binary[4] = {};
  if (source) {
    int64_t value = 0;
    if (!SourceAsInteger(type, source, value) || value < INT32_MIN || value > INT32_MAX)
      RefuseValue(def, std::to_string(value), STRING_VALUE_OUT_OF_RANGE);
    if (c.version == tvFoxPro)
      PutLE32(binary, uint32_t(int32_t(value)));
    else
      PutBE32(binary, uint32_t(int32_t(value)) ^ kIntegerSignFlip);
  }
  return PutBinary(def, record, binary, 4);
}

bool EncodeTimestamp(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                     const void* source, uint8_t* record) {
  uint8_t binary[8] = {};
  double value = 0;
  if (source && SourceAsFloat(type, source, value)) {
    if (c.dateTimeHandling == dtBDETimeStamp) {
      int64_t dayNumber, ms;
      if (!SplitDateTime(value, dayNumber, ms))
        RefuseValue(def, NumberText(value), STRING_VALUE_OUT_OF_RANGE);
      value = double(dayNumber) * double(kMillisecondsPerDay) + double(ms);
    }
    PutReversedDouble(binary, value);
  }
  return PutBinary(def, record, binary, 8);
}

bool EncodeOrderedDouble(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                         const void* source, uint8_t* record) {
  uint8_t binary[8] = {};
  double value = 0;
  if (source && SourceAsFloat(type, source, value)) {
    uint64_t bits;
    if (value >= 0) {
      const double negated = -value;
      std::memcpy(&bits, &negated, sizeof bits);
    } else {
      std::memcpy(&bits, &value, sizeof bits);
      bits = ~bits;
    }
    PutBE64(binary, bits);
  }
  return PutBinary(def, record, binary, 8);
}

bool EncodeFoxDouble(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                     const void* source, uint8_t* record) {
  uint8_t binary[8] = {};
  double value = 0;
  if (source && SourceAsFloat(type, source, value)) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutLE64(binary, bits);
  }
  return PutBinary(def, record, binary, 8);
}

bool EncodeFoxDateTime(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                       const void* source, uint8_t* record) {
  uint8_t binary[8] = {};
  double value = 0;
  if (source && SourceAsFloat(type, source, value)) {
    int64_t dayNumber, ms;
    if (!SplitDateTime(value, dayNumber, ms) || dayNumber < 1)
      RefuseValue(def, NumberText(value), STRING_VALUE_OUT_OF_RANGE);
    PutLE32(binary, uint32_t(dayNumber + kJulianOffset));
    PutLE32(binary + 4, uint32_t(ms));
  }
  return PutBinary(def, record, binary, 8);
}

bool EncodeCurrency(const FieldCodecContext&, const TDbfFieldDef& def, TFieldType type,
                    const void* source, uint8_t* record) {
  uint8_t binary[8] = {};
  if (source) {
    int64_t scaled;
    if (type == ftCurrency || type == ftFloat) {
      double value;
      std::memcpy(&value, source, sizeof value);
      const double product = value * 10000.0;
      if (!std::isfinite(product) || std::fabs(product) >= 9.2e18)
        RefuseValue(def, NumberText(value), STRING_VALUE_OUT_OF_RANGE);
      scaled = std::llround(product);  // nearest ten-thousandth: 19.99 stays 19.99
    } else if (type == ftBCD) {
      std::memcpy(&scaled, source, sizeof scaled);
    } else {
      return false;  // other requested types write nothing
    }
    PutLE64(binary, uint64_t(scaled));
  }
  return PutBinary(def, record, binary, 8);
}

bool EncodeMemoBlock(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                     const void* source, uint8_t* record) {
  if (def.Size() != 4) return EncodeText(c, def, type, source, record);
  uint8_t binary[4] = {};
  int64_t block = 0;
  if (source && SourceAsInteger(type, source, block)) PutLE32(binary, uint32_t(block));
  return PutBinary(def, record, binary, 4);
}

// V and Q: a value shorter than the room keeps its length in the last byte and sets the
// field's varlength bit; a full one clears it. Unused room is blank.
void PutVarLength(const FieldCodecContext& c, const TDbfFieldDef& def, uint8_t* record,
                  const uint8_t* bytes, size_t length) {
  uint8_t* dst = record + def.Offset();
  const size_t room = size_t(def.Size());
  if (room == 0) return;
  length = std::min(length, room);
  if (length > 0) std::memcpy(dst, bytes, length);  // a cleared field brings no bytes at all
  std::memset(dst + length, ' ', room - length);
  const bool full = length == room;
  if (!full) dst[room - 1] = uint8_t(length);
  SetFlagBit(c, record, def.VarLengthPosition(), !full);
}

bool EncodeVarChar(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                   const void* source, uint8_t* record) {
  if (source && type != ftString) return false;  // V presents text only
  const char* text = static_cast<const char*>(source);
  PutVarLength(c, def, record, reinterpret_cast<const uint8_t*>(text),
               text ? strnlen(text, size_t(def.Size())) : 0);
  return true;
}

bool EncodeVarBinary(const FieldCodecContext& c, const TDbfFieldDef& def, TFieldType type,
                     const void* source, uint8_t* record) {
  if (!source) {
    PutVarLength(c, def, record, nullptr, 0);
    return true;
  }
  const auto* bytes = static_cast<const uint8_t*>(source);
  switch (type) {
    case ftVarBytes:
      PutVarLength(c, def, record, bytes + 2, GetLE16(bytes));
      return true;
    case ftBytes:
      PutVarLength(c, def, record, bytes, size_t(def.Size()));
      return true;
    case ftString:
      PutVarLength(c, def, record, bytes,
                   strnlen(static_cast<const char*>(source), size_t(def.Size())));
      return true;
    default:
      return false;
  }
}

bool EncodeFlags(const FieldCodecContext&, const TDbfFieldDef&, TFieldType, const void*, uint8_t*) {
  return false;  // bookkeeping of the engine's own, never a value
}

constexpr uint8_t kDBase = kInDBase3 | kInDBase4 | kInDBase7;
constexpr uint8_t kNotDBase3 = kInDBase4 | kInFoxPro | kInDBase7;
constexpr char kFoxCharacterAlias = char(0x91);  // treated exactly like 'C'

// clang-format off
constexpr FieldTypeRow kRows[] = {
  // letter  versions   creatable   storage                 kind                       dataset type  size       FoxPro size  decimals  decode / encode
  {'C',      kInAll,    kInAll,     FieldStorage::Text,     FieldValueKind::Text,      ftString,     0, 255,    0, 65535,    0,  DecodeCharacter,    EncodeText},
  {kFoxCharacterAlias, kInAll, 0,   FieldStorage::Text,     FieldValueKind::Text,      ftString,     -1, -1,    -1, -1,      -2, DecodeCharacter,    EncodeText},
  {'N',      kInAll,    kInAll,     FieldStorage::Text,     FieldValueKind::Number,    ftFloat,      1, 20,     1, 20,       -1, DecodeNumber,       EncodeText},
  {'F',      kInAll,    kNotDBase3, FieldStorage::Text,     FieldValueKind::Number,    ftFloat,      1, 20,     1, 20,       -1, DecodeNumber,       EncodeText},
  {'L',      kInAll,    kInAll,     FieldStorage::Text,     FieldValueKind::Logical,   ftBoolean,    1, 1,      1, 1,        0,  DecodeLogical,      EncodeText},
  {'D',      kInAll,    kInAll,     FieldStorage::Text,     FieldValueKind::Date,      ftDate,       8, 8,      8, 8,        0,  DecodeDateText,     EncodeText},
  {'M',      kInAll,    kInAll,     FieldStorage::MemoBlock, FieldValueKind::Memo,     ftMemo,       10, 10,    4, 4,        0,  DecodeMemoBlock,    EncodeMemoBlock},
  {'G',      kInAll,    kNotDBase3, FieldStorage::MemoBlock, FieldValueKind::Blob,     ftDBaseOle,   10, 10,    4, 4,        0,  DecodeMemoBlock,    EncodeMemoBlock},
  {'B',      kDBase,    kInDBase4 | kInDBase7, FieldStorage::MemoBlock, FieldValueKind::Blob, ftBlob, 10, 10,  10, 10,       0,  DecodeMemoBlock,    EncodeMemoBlock},
  {'B',      kInFoxPro, kInFoxPro,  FieldStorage::Binary,   FieldValueKind::Float,     ftFloat,      8, 8,      8, 8,        0,  DecodeFoxDouble,    EncodeFoxDouble},
  {'W',      kInFoxPro, kInFoxPro,  FieldStorage::MemoBlock, FieldValueKind::Blob,     ftBlob,       4, 4,      4, 4,        0,  DecodeMemoBlock,    EncodeMemoBlock},
  {'V',      kInFoxPro, kInFoxPro,  FieldStorage::VarLength, FieldValueKind::Text,     ftString,     1, 254,    1, 254,      0,  DecodeVarChar,      EncodeVarChar},
  {'Q',      kInFoxPro, kInFoxPro,  FieldStorage::VarLength, FieldValueKind::Bytes,    ftVarBytes,   1, 254,    1, 254,      0,  DecodeVarBinary,    EncodeVarBinary},
  {'I',      kInAll,    kInFoxPro | kInDBase7, FieldStorage::Binary, FieldValueKind::Integer, ftInteger, 4, 4, 4, 4,        0,  DecodeInteger,      EncodeInteger},
  {'+',      kInAll,    kInDBase7,  FieldStorage::Binary,   FieldValueKind::Integer,   ftAutoInc,    4, 4,      4, 4,        0,  DecodeInteger,      EncodeInteger},
  {'O',      kInAll,    kInDBase7,  FieldStorage::Binary,   FieldValueKind::Float,     ftFloat,      8, 8,      8, 8,        0,  DecodeOrderedDouble, EncodeOrderedDouble},
  {'@',      kInAll,    kInDBase7,  FieldStorage::Binary,   FieldValueKind::DateTime,  ftDateTime,   8, 8,      8, 8,        0,  DecodeTimestamp,    EncodeTimestamp},
  {'T',      kInAll,    kInFoxPro,  FieldStorage::Binary,   FieldValueKind::DateTime,  ftDateTime,   14, 14,    8, 8,        0,  DecodeFoxDateTime,  EncodeFoxDateTime},
  {'Y',      kInAll,    kInFoxPro,  FieldStorage::Binary,   FieldValueKind::Currency,  ftBCD,        8, 8,      8, 8,        4,  DecodeCurrency,     EncodeCurrency},
  {'0',      kInAll,    0,          FieldStorage::Flags,    FieldValueKind::Flags,     ftBytes,      -1, -1,    -1, -1,      -2, DecodeCharacter,    EncodeFlags},
};
// clang-format on

struct RowIndex {
  const FieldTypeRow* fox[256] = {};
  const FieldTypeRow* other[256] = {};
  RowIndex() {
    for (const FieldTypeRow& row : kRows) {
      const auto slot = static_cast<unsigned char>(row.letter);
      if (row.versions & kInFoxPro) fox[slot] = &row;
      if (row.versions & kDBase) other[slot] = &row;
    }
  }
};

const RowIndex& Index() {
  static const RowIndex index;
  return index;
}

// The letter a dataset type is stored as, by table version (dBase III, dBase IV, FoxPro,
// dBase 7); '\0' where the version has none. Date-times are dates at levels 3 and 4 (the time
// is lost: the format has no other way); FoxPro blobs are memo-backed W fields.
struct DatasetTypeLetters {
  TFieldType type;
  char letters[4];
};
constexpr DatasetTypeLetters kLettersForDatasetType[] = {
    {ftString, {'C', 'C', 'C', 'C'}},
    {ftFixedChar, {'C', 'C', 'C', 'C'}},
    {ftWideString, {'C', 'C', 'C', 'C'}},
    {ftSmallint, {'N', 'N', 'N', 'N'}},
    {ftWord, {'N', 'N', 'N', 'N'}},
    {ftFloat, {'N', 'N', 'N', 'N'}},
    {ftLargeint, {'N', 'N', 'N', 'N'}},
    {ftInteger, {'N', 'N', 'N', 'I'}},
    {ftBoolean, {'L', 'L', 'L', 'L'}},
    {ftCurrency, {0, 0, 'Y', 0}},
    {ftBCD, {0, 0, 'Y', 0}},
    {ftDate, {'D', 'D', 'D', 'D'}},
    {ftDateTime, {'D', 'D', 'T', '@'}},
    {ftAutoInc, {'+', '+', '+', '+'}},
    {ftBlob, {'B', 'B', 'W', 'B'}},
    {ftMemo, {'M', 'M', 'M', 'M'}},
    {ftDBaseOle, {'G', 'G', 'G', 'G'}},
    {ftVarBytes, {0, 0, 'Q', 0}},
};

}  // namespace

char LetterForDatasetType(TFieldType type, TableVersion version) {
  const int column = version == tvDBase3   ? 0
                     : version == tvFoxPro ? 2
                     : version == tvDBase7 ? 3
                                           : 1;
  for (const DatasetTypeLetters& entry : kLettersForDatasetType) {
    if (entry.type == type) return entry.letters[column];
  }
  return '\0';
}

uint8_t VersionBit(TableVersion version) {
  switch (version) {
    case tvDBase3:
      return kInDBase3;
    case tvDBase4:
      return kInDBase4;
    case tvFoxPro:
      return kInFoxPro;
    case tvDBase7:
      return kInDBase7;
  }
  return 0;
}

const FieldTypeRow* FindFieldType(char letter, TableVersion version) {
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  const RowIndex& index = Index();
  const auto slot = static_cast<unsigned char>(letter);
  return version == tvFoxPro ? index.fox[slot] : index.other[slot];
}

bool SizeSpillsIntoDecimals(char letter, TableVersion version) {
  const FieldTypeRow* row = FindFieldType(letter, version);
  return row != nullptr && version == tvFoxPro && row->foxMaxSize > 255;
}

const FieldTypeRow* FieldTypeRows(size_t& count) {
  count = sizeof kRows / sizeof kRows[0];
  return kRows;
}

TFieldType PresentedFieldType(const FieldTypeRow& row, int32_t size, int32_t precision) {
  switch (row.letter) {
    case 'N':
    case 'F':
      // Integers of 19 digits and more may pass 64 bits: they are presented as floats.
      if (precision != 0 || size >= 19) return ftFloat;
      if (size <= 4) return ftSmallint;
      if (size <= 9) return ftInteger;
      return ftLargeint;
    case 'Y':
      return DbfGlobals().CurrencyAsDecimal ? ftBCD : ftCurrency;
    default:
      return row.datasetType;
  }
}

void FillBlankField(const FieldTypeRow& row, const TDbfFieldDef& def, uint8_t* record) {
  uint8_t* dst = record + def.Offset();
  const size_t n = size_t(std::max(def.Size(), 0));
  switch (row.storage) {
    case FieldStorage::Binary:
      std::memset(dst, 0, n);
      break;
    case FieldStorage::MemoBlock:
      std::memset(dst, n == 4 ? 0 : ' ', n);
      break;
    case FieldStorage::VarLength:
      std::memset(dst, ' ', n);
      if (n > 0) dst[n - 1] = 0;  // an empty value: length 0 under a set varlength bit
      break;
    case FieldStorage::Text:
      std::memset(dst, ' ', n);
      break;
    case FieldStorage::Flags:
      break;
  }
}

}  // namespace dbf
