// The SQLite module as its users meet it: the stock sqlite3 shell loads the built extension
// with `.load` (its default entry point), tables made by dbftool are read and changed through
// SQL, and python3-dbfread, dbftool's index verify and seek, and other processes judge the
// files afterwards.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dataset/dbf.h"
#include "fixtures/child_process.h"
#include "fixtures/table_builder.h"
#include "sql/dbf_module.h"
#include "sql/sql_shell.h"

namespace {

using namespace sql_testing;

// ---------------------------------------------------------------------------------------------
// Reading

// A people table of a level and code page, with or without Cyrillic names.
struct PeopleTable {
  const char* name;
  const char* level;
  const char* codePage;
  bool cyrillic;
};

class SqlReadTest : public ::testing::TestWithParam<PeopleTable> {};

// Every column of every record as dbfread reads it (see PeerRows): dates ISO text, memos their
// text in UTF-8.
TEST_P(SqlReadTest, ColumnsAgreeWithDbfread) {
  REQUIRE_SHELL();
  const PeopleTable& c = GetParam();
  TempDir dir;
  MakeTable(dir, "people.dbf", {c.level, c.codePage, kPeopleFields, PeopleCsv(c.cyrillic), {}});
  MustRun(dir, "delete people.dbf 2 5");
  const json peer = PeerRows(dir, "people.dbf");
  if (peer.is_null()) GTEST_SKIP() << "python3-dbfread is not installed or cannot read it";
  const json rows = Rows(Sql(dir, "'people.dbf'", "SELECT * FROM t ORDER BY rowid"));
  ASSERT_EQ(rows.size(), peer.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    for (const auto& [field, peerValue] : peer[i].items()) {
      ASSERT_TRUE(rows[i].contains(field)) << field;
      const json& expected = peerValue;
      const json& actual = rows[i][field];
      if (expected.is_number() && actual.is_number()) {
        EXPECT_DOUBLE_EQ(actual.get<double>(), expected.get<double>())
            << "record " << i << " " << field;
      } else {
        EXPECT_EQ(actual, expected) << "record " << i << " " << field;
      }
    }
  }
  // The record number is the rowid: the deleted records 2 and 5 leave their gaps.
  const json numbers = Rows(Sql(dir, "'people.dbf'", "SELECT rowid FROM t LIMIT 5"));
  ASSERT_EQ(numbers.size(), 5u);
  EXPECT_EQ(numbers[1]["rowid"], 3);
  EXPECT_EQ(numbers[3]["rowid"], 6);
}

INSTANTIATE_TEST_SUITE_P(CodePages, SqlReadTest,
                         ::testing::Values(PeopleTable{"dBase4_1251", "4", "1251", true},
                                           PeopleTable{"dBase4_866", "4", "866", true},
                                           PeopleTable{"FoxPro_1251", "25", "1251", true},
                                           PeopleTable{"dBase3_437", "3", "437", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SqlRead, DeletedRecordsShowWhenAsked) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf", {"4", "1251", kPeopleFields, PeopleCsv(true), {}});
  MustRun(dir, "delete people.dbf 2 5");
  const json all = Rows(Sql(dir, "'people.dbf', deleted=show", "SELECT count(*) AS n FROM t"));
  const json shown = Rows(Sql(dir, "'people.dbf'", "SELECT count(*) AS n FROM t"));
  EXPECT_EQ(all[0]["n"].get<int>(), shown[0]["n"].get<int>() + 2);
}

// Text the way a scan hands it over, read by functions as well as shown: ASCII beside code page
// letters in one record, trailing blanks and NUL padding (left out), leading and inner blanks
// (kept), a field filled to its last byte, an empty field (NULL). Two columns of one row each
// keep their own value. dbfread reads the same file.
TEST(SqlRead, TextReadByFunctionsAgreesWithDbfread) {
  REQUIRE_SHELL();
  TempDir dir;
  // Windows-1251: "Петров", "Ж".
  const std::string petrov = "\xCF\xE5\xF2\xF0\xEE\xE2", zhe = "\xC6";
  const std::vector<std::pair<std::string, std::string>> values = {
      {"abc     ", petrov + "  "},
      {std::string("x\0\0\0\0\0\0\0", 8), "a b     "},
      {"        ", "  lead  "},
      {zhe + " z     ", "12345678"},
  };
  std::vector<std::string> records;
  for (const auto& [a, b] : values) records.push_back(" " + a + b);
  WriteFileBytes(dir.File("text.dbf"),
                 BuildDbf3(0x03, 0xC9, {{"A", 'C', 8}, {"B", 'C', 8}}, records));
  const json peer = PeerRows(dir, "text.dbf");
  if (peer.is_null()) GTEST_SKIP() << "python3-dbfread is not installed or cannot read it";
  const json rows = Rows(Sql(dir, "'text.dbf'",
                             "SELECT A, B, length(A) AS la, length(B) AS lb, hex(A) AS ha, "
                             "hex(B) AS hb, A || '|' || B AS ab FROM t ORDER BY rowid"));
  ASSERT_EQ(rows.size(), values.size());
  ASSERT_EQ(peer.size(), values.size());
  // SQLite's length() counts characters, hex() shows the UTF-8 bytes.
  const auto characters = [](const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  const auto hex = [](const std::string& text) {
    std::string out;
    for (const unsigned char c : text)
      out += "0123456789ABCDEF"[c >> 4], out += "0123456789ABCDEF"[c & 15];
    return out;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const json& a = peer[i]["A"];
    const json& b = peer[i]["B"];
    EXPECT_EQ(rows[i]["A"], a);
    EXPECT_EQ(rows[i]["B"], b);
    for (const auto& [value, length, bytes] :
         {std::tuple{a, "la", "ha"}, std::tuple{b, "lb", "hb"}}) {
      if (value.is_null()) {
        EXPECT_TRUE(rows[i][length].is_null());
        EXPECT_TRUE(rows[i][bytes].is_string() && rows[i][bytes].get<std::string>().empty());
      } else {
        EXPECT_EQ(rows[i][length], characters(value.get<std::string>()));
        EXPECT_EQ(rows[i][bytes], hex(value.get<std::string>()));
      }
    }
    if (a.is_null() || b.is_null())
      EXPECT_TRUE(rows[i]["ab"].is_null());
    else
      EXPECT_EQ(rows[i]["ab"], a.get<std::string>() + "|" + b.get<std::string>());
  }
}

// ---------------------------------------------------------------------------------------------
// Searching through tags

struct SearchCase {
  const char* query;  // with {C} where the searched column goes
  const char* column;
  const char* tag;
};

// Each query through the tag and again with the column hidden behind a unary plus, which SQLite
// cannot hand to the module: the plan must name the tag in the first and not in the second, and
// both must give the same rows (in the same order where the query orders them).
void CheckSearches(const TempDir& dir, const std::string& arguments,
                   const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    const auto spell = [&](const std::string& column) {
      std::string query = c.query;
      for (size_t at; (at = query.find("{C}")) != std::string::npos;) query.replace(at, 3, column);
      return query;
    };
    const std::string indexed = spell(c.column), scanned = spell(std::string("+") + c.column);
    SCOPED_TRACE(indexed);
    const CommandResult plan = Sql(dir, arguments, "EXPLAIN QUERY PLAN " + indexed);
    ASSERT_EQ(plan.exitCode, 0) << plan.errors;
    EXPECT_NE(plan.output.find(std::string("tag ") + c.tag), std::string::npos) << plan.output;
    const bool ordered = indexed.find("ORDER BY") != std::string::npos;
    if (ordered) {
      EXPECT_EQ(plan.output.find("TEMP B-TREE"), std::string::npos) << plan.output;
    }
    const CommandResult scanPlan = Sql(dir, arguments, "EXPLAIN QUERY PLAN " + scanned);
    EXPECT_EQ(scanPlan.output.find("tag "), std::string::npos) << scanPlan.output;
    json viaTag = Rows(Sql(dir, arguments, indexed));
    json viaScan = Rows(Sql(dir, arguments, scanned));
    if (!ordered) {
      std::sort(viaTag.begin(), viaTag.end());
      std::sort(viaScan.begin(), viaScan.end());
    }
    EXPECT_EQ(viaTag, viaScan);
    EXPECT_FALSE(viaScan.empty()) << "a case that finds nothing proves little";
  }
}

const std::vector<SearchCase> kNumberAndDateSearches = {
    {"SELECT NAME, AGE FROM t WHERE {C} = 17", "AGE", "AGE"},
    {"SELECT NAME, AGE FROM t WHERE {C} IN (-20, 17, 54, 1000)", "AGE", "AGE"},
    {"SELECT NAME, AGE FROM t WHERE {C} > 10", "AGE", "AGE"},
    {"SELECT NAME, AGE FROM t WHERE {C} BETWEEN -10 AND 20", "AGE", "AGE"},
    {"SELECT NAME, AGE FROM t WHERE {C} < 0", "AGE", "AGE"},
    {"SELECT NAME, BORN FROM t WHERE {C} = '1963-02-11'", "BORN", "BORN"},
    {"SELECT BORN FROM t WHERE {C} BETWEEN '1960-01-01' AND '1990-12-31' ORDER BY {C}", "BORN",
     "BORN"},
    {"SELECT BORN FROM t WHERE {C} < '1990-01-01' ORDER BY {C} DESC", "BORN", "BORN"},
    {"SELECT BORN FROM t WHERE {C} >= '1970-05-15' ORDER BY {C}", "BORN", "BORN"},
    {"SELECT BORN FROM t ORDER BY {C}", "BORN", "BORN"},
    {"SELECT BORN FROM t ORDER BY {C} DESC", "BORN", "BORN"},
};

const std::vector<SearchCase> kTextSearches = {
    {"SELECT NAME, AGE FROM t WHERE {C} = 'abc'", "NAME", "NAME"},
    {"SELECT NAME, AGE FROM t WHERE {C} IN ('Maria', 'Zed', 'nobody')", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} > 'M'", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} <= 'Maria'", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} BETWEEN 'ab' AND 'b'", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} LIKE 'ab%'", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} LIKE 'MAR%'", "NAME", "NAME"},
    {"SELECT NAME FROM t ORDER BY {C}", "NAME", "NAME"},
    {"SELECT NAME FROM t ORDER BY {C} DESC", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} >= 'b' ORDER BY {C} DESC", "NAME", "NAME"},
};

