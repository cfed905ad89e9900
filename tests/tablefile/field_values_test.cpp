#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "fixtures/table_builder.h"
#include "platform/db/date_time.h"
#include "platform/os/streams.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/field_types.h"

namespace dbf {
namespace {

using platform::TFieldType;
using namespace platform;
using testing_support::HexBytes;

// A one-field table in memory, and a record buffer for it.
class OneField {
 public:
  OneField(TableVersion version, char letter, int size, int decimals = 0) {
    TDbfFieldDefs defs;
    defs.SetDbfVersion(version);
    TDbfFieldDef* def = defs.AddDefinition();
    def->SetFieldName("F");
    def->SetSize(size);
    def->SetPrecision(decimals);
    def->SetNativeFieldType(letter);
    table_.SetStream(&memory_);
    table_.SetMode(pmMemoryNew);
    table_.SetTableVersionOf(version);
    table_.SetFileLanguageId(version == tvFoxPro ? 0x03 : 0x57);
    table_.OpenTable();
    table_.CreateStructure(defs, 512);
    record_.assign(size_t(table_.RecordSize()), 0);
    table_.InitNewRecord(record_.data());
  }
  TDbfFile& table() { return table_; }
  uint8_t* record() { return record_.data(); }
  std::string FieldBytes() const {
    const TDbfFieldDef& def = *const_cast<TDbfFile&>(table_).FieldDefs()[0];
    return std::string(reinterpret_cast<const char*>(record_.data()) + def.Offset(),
                       size_t(def.Size()));
  }
  void SetBytes(const std::string& bytes) {
    std::memcpy(record_.data() + 1, bytes.data(), bytes.size());
  }
  template <typename T>
  void Set(TFieldType type, T value) {
    table_.SetFieldValue(0, type, &value, record_.data());
  }
  void SetText(const char* text) { table_.SetFieldValue(0, ftString, text, record_.data()); }
  template <typename T>
  bool Get(TFieldType type, T& value) {
    return table_.GetFieldValue(0, type, record_.data(), &value);
  }
  bool HasValue() { return table_.GetFieldValue(0, ftString, record_.data(), nullptr); }

