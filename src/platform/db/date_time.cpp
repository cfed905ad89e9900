// Date-time encoding on the proleptic Gregorian calendar, day 0 = 1899-12-30.
#include "platform/db/date_time.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/db/db_consts.h"
#include "platform/db/db_error.h"
#include "platform/db/text_convert.h"

namespace platform {

namespace {

// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);
// These are the day numbers of 0001-01-01 and 9999-12-31 with 1899-12-30 as 0; DecodeDate treats
// anything outside them as no date.
constexpr double kMinDate = double(DaysFromCivil(1, 1, 1) - kEpochOffset);
constexpr double kMaxDate = double(DaysFromCivil(9999, 12, 31) - kEpochOffset);

// Zero-pads to two digits; a value of 100 or more keeps all its digits.
std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// Reads exactly `count` digits at text[pos]; advances pos.
bool ReadDigits(const std::string& text, size_t& pos, size_t minCount, size_t maxCount,
                int& value) {
  // Takes digits greedily up to maxCount and fails when fewer than minCount were found, so a year
  // needs exactly four digits while a month may have one or two. pos stays after the last digit
  // read, even on failure.
  size_t n = 0;
  value = 0;
  while (pos < text.size() && n < maxCount && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  return n >= minCount;
}

// The dashes are required, so 2023-1-5 reads and 20230105 does not (date_text adds the dashes
// first). The calendar check belongs to TryEncodeDate, so 2023-02-29 fails there.
bool ParseDate(const std::string& text, size_t& pos, TDateTime& result) {
  int y = 0, m = 0, d = 0;
  if (!ReadDigits(text, pos, 4, 4, y)) return false;
  if (pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  if (!ReadDigits(text, pos, 1, 2, m)) return false;
  if (pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  if (!ReadDigits(text, pos, 1, 2, d)) return false;
  return TryEncodeDate(y, m, d, result);
}

bool ParseTime(const std::string& text, size_t& pos, TDateTime& result) {
  int h = 0, n = 0, s = 0, ms = 0;
  if (!ReadDigits(text, pos, 1, 2, h)) return false;
  if (pos >= text.size() || text[pos] != ':') return false;
  ++pos;
  if (!ReadDigits(text, pos, 1, 2, n)) return false;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadDigits(text, pos, 1, 2, s)) return false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      const size_t start = pos;
      if (!ReadDigits(text, pos, 1, 3, ms)) return false;
      // Pads the milliseconds on the right, so .5 is 500 ms and .05 is 50 ms.
      for (size_t k = pos - start; k < 3; ++k) ms *= 10;
    }
  }
  return TryEncodeTime(h, n, s, ms, result);
}

}  // namespace

// Counts from 0000-03-01, which is 719468 days before 1970-01-01, so the leap day falls last in
// its year. Each 400-year era is 146097 days, and the era division floors for negative day
// numbers. mp counts months from March, so mp 10 and 11 are January and February of the next year,
// which is why year is bumped for month <= 2.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(y + (month <= 2));
}

// 1900 is not a leap year; 2000 is.
bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returns 0 for a month outside 1..12, which makes TryEncodeDate reject every day of it.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  // For example, 1899-12-31 gives 1 and 2000-01-01 gives 36526. result is written only on success.
  result = double(DaysFromCivil(year, month, day) - kEpochOffset);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) throw EConvertError(SDateEncodeError);
  return result;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Truncation toward zero keeps the sign rule, so -1.25 decodes as day -1, 1899-12-29. NaN fails
  // both comparisons and also decodes as zeros.
  const double days = std::trunc(value);
  if (!(days >= kMinDate && days <= kMaxDate)) {
    year = month = day = 0;
    return;
  }
  CivilFromDays(int64_t(days) + kEpochOffset, year, month, day);
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  result = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, minute, second, msec, result)) throw EConvertError(STimeEncodeError);
  return result;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec) {
  // The absolute fraction makes -1.25 and 1.25 both read as 06:00:00.000, since 0.25 of 86400000
  // ms is 21600000. An infinite or NaN value reads as midnight.
  double fraction = std::fabs(value - std::trunc(value));
  if (!std::isfinite(fraction)) fraction = 0;
  long long total = std::llround(fraction * MSecsPerDay);
  // A fraction that rounds up to a whole day stays on the last millisecond of this day.
  if (total >= 86400000LL) total = 86399999LL;
  msec = int(total % 1000);
  total /= 1000;
  second = int(total % 60);
  total /= 60;
  minute = int(total % 60);
  hour = int(total / 60);
}