const std::vector<SearchCase> kCyrillicSearches = {
    {"SELECT NAME FROM t WHERE {C} = 'Петров'", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} IN ('Иванов', 'Ёлкин', 'abc')", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} > 'Ж' ORDER BY {C}", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} BETWEEN 'а' AND 'я'", "NAME", "NAME"},  // keep last
};

// LIKE patterns SQLite cannot turn into a range itself (not known when the plan is made), on a
// tag that orders bytes: the module's own prefix range, with either case of ASCII letters.
const std::vector<SearchCase> kByteOrderLikes = {
    {"SELECT NAME FROM t WHERE {C} LIKE (SELECT 'ab' || '%')", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} LIKE (SELECT 'MA' || 'r_a')", "NAME", "NAME"},
    {"SELECT NAME FROM t WHERE {C} LIKE (SELECT 'o' || char(39) || '%')", "NAME", "NAME"},
};

class SqlSearchTest : public ::testing::TestWithParam<PeopleTable> {};

TEST_P(SqlSearchTest, TagsGiveWhatAScanGives) {
  REQUIRE_SHELL();
  const PeopleTable& table = GetParam();
  TempDir dir;
  MakeTable(
      dir, "people.dbf",
      {"4",
       table.codePage,
       kPeopleFields,
       PeopleCsv(table.cyrillic),
       {"--tag NAME --expr NAME", "--tag AGE --expr AGE", "--tag BORN --expr BORN --descending"}});
  CheckSearches(dir, "'people.dbf'", kTextSearches);
  CheckSearches(dir, "'people.dbf'", kNumberAndDateSearches);
  if (table.cyrillic) CheckSearches(dir, "'people.dbf'", kCyrillicSearches);
  if (!table.cyrillic) CheckSearches(dir, "'people.dbf'", kByteOrderLikes);
}

