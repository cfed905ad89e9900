// Expressions bound to a table: field bindings of every readable type evaluated on record
// images, static key lengths, the comparison and text options with their reloads, the index
// messages and Cyrillic case mapping in the table's code page.
#include "expr/dbf_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "expr/expr_errors.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbf {
namespace {

using platform::TFieldType;

struct FieldSpec {
  const char* name;
  char letter;
  int size;
  int decimals;
};

// A table in memory and record images built with the table's own encoders.
class MemoryTable {
 public:
  MemoryTable(TableVersion version, uint8_t languageId, const std::vector<FieldSpec>& fields) {
    TDbfFieldDefs defs;
    defs.SetDbfVersion(version);
    for (const FieldSpec& f : fields) {
      TDbfFieldDef* def = defs.AddDefinition();
      def->SetFieldName(f.name);
      // Size and decimals first: the letter derives the dataset type from them.
      if (f.size > 0) def->SetSize(f.size);
      def->SetPrecision(f.decimals);
      def->SetNativeFieldType(f.letter);
    }
    file_.SetStream(&stream_);
    file_.SetMode(pmMemoryNew);
    file_.SetTableVersionOf(version);
    file_.SetFileLanguageId(languageId);
    file_.OpenTable();
    file_.CreateStructure(defs, 512);
  }

  TDbfFile& File() { return file_; }

  std::vector<uint8_t> Blank() {
    std::vector<uint8_t> record(size_t(file_.RecordSize()));
    file_.InitNewRecord(record.data());
    return record;
  }

  const TDbfFieldDef& Def(const std::string& name) {
    for (int i = 0; i < file_.FieldDefs().Count(); ++i) {
      if (file_.FieldDefs()[i]->FieldName() == name) return *file_.FieldDefs()[i];
    }
    throw std::runtime_error("no field " + name);
  }

  void SetText(std::vector<uint8_t>& record, const std::string& name, const std::string& text) {
    file_.SetFieldValueByDef(Def(name), platform::ftString, text.c_str(), record.data());
  }
  template <typename T>
  void Set(std::vector<uint8_t>& record, const std::string& name, TFieldType type, T value) {
    file_.SetFieldValueByDef(Def(name), type, &value, record.data());
  }

 private:
  platform::TMemoryStream stream_;
  TDbfFile file_;
};

// The value EvaluateRecord answers, as "<kind letter>:<value>"; strings are ResultLength bytes.
std::string Show(const TDbfParser& parser, const char* value) {
  char text[64];
  switch (parser.GetResultKind()) {
    case rkString:
      return "S:" + std::string(value, size_t(parser.ResultLength()));
    case rkInteger: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return "I:" + std::to_string(v);
    }
    case rkLargeInt: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return "L:" + std::to_string(v);
    }
    case rkFloat:
    case rkDateTime: {
      double v;
      std::memcpy(&v, value, sizeof v);
      std::snprintf(text, sizeof text, "%s:%.10g", parser.GetResultKind() == rkFloat ? "F" : "D",
                    v);
      return text;
    }
    case rkBoolean:
      return value[0] ? "B:1" : "B:0";
    default:
      return "?";
  }
}

std::string Evaluate(TDbfParser& parser, const std::string& text,
                     const std::vector<uint8_t>& record) {
  parser.Parse(text);
  return Show(parser, parser.EvaluateRecord(record.data()));
}

// Pins the system code pages, so translated text and default code pages are the same on
// every machine.
class PinnedCodePages : public ::testing::Test {
 protected:
  PinnedCodePages() {
    platform::SetSystemCodePages(1252, 850);
    platform::SetUserDefaultLCID(platform::kLocaleUsEnglish);
  }
  ~PinnedCodePages() override {
    platform::SetSystemCodePages(0, 0);
    platform::SetUserDefaultLCID(0);
  }
};

