// Variants, date-time encoding, number text conversions and collections of the dataset
// framework's runtime.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/db/db.h"

namespace {

using namespace platform;

// ------------------------------------------------------------------------------------------
// Variants

TEST(Variant, KindsAndConversions) {
  // A default-constructed variant is Empty, a kind separate from Null; the equality table below
  // shows the two never compare equal.
  EXPECT_EQ(TVariant().VarType(), varEmpty);
  EXPECT_EQ(TVariant::Null().VarType(), varNull);
  EXPECT_EQ(TVariant(int32_t(1)).VarType(), varInteger);
  EXPECT_EQ(TVariant(int64_t(1)).VarType(), varInt64);
  EXPECT_EQ(TVariant(1.0).VarType(), varDouble);
  EXPECT_EQ(TVariant(true).VarType(), varBoolean);
  EXPECT_EQ(TVariant("x").VarType(), varString);
  EXPECT_EQ(TVariant::FromDateTime(1).VarType(), varDate);

  // AsString gives the bare number for integers and doubles, "True" for a true boolean, an ISO
  // date for a date with no time part, and an empty string for Empty.
  EXPECT_EQ(TVariant(42).AsString(), "42");
  EXPECT_EQ(TVariant(2.5).AsString(), "2.5");
  EXPECT_EQ(TVariant(true).AsString(), "True");
  EXPECT_EQ(TVariant::FromDateTime(EncodeDate(2020, 1, 2)).AsString(), "2020-01-02");
  EXPECT_EQ(TVariant().AsString(), "");
  // Leading and trailing blanks are trimmed before parsing. Text with a fraction gives 2 from
  // "2.5", while the double 3.5 gives 4, so text and double inputs take different paths to an
  // integer.
  EXPECT_EQ(TVariant(" 12 ").AsInteger(), 12);
  EXPECT_EQ(TVariant("2.5").AsInteger(), 2);
  EXPECT_EQ(TVariant(3.5).AsInteger(), 4);
  EXPECT_EQ(TVariant("1e2").AsFloat(), 100.0);
  EXPECT_TRUE(TVariant("true").AsBoolean());
  EXPECT_FALSE(TVariant("0").AsBoolean());
  // True converts to the integer -1. The equality table relies on the same rule for TVariant(true)
  // == TVariant(-1).
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
  EXPECT_EQ(TVariant("2020-01-02").AsDateTime(), EncodeDate(2020, 1, 2));
  EXPECT_EQ(TVariant(int64_t(5000000000)).AsInt64(), 5000000000);
}

// The error message names the source kind and the target kind, each in parentheses.
TEST(Variant, ImpossibleConversionsRaise) {
  try {
    (void)TVariant::Null().AsString();
    FAIL() << "no error";
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (Null) into type (String)");
  }
  EXPECT_THROW((void)TVariant("abc").AsInteger(), EVariantError);
  // 5000000000 is outside the int32 range, so AsInteger raises instead of wrapping. AsInt64
  // accepts the same value.
  EXPECT_THROW((void)TVariant(int64_t(5000000000)).AsInteger(), EVariantError);
  EXPECT_THROW((void)TVariant(1e300).AsInt64(), EVariantError);
  EXPECT_THROW((void)TVariant("maybe").AsBoolean(), EVariantError);
  // An array has no string form. ArrayHighBound on a scalar raises instead of returning a count.
  EXPECT_THROW((void)VarArrayOf({TVariant(1)}).AsString(), EVariantError);
  EXPECT_THROW((void)TVariant(1).ArrayHighBound(), EVariantError);
}

TEST(Variant, EqualityByValue) {
  struct Case {
    TVariant a;
    TVariant b;
    bool equal;
  };
  // Numeric kinds compare by value. Strings compare case-sensitively. Text equals a number only
  // when it parses as one. Null equals only Null and Empty only Empty. A date equals its double.
  // Arrays are equal when their lengths and all their elements match, and an array never equals a
  // scalar.
  const Case cases[] = {
      {TVariant(1), TVariant(int64_t(1)), true},
      {TVariant(1), TVariant(1.0), true},
      {TVariant(1), TVariant(1.5), false},
      {TVariant("abc"), TVariant("abc"), true},
      {TVariant("abc"), TVariant("ABC"), false},
      {TVariant("10"), TVariant(10), true},
      {TVariant("ten"), TVariant(10), false},
      {TVariant::Null(), TVariant::Null(), true},
      {TVariant::Null(), TVariant(0), false},
      {TVariant(), TVariant(), true},
      {TVariant(), TVariant::Null(), false},
      {TVariant(true), TVariant(-1), true},
      {TVariant::FromDateTime(3), TVariant(3.0), true},
      {VarArrayOf({TVariant(1), TVariant("a")}), VarArrayOf({TVariant(1), TVariant("a")}), true},
      {VarArrayOf({TVariant(1), TVariant("a")}), VarArrayOf({TVariant(1)}), false},
      {VarArrayOf({TVariant(1)}), TVariant(1), false},
  };
  // Each pair is checked in both orders, so == has to give the same answer whichever mixed kind is
  // on the left.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i;
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << "case " << i << " reversed";
  }
}