 private:
  TMemoryStream memory_;
  TDbfFile table_;
  std::vector<uint8_t> record_;
};

TEST(FieldValues, DBase7IntegersAreBigEndianWithTheSignBitInverted) {
  OneField f(tvDBase7, 'I', 4);
  struct Case {
    int32_t value;
    const char* hex;
  } cases[] = {{1, "80000001"}, {0, "80000000"}, {-1, "7fffffff"}, {INT32_MIN, "00000000"}};
  for (const Case& c : cases) {
    f.Set<int32_t>(ftInteger, c.value);
    EXPECT_EQ(f.FieldBytes(), HexBytes(c.hex)) << c.value;
    int32_t back = 7;
    // INT32_MIN is stored as four zero bytes, which read as no value.
    EXPECT_EQ(f.Get(ftInteger, back), c.value != INT32_MIN) << c.value;
    if (c.value != INT32_MIN) {
      EXPECT_EQ(back, c.value);
    }
  }
  f.table().SetFieldValue(0, ftInteger, nullptr, f.record());
  EXPECT_EQ(f.FieldBytes(), HexBytes("00000000"));
  EXPECT_FALSE(f.HasValue());
  // A value beyond 32 bits is refused, the field keeps its bytes.
  EXPECT_THROW(f.Set<int64_t>(ftLargeint, int64_t(1) << 40), EDbfError);
}

TEST(FieldValues, DBase7DoublesUseTheOrderPreservingTransform) {
  OneField f(tvDBase7, 'O', 8);
  struct Case {
    double value;
    const char* hex;
  } cases[] = {{1.0, "bff0000000000000"},
               {-1.0, "400fffffffffffff"},
               {0.0, "8000000000000000"},
               {2.5, "bffbffffffffffff"}};
  for (const Case& c : cases) {
    f.Set<double>(ftFloat, c.value);
    double back = 99;
    if (c.value == 2.5) {
      ASSERT_TRUE(f.Get(ftFloat, back));
      EXPECT_EQ(back, 2.5);
      continue;
    }
    EXPECT_EQ(f.FieldBytes(), HexBytes(c.hex)) << c.value;
    ASSERT_TRUE(f.Get(ftFloat, back));
    EXPECT_EQ(back, c.value);
  }
  f.SetBytes(std::string(8, '\0'));
  EXPECT_FALSE(f.HasValue());
}

TEST(FieldValues, TimeStampsRoundTripToTheMillisecond) {
  const TDateTime noon = EncodeDate(2000, 1, 1) + 0.5;
  {
    OneField f(tvFoxPro, 'T', 8);
    f.Set<double>(ftDateTime, noon);
    // Julian day 2451545, 43200000 ms, little-endian.
    EXPECT_EQ(f.FieldBytes(), HexBytes("59682500 002e9302"));
    double back = 0;
    ASSERT_TRUE(f.Get(ftDateTime, back));
    EXPECT_EQ(back, noon);
    // A whole second never reads back as .999.
    const TDateTime second = EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 0);
    f.Set<double>(ftDateTime, second);
    ASSERT_TRUE(f.Get(ftDateTime, back));
    int h, m, s, ms;
    DecodeTime(back, h, m, s, ms);
    EXPECT_EQ(s, 15);
    EXPECT_EQ(ms, 0);
  }
  for (TDateTimeHandling handling : {dtDateTime, dtBDETimeStamp}) {
    OneField f(tvDBase7, '@', 8);
    f.table().SetDateTimeHandling(handling);
    const TDateTime midnight = EncodeDate(1999, 12, 31);
    f.Set<double>(ftDateTime, midnight);
    double back = 0;
    ASSERT_TRUE(f.Get(ftDateTime, back)) << handling;
    EXPECT_EQ(back, midnight) << handling;
    f.Set<double>(ftDateTime, noon);
    ASSERT_TRUE(f.Get(ftDateTime, back));
    EXPECT_EQ(back, noon);
    if (handling == dtBDETimeStamp) {
      // (day number 730120) x 86400000 + 43200000 as a big-endian double.
      double stamp = 730120.0 * 86400000.0 + 43200000.0;
      uint64_t bits;
      std::memcpy(&bits, &stamp, 8);
      uint8_t expected[8];
      PutBE64(expected, bits);
      EXPECT_EQ(f.FieldBytes(), std::string(reinterpret_cast<char*>(expected), 8));
    }
  }
}

TEST(FieldValues, CurrencyRoundsToTheNearestTenThousandth) {
  OneField f(tvFoxPro, 'Y', 8, 4);
  struct Case {
    double value;
    int64_t stored;
  } cases[] = {{19.99, 199900}, {1.23456, 12346}, {-0.00005, -1}, {0, 0}};
  for (const Case& c : cases) {
    f.Set<double>(ftCurrency, c.value);
    EXPECT_EQ(int64_t(GetLE64(f.FieldBytes().data())), c.stored) << c.value;
    int64_t bcd = 0;
    ASSERT_TRUE(f.Get(ftBCD, bcd));
    EXPECT_EQ(bcd, c.stored);
  }
  EXPECT_THROW(f.Set<double>(ftCurrency, 1e300), EDbfError);
  EXPECT_EQ(int64_t(GetLE64(f.FieldBytes().data())), 0);
}

TEST(FieldValues, TextFieldsCutAndPadAndBlankMeansNoValue) {
  OneField f(tvDBase4, 'C', 5);
  f.SetText("abcdefg");
  EXPECT_EQ(f.FieldBytes(), "abcde");
  char back[6] = {};
  ASSERT_TRUE(f.Get(ftString, back));
  EXPECT_STREQ(back, "abcde");
  f.SetText("ab");
  EXPECT_EQ(f.FieldBytes(), "ab   ");
  f.SetText("");
  EXPECT_FALSE(f.HasValue());
  f.SetBytes(" x\0\0\0");
  ASSERT_TRUE(f.Get(ftString, back));
  EXPECT_STREQ(back, " x");  // leading blanks are text
}

// Stored text loses its trailing spaces and NULs, whatever their mix, and nothing else: bytes
// that differ from a blank by one bit (0xA0, 0x21, 0x01, 0x60) or by the top bit stay, at every
// place in words read eight at a time and in the bytes before them.
TEST(FieldValues, StoredTextLosesTrailingSpacesAndNulsOnly) {
  const char kept[] = {'\xA0', '\x21', '\x01', '\x60', '\x80', 'x', '\xFF', '\x00', ' '};
  for (size_t size = 0; size <= 27; ++size) {
    for (size_t end = 0; end <= size; ++end) {
      for (size_t k = 0; k + 2 < sizeof kept; ++k) {
        std::string text(size, ' ');
        for (size_t i = 0; i < end; ++i) text[i] = kept[(i + k) % sizeof kept];
        if (end > 0) text[end - 1] = kept[k];  // the last byte of the text is no blank
        for (size_t i = end; i < size; ++i) text[i] = (i + k) % 3 == 0 ? '\0' : ' ';
        EXPECT_EQ(StoredTextLength(text.data(), size), end)
            << "size " << size << ", text of " << end << " bytes ending in "
            << int(uint8_t(kept[k]));
      }
    }
  }
}

// Only FoxPro character fields (in either case) keep the high byte of their size in the
// decimal-count byte; the alias letter 0x91, other letters and other levels keep a byte size.
TEST(FieldValues, OnlyFoxProCharacterSizesSpillIntoTheDecimalCount) {
  const struct {
    char letter;
    TableVersion version;
    bool spills;
  } cases[] = {
      {'C', tvFoxPro, true},  {'c', tvFoxPro, true},         {'C', tvDBase4, false},
      {'C', tvDBase7, false}, {'N', tvFoxPro, false},        {'V', tvFoxPro, false},
      {'Q', tvFoxPro, false}, {char(0x91), tvFoxPro, false}, {'?', tvFoxPro, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SizeSpillsIntoDecimals(c.letter, c.version), c.spills)
        << "'" << c.letter << "' at level " << int(c.version);
  }
}

TEST(FieldValues, NumbersTooWideForTheFieldAreRefusedAndDecimalsRound) {
  struct Case {
    int size;
    int decimals;
    double value;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {5, 2, 7, " 7.00"},       {5, 2, 1.005, " 1.00"},   {5, 2, 1.006, " 1.01"},
      {5, 2, 123.456, nullptr}, {5, 2, -12.345, nullptr}, {6, 2, -12.345, "-12.35"},
      {4, 0, 12345, nullptr},   {4, 0, 1234, "1234"},     {10, 0, -5, "        -5"},
  };
  for (const Case& c : cases) {
    OneField f(tvDBase4, 'N', c.size, c.decimals);
    f.SetText("");
    const std::string before = f.FieldBytes();
    if (c.stored == nullptr) {
      try {
        f.Set<double>(ftFloat, c.value);
        ADD_FAILURE() << c.value << " stored as " << f.FieldBytes();
      } catch (const EDbfError& e) {
        EXPECT_NE(std::string(e.what()).find("\"F\""), std::string::npos) << e.what();
      }
      EXPECT_EQ(f.FieldBytes(), before);
      continue;
    }
    f.Set<double>(ftFloat, c.value);
    EXPECT_EQ(f.FieldBytes(), c.stored) << c.value;
  }
  OneField small(tvDBase4, 'N', 4);
  EXPECT_THROW(small.Set<int32_t>(ftInteger, 12345), EDbfError);
  small.Set<int32_t>(ftInteger, -123);
  EXPECT_EQ(small.FieldBytes(), "-123");
  int32_t back = 0;
  ASSERT_TRUE(small.Get(ftInteger, back));
  EXPECT_EQ(back, -123);
}

TEST(FieldValues, LogicalsReadTrueFalseAndUnknown) {
  OneField f(tvDBase4, 'L', 1);
  struct Case {
    char stored;
    bool hasValue;
    int16_t value;
  } cases[] = {{'T', true, 1}, {'t', true, 1}, {'Y', true, 1},  {'y', true, 1}, {'F', true, 0},
               {'N', true, 0}, {'n', true, 0}, {'?', false, 0}, {' ', false, 0}};
  for (const Case& c : cases) {
    f.SetBytes(std::string(1, c.stored));
    int16_t value = 5;
    EXPECT_EQ(f.Get(ftBoolean, value), c.hasValue) << c.stored;
    if (c.hasValue) {
      EXPECT_EQ(value, c.value) << c.stored;
    }
  }
  f.Set<int16_t>(ftBoolean, 1);
  EXPECT_EQ(f.FieldBytes(), "T");
}

TEST(FieldValues, DatesAreReadAtFixedPositions) {
  OneField f(tvDBase4, 'D', 8);
  struct Case {
    const char* stored;
    bool hasValue;
    TDateTime expected;
  } cases[] = {
      {"20240229", true, EncodeDate(2024, 2, 29)},
      // Text that is no valid date is no value (never 1899-12-30 or 0001-01-01).
      {"20241301", false, 0},
      {"20230230", false, 0},
      {"00000000", false, 0},
      {"abcdefgh", false, 0},
      {"        ", false, 0},
      {"2024 1 5", true, EncodeDate(2024, 1, 5)},
      {"19991231", true, EncodeDate(1999, 12, 31)},
  };
  for (const Case& c : cases) {
    f.SetBytes(c.stored);
    double value = -1;
    EXPECT_EQ(f.Get(ftDate, value), c.hasValue) << c.stored;
    if (c.hasValue) {
      EXPECT_EQ(value, c.expected) << c.stored;
    }
  }
  f.Set<double>(ftDate, EncodeDate(987, 6, 5));
  EXPECT_EQ(f.FieldBytes(), "09870605");
}

TEST(FieldValues, MemoBlockNumbersAsTextOrBinary) {
  OneField dbase(tvDBase4, 'M', 10);
  dbase.Set<int32_t>(ftInteger, 12);
  EXPECT_EQ(dbase.FieldBytes(), "0000000012");
  int32_t block = 0;
  ASSERT_TRUE(dbase.Get(ftInteger, block));
  EXPECT_EQ(block, 12);
  dbase.SetBytes("0000000000");  // block 0 written as digits: no memo
  EXPECT_FALSE(dbase.HasValue());
  // A FoxPro 2 table (0xF5) keeps 10 digits, as FoxPro 2 writes them; Visual FoxPro's memo
  // fields (W here, in a 0x32 table) hold 4-byte block numbers.
  OneField fox2(tvFoxPro, 'M', 4);
  EXPECT_EQ(fox2.table().HeaderBuffer()[0], 0xF5);
  EXPECT_EQ(fox2.table().FieldDefs()[0]->Size(), 10);
  fox2.Set<int32_t>(ftInteger, 258);
  EXPECT_EQ(fox2.FieldBytes(), "0000000258");
  OneField vfp(tvFoxPro, 'W', 4);
  EXPECT_EQ(vfp.table().HeaderBuffer()[0], 0x32);
  EXPECT_FALSE(vfp.HasValue());  // new records start with block 0
  vfp.Set<int32_t>(ftInteger, 258);
  EXPECT_EQ(vfp.FieldBytes(), HexBytes("02010000"));
}

// Stored number text is read as the number it holds, whatever the declared decimals; text
// that holds none is no value, never 0.
TEST(FieldValues, NumberTextIsReadAsTheNumberItHolds) {
  struct Case {
    int size;
    const char* stored;
    bool hasValue;
    int64_t integer;
    double real;
  } cases[] = {
      {4, "12.5", true, 13, 12.5},
      {9, "  123.456", true, 123, 123.456},
      {12, "    98765.43", true, 98765, 98765.43},
      {4, " 1.0", true, 1, 1.0},
      {6, "1.5E+2", true, 150, 150.0},
      {5, "  -42", true, -42, -42.0},
      {4, "****", false, 0, 0},
      {4, "12ab", false, 0, 0},
      {4, "    ", false, 0, 0},
  };
  for (const Case& c : cases) {
    OneField f(tvDBase4, 'N', c.size);
    f.SetBytes(c.stored);
    int64_t integer = -7;
    double real = -7;
    EXPECT_EQ(f.Get(ftLargeint, integer), c.hasValue) << c.stored;
    EXPECT_EQ(f.Get(ftFloat, real), c.hasValue) << c.stored;
    if (!c.hasValue) continue;
    EXPECT_EQ(integer, c.integer) << c.stored;
    EXPECT_DOUBLE_EQ(real, c.real) << c.stored;
  }
  // Integers of 19 digits and more may pass 64 bits: such fields present floats.
  OneField wide(tvDBase4, 'N', 20);
  EXPECT_EQ(wide.table().FieldDefs()[0]->FieldType(), ftFloat);
  wide.SetBytes("99999999999999999999");
  double real = 0;
  ASSERT_TRUE(wide.Get(ftFloat, real));
  EXPECT_DOUBLE_EQ(real, 1e20);
  int64_t integer = 0;
  EXPECT_FALSE(wide.Get(ftLargeint, integer));  // beyond 64 bits: no value rather than a wrong one
}

// Visual FoxPro 9 varchar and varbinary fields: a value shorter than the room keeps its length
// in the last byte and sets the field's varlength bit in _NullFlags; a full one clears it.
TEST(FieldValues, VarcharAndVarbinaryKeepTheirLength) {
  OneField v(tvFoxPro, 'V', 6);
  TDbfFile& table = v.table();
  ASSERT_NE(table.NullFlagsField(), nullptr);  // added for the varlength bits
  EXPECT_EQ(table.HeaderBuffer()[0], 0x32);
  const int flags = table.NullFlagsField()->Offset();
  char text[8];
  EXPECT_FALSE(v.Get(ftString, text));  // a new record: empty
  v.SetText("ab ");
  EXPECT_EQ(v.FieldBytes(), std::string("ab    ", 5) + '\x03');
  EXPECT_EQ(v.record()[flags] & 1, 1);
  ASSERT_TRUE(v.Get(ftString, text));
  EXPECT_STREQ(text, "ab ");  // trailing blanks kept as stored
  v.SetText("abcdef");
  EXPECT_EQ(v.FieldBytes(), "abcdef");
  EXPECT_EQ(v.record()[flags] & 1, 0);
  ASSERT_TRUE(v.Get(ftString, text));
  EXPECT_STREQ(text, "abcdef");

  OneField q(tvFoxPro, 'Q', 4);
  const uint8_t bytes[] = {2, 0, 0x00, 0xFF};  // 16-bit length, then the bytes
  q.table().SetFieldValue(0, ftVarBytes, bytes, q.record());
  EXPECT_EQ(q.FieldBytes(), HexBytes("00ff2002"));
  uint8_t back[6] = {};
  ASSERT_TRUE(q.Get(ftVarBytes, back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), HexBytes("020000ff"));
}

TEST(FieldValues, FoxProNullFlagsAndTheBlankRecord) {
  using testing_support::RawField;
  const std::string bytes = testing_support::BuildDbf3(
      0x30, 0x03,
      {{"NAME", 'C', 4, 0, 0x02}, {"N", 'I', 4, 0, 0x02}, {"_NULLFLAGS", '0', 1, 0, 0x05}}, {}, -1,
      263);
  TMemoryStream memory;
  memory.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  TDbfFile table;
  table.SetStream(&memory);
  table.SetMode(pmMemoryExisting);
  table.OpenTable();
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  table.InitNewRecord(record.data());
  EXPECT_EQ(record[9], 0xFF);  // every nullable field starts null
  EXPECT_FALSE(table.GetFieldValue(0, ftString, record.data(), nullptr));
  table.SetFieldValue(0, ftString, "ab", record.data());
  EXPECT_TRUE(table.GetFieldValue(0, ftString, record.data(), nullptr));
  EXPECT_EQ(record[9], 0xFE);
  const int32_t seven = 7;
  table.SetFieldValue(1, ftInteger, &seven, record.data());
  EXPECT_EQ(record[9], 0xFC);
  table.SetFieldValue(1, ftInteger, nullptr, record.data());
  EXPECT_EQ(record[9], 0xFE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data()) + 5, 4), std::string(4, '\0'));
  EXPECT_FALSE(table.GetFieldValue(1, ftInteger, record.data(), nullptr));
}

}  // namespace
}  // namespace dbf