// 1251 orders its keys by the Russian locale, 437 by bytes.
INSTANTIATE_TEST_SUITE_P(Collations, SqlSearchTest,
                         ::testing::Values(PeopleTable{"Locale1251", "4", "1251", true},
                                           PeopleTable{"Bytes437", "4", "437", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Text stored in another code page than the header names, read with codepage=: its column
// compares as the tag orders the stored bytes, so searches and ORDER BY through the tag give
// what a scan gives.
TEST(SqlSearch, CodePageGivenInTheArguments) {
  REQUIRE_SHELL();
  TempDir dir;
  const std::string csv = PeopleCsv(true);
  MakeTable(dir, "people.dbf", {"4", "866", kPeopleFields, csv.substr(0, csv.find('\n') + 1), {}});
  WriteFileBytes(dir.File("people.csv"), csv);
  MustRun(dir, "append people.dbf --codepage 1251 --from people.csv");
  MustRun(dir, "index create people.dbf --tag NAME --expr NAME");
  const std::string arguments = "'people.dbf', codepage=1251";
  const json names = Rows(Sql(dir, arguments, "SELECT NAME FROM t WHERE rowid = 11"));
  EXPECT_EQ(names[0]["NAME"], "Иванов");
  // The tag orders the bytes by the header's code page: 'а' to 'я' of 1251 is no range there.
  CheckSearches(dir, arguments, {kCyrillicSearches.begin(), kCyrillicSearches.end() - 1});
  CheckSearches(dir, arguments, kTextSearches);
}

// An NDX file named in the arguments answers searches on its key's column and follows every
// change made through SQL.
TEST(SqlSearch, NdxNamedInTheArgumentsIsSearchedAndKept) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf", {"4", "1251", kPeopleFields, PeopleCsv(false), {}});
  MustRun(dir, "index create people.dbf --ndx age.ndx --expr AGE");
  const std::string arguments = "'people.dbf', index='age.ndx'";
  CheckSearches(dir, arguments,
                {{"SELECT NAME, AGE FROM t WHERE {C} = 17", "AGE", "age.ndx"},
                 {"SELECT NAME, AGE FROM t WHERE {C} BETWEEN -10 AND 20", "AGE", "age.ndx"}});
  const CommandResult change = Sql(dir, arguments,
                                   "INSERT INTO t (NAME, AGE) VALUES ('Added', 777);"
                                   "UPDATE t SET AGE = 778 WHERE rowid = 2;");
  ASSERT_EQ(change.exitCode, 0) << change.errors;
  const CommandResult verify = Tool(dir, "index verify people.dbf --index age.ndx");
  EXPECT_EQ(verify.exitCode, 0) << verify.output << verify.errors;
  for (const char* age : {"777", "778"}) {
    const CommandResult found =
        Tool(dir, std::string("seek people.dbf --tag age.ndx --recno ") + age);
    EXPECT_EQ(found.exitCode, 0) << age << found.errors;
  }
}

// Tags that hold fewer records than the table (a FOR condition, dBase's unique) or a key that is
// no column as it is cannot answer a column's question.
TEST(SqlSearch, PartialTagsAreNotUsed) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf",
            {"4",
             "1251",
             kPeopleFields,
             PeopleCsv(false),
             {"--tag NAME --expr NAME --unique", "--tag AGE --expr AGE --for 'AGE > 10'",
              "--tag BORN --expr 'DTOS(BORN)'"}});
  for (const char* query :
       {"SELECT NAME FROM t WHERE NAME = 'abc'", "SELECT AGE FROM t WHERE AGE = 5",
        "SELECT BORN FROM t WHERE BORN = '1963-02-11'"}) {
    const CommandResult plan = Sql(dir, "'people.dbf'", std::string("EXPLAIN QUERY PLAN ") + query);
    EXPECT_EQ(plan.output.find("tag "), std::string::npos) << query << "\n" << plan.output;
  }
  EXPECT_EQ(Rows(Sql(dir, "'people.dbf'", "SELECT NAME FROM t WHERE NAME = 'abc'")).size(), 6u);
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(SqlWrite, ChangesReachPeersIndexesAndSeek) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf",
            {"4",
             "1251",
             kPeopleFields,
             PeopleCsv(true),
             {"--tag NAME --expr NAME", "--tag AGE --expr AGE"}});
  const json before = PeerRows(dir, "people.dbf");
  if (before.is_null()) GTEST_SKIP() << "python3-dbfread is not installed";
  const CommandResult change =
      Sql(dir, "'people.dbf'",
          "INSERT INTO t (NAME, AGE, PRICE, BORN, OK, NOTES) VALUES "
          "('Новикова', 41, 12.5, '1984-02-29', 1, 'Первая строка\nвторая');"
          "UPDATE t SET AGE = AGE + 100, NOTES = 'заметка' WHERE NAME = 'Zed';"
          "DELETE FROM t WHERE NAME = 'Maria';");
  ASSERT_EQ(change.exitCode, 0) << change.errors;

  // What the three statements should leave, made from the records as they were.
  json expected = json::array();
  int zedAge = 0;
  for (json row : before) {
    if (row["NAME"] == "Maria") continue;
    if (row["NAME"] == "Zed") {
      if (!row["AGE"].is_null()) row["AGE"] = row["AGE"].get<int>() + 100;
      zedAge = row["AGE"].is_null() ? zedAge : row["AGE"].get<int>();
      row["NOTES"] = "заметка";
    }
    expected.push_back(row);
  }
  expected.push_back({{"NAME", "Новикова"},
                      {"AGE", 41},
                      {"PRICE", 12.5},
                      {"BORN", "1984-02-29"},
                      {"OK", 1},
                      {"NOTES", "Первая строка\nвторая"}});
  EXPECT_EQ(PeerRows(dir, "people.dbf"), expected);

  const CommandResult verify = Tool(dir, "index verify people.dbf");
  EXPECT_EQ(verify.exitCode, 0) << verify.output << verify.errors;
  const CommandResult added = Tool(dir, "seek people.dbf --tag NAME Новикова");
  EXPECT_EQ(added.exitCode, 0) << added.errors;
  EXPECT_NE(added.output.find("Новикова"), std::string::npos);
  ASSERT_NE(zedAge, 0);
  const CommandResult changed = Tool(dir, "seek people.dbf --tag AGE " + std::to_string(zedAge));
  EXPECT_EQ(changed.exitCode, 0) << changed.errors;
  EXPECT_NE(changed.output.find("Zed"), std::string::npos);
  EXPECT_EQ(Tool(dir, "seek people.dbf --tag NAME Maria").exitCode, 1);
}