// Valid indexes run from 0 to ArrayHighBound, which is the element count minus one (3 elements
// give 2). An index past either end raises.
TEST(Variant, ArraysHaveZeroLowBound) {
  const TVariant values = VarArrayOf({TVariant(1), TVariant("two"), TVariant::Null()});
  EXPECT_TRUE(values.IsArray());
  EXPECT_EQ(values.ArrayHighBound(), 2);
  EXPECT_EQ(values[1], TVariant("two"));
  EXPECT_TRUE(values[2].IsNull());
  EXPECT_THROW((void)values[3], EVariantError);
  EXPECT_THROW((void)values[-1], EVariantError);
}

// ------------------------------------------------------------------------------------------
// Date and time

TEST(DateTime, DayNumbersOfKnownDates) {
  struct Case {
    int y, m, d;
    double day;
  };
  // Day 0 is 1899-12-30, so 1899-12-31 is 1 and 1900-01-01 is 2. The table spans year 1 to year
  // 9999. 1600-02-29 checks that years divisible by 400 are leap years.
  const Case cases[] = {{1899, 12, 30, 0},      {1899, 12, 31, 1},   {1900, 1, 1, 2},
                        {2000, 1, 1, 36526},    {1, 1, 1, -693593},  {9999, 12, 31, 2958465},
                        {1600, 2, 29, -109512}, {2024, 2, 29, 45351}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    int y = 0, m = 0, d = 0;
    DecodeDate(c.day, y, m, d);
    // Packing the date as y*10000 + m*100 + d checks all three fields at once. For example,
    // 2024-02-29 becomes 20240229.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

TEST(DateTime, EveryDayRoundTrips) {
  int previous = 0;
  for (int day = -693593; day <= 2958465; day += 1) {
    int y = 0, m = 0, d = 0;
    DecodeDate(day, y, m, d);
    ASSERT_EQ(EncodeDate(y, m, d), day);
    const int stamp = y * 10000 + m * 100 + d;
    // A strictly rising packed stamp shows that consecutive day numbers decode to dates that move
    // forward, with no repeat and no step back.
    ASSERT_GT(stamp, previous);
    previous = stamp;
  }
}

TEST(DateTime, InvalidDatesAndTimesAreRefused) {
  TDateTime value = 0;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, value));
  // 1900 is divisible by 100 but not by 400, so it has no February 29.
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, value));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, value));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, value));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, value));
  EXPECT_FALSE(TryEncodeDate(2024, 4, 31, value));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, value));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, value));
  try {
    EncodeDate(2023, 2, 29);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Invalid argument to date encode");
  }
  EXPECT_THROW(EncodeTime(25, 0, 0, 0), EConvertError);
  int y = 1, m = 1, d = 1;
  // The outputs start at 1, so a sum of 0 proves that an out-of-range serial and NaN both
  // overwrite all three fields with zero.
  DecodeDate(1e12, y, m, d);
  EXPECT_EQ(y + m + d, 0);
  DecodeDate(NAN, y, m, d);
  EXPECT_EQ(y + m + d, 0);
}

TEST(DateTime, TimeOfDayAndNegativeValues) {
  // The time is the fraction of a day, so noon is 0.5.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, ms);
  EXPECT_EQ(std::vector<int>({h, n, s, ms}), std::vector<int>({23, 59, 59, 999}));
  // -1.25: the day before 1899-12-30, at 06:00.
  DecodeTime(-1.25, h, n, s, ms);
  // The hour comes from the fraction's magnitude: -1.25 gives 06:00, not 18:00. The date part is
  // day -1, and ComposeDateTime adds the time away from zero, giving -1.25 instead of -0.75.
  EXPECT_EQ(h, 6);
  EXPECT_EQ(DateTimeToStr(-1.25), "1899-12-29 06:00:00");
  EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
  // A fraction a hair below a whole day stays on the same day.
  DecodeTime(0.9999999999, h, n, s, ms);
  EXPECT_EQ(h, 23);
  // 0.9999999999 of a day is just under 86400 seconds. It is truncated to 23:59:59.999 rather than
  // rounded up into the next day.
  EXPECT_EQ(ms, 999);
}

