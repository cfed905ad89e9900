// TRecordDecoder: the text form of each kind of field, text translated from the table's code
// page (or kept raw), null flags, the stored-text shortcut agreeing with the full decode, and the
// one date format.
#include "tablefile/record_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "tablefile/dbf_file.h"

namespace dbf {
namespace {

using testing_support::BuildDbf3;
using testing_support::HexBytes;
using testing_support::RawField;

struct DecodedTable {
  std::vector<std::string> names;
  // Per record, per column: the value's text, or nullopt for none.
  std::vector<std::vector<std::optional<std::string>>> values;
};

DecodedTable Decode(const std::string& bytes, int fromCodePage = 0, bool raw = false) {
  testing_support::TempDir dir;
  const std::string file = dir.File("t.dbf");
  testing_support::WriteFileBytes(file, bytes);
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  TRecordDecoder decoder(table, fromCodePage, raw);
  DecodedTable result;
  for (const auto& column : decoder.Columns()) result.names.push_back(column.def->FieldName());
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  for (int64_t n = 1; n <= table.RecordCount(); ++n) {
    table.ReadRecord(n, record.data());
    auto& row = result.values.emplace_back();
    for (size_t i = 0; i < decoder.Columns().size(); ++i) {
      std::string text = "left alone";
      const bool has = decoder.AppendValue(i, record.data(), text);
      EXPECT_TRUE(text.rfind("left alone", 0) == 0) << "the output is appended to";
      if (!has) {
        EXPECT_EQ(text, "left alone") << "nothing appended for no value";
      }
      row.push_back(has ? std::optional(text.substr(10)) : std::nullopt);
      // For stored text the shortcut holds the value's bytes up to a NUL.
      if (decoder.Columns()[i].storedText && has && !raw && fromCodePage == 0) {
        std::string_view stored = decoder.StoredText(i, record.data());
        stored = stored.substr(0, std::min(stored.size(), stored.find('\0')));
        std::string translated;
        decoder.AppendText(stored, translated);
        EXPECT_EQ(translated, *row.back()) << "record " << n << " column " << i;
      }
    }
  }
  return result;
}

using Row = std::vector<std::optional<std::string>>;
const std::nullopt_t none = std::nullopt;

TEST(RecordDecoder, TextNumbersDatesAndLogicalsOfADBaseTable) {
  // Code page 866 (language id 0x26): "Привет" is 8F E0 A8 A2 A5 E2.
  const std::vector<RawField> fields = {
      {"NAME", 'C', 8}, {"QTY", 'N', 6, 2}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
  // A record of the four fields, each value padded with blanks to its width.
  const auto record = [](char flag, std::string name, std::string qty, std::string born,
                         std::string ok) {
    name.resize(8, ' ');
    qty.insert(0, 6 - qty.size(), ' ');
    born.resize(8, ' ');
    return flag + name + qty + born + ok;
  };
  const DecodedTable t = Decode(BuildDbf3(
      0x03, 0x26, fields,
      {record(' ', "Hello", "1.50", "19870301", "T"), record(' ', "  lead", "******", "", "?"),
       record(' ', std::string("ab\0cd", 5), "-3.00", "20240229", "f"),
       record(' ', HexBytes("8F E0 A8 A2 A5 E2"), "2.", "", " "),
       record('*', "", "", "19991231", " ")}));
  EXPECT_EQ(t.names, (std::vector<std::string>{"NAME", "QTY", "BORN", "OK"}));
  ASSERT_EQ(t.values.size(), 5u);
  EXPECT_EQ(t.values[0], (Row{"Hello", "1.50", "1987-03-01", "true"}));
  // Leading blanks of text stay; "******" is no number; blank dates and "?" are no value.
  EXPECT_EQ(t.values[1], (Row{"  lead", none, none, none}));
  // A NUL ends a text value.
  EXPECT_EQ(t.values[2], (Row{"ab", "-3.00", "2024-02-29", "false"}));
  EXPECT_EQ(t.values[3], (Row{"Привет", "2.", none, none}));
  EXPECT_EQ(t.values[4], (Row{none, none, "1999-12-31", none}));

  // Another code page on request, and the stored bytes when raw.
  const std::string greeting = " " + HexBytes("8F E0 A8 A2 A5 E2") + "  ";
  const std::vector<RawField> name = {{"NAME", 'C', 8}};
  EXPECT_EQ(Decode(BuildDbf3(0x03, 0x26, name, {greeting}), 1252).values[0][0],
            "\xc2\x8f\xc3\xa0\xc2\xa8\xc2\xa2\xc2\xa5\xc3\xa2");
  EXPECT_EQ(Decode(BuildDbf3(0x03, 0x26, name, {greeting}), 0, true).values[0][0],
            HexBytes("8F E0 A8 A2 A5 E2"));
  // A table said to be UTF-8 (code page 65001 named by a .cpg file is not at hand here, so
  // the code page is given) that holds other bytes gets U+FFFD for them.
  EXPECT_EQ(Decode(BuildDbf3(0x03, 0x00, name, {" ok" + HexBytes("FF") + "     "}),
                   platform::kCodePageUtf8)
                .values[0][0],
            "ok\xef\xbf\xbd");
}

TEST(RecordDecoder, BinaryFieldsAndNullFlagsOfAVisualFoxProTable) {
  // NAME C(4) nullable (null bit 0), T date-time, Y currency, I integer; _NullFlags last.
  const std::vector<RawField> fields = {{"NAME", 'C', 4, 0, 0x02},
                                        {"AT", 'T', 8},
                                        {"PRICE", 'Y', 8},
                                        {"N", 'I', 4},
                                        {"_NullFlags", '0', 1, 0, 0x05}};
  // 2000-01-01 is Julian day 2451545; 13:05:09.250 is 47109250 ms after midnight.
  const std::string r1 = " abcd" + HexBytes("59 68 25 00  82 D4 CE 02") +
                         HexBytes("C7 CF FF FF FF FF FF FF") + HexBytes("F9 FF FF FF") +
                         HexBytes("00");
  const std::string r2 = " abcd" + HexBytes("59 68 25 00  00 00 00 00") +
                         HexBytes("10 27 00 00 00 00 00 00") + HexBytes("00 00 00 00") +
                         HexBytes("01");
  const DecodedTable t = Decode(BuildDbf3(0x30, 0x03, fields, {r1, r2}, -1, 263));
  // _NullFlags is bookkeeping, not a value.
  EXPECT_EQ(t.names, (std::vector<std::string>{"NAME", "AT", "PRICE", "N"}));
  ASSERT_EQ(t.values.size(), 2u);
  EXPECT_EQ(t.values[0], (Row{"abcd", "2000-01-01T13:05:09.250", "-1.2345", "-7"}));
  // The set null bit makes NAME no value whatever its bytes hold.
  EXPECT_EQ(t.values[1], (Row{none, "2000-01-01T00:00:00", "1.0000", "0"}));
}

TEST(RecordDecoder, OneDateFormat) {
  const double date = platform::EncodeDate(1987, 3, 1);
  const double noon = date + 0.5;
  const double withMs = date + (13 * 3600 + 5 * 60 + 9 + 0.25) / 86400.0;
  struct Case {
    double value;
    bool timeAtMidnight;
    std::string date, dateTime;
  } cases[] = {
      {date, true, "1987-03-01", "1987-03-01T00:00:00"},
      {date, false, "1987-03-01", "1987-03-01"},
      {noon, false, "1987-03-01", "1987-03-01T12:00:00"},
      {withMs, true, "1987-03-01", "1987-03-01T13:05:09.250"},
      {platform::EncodeDate(1, 1, 1), true, "0001-01-01", "0001-01-01T00:00:00"},
      {platform::EncodeDate(9999, 12, 31), true, "9999-12-31", "9999-12-31T00:00:00"},
      // No calendar holds these: the number is written, in its shortest form.
      {1e9, true, "1e+09", "1e+09"},
      {-1e7 - 0.5, true, "-10000000.5", "-10000000.5"},
      {std::numeric_limits<double>::infinity(), true, "inf", "inf"},
  };
  for (const Case& c : cases) {
    std::string date, dateTime;
    AppendIsoDate(date, c.value);
    AppendIsoDateTime(dateTime, c.value, c.timeAtMidnight);
    EXPECT_EQ(date, c.date) << c.value;
    EXPECT_EQ(dateTime, c.dateTime) << c.value;
  }
  std::string stored;
  AppendIsoDate(stored, 1999, 12, 31);
  EXPECT_EQ(stored, "1999-12-31");
}

}  // namespace
}  // namespace dbf
