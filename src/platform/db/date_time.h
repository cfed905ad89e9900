// The runtime's date-time value and its helpers: a TDateTime is a double whose integral part
// counts days since 1899-12-30 and whose fraction is the time of day. As in the runtime, a
// negative value keeps its date in the integral part (truncated toward zero) and its time in
// the absolute fraction: -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using TDateTime = double;

inline constexpr double HoursPerDay = 24;
inline constexpr double MSecsPerDay = 86400000.0;
// Day number of 1899-12-30 counted from 0001-01-01 as day 1 (the runtime's DateDelta).
inline constexpr int32_t DateDelta = 693594;

// The proleptic Gregorian calendar as day numbers counted from 1970-01-01, valid far beyond
// the years 1..9999 (H. Hinnant's algorithms): the day of a civil date, and the date of a day.
// A month of 0 or 13 and a day beyond the month count on into the next or previous one.
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t days, int& year, int& month, int& day);

// Julian day numbers, as index keys and FoxPro date-times hold dates.
inline constexpr int64_t JulianDayOfUnixEpoch = 2440588;  // 1970-01-01
inline constexpr int64_t JulianDayOfDateZero = JulianDayOfUnixEpoch + DaysFromCivil(1899, 12, 30);
// The calendar's range, 0001-01-01 .. 9999-12-31.
inline constexpr int64_t MinJulianDay = JulianDayOfUnixEpoch + DaysFromCivil(1, 1, 1);
inline constexpr int64_t MaxJulianDay = JulianDayOfUnixEpoch + DaysFromCivil(9999, 12, 31);
inline bool IsCalendarJulianDay(double day) {
  return day >= MinJulianDay && day <= MaxJulianDay;
}

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Years 1 to 9999. Encode raises EConvertError ("Invalid argument to date encode") where Try
// answers false.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
// Outside 0001-01-01 .. 9999-12-31 every part is 0.
void DecodeDate(TDateTime value, int& year, int& month, int& day);

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// The time of day rounded to the millisecond.
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);

// The date part and the time part of a value, as separate TDateTime values.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
// Joins a date and a time of day, minding the sign rule of negative dates.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Text forms, independent of the machine's locale: dates as yyyy-mm-dd, times as hh:nn:ss.
// DateTimeToStr leaves the time out when it is exactly midnight, as the runtime does.
std::string DateToStr(TDateTime value);
// Appends yyyy-mm-dd.
void AppendIsoDate(std::string& out, int year, int month, int day);
std::string TimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value);

// Accept yyyy-mm-dd, hh:nn[:ss[.zzz]] and a date followed by a blank or 'T' and a time;
// blanks around the text are ignored. The Str forms raise EConvertError.
bool TryStrToDate(const std::string& text, TDateTime& result);
bool TryStrToTime(const std::string& text, TDateTime& result);
bool TryStrToDateTime(const std::string& text, TDateTime& result);
TDateTime StrToDate(const std::string& text);
TDateTime StrToTime(const std::string& text);
TDateTime StrToDateTime(const std::string& text);

}  // namespace platform