TEST(DateTime, TextForms) {
  const TDateTime stamp = EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0);
  EXPECT_EQ(DateToStr(stamp), "2021-03-04");
  EXPECT_EQ(TimeToStr(stamp), "05:06:07");
  EXPECT_EQ(DateTimeToStr(stamp), "2021-03-04 05:06:07");
  // A value with no time part prints as the date alone.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2021, 3, 4)), "2021-03-04");
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // The accepted forms include surrounding blanks, one-digit months and days, a 'T' separator,
  // fractional seconds and a time alone. Two-digit years, trailing characters, empty text and
  // out-of-range fields are refused.
  const Case cases[] = {
      {"2021-03-04", true, EncodeDate(2021, 3, 4)},
      {" 2021-3-4 ", true, EncodeDate(2021, 3, 4)},
      {"2021-03-04 05:06:07", true, stamp},
      {"2021-03-04T05:06", true, EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 0, 0)},
      {"2021-03-04 05:06:07.5", true, stamp + EncodeTime(0, 0, 0, 500)},
      {"12:30", true, EncodeTime(12, 30, 0, 0)},
      {"2021-02-30", false, 0},
      {"21-03-04", false, 0},
      {"2021-03-04 25:00", false, 0},
      {"2021-03-04x", false, 0},
      {"", false, 0},
      {"tomorrow", false, 0},
  };
  for (const Case& c : cases) {
    TDateTime value = 0;
    EXPECT_EQ(TryStrToDateTime(c.text, value), c.ok) << c.text;
    if (c.ok) {
      // The expected values are sums of doubles, so the comparison allows a few units in the last
      // place.
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
  try {
    StrToDate("2021-13-01");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    // The message quotes the rejected text.
    EXPECT_STREQ(e.what(), "\"2021-13-01\" is not a valid date");
  }
  // Four colon-separated fields are more than a time takes.
  EXPECT_THROW(StrToTime("1:2:3:4"), EConvertError);
}

// ------------------------------------------------------------------------------------------
// Number text

TEST(NumberText, FloatToStrGeneralFormat) {
  struct Case {
    double value;
    const char* text;
  };
  // The general format keeps up to 15 significant digits, so 0.1 + 0.2 prints as 0.3. A 15-digit
  // integer stays plain while 1e15 switches to an exponent, and 0.0001 stays plain while 1e-5 does
  // not. The exponent has no plus sign and no leading zeros.
  const Case cases[] = {{0, "0"},
                        {1.5, "1.5"},
                        {-2, "-2"},
                        {0.1 + 0.2, "0.3"},
                        {123456789012345.0, "123456789012345"},
                        {1e15, "1E15"},
                        {1.5e20, "1.5E20"},
                        {0.0001, "0.0001"},
                        {0.00001, "1E-5"},
                        {-1.25e-7, "-1.25E-7"},
                        {100, "100"},
                        {1.0 / 3, "0.333333333333333"}};
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  // The second argument sets the significant digits: 2/3 with 4 digits gives 0.6667.
  EXPECT_EQ(FloatToStr(2.0 / 3, 4), "0.6667");
}

TEST(NumberText, ParsingAcceptsPlainDecimalOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // A sign, surrounding blanks and a leading or trailing point are accepted, and underflow gives
  // 0. Commas, inf, nan, hex, overflow, a bare exponent or sign, and inner blanks are refused.
  const Case cases[] = {
      {"1.5", true, 1.5}, {" -2e3 ", true, -2000}, {"+3", true, 3},   {".5", true, 0.5},
      {"5.", true, 5},    {"1e-999", true, 0},     {"1,5", false, 0}, {"abc", false, 0},
      {"", false, 0},     {"1e", false, 0},        {"inf", false, 0}, {"nan", false, 0},
      {"0x10", false, 0}, {"1e999", false, 0},     {"-", false, 0},   {"1 2", false, 0}};
  for (const Case& c : cases) {
    // Starting at -1 makes it visible that an accepted "1e-999" really writes 0.
    double value = -1;
    EXPECT_EQ(TryStrToFloat(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  int32_t small = 0;
  EXPECT_TRUE(TryStrToInt(" -2147483648 ", small));
  EXPECT_EQ(small, INT32_MIN);
  // The lowest int32 parses, but one past the highest does not, and integer parsing refuses any
  // fraction.
  EXPECT_FALSE(TryStrToInt("2147483648", small));
  EXPECT_FALSE(TryStrToInt("1.0", small));
  int64_t wide = 0;
  // One past the int64 maximum is refused.
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", wide));
  // SameText ignores case but still needs the whole lengths to match.
  EXPECT_TRUE(SameText("LastName", "lastNAME"));
  EXPECT_FALSE(SameText("Last", "LastName"));
}

// ------------------------------------------------------------------------------------------
// Collections

class NamedItem : public TCollectionItem {
 public:
  // The class name appears in the error raised when an item takes another class's values.
  std::string ClassName() const override { return "NamedItem"; }
  std::string name;
  // Values are copied only from another NamedItem. Any other source falls through to the base
  // Assign, which raises EConvertError.
  void Assign(const TCollectionItem& source) override {
    const auto* other = dynamic_cast<const NamedItem*>(&source);
    if (other == nullptr) return TCollectionItem::Assign(source);
    name = other->name;
  }
};

class CountingCollection : public TCollection {
 public:
  // The factory makes every item created by Add or Insert a NamedItem, which is what makes the
  // static_cast in At valid.
  explicit CountingCollection(TPersistent* owner)
      : TCollection(owner, [] { return std::make_unique<NamedItem>(); }) {}
  NamedItem& At(int index) { return static_cast<NamedItem&>(Items(index)); }
  int updates = 0;

 protected:
  // Each notification increments updates, so a test can count how many notifications a change
  // sends.
  void Update(TCollectionItem*) override { ++updates; }
};

TEST(Collection, ItemsKnowTheirCollectionAndPosition) {
  TComponent owner;
  CountingCollection items(&owner);
  EXPECT_EQ(items.Owner(), &owner);
  static_cast<NamedItem&>(items.Add()).name = "a";
  static_cast<NamedItem&>(items.Add()).name = "c";
  // Insert(1) places the new item before the current second one, so the order becomes a, b, c.
  static_cast<NamedItem&>(items.Insert(1)).name = "b";
  ASSERT_EQ(items.Count(), 3);
  EXPECT_EQ(items.At(1).name, "b");
  EXPECT_EQ(items.At(2).Index(), 2);
  EXPECT_EQ(items.At(0).Collection(), &items);
  // The ID stays with its item while Index follows its position, so FindItemID finds the item
  // after moves.
  const int id = items.At(2).ID();
  EXPECT_EQ(items.FindItemID(id), &items.At(2));
  // Moving index 2 to 0 brings "c" to the front.
  items.Move(2, 0);
  EXPECT_EQ(items.At(0).name, "c");
  items.Delete(0);
  EXPECT_EQ(items.FindItemID(id), nullptr);
  // After the delete only two items remain, so index 2 is out of range. Inserting at 5, past
  // Count, also raises.
  EXPECT_THROW(items.Items(2), EDatabaseError);
  EXPECT_THROW(items.Delete(-1), EDatabaseError);
  EXPECT_THROW(items.Insert(5), EDatabaseError);
}

TEST(Collection, AssignCopiesAndUpdatesOnce) {
  CountingCollection source(nullptr);
  for (const char* name : {"x", "y"}) static_cast<NamedItem&>(source.Add()).name = name;
  CountingCollection target(nullptr);
  target.Add();
  // Resetting the counter leaves only the notifications caused by Assign.
  target.updates = 0;
  target.Assign(source);
  // Assign replaces the existing item instead of appending, and it notifies once for the whole
  // copy rather than once per item.
  EXPECT_EQ(target.updates, 1);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.At(1).name, "y");
  // A plain item cannot take the values of another class.
  class OtherItem : public TCollectionItem {
   public:
    std::string ClassName() const override { return "OtherItem"; }
  };
  OtherItem other;
  try {
    target.At(0).Assign(other);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    // The message uses the ClassName of the source and of the target.
    EXPECT_STREQ(e.what(), "Cannot assign a OtherItem to a NamedItem");
  }
}

TEST(MessageFormat, FillsDirectivesInOrder) {
  // Directives are filled in order and %% gives a literal percent sign. A directive with no value
  // left stays as written, and a lone trailing percent sign stays as it is.
  EXPECT_EQ(FormatMessage("%s is %d%%", {"x", 5}), "x is 5%");
  EXPECT_EQ(FormatMessage("%s and %s", {"one"}), "one and %s");
  EXPECT_EQ(FormatMessage("100%", {}), "100%");
}

}  // namespace