// A FoxPro table with a field of every type FoxPro stores, one record filled in.
class FoxProFields : public PinnedCodePages {
 protected:
  FoxProFields()
      : table_(tvFoxPro, 0x03,
               {{"NAME", 'C', 10, 0},
                {"AGE", 'N', 3, 0},    // smallint
                {"COUNT", 'N', 8, 0},  // integer
                {"BIG", 'N', 12, 0},   // large integer
                {"PRICE", 'N', 8, 2},  // float
                {"BORN", 'D', 0, 0},
                {"OK", 'L', 0, 0},
                {"ID", 'I', 0, 0},
                {"RATE", 'B', 0, 0},  // FoxPro double
                {"STAMP", 'T', 0, 0},
                {"CASH", 'Y', 0, 0},
                {"NOTE", 'M', 0, 0}}) {
    record_ = table_.Blank();
    table_.SetText(record_, "NAME", "Smith");
    table_.Set<int32_t>(record_, "AGE", platform::ftInteger, -5);
    table_.Set<int32_t>(record_, "COUNT", platform::ftInteger, 123456);
    table_.Set<int64_t>(record_, "BIG", platform::ftLargeint, 12345678901LL);
    table_.Set<double>(record_, "PRICE", platform::ftFloat, 12.5);
    table_.Set<double>(record_, "BORN", platform::ftDate, platform::EncodeDate(1990, 5, 17));
    table_.Set<int16_t>(record_, "OK", platform::ftBoolean, 1);
    table_.Set<int32_t>(record_, "ID", platform::ftInteger, -7);
    table_.Set<double>(record_, "RATE", platform::ftFloat, -1.25);
    table_.Set<double>(record_, "STAMP", platform::ftDateTime,
                       platform::EncodeDate(2000, 1, 1) + 0.5);
    table_.Set<double>(record_, "CASH", platform::ftCurrency, 1.5);
  }

  MemoryTable table_;
  std::vector<uint8_t> record_;
};

TEST_F(FoxProFields, EveryReadableTypeEvaluatesOnARecord) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"NAME", "S:Smith     "},  // raw: the field's bytes with their trailing spaces
      {"UPPER(NAME)", "S:SMITH     "},
      {"NAME + \"!\"", "S:Smith     !"},
      {"AGE", "I:-5"},
      {"AGE < 0", "B:1"},  // a negative smallint compares as negative
      {"COUNT + 1", "I:123457"},
      {"BIG", "L:12345678901"},
      {"BIG > 12345678900.0", "B:1"},
      {"BIG < 12345678902.0", "B:1"},
      {"PRICE * 2", "F:25"},
      {"STR(PRICE, 8, 2)", "S:   12.50"},
      {"DTOS(BORN)", "S:19900517"},
      {"BORN", "D:33010"},
      {"OK", "B:1"},
      {"NOT OK", "B:0"},
      {"ID", "I:-7"},
      {"ID * 2", "I:-14"},
      {"RATE", "F:-1.25"},
      {"STAMP", "D:36526.5"},
      {"DTOS(STAMP)", "S:20000101"},
      {"STR(COUNT, 10) + NAME", "S:    123456Smith     "},
  };
  TDbfParser parser(&table_.File());
  for (const Case& c : cases) {
    EXPECT_EQ(Evaluate(parser, c.text, record_), c.expected) << c.text;
  }
}

TEST_F(FoxProFields, FieldsWithoutAValueReadAsZeroOrFalse) {
  const std::vector<uint8_t> blank = table_.Blank();
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"COUNT", "I:0"},
      {"AGE", "I:0"},
      {"BIG", "L:0"},
      {"PRICE", "F:0"},
      {"OK", "B:0"},
      {"BORN", "D:0"},
      {"DTOS(BORN)", "S:18991230"},
      {"NAME", "S:          "},
  };
  TDbfParser parser(&table_.File());
  for (const Case& c : cases) {
    // Evaluated on the filled record first, so a value left from it would show.
    parser.Parse(c.text);
    parser.EvaluateRecord(record_.data());
    EXPECT_EQ(Show(parser, parser.EvaluateRecord(blank.data())), c.expected) << c.text;
  }
}

TEST_F(FoxProFields, BareFieldNameIsBoundNotCompiled) {
  TDbfParser parser(&table_.File());
  for (const char* text : {"NAME", "name", "Name"}) {
    parser.Parse(text);
    EXPECT_FALSE(parser.IsComputed()) << text;
    EXPECT_EQ(parser.GetResultKind(), rkString);
    EXPECT_EQ(parser.ResultLength(), 10);
    EXPECT_EQ(parser.StepCount(), 0u);
    // The answer is the field inside the caller's record, not a copy.
    EXPECT_EQ(parser.EvaluateRecord(record_.data()),
              reinterpret_cast<const char*>(record_.data()) + table_.Def("NAME").Offset());
  }
  parser.Parse(" NAME");
  EXPECT_TRUE(parser.IsComputed());
  EXPECT_EQ(parser.GetResultKind(), rkString);
  EXPECT_EQ(parser.ResultLength(), 10);
  EXPECT_EQ(parser.CurrentText(), " NAME");
}