// An UPDATE writes only the fields it sets: the memos of the records it changes stay where
// they are, and the memo file does not grow.
TEST(SqlWrite, UpdateLeavesTheFieldsItDoesNotSet) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf", {"4", "1251", kPeopleFields, PeopleCsv(true), {}});
  const json before = PeerRows(dir, "people.dbf");
  const auto memoSize = std::filesystem::file_size(dir.File("people.dbt"));
  const CommandResult change =
      Sql(dir, "'people.dbf'", "UPDATE t SET AGE = 5 WHERE NOTES IS NOT NULL");
  ASSERT_EQ(change.exitCode, 0) << change.errors;
  EXPECT_EQ(std::filesystem::file_size(dir.File("people.dbt")), memoSize);
  if (before.is_null()) GTEST_SKIP() << "python3-dbfread is not installed";
  json expected = before;
  for (json& row : expected) {
    if (!row["NOTES"].is_null()) row["AGE"] = 5;
  }
  EXPECT_EQ(PeerRows(dir, "people.dbf"), expected);
}

// A value the field cannot hold, a duplicate key of a distinct tag or a record number given
// by hand: an error naming the cause, and the table and its index as they were.
TEST(SqlWrite, RefusedChangesLeaveTheTable) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "codes.dbf",
            {"4",
             "1251",
             "CODE:C:4 AGE:N:3 BORN:D",
             "CODE,AGE,BORN\nA1,5,2001-01-01\nB2,6,\n",
             {"--tag CODE --expr CODE --distinct"}});
  struct Refusal {
    const char* sql;
    const char* message;
  };
  const Refusal refusals[] = {
      {"INSERT INTO t (CODE) VALUES ('ABCDE')", "field CODE: The text is too long"},
      {"INSERT INTO t (CODE) VALUES ('Ω')", "field CODE"},
      {"UPDATE t SET AGE = 1234 WHERE rowid = 1", "field AGE"},
      {"UPDATE t SET BORN = 'someday' WHERE rowid = 2", "field BORN"},
      {"INSERT INTO t (rowid, CODE) VALUES (9, 'C3')", "record number"},
      {"UPDATE t SET rowid = 5 WHERE rowid = 1", "record number"},
      {"INSERT INTO t (CODE) VALUES ('A1')", "Key violation."},
      {"UPDATE t SET CODE = 'B2' WHERE rowid = 1", "Key violation."},
  };
  const std::string dump = Tool(dir, "dump codes.dbf --deleted").output;
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.sql);
    const CommandResult result = Sql(dir, "'codes.dbf'", refusal.sql);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.errors.find(refusal.message), std::string::npos) << result.errors;
    EXPECT_EQ(Tool(dir, "dump codes.dbf --deleted").output, dump);
    EXPECT_EQ(Tool(dir, "index verify codes.dbf").exitCode, 0);
  }
  // A table opened read only takes no change at all.
  const CommandResult readOnly = Sql(dir, "'codes.dbf', mode=readonly", "DELETE FROM t");
  EXPECT_NE(readOnly.exitCode, 0);
  EXPECT_NE(readOnly.errors.find("the table is read only"), std::string::npos) << readOnly.errors;
  EXPECT_EQ(Tool(dir, "dump codes.dbf --deleted").output, dump);
}

