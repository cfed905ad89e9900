// dbftool eval end to end: index-style values with their kind and key length, filters that
// list the records they accept, the engine's messages for bad expressions, and text shown in
// UTF-8 from a table's own code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"

namespace {

using namespace testing_support;

CommandResult Eval(const std::string& file, const std::string& expression,
                   const std::string& flags = "") {
  return RunCommand(ShellQuote(DbfTool()) + " eval " + ShellQuote(file) + " " +
                    ShellQuote(expression) + (flags.empty() ? "" : " " + flags));
}

// A dBase IV table in code page 1252 (id 0x57): NAME C(8), AGE N(3), BORN D, OK L; record 3
// is deleted.
class EvalTool : public ::testing::Test {
 protected:
  EvalTool() {
    file_ = dir_.File("people.dbf");
    WriteFileBytes(
        file_,
        BuildDbf3(0x03, 0x57, {{"NAME", 'C', 8}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}},
                  {
                      " Smith    4219800102T",
                      " smithers  719991201F",
                      "*Gone      120000101T",
                      " O'Hara   -320240229 ",
                  }));
  }

  TempDir dir_;
  std::string file_;
};

TEST_F(EvalTool, PrintsKindKeyLengthAndTheValueOfEveryLiveRecord) {
  struct Case {
    const char* expression;
    const char* flags;
    std::string expected;
  } cases[] = {
      {"UPPER(NAME)", "",
       "Kind: string\nKey length: 8\nrecord,value\n"
       "1,\"SMITH   \"\n2,\"SMITHERS\"\n4,\"O'HARA  \"\n"},
      {"NAME + DTOS(BORN)", "",
       "Kind: string\nKey length: 16\nrecord,value\n"
       "1,\"Smith   19800102\"\n2,\"smithers19991201\"\n4,\"O'Hara  20240229\"\n"},
      {"STR(AGE * 2, 5)", "",
       "Kind: string\nKey length: 5\nrecord,value\n"
       "1,\"   84\"\n2,\"   14\"\n4,\"   -6\"\n"},
      {"AGE + 1", "", "Kind: integer\nKey length: 4\nrecord,value\n1,43\n2,8\n4,-2\n"},
      {"BORN", "",
       "Kind: date\nKey length: 8\nrecord,value\n1,1980-01-02\n2,1999-12-01\n4,2024-02-29\n"},
      {"OK", "--deleted",
       "Kind: boolean\nKey length: 1\nrecord,value\n1,true\n2,false\n3,true\n4,false\n"},
      // Each record is evaluated with its own number.
      {"RECNO() * 10", "", "Kind: integer\nKey length: 4\nrecord,value\n1,10\n2,20\n4,40\n"},
  };
  for (const Case& c : cases) {
    const CommandResult result = Eval(file_, c.expression, c.flags);
    ASSERT_EQ(result.exitCode, 0) << c.expression << ": " << result.errors;
    EXPECT_EQ(result.output, c.expected) << c.expression;
  }
}

TEST_F(EvalTool, FilterListsTheAcceptedRecordsAsCsv) {
  const std::string header = "NAME,AGE,BORN,OK\r\n";
  const std::string smith = "Smith,42,1980-01-02,true\r\n";
  const std::string smithers = "smithers,7,1999-12-01,false\r\n";
  const std::string ohara = "O'Hara,-3,2024-02-29,\r\n";
  struct Case {
    const char* expression;
    const char* flags;
    std::string expected;
  } cases[] = {
      // Text fields are trimmed; "=" is a prefix test and ignores case.
      {"NAME = \"SMITH*\"", "", header + smith + smithers},
      {"NAME = \"Smith\"", "", header + smith},
      {"NAME = \"SMITH*\"", "--case-sensitive", header},
      {"NAME = \"smith*\"", "--case-sensitive", header + smithers},
      {"NAME = \"SMITH*\"", "--exact", header},
      {"NAME = \"*a*\"", "", header + ohara},
      {"AGE < 10 AND NOT OK", "", header + smithers + ohara},
      {"AGE > 100", "", header},
      {"OK", "--deleted",
       "NAME,AGE,BORN,OK,_deleted\r\nSmith,42,1980-01-02,true,false\r\n"
       "Gone,1,2000-01-01,true,true\r\n"},
  };
  for (const Case& c : cases) {
    const CommandResult result = Eval(file_, c.expression, std::string("--filter ") + c.flags);
    ASSERT_EQ(result.exitCode, 0) << c.expression << ": " << result.errors;
    EXPECT_EQ(result.output, c.expected) << c.expression << " " << c.flags;
  }
}