TEST_F(FoxProFields, KeyLengthsComeFromTheExpressionAlone) {
  struct Case {
    const char* text;
    int length;
  } cases[] = {
      {"NAME", 10},
      {"UPPER(NAME)", 10},
      {"LOWER(UPPER(NAME))", 10},
      {"DTOS(BORN)", 8},
      {"STR(PRICE, 10)", 10},
      {"STR(COUNT, 10)", 10},
      {"STR(COUNT, 6, 2)", 9},
      {"SUBSTR(NAME, 3, 4)", 4},
      {"NAME + DTOS(BORN)", 18},
      {"\"ab\" + NAME", 12},
      {"COUNT", 4},
      {"BIG", 8},
      {"PRICE", 8},
      {"BORN", 8},
      {"OK", 1},
      {"COUNT > 3", 1},
  };
  TDbfParser parser(&table_.File());
  for (const Case& c : cases) {
    parser.Parse(c.text);
    EXPECT_EQ(parser.ResultLength(), c.length) << c.text;
  }
}

TEST_F(FoxProFields, StringResultsAlwaysFillTheKeyLength) {
  // SUBSTR past the end of the value is shorter than its count: the key is padded with spaces.
  TDbfParser parser(&table_.File());
  parser.Parse("SUBSTR(NAME, 8, 5)");
  ASSERT_EQ(parser.ResultLength(), 5);
  std::vector<uint8_t> record = table_.Blank();
  table_.SetText(record, "NAME", "Johnsonson");
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record.data())), "S:son  ");
  EXPECT_EQ(parser.EvaluateRecord(record.data())[5], '\0');

  // Translated text is trimmed: a short value after a long one leaves nothing of the long one.
  parser.SetRawStrings(false);
  parser.Parse("UPPER(NAME)");
  ASSERT_EQ(parser.ResultLength(), 10);  // 1252 to 1252 keeps the length
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record.data())), "S:JOHNSONSON");
  table_.SetText(record, "NAME", "Li");
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record.data())), "S:LI        ");
  parser.Parse("NAME");
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record.data())), "S:Li        ");
}

TEST_F(FoxProFields, IndexMessagesNameTheFieldOrText) {
  const std::string long91(91, 'x');
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"MISSING", "Index based on unknown field \"MISSING\"."},
      {"UPPER(nosuch)", "Index based on unknown field \"nosuch\"."},
      {"NAME + ?", "Index based on unknown field \"?\"."},
      {"NOTE", "Field \"NOTE\" is an invalid field type to base index on."},
      {"UPPER(NOTE)", "Field \"NOTE\" is an invalid field type to base index on."},
      {"CASH > 1", "Field \"CASH\" is an invalid field type to base index on."},
      {"NAME + \"" + long91 + "\"",
       "Index result for \"NAME + \"" + long91 + "\"\" too long, >100 characters (101)."},
      {"STR(COUNT, 101)", "Index result for \"STR(COUNT, 101)\" too long, >100 characters (101)."},
  };
  TDbfParser parser(&table_.File());
  for (const Case& c : cases) {
    parser.Parse("COUNT");  // a previous expression, dropped by the failing one
    try {
      parser.Parse(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(parser.CurrentText(), "") << c.text;
    EXPECT_EQ(parser.GetResultKind(), rkUnknown) << c.text;
    EXPECT_EQ(parser.FieldVarCount(), 0) << c.text;
  }
  // 100 bytes are still a key.
  parser.Parse("NAME + \"" + std::string(90, 'x') + "\"");
  EXPECT_EQ(parser.ResultLength(), 100);
}

TEST_F(FoxProFields, CompileErrorsPassThroughAndLeaveNoExpression) {
  TDbfParser parser(&table_.File());
  parser.Parse("NAME");
  EXPECT_THROW(parser.Parse("UPPER(NAME"), EParserException);
  EXPECT_EQ(parser.CurrentText(), "");
  EXPECT_EQ(parser.GetResultKind(), rkUnknown);
  EXPECT_THROW(parser.Parse("NAME + 1"), EParserException);
  EXPECT_EQ(parser.GetResultKind(), rkUnknown);
  parser.Parse("OK");
  EXPECT_EQ(parser.GetResultKind(), rkBoolean);
}

TEST_F(FoxProFields, EachNameIsBoundOnceWhateverItsCase) {
  TDbfParser parser(&table_.File());
  parser.Parse("UPPER(name) + Name + NAME + DTOS(BORN)");
  ASSERT_EQ(parser.FieldVarCount(), 2);
  EXPECT_EQ(parser.FieldVarName(0), "name");
  EXPECT_EQ(parser.FieldVar(0).FieldName(), "NAME");
  EXPECT_EQ(parser.FieldVar(1).FieldName(), "BORN");
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())),
            "S:SMITH     Smith     Smith     19900517");
}