// ---------------------------------------------------------------------------------------------
// Sharing the table with other programs

// One shell session keeps the table open while dbftool, another process, changes it: the
// session's next statements see the change (through its scans and its tag), and dbftool finds
// what the session wrote.
// Runs a script in one shell session that keeps `t` (people.dbf in dir, shared) open throughout:
// the lines it printed, the dbftool runs among them; none when the session fails.
std::vector<std::string> SessionLines(const TempDir& dir, const std::string& script) {
  WriteFileBytes(dir.File("script.sql"), script);
  const CommandResult result = RunCommand(
      "cd " + ShellQuote(dir.path().string()) + " && " + ShellPrefix() +
      "sqlite3 -bail :memory: -cmd " + ShellQuote(std::string(".load ") + DBF_SQL_MODULE) +
      " -cmd \"CREATE VIRTUAL TABLE t USING dbf('people.dbf')\" < script.sql");
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::vector<std::string> lines;
  if (result.exitCode != 0) return lines;
  for (size_t at = 0; at < result.output.size();) {
    const size_t end = result.output.find('\n', at);
    lines.push_back(result.output.substr(at, end - at));
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();  // CSV's
    at = end == std::string::npos ? result.output.size() : end + 1;
  }
  return lines;
}

TEST(SqlShare, ASecondProcessSeesTheChangesBothWays) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf",
            {"4", "1251", kPeopleFields, PeopleCsv(true), {"--tag NAME --expr NAME"}});
  const std::string tool = ShellQuote(DbfTool());
  const std::vector<std::string> lines =
      SessionLines(dir,
                   "SELECT count(*) FROM t WHERE NAME = 'Fresh';\n"
                   ".shell " +
                       tool +
                       " set people.dbf 4 NAME=Fresh\n"
                       "SELECT rowid FROM t WHERE NAME = 'Fresh';\n"
                       "SELECT NAME FROM t WHERE rowid = 4;\n"
                       "INSERT INTO t (NAME, AGE) VALUES ('Shared', 5);\n"
                       ".shell " +
                       tool + " seek people.dbf --tag NAME Shared --recno\n");
  // The shell's results, with what the dbftool runs printed between them.
  const std::vector<std::string> expected = {"0", "Changed 1 record in people.dbf", "4", "Fresh",
                                             "_recno,NAME,AGE,PRICE,BORN,OK,NOTES"};
  ASSERT_EQ(lines.size(), expected.size() + 1) << testing::PrintToString(lines);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  // The appended record, under the number that follows the table's last.
  EXPECT_EQ(lines.back().substr(0, lines.back().find(',')),
            std::to_string(PeerRows(dir, "people.dbf").size()));
  EXPECT_NE(lines.back().find(",Shared,5,"), std::string::npos) << lines.back();
}