TDateTime DateOf(TDateTime value) {
  return std::trunc(value);
}

TDateTime TimeOf(TDateTime value) {
  return std::fabs(value - std::trunc(value));
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  const double day = std::trunc(date);
  const double t = std::fabs(time - std::trunc(time));
  // A negative day subtracts the time: day -1 and 0.25 give -1.25, which DecodeDate and DecodeTime
  // read back as 1899-12-29 06:00.
  return day < 0 ? day - t : day + t;
}

std::string DateToStr(TDateTime value) {
  int y = 0, m = 0, d = 0;
  // A value outside the calendar decodes as zeros and so prints as 0000-00-00.
  DecodeDate(value, y, m, d);
  std::string text;
  AppendIsoDate(text, y, m, d);
  return text;
}

void AppendIsoDate(std::string& out, int year, int month, int day) {
  // Every date of a calendar year written out digit by digit: dumps write one per date field
  // of every record.
  if (year >= 0 && year <= 9999 && month >= 0 && month <= 99 && day >= 0 && day <= 99) {
    const char digits[10] = {char('0' + year / 1000),
                             char('0' + year / 100 % 10),
                             char('0' + year / 10 % 10),
                             char('0' + year % 10),
                             '-',
                             char('0' + month / 10),
                             char('0' + month % 10),
                             '-',
                             char('0' + day / 10),
                             char('0' + day % 10)};
    out.append(digits, sizeof digits);
    return;
  }
  // This path is reached for negative parts or parts too wide for the fixed layout. The clamp
  // keeps a negative or truncated snprintf result within the buffer.
  char text[40];  // any three ints fit
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  out.append(text, size_t(std::clamp(length, 0, int(sizeof text) - 1)));
}

std::string TimeToStr(TDateTime value) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(value, h, n, s, ms);
  // Milliseconds are dropped, so 06:00:00.750 prints as 06:00:00.
  return TwoDigits(h) + ":" + TwoDigits(n) + ":" + TwoDigits(s);
}

std::string DateTimeToStr(TDateTime value) {
  // Any nonzero fraction, even a single millisecond, adds the time.
  if (TimeOf(value) == 0) return DateToStr(value);
  return DateToStr(value) + " " + TimeToStr(value);
}

bool TryStrToDate(const std::string& text, TDateTime& result) {
  const std::string t = Trim(text);
  size_t pos = 0;
  TDateTime date = 0;
  // The whole trimmed text must be consumed, so a date followed by a time is rejected. result is
  // left untouched on failure.
  if (!ParseDate(t, pos, date) || pos != t.size()) return false;
  result = date;
  return true;
}

bool TryStrToTime(const std::string& text, TDateTime& result) {
  const std::string t = Trim(text);
  size_t pos = 0;
  TDateTime time = 0;
  if (!ParseTime(t, pos, time) || pos != t.size()) return false;
  result = time;
  return true;
}

bool TryStrToDateTime(const std::string& text, TDateTime& result) {
  const std::string t = Trim(text);
  size_t pos = 0;
  TDateTime date = 0;
  // A text that does not start with a four-digit year and a dash is read again from its beginning
  // as a time, so 10:30 gives 0.4375 on day 0.
  if (!ParseDate(t, pos, date)) {
    // A time alone is a time on day 0.
    return TryStrToTime(t, result);
  }
  if (pos == t.size()) {
    result = date;
    return true;
  }
  // Only one blank or 'T' may separate the parts, so 2023-01-05T10:30 and 2023-01-05 10:30 both
  // read.
  if (t[pos] != ' ' && t[pos] != 'T') return false;
  ++pos;
  TDateTime time = 0;
  if (!ParseTime(t, pos, time) || pos != t.size()) return false;
  result = ComposeDateTime(date, time);
  return true;
}

TDateTime StrToDate(const std::string& text) {
  TDateTime result = 0;
  if (!TryStrToDate(text, result)) throw EConvertError(FormatMessage(SInvalidDate, {text}));
  return result;
}

TDateTime StrToTime(const std::string& text) {
  TDateTime result = 0;
  if (!TryStrToTime(text, result)) throw EConvertError(FormatMessage(SInvalidTime, {text}));
  return result;
}

TDateTime StrToDateTime(const std::string& text) {
  TDateTime result = 0;
  if (!TryStrToDateTime(text, result)) {
    throw EConvertError(FormatMessage(SInvalidDateTime, {text}));
  }
  return result;
}

}  // namespace platform
