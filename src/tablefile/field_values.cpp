// Decoding and encoding of field values in record images, for every native field type.
//
// The caller's value forms, by requested dataset type: ftString NUL-terminated bytes (room for
// Size + 1); ftSmallint int16; ftInteger and ftAutoInc int32; ftLargeint int64; ftBoolean a
// 16-bit 0/1; ftFloat and ftCurrency double; ftBCD int64 holding value x 10000; ftDate and
// ftDateTime the runtime's date-time double (days since 1899-12-30).
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/db/date_time.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_str.h"

namespace dbf {

using namespace platform;

namespace {

// A Julian day number is the day number counted from 0001-01-01 (day 1) plus this.
constexpr int64_t kJulianOffset = 1721425;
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
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      StoreInteger(type, std::llround(value), dest);
      break;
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

int TwoDigits(const uint8_t* p) {
  return IntFromText(reinterpret_cast<const char*>(p), 2, 1);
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
                              const char* message) {
  throw EDbfError(Format(message, {valueText, def.FieldName(), def.Size()}));
}

std::string NumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

void TDbfFile::SetNullFlag(uint8_t* record, const TDbfFieldDef& def, bool isNull) const {
  if (!nullFlagsField_ || def.NullPosition() < 0) return;
  uint8_t& flags = record[nullFlagsField_->Offset() + def.NullPosition() / 8];
  const uint8_t bit = uint8_t(1u << (def.NullPosition() % 8));
  flags = isNull ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

bool TDbfFile::DecodeFieldValue(const TDbfFieldDef& def, TFieldType type, const uint8_t* record,
                                void* dest) const {
  if (record == nullptr) return false;
  if (nullFlagsField_ && dest == nullptr && def.NullPosition() >= 0) {
    const uint8_t flags = record[nullFlagsField_->Offset() + def.NullPosition() / 8];
    return (flags & (1u << (def.NullPosition() % 8))) == 0;
  }
  const uint8_t* src = record + def.Offset();
  const int n = def.Size();
  const bool fox = version_ == tvFoxPro;
  switch (def.NativeFieldType()) {
    case '+':
    case 'I': {
      if (n < 4) return false;  // a short binary field holds no number we could read
      int32_t value;
      if (fox) {
        value = int32_t(GetLE32(src));
      } else {
        if (AllZero(src, 4)) return false;
        value = int32_t(GetBE32(src) ^ kIntegerSignFlip);
      }
      if (dest) StoreInteger(type, value, dest);
      return true;
    }
    case '@': {
      if (n < 8 || AllZero(src, 8)) return false;
      double value = ReversedDouble(src);
      if (dateTimeHandling_ == dtBDETimeStamp) {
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
    case 'O': {
      if (n < 8 || AllZero(src, 8)) return false;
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
    case 'B':
      if (!fox) break;  // a memo block number elsewhere: text rules
      {
        if (n < 8) return false;
        const uint64_t bits = GetLE64(src);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (dest) StoreFloat(type, value, dest);
        return true;
      }
    case 'T': {
      if (n < 8 || AllZero(src, 8)) return false;
      const int64_t julian = int32_t(GetLE32(src));
      const int64_t ms = int32_t(GetLE32(src + 4));
      TDateTime value = 0;
      const int64_t dayNumber = julian - kJulianOffset;
      if (dayNumber >= 1 && dayNumber <= 3652059 && ms >= 0 && ms < kMillisecondsPerDay) {
        value = JoinDateTime(dayNumber, ms);
      }
      if (dest) StoreFloat(type, value, dest);
      return true;
    }
    case 'Y': {
      if (n < 8) return false;
      const int64_t scaled = int64_t(GetLE64(src));
      if (dest) {
        if (type == ftCurrency) {
          const double value = double(scaled) / 10000.0;
          std::memcpy(dest, &value, sizeof value);
        } else if (type == ftBCD) {
          std::memcpy(dest, &scaled, sizeof scaled);
        }
      }
      return true;
    }
    case 'M':
    case 'G':
      if (n == 4) {
        const int32_t block = int32_t(GetLE32(src));
        if (block == 0) return false;
        if (dest) StoreInteger(type, block, dest);
        return true;
      }
      break;
    default:
      break;
  }

  // Text rules. Trailing blanks (and NUL padding, which some writers use) never count; leading
  // blanks only count for text.
  const char* text = reinterpret_cast<const char*>(src);
  int end = n;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
  int begin = 0;
  if (type != ftString) {
    while (begin < end && text[begin] == ' ') ++begin;
  }
  const int length = end - begin;
  if (length <= 0) {
    if (dest && type == ftString) *static_cast<char*>(dest) = '\0';
    return false;
  }
  const char letter = def.NativeFieldType();
  if (letter == 'L') {
    // T/t/Y/y true, F/f/N/n false; '?' is the stored "unknown".
    const char c = text[begin];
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
  if (!dest) return true;
  switch (type) {
    case ftString:
      // A NUL inside the text ends the value as the C string it is read as; no search needed.
      std::memcpy(dest, text + begin, size_t(length));
      static_cast<char*>(dest)[length] = '\0';
      break;
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      StoreInteger(type, Int64FromText(text + begin, size_t(length), 0), dest);
      break;
    case ftBoolean: {
      const int16_t value = (text[begin] == 'T' || text[begin] == 't') ? 1 : 0;
      std::memcpy(dest, &value, sizeof value);
      break;
    }
    case ftFloat:
    case ftCurrency: {
      const double value = FloatFromText(text + begin, size_t(length));
      std::memcpy(dest, &value, sizeof value);
      break;
    }
    case ftDate:
    case ftDateTime: {
      // Fixed positions of the stored bytes: yyyymmdd[hhmmss].
      TDateTime value = 0;
      if (n >= 8) {
        int year = IntFromText(text, 4, 1);
        if (year < 100 && text[0] == ' ' && text[1] == ' ') year = CompleteCentury(year);
        const int month = TwoDigits(src + 4);
        const int day = TwoDigits(src + 6);
        if (!TryEncodeDate(year, month, day, value)) value = 0;
        if (value != 0 && type == ftDateTime && def.FieldType() == ftDateTime && n >= 14) {
          TDateTime time;
          if (TryEncodeTime(TwoDigits(src + 8), TwoDigits(src + 10), TwoDigits(src + 12), 0, time))
            value = ComposeDateTime(value, time);
          else
            value = 0;
        }
      }
      std::memcpy(dest, &value, sizeof value);
      break;
    }
    default:
      break;
  }
  return true;
}

void TDbfFile::SetFieldValue(int fieldIndex, TFieldType type, const void* source, uint8_t* record) {
  SetFieldValueByDef(*fieldDefs_[fieldIndex], type, source, record);
}

void TDbfFile::SetFieldValueByDef(const TDbfFieldDef& def, TFieldType type, const void* source,
                                  uint8_t* record) {
  uint8_t* dst = record + def.Offset();
  const int n = def.Size();
  const bool fox = version_ == tvFoxPro;
  const char letter = def.NativeFieldType();
  // Everything that can refuse the value is decided before a byte is written.
  uint8_t binary[8] = {};
  int binaryWidth = 0;
  switch (letter) {
    case '+':
    case 'I': {
      binaryWidth = 4;
      int64_t value = 0;
      if (source) {
        if (!SourceAsInteger(type, source, value) || value < INT32_MIN || value > INT32_MAX)
          RefuseValue(def, source ? std::to_string(value) : "", STRING_VALUE_OUT_OF_RANGE);
        if (fox)
          PutLE32(binary, uint32_t(int32_t(value)));
        else
          PutBE32(binary, uint32_t(int32_t(value)) ^ kIntegerSignFlip);
      }
      break;
    }
    case '@': {
      binaryWidth = 8;
      double value = 0;
      if (source && SourceAsFloat(type, source, value)) {
        if (dateTimeHandling_ == dtBDETimeStamp) {
          int64_t dayNumber, ms;
          if (!SplitDateTime(value, dayNumber, ms))
            RefuseValue(def, NumberText(value), STRING_VALUE_OUT_OF_RANGE);
          value = double(dayNumber) * double(kMillisecondsPerDay) + double(ms);
        }
        PutReversedDouble(binary, value);
      }
      break;
    }
    case 'O': {
      binaryWidth = 8;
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
      break;
    }
    case 'B':
      if (fox) {
        binaryWidth = 8;
        double value = 0;
        if (source && SourceAsFloat(type, source, value)) {
          uint64_t bits;
          std::memcpy(&bits, &value, sizeof bits);
          PutLE64(binary, bits);
        }
      }
      break;
    case 'T': {
      binaryWidth = 8;
      double value = 0;
      if (source && SourceAsFloat(type, source, value)) {
        int64_t dayNumber, ms;
        if (!SplitDateTime(value, dayNumber, ms) || dayNumber < 1)
          RefuseValue(def, NumberText(value), STRING_VALUE_OUT_OF_RANGE);
        PutLE32(binary, uint32_t(dayNumber + kJulianOffset));
        PutLE32(binary + 4, uint32_t(ms));
      }
      break;
    }
    case 'Y': {
      binaryWidth = 8;
      if (source) {
        int64_t scaled;
        if (type == ftCurrency) {
          double value;
          std::memcpy(&value, source, sizeof value);
          const double product = value * 10000.0;
          if (!std::isfinite(product) || std::fabs(product) >= 9.2e18)
            RefuseValue(def, NumberText(value), STRING_VALUE_OUT_OF_RANGE);
          scaled = std::llround(product);  // nearest ten-thousandth: 19.99 stays 19.99
        } else if (type == ftBCD) {
          std::memcpy(&scaled, source, sizeof scaled);
        } else {
          return;  // other requested types write nothing
        }
        PutLE64(binary, uint64_t(scaled));
      }
      break;
    }
    case 'M':
    case 'G':
      if (n == 4) {
        binaryWidth = 4;
        int64_t block = 0;
        if (source && SourceAsInteger(type, source, block)) PutLE32(binary, uint32_t(block));
      }
      break;
    default:
      break;
  }

  if (binaryWidth > 0) {
    if (n < binaryWidth) return;  // a binary field cut shorter than its type holds nothing
    SetNullFlag(record, def, source == nullptr);
    std::memcpy(dst, binary, size_t(binaryWidth));
    return;
  }

  // Text rules.
  if (!source) {
    SetNullFlag(record, def, true);
    std::memset(dst, ' ', size_t(n));
    return;
  }
  char text[64];
  switch (type) {
    case ftString: {
      const char* value = static_cast<const char*>(source);
      const size_t length = strnlen(value, size_t(n));
      std::memcpy(dst, value, length);
      std::memset(dst + length, ' ', size_t(n) - length);
      break;
    }
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint: {
      int64_t value = 0;
      SourceAsInteger(type, source, value);
      const int digits = Int64ToText(value, text);
      if (digits + (value < 0 ? 1 : 0) > n)
        RefuseValue(def, std::to_string(value), STRING_VALUE_TOO_WIDE);
      const char fill = (type == ftInteger && def.IsMemoType()) ? '0' : ' ';
      Int64ToFixedText(value, n, reinterpret_cast<char*>(dst), fill);
      break;
    }
    case ftBoolean: {
      int16_t value;
      std::memcpy(&value, source, sizeof value);
      if (n > 0) dst[0] = value ? 'T' : 'F';
      break;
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
      break;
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
      break;
    }
    default:
      return;
  }
  SetNullFlag(record, def, false);
}

void TDbfFile::BuildBlankRecord() {
  const int size = RecordSize();
  blankRecord_.assign(size_t(size) + 1, ' ');
  blankRecord_[size_t(size)] = 0;
  uint8_t* record = blankRecord_.data();
  if (nullFlagsField_) {
    std::memset(record + nullFlagsField_->Offset(), 0xFF, size_t(nullFlagsField_->Size()));
  }
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TDbfFieldDef& def = *fieldDefs_[i];
    const char letter = def.NativeFieldType();
    const bool binary = std::strchr("+0@IOY", letter) != nullptr && letter != '\0';
    const bool memoNumber = (letter == 'M' || letter == 'G') && def.Size() == 4;
    const bool foxDouble = letter == 'B' && version_ == tvFoxPro;
    if ((binary || memoNumber || foxDouble) && &def != nullFlagsField_) {
      std::memset(record + def.Offset(), 0, size_t(def.Size()));
    }
    if (def.HasDefault() && def.DefaultBuffer()) {
      std::memcpy(record + def.Offset(), def.DefaultBuffer(), size_t(def.Size()));
      SetNullFlag(record, def, false);
    }
  }
}

void TDbfFile::InitNewRecord(uint8_t* record) {
  if (blankRecord_.size() != size_t(RecordSize()) + 1) BuildBlankRecord();
  std::memcpy(record, blankRecord_.data(), size_t(RecordSize()));
}

}  // namespace dbf