// A session searches a tag of several levels, then another process changes keys and appends
// enough records to split its nodes, and the session searches again: each search through the tag
// gives what a scan gives, after every change. Nodes a statement read while it held the tag's
// lock are not taken as they were by a later statement.
TEST(SqlShare, SearchesSeeAnotherProcessSplittingTheTag) {
  REQUIRE_SHELL();
  TempDir dir;
  std::string csv = "NAME,AGE\n", more = "NAME,AGE\n";
  for (int i = 0; i < 600; ++i)
    csv += "k" + std::to_string(1000 + i % 300) + "," + std::to_string(i) + "\n";
  for (int i = 0; i < 200; ++i)
    more += std::string(i % 2 ? "k1050" : "new") + "," + std::to_string(i) + "\n";
  MakeTable(dir, "people.dbf", {"4", "1251", "NAME:C:12 AGE:N:5", csv, {"--tag NAME --expr NAME"}});
  WriteFileBytes(dir.File("more.csv"), more);
  const std::string tool = ShellQuote(DbfTool());
  // Each search twice: through the tag, and with the column behind a unary plus (a scan).
  std::string searches;
  for (const char* column : {"NAME", "+NAME"}) {
    for (const char* where :
         {"{C} IN ('k1050', 'k1051', 'new')", "{C} BETWEEN 'k1049' AND 'k1051'"}) {
      std::string condition = where;
      condition.replace(condition.find("{C}"), 3, column);
      searches +=
          "SELECT count(*) || ':' || ifnull(group_concat(rowid), '') FROM (SELECT rowid FROM t "
          "WHERE " +
          condition + " ORDER BY rowid);\n";
    }
  }
  // The answers of the searches, the lines dbftool printed left out.
  std::vector<std::string> answers;
  for (const std::string& line :
       SessionLines(dir, searches + ".shell " + tool + " set people.dbf 7 NAME=k1050\n" + searches +
                             ".shell " + tool + " append people.dbf --from more.csv\n" + searches +
                             ".shell " + tool + " set people.dbf 3 NAME=k1051\n" + searches)) {
    if (line.find(':') != std::string::npos) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), 16u) << testing::PrintToString(answers);
  for (size_t round = 0; round < 4; ++round) {
    SCOPED_TRACE("after change " + std::to_string(round));
    for (size_t search = 0; search < 2; ++search) {
      EXPECT_EQ(answers[round * 4 + search], answers[round * 4 + 2 + search]);
      // Every change reaches the searched keys.
      if (round > 0) {
        EXPECT_NE(answers[round * 4 + 2 + search], answers[round * 4 - 2 + search]);
      }
    }
  }
}