TEST_F(FoxProFields, OptionsReloadTheWordsAndRecompile) {
  TDbfParser parser(&table_.File());
  EXPECT_TRUE(parser.IgnoreCase());
  EXPECT_TRUE(parser.RawStrings());
  EXPECT_FALSE(parser.WildcardEquals());
  const char* text = "NAME = \"SM*\"";
  // An index parser: exact "=", the pattern's "*" is an ordinary character.
  EXPECT_EQ(Evaluate(parser, text, record_), "B:0");
  const TFieldVar* before = &parser.FieldVar(0);
  parser.SetIgnoreCase(true);  // unchanged: nothing is reloaded
  EXPECT_EQ(&parser.FieldVar(0), before);

  parser.SetWildcardEquals(true);  // a filter parser: prefix test
  EXPECT_EQ(parser.CurrentText(), text);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "B:1");
  parser.SetIgnoreCase(false);  // "SM" is not "Sm" any more
  EXPECT_EQ(parser.CurrentText(), text);
  ASSERT_EQ(parser.FieldVarCount(), 1);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "B:0");
  parser.SetIgnoreCase(true);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "B:1");
  parser.SetWildcardEquals(false);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "B:0");
}

TEST_F(FoxProFields, RawStringsKeepTrailingSpacesTranslatedStringsDoNot) {
  TDbfParser parser(&table_.File());
  EXPECT_EQ(Evaluate(parser, "NAME = \"Smith\"", record_), "B:0");
  EXPECT_NE(dynamic_cast<const TRawStringFieldVar*>(&parser.FieldVar(0)), nullptr);
  parser.SetRawStrings(false);  // parsed again with a translated binding
  EXPECT_EQ(parser.CurrentText(), "NAME = \"Smith\"");
  ASSERT_EQ(parser.FieldVarCount(), 1);
  EXPECT_NE(dynamic_cast<const TAnsiStringFieldVar*>(&parser.FieldVar(0)), nullptr);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "B:1");
  parser.SetRawStrings(true);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "B:0");
  EXPECT_NE(dynamic_cast<const TRawStringFieldVar*>(&parser.FieldVar(0)), nullptr);
}

TEST_F(FoxProFields, ChangingTheTableDropsTheExpression) {
  MemoryTable other(tvDBase4, 0x57, {{"NAME", 'C', 4, 0}});
  TDbfParser parser(&table_.File());
  parser.Parse("UPPER(NAME)");
  parser.SetTableFile(&other.File());
  EXPECT_EQ(parser.CurrentText(), "");
  EXPECT_EQ(parser.FieldVarCount(), 0);
  parser.Parse("UPPER(NAME)");
  EXPECT_EQ(parser.ResultLength(), 4);
}

TEST_F(FoxProFields, RecordFunctionsReadTheRecordEvaluated) {
  TDbfParser parser(&table_.File());
  parser.Parse("IIF(DELETED(), '*', ' ') + STR(RECNO(), 6) + NAME");
  ASSERT_EQ(parser.ResultLength(), 17);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data(), 42)), "S:     42Smith     ");
  std::vector<uint8_t> deleted = record_;
  deleted[0] = '*';
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(deleted.data(), 999999)), "S:*999999Smith     ");
  // Without a record number RECNO() is 0.
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "S:      0Smith     ");
}