// The engine's message, then the table and, for an expression that does not compile, the
// expression and whether it was taken as a filter or as an expression to evaluate.
TEST_F(EvalTool, BadExpressionsFailWithTheEnginesMessage) {
  const std::string longText = "NAME + \"" + std::string(93, '-') + "\"";
  struct Case {
    std::string expression;
    const char* flags;
    std::string message;
    std::string place;  // after the file name
  } cases[] = {
      {"UPPER(NAME", "", "Unequal brackets", ": in the expression \"UPPER(NAME\""},
      {"NAME + AGE", "", "Argument type mismatch", ": in the expression \"NAME + AGE\""},
      {"BORN = 'hello'", "", "'hello' is not a valid date (yyyy-mm-dd or yyyymmdd)",
       ": in the expression \"BORN = 'hello'\""},
      {"SURNAME", "", "Index based on unknown field \"SURNAME\".",
       ": in the expression \"SURNAME\""},
      {"SURNAME = 'x'", "--filter", "Index based on unknown field \"SURNAME\".",
       ": in the filter \"SURNAME = 'x'\""},
      {"AGE >", "--filter", "Function or operand has too few arguments",
       ": in the filter \"AGE >\""},
      {longText, "", "Index result for \"" + longText + "\" too long, >100 characters (101).",
       ": in the expression \"" + longText + "\""},
      {"NAME", "--filter", "The filter \"NAME\" is not a logical expression (string).",
       ": in the filter \"NAME\""},
      {"NAME = \"Smith", "--filter",
       "Filter \"NAME = \"Smith\": the string that begins at character 8 has no closing quote "
       "(\").",
       ""},
      {"100 / (AGE - 7) > 1", "", "Record 2: Division by zero", ""},
  };
  for (const Case& c : cases) {
    const CommandResult result = Eval(file_, c.expression, c.flags);
    EXPECT_EQ(result.exitCode, 1) << c.expression;
    EXPECT_EQ(result.errors, c.message + "\n" + file_ + c.place + "\n") << c.expression;
  }
}

TEST(EvalToolCodePages, TextIsShownAndMatchedInUtf8) {
  TempDir dir;
  const std::string file = dir.File("names.dbf");
  // 0x26: code page 866. "Иванов" and "Петров" in cp866 bytes.
  WriteFileBytes(file, BuildDbf3(0x03, 0x26, {{"NAME", 'C', 8}},
                                 {" " + HexBytes("88 A2 A0 AD AE A2") + "  ",
                                  " " + HexBytes("8F A5 E2 E0 AE A2") + "  "}));
  CommandResult result = Eval(file, "UPPER(NAME)");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output,
            "Kind: string\nKey length: 8\nrecord,value\n1,\"ИВАНОВ  \"\n2,\"ПЕТРОВ  \"\n");
  // Constants are typed in UTF-8 in both modes.
  result = Eval(file, "UPPER(NAME) = \"ПЕТРОВ  \"");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "Kind: boolean\nKey length: 1\nrecord,value\n1,false\n2,true\n");
  result = Eval(file, "NAME = \"ив*\"", "--filter");
  ASSERT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_EQ(result.output, "NAME\r\nИванов\r\n");
}

}  // namespace