// A statement stepped part of the way through a shared tag holds no lock between its rows:
// another process changes a key of that tag meanwhile, and the statement then runs to its end.
TEST(SqlShare, AStatementHalfWayLetsAnotherProcessChangeTheTag) {
  TempDir dir;
  std::string csv = "NAME,AGE\n";
  for (int i = 0; i < 600; ++i)
    csv += "k" + std::to_string(1000 + i) + "," + std::to_string(i) + "\n";
  MakeTable(dir, "people.dbf", {"4", "1251", "NAME:C:12 AGE:N:5", csv, {"--tag NAME --expr NAME"}});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
  ASSERT_EQ(dbf::sql::RegisterDbfModule(db), SQLITE_OK);
  const std::string create = "CREATE VIRTUAL TABLE t USING dbf('" + dir.File("people.dbf") + "')";
  ASSERT_EQ(sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE NAME >= 'k1000' ORDER BY NAME", -1,
                               &statement, nullptr),
            SQLITE_OK);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalizer(statement,
                                                                        sqlite3_finalize);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  const std::string table = dir.File("people.dbf");
  // A change of a key waits for the tag's lock: a child still waiting after 20 s is killed (255).
  TChildProcess writer([&] {
    dbf::TDbf dataset;
    dataset.SetTableName(table);
    dataset.Open();
    dataset.Edit();
    dataset.FieldByName("NAME").SetAsString("zzz");
    dataset.Post();
    dataset.Close();
    return 0;
  });
  EXPECT_EQ(writer.Wait(20), 0);
  int rows = 1, rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) ++rows;
  EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db);
  EXPECT_GT(rows, 1);
}

