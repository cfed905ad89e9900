// The platform's calendar: day numbers of civil dates and back, and Julian day numbers.
#include "platform/db/date_time.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Julian days as Python's datetime.date(y, m, d).toordinal() + 1721425 gives them.
TEST(CalendarTest, JulianDaysOfKnownDates) {
  struct Case {
    int year, month, day;
    int64_t julian;
  };
  const Case cases[] = {
      {1, 1, 1, 1721426},     {1582, 10, 15, 2299161}, {1899, 12, 30, 2415019},
      {1900, 2, 28, 2415079}, {1900, 3, 1, 2415080},   {1970, 1, 1, 2440588},
      {2000, 2, 29, 2451604}, {2024, 12, 31, 2460676}, {9999, 12, 31, 5373484},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day);
    EXPECT_EQ(JulianDayOfUnixEpoch + DaysFromCivil(c.year, c.month, c.day), c.julian);
    int y = 0, m = 0, d = 0;
    CivilFromDays(c.julian - JulianDayOfUnixEpoch, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    TDateTime value = 0;
    ASSERT_TRUE(TryEncodeDate(c.year, c.month, c.day, value));
    EXPECT_EQ(value + double(JulianDayOfDateZero), double(c.julian));
  }
  EXPECT_EQ(MinJulianDay, 1721426);
  EXPECT_EQ(MaxJulianDay, 5373484);
  EXPECT_TRUE(IsCalendarJulianDay(MinJulianDay));
  EXPECT_TRUE(IsCalendarJulianDay(MinJulianDay + 0.5));
  EXPECT_TRUE(IsCalendarJulianDay(MaxJulianDay));
  EXPECT_FALSE(IsCalendarJulianDay(MinJulianDay - 1));
  EXPECT_FALSE(IsCalendarJulianDay(MaxJulianDay + 1));
  EXPECT_FALSE(IsCalendarJulianDay(0));
}

// Every day of the years 1 to 9999 follows the one before it: the next day of its month, or
// the first of the next month after the month's last day.
TEST(CalendarTest, EveryDayFollowsTheDayBefore) {
  int year = 1, month = 1, day = 1;
  for (int64_t days = DaysFromCivil(1, 1, 1); days <= DaysFromCivil(9999, 12, 31); ++days) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    ASSERT_TRUE(y == year && m == month && d == day)
        << "day " << days << " is " << y << '-' << m << '-' << d << ", not " << year << '-' << month
        << '-' << day;
    ASSERT_EQ(DaysFromCivil(y, m, d), days);
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

// A month of 0 or 13 and a day beyond its month count on into the next or previous one, as
// date keys typed as text reach them.
TEST(CalendarTest, MonthsAndDaysOutsideTheirRangeCountOn) {
  struct Case {
    int year, month, day;
    int sameYear, sameMonth, sameDay;
  };
  const Case cases[] = {
      {2023, 13, 1, 2024, 1, 1},  {2024, 0, 31, 2023, 12, 31}, {2024, 3, 0, 2024, 2, 29},
      {2023, 2, 29, 2023, 3, 1},  {2024, 1, 32, 2024, 2, 1},   {2024, 14, 1, 2025, 2, 1},
      {2024, -1, 1, 2023, 11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << '-' << c.month << '-' << c.day);
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day),
              DaysFromCivil(c.sameYear, c.sameMonth, c.sameDay));
  }
}

TEST(CalendarTest, IsoDateText) {
  std::string text = "on ";
  AppendIsoDate(text, 987, 3, 1);
  EXPECT_EQ(text, "on 0987-03-01");
  EXPECT_EQ(DateToStr(EncodeDate(2000, 2, 29)), "2000-02-29");
  EXPECT_EQ(DateToStr(-700000), "0000-00-00");  // before year 1
}

}  // namespace
}  // namespace platform