TEST_F(FoxProFields, TrimmedKeysArePaddedToTheFieldsLength) {
  // TRIM can make a key shorter than the field; every key still has the field's length.
  TDbfParser parser(&table_.File());
  parser.Parse("TRIM(NAME) + '|'");
  ASSERT_EQ(parser.ResultLength(), 11);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "S:Smith|     ");
  std::vector<uint8_t> record = table_.Blank();
  table_.SetText(record, "NAME", "Johnsonson");
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record.data())), "S:Johnsonson|");
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record_.data())), "S:Smith|     ");
  // The branch IIF does not take is not evaluated: no division by the empty COUNT.
  EXPECT_EQ(Evaluate(parser, "IIF(COUNT = 0, 0, 1000 / COUNT)", table_.Blank()), "I:0");
  EXPECT_EQ(Evaluate(parser, "IIF(COUNT = 0, 0, 1000000 / COUNT)", record_), "I:8");
}

TEST_F(PinnedCodePages, FieldsNamedLikeFunctionsStayReachable) {
  // dBase tables often have fields called DATE, YEAR or LEFT: a name is a function only when
  // brackets follow it.
  MemoryTable table(tvDBase4, 0x57,
                    {{"DATE", 'D', 0, 0}, {"YEAR", 'N', 4, 0}, {"LEFT", 'C', 6, 0}});
  std::vector<uint8_t> record = table.Blank();
  table.Set<double>(record, "DATE", platform::ftDate, platform::EncodeDate(1990, 5, 17));
  table.Set<int32_t>(record, "YEAR", platform::ftInteger, 1970);
  table.SetText(record, "LEFT", "abcdef");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"DTOS(DATE)", "S:19900517"},
      {"YEAR(DATE) - YEAR", "I:20"},
      {"YEAR(DATE()) > YEAR", "B:1"},
      {"LEFT(LEFT, 2) + LEFT", "S:ababcdef"},
      {"date", "D:33010"},
      {"DTOC(date)", "S:05/17/90"},
  };
  TDbfParser parser(&table.File());
  for (const Case& c : cases) EXPECT_EQ(Evaluate(parser, c.text, record), c.expected) << c.text;
  // A table without such a field: the bare name is the function.
  MemoryTable other(tvDBase4, 0x57, {{"NAME", 'C', 4, 0}});
  TDbfParser today(&other.File());
  today.Parse("YEAR(DATE) > 2000");
  EXPECT_EQ(today.FieldVarCount(), 0);
  EXPECT_EQ(Show(today, today.EvaluateRecord(other.Blank().data())), "B:1");
}

TEST_F(PinnedCodePages, WithoutATableOnlyConstantsCompile) {
  TDbfParser parser;
  parser.Parse("STR(6 * 7, 4)");
  EXPECT_EQ(parser.ResultLength(), 4);
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(nullptr)), "S:  42");
  try {
    parser.Parse("NAME");
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Index based on unknown field \"NAME\".");
  }
}

TEST_F(PinnedCodePages, DBase7BinaryFieldsEvaluate) {
  MemoryTable table(
      tvDBase7, 0x57,
      {{"ID", 'I', 0, 0}, {"SEQ", '+', 0, 0}, {"RATE", 'O', 0, 0}, {"WHEN", '@', 0, 0}});
  std::vector<uint8_t> record = table.Blank();
  table.Set<int32_t>(record, "ID", platform::ftInteger, -7);
  table.Set<int32_t>(record, "SEQ", platform::ftInteger, 42);
  table.Set<double>(record, "RATE", platform::ftFloat, -1.25);
  table.Set<double>(record, "WHEN", platform::ftDateTime, platform::EncodeDate(2000, 1, 1) + 0.5);
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"ID", "I:-7"},       {"SEQ * 2", "I:84"},   {"RATE", "F:-1.25"},
      {"RATE < 0", "B:1"},  {"WHEN", "D:36526.5"}, {"DTOS(WHEN)", "S:20000101"},
      {"ID + SEQ", "I:35"},
  };
  TDbfParser parser(&table.File());
  for (const Case& c : cases) EXPECT_EQ(Evaluate(parser, c.text, record), c.expected) << c.text;
  // Binary fields without a value (zero bytes) read as 0.
  const std::vector<uint8_t> blank = table.Blank();
  EXPECT_EQ(Evaluate(parser, "ID", blank), "I:0");
  EXPECT_EQ(Evaluate(parser, "RATE", blank), "F:0");
}