// A record another process holds in edit is refused with the engine's message, and can be
// changed once that process lets it go.
TEST(SqlShare, ALockedRecordIsRefusedUntilReleased) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf", {"4", "1251", kPeopleFields, PeopleCsv(false), {}});
  const std::string table = dir.File("people.dbf"), held = dir.File("held"),
                    release = dir.File("release");
  TChildProcess holder([&] {
    dbf::TDbf dataset;
    dataset.SetTableName(table);
    dataset.Open();
    dataset.Edit();  // the first record, locked
    WriteFileBytes(held, "");
    for (int i = 0; i < 3000 && !std::filesystem::exists(release); ++i) usleep(10000);
    dataset.Cancel();
    dataset.Close();
    return 0;
  });
  for (int i = 0; i < 3000 && !std::filesystem::exists(held); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(held));
  const CommandResult refused = Sql(dir, "'people.dbf'", "UPDATE t SET AGE = 1 WHERE rowid = 1");
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_NE(refused.errors.find("Record locked."), std::string::npos) << refused.errors;
  WriteFileBytes(release, "");
  EXPECT_EQ(holder.Wait(), 0);
  const CommandResult done = Sql(dir, "'people.dbf'", "UPDATE t SET AGE = 1 WHERE rowid = 1");
  EXPECT_EQ(done.exitCode, 0) << done.errors;
  EXPECT_EQ(Rows(Sql(dir, "'people.dbf'", "SELECT AGE FROM t WHERE rowid = 1"))[0]["AGE"], 1);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST(SqlErrors, TablesAndArgumentsRefusedWithTheEnginesMessage) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf", {"4", "1251", kPeopleFields, PeopleCsv(false), {}});
  WriteFileBytes(dir.File("damaged.dbf"),
                 std::string("\x03\x7e\x0c\x11", 4) + std::string(60, '\xff'));
  // The engine's own words for the two tables, as dbftool prints them first (the module names
  // tables by their full path).
  const auto engineMessage = [&](const std::string& file) {
    const std::string errors = Tool(dir, "info " + dir.File(file)).errors;
    return errors.substr(0, errors.find('\n'));
  };
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"'missing.dbf'", engineMessage("missing.dbf")},
      {"'damaged.dbf'", engineMessage("damaged.dbf")},
      {"'people.dbf', mode=sometimes", "mode is shared, exclusive or readonly"},
      {"'people.dbf', codepage=4242", "Code page 4242 is not installed."},
      {"'people.dbf', colour=red", "unknown argument"},
      {"", "file name is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_FALSE(c.message.empty());
    const CommandResult result = Sql(dir, c.arguments, "SELECT 1");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  }
}

}  // namespace