TEST_F(PinnedCodePages, CyrillicCaseMappingUsesTheTablesCodePage) {
  // 0x26: DB866RU0. The system's ANSI code page (1252) has no Cyrillic letters, so upper-casing
  // the field's bytes as 1252 text would give Latin letters with accents instead.
  MemoryTable table(tvDBase4, 0x26, {{"NAME", 'C', 8, 0}});
  ASSERT_EQ(table.File().ActiveCodePage(), 866);
  std::vector<uint8_t> record = table.Blank();
  table.SetText(record, "NAME", platform::ConvertCodePage("Иванов", 65001, 866));
  TDbfParser parser(&table.File());
  parser.Parse("UPPER(NAME)");
  EXPECT_EQ(parser.ResultLength(), 8);
  const std::string key(parser.EvaluateRecord(record.data()), 8);
  EXPECT_EQ(platform::ConvertCodePage(key, 866, 65001), "ИВАНОВ  ");

  // Ignore-case comparison of raw text in the table's code page.
  parser.Parse(platform::ConvertCodePage("NAME = \"ИВАНОВ  \"", 65001, 866));
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record.data())), "B:1");

  // A filter: text translated to the system's code page (here 1251) and trimmed.
  platform::SetSystemCodePages(1251, 866);
  TDbfParser filter(&table.File());
  filter.SetRawStrings(false);
  filter.SetWildcardEquals(true);
  filter.Parse(platform::ConvertCodePage("NAME = \"ИВА*\"", 65001, 1251));
  EXPECT_EQ(Show(filter, filter.EvaluateRecord(record.data())), "B:1");
  filter.Parse(platform::ConvertCodePage("UPPER(NAME)", 65001, 1251));
  EXPECT_EQ(
      platform::ConvertCodePage(std::string(filter.EvaluateRecord(record.data()), 8), 1251, 65001),
      "ИВАНОВ  ");
}

TEST_F(PinnedCodePages, TranslatedTextIntoUtf8IsSizedForTheLongestTranslation) {
  // A UTF-8 system: every Cyrillic letter of cp866 takes two bytes there.
  platform::SetSystemCodePages(platform::kCodePageUtf8, 866);
  MemoryTable table(tvDBase4, 0x26, {{"NAME", 'C', 6, 0}});
  std::vector<uint8_t> record = table.Blank();
  table.SetText(record, "NAME", platform::ConvertCodePage("Жёлтый", 65001, 866));
  TDbfParser parser(&table.File());
  parser.SetRawStrings(false);
  parser.Parse("NAME + \"|\"");
  EXPECT_EQ(parser.ResultLength(), 19);  // 6 characters of at most 3 bytes, and the bar
  const std::string value(parser.EvaluateRecord(record.data()), 19);
  EXPECT_EQ(value, "Жёлтый|      ");
  parser.Parse("NAME = \"Жёлтый\"");
  EXPECT_EQ(Show(parser, parser.EvaluateRecord(record.data())), "B:1");
}

// A string constant without its closing quote is found where the compiler would take the rest
// of the text into it: a quote inside a string of the other quote is text, and each string is
// closed by its own quote.
TEST(CheckStringsClosed, RefusesTheStringThatHasNoClosingQuote) {
  struct Case {
    const char* expression;
    int unclosedAt;  // 0: none
  } cases[] = {
      {"NAME = 'abc'", 0},
      {"NAME = \"it's\" .OR. NAME = 'say \"hi\"'", 0},
      {"'a' + \"b\" + ''", 0},
      {"UPPER(NAME)", 0},
      {"\"abc", 1},
      {"NAME = 'abc", 8},
      {"'a' + \"b", 7},
      {"'it\"s", 1},
      {"NAME + \"x\" + 'y\"", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    if (c.unclosedAt == 0) {
      EXPECT_NO_THROW(CheckStringsClosed(c.expression, "Filter"));
      continue;
    }
    try {
      CheckStringsClosed(c.expression, "Filter");
      ADD_FAILURE() << "accepted";
    } catch (const EDbfError& e) {
      const std::string quote(1, c.expression[c.unclosedAt - 1]);
      EXPECT_EQ(e.what(),
                Format(STRING_STRING_NOT_CLOSED, {"Filter", c.expression, c.unclosedAt, quote}));
    }
  }
}

}  // namespace
}  // namespace dbf
