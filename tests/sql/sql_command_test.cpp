// dbftool sql and dbftool export --sqlite, run as processes on tables dbftool made, judged by
// python3-dbfread and by the stock sqlite3 shell reading the exported database without the
// module.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sql/sql_shell.h"

namespace {

using namespace sql_testing;

// Two tables joined, grouped and filtered in one run, in JSON and in CSV: the same rows as the
// join made from dbfread's reading of both tables.
TEST(SqlCommand, JoinsTablesNamedAfterTheirFiles) {
  TempDir dir;
  MakeTable(dir, "people.dbf", {"4", "1251", kPeopleFields, PeopleCsv(true), {}});
  MakeTable(dir, "orders.dbf",
            {"4",
             "1251",
             "WHO:C:12 TOTAL:N:8:2",
             "WHO,TOTAL\nИванов,10.5\nabc,3\nИванов,2.25\nnobody,7\nabc,1.5\n",
             {}});
  const json people = PeerRows(dir, "people.dbf"), orders = PeerRows(dir, "orders.dbf");
  if (people.is_null()) GTEST_SKIP() << "python3-dbfread is not installed";
  // Each person's number of people records times the total of their orders.
  std::map<std::string, double> totals;
  for (const json& order : orders) totals[order["WHO"]] += order["TOTAL"].get<double>();
  std::map<std::string, double> expected;
  for (const json& person : people) {
    if (person["NAME"].is_string() && totals.count(person["NAME"]))
      expected[person["NAME"]] += totals[person["NAME"]];
  }
  ASSERT_EQ(expected.size(), 2u);

  const std::string query =
      "SELECT p.NAME AS name, sum(o.TOTAL) AS total FROM people p JOIN orders o ON o.WHO = p.NAME "
      "GROUP BY p.NAME ORDER BY p.NAME";
  const CommandResult json =
      Tool(dir, "sql " + ShellQuote(query) + " people.dbf orders.dbf --format json");
  ASSERT_EQ(json.exitCode, 0) << json.errors;
  const auto rows = json::parse(json.output);
  ASSERT_EQ(rows.size(), expected.size()) << json.output;
  for (const auto& row : rows) {
    ASSERT_TRUE(expected.count(row["name"])) << row;
    EXPECT_DOUBLE_EQ(row["total"].get<double>(), expected[row["name"]]);
  }
  const CommandResult csv = Tool(dir, "sql " + ShellQuote(query) + " people.dbf orders.dbf");
  ASSERT_EQ(csv.exitCode, 0) << csv.errors;
  // The same rows as CSV: a header row, then name and total per line.
  ASSERT_EQ(csv.output.substr(0, 12), "name,total\r\n");
  size_t at = 12;
  for (const auto& row : rows) {
    const size_t comma = csv.output.find(',', at), end = csv.output.find("\r\n", at);
    ASSERT_LT(comma, end);
    EXPECT_EQ(csv.output.substr(at, comma - at), row["name"].get<std::string>());
    EXPECT_DOUBLE_EQ(std::stod(csv.output.substr(comma + 1, end - comma - 1)),
                     row["total"].get<double>());
    at = end + 2;
  }
  EXPECT_EQ(at, csv.output.size());
}

// Statements that change records run in order with those that read them; an error stops the
// run with SQLite's or the engine's message and status 1.
TEST(SqlCommand, ChangesAndErrors) {
  TempDir dir;
  MakeTable(dir, "people.dbf",
            {"4", "1251", kPeopleFields, PeopleCsv(false), {"--tag NAME --expr NAME"}});
  const CommandResult change =
      Tool(dir,
           "sql \"UPDATE people SET AGE = 99 WHERE NAME = 'Zed'; SELECT count(*) AS n FROM people "
           "WHERE AGE = 99\" people.dbf");
  ASSERT_EQ(change.exitCode, 0) << change.errors;
  EXPECT_EQ(change.output, "n\r\n3\r\n");
  EXPECT_EQ(Tool(dir, "index verify people.dbf").exitCode, 0);
  struct Failure {
    std::string arguments;
    std::string message;
  };
  const Failure failures[] = {
      {"sql 'SELECT * FROM nowhere' people.dbf", "no such table: nowhere"},
      {"sql \"INSERT INTO people (NAME) VALUES ('far too long a name')\" people.dbf", "field NAME"},
      {"sql 'SELECT 1' missing.dbf", "file not found"},
      {"sql 'SELECT 1' people.dbf sub/people.dbf", "Two tables would both be named \"people\""},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.arguments);
    const CommandResult result = Tool(dir, failure.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find(failure.message), std::string::npos) << result.errors;
  }
}

// The exported table holds what the module shows, under the record numbers, with an index for
// each tag on one field (unique for a distinct tag), readable by SQLite without the module.
TEST(SqlExport, WritesARealTableWithItsIndexes) {
  REQUIRE_SHELL();
  TempDir dir;
  MakeTable(dir, "people.dbf",
            {"4",
             "1251",
             kPeopleFields,
             PeopleCsv(true),
             {"--tag NAME --expr NAME", "--tag BORN --expr BORN --descending",
              "--tag UNAME --expr 'UPPER(NAME)'"}});
  MakeTable(dir, "codes.dbf",
            {"4", "1251", "CODE:C:4", "CODE\nA1\nB2\n", {"--tag CODE --expr CODE --distinct"}});
  MustRun(dir, "delete people.dbf 3");
  const CommandResult exported = Tool(dir, "export people.dbf --sqlite out.db");
  ASSERT_EQ(exported.exitCode, 0) << exported.errors;
  EXPECT_NE(exported.output.find("with 2 indexes"), std::string::npos) << exported.output;
  EXPECT_NE(exported.output.find("Tag UNAME (UPPER(NAME)) left out"), std::string::npos);
  MustRun(dir, "export codes.dbf --sqlite out.db");

  const auto native = [&](const std::string& sql) {
    return RunCommand("cd " + ShellQuote(dir.path().string()) + " && sqlite3 -json out.db " +
                      ShellQuote(sql));
  };
  const CommandResult copied = native("SELECT rowid, * FROM people ORDER BY rowid");
  ASSERT_EQ(copied.exitCode, 0) << copied.errors;
  EXPECT_EQ(json::parse(copied.output),
            Rows(Sql(dir, "'people.dbf'", "SELECT rowid, * FROM t ORDER BY rowid")));
  EXPECT_NE(native("EXPLAIN QUERY PLAN SELECT * FROM people WHERE NAME = 'abc'")
                .output.find("USING INDEX people_NAME"),
            std::string::npos);
  EXPECT_NE(native("EXPLAIN QUERY PLAN SELECT * FROM people ORDER BY BORN DESC")
                .output.find("people_BORN"),
            std::string::npos);
  const CommandResult duplicate = native("INSERT INTO codes (CODE) VALUES ('A1')");
  EXPECT_NE(duplicate.exitCode, 0);
  EXPECT_NE(duplicate.errors.find("UNIQUE constraint failed"), std::string::npos)
      << duplicate.errors;
  EXPECT_EQ(native("PRAGMA integrity_check").output, "[{\"integrity_check\":\"ok\"}]\n");

  // A table of that name is there already: refused, the database as it was.
  const CommandResult again = Tool(dir, "export people.dbf --sqlite out.db");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.errors.find("already exists"), std::string::npos) << again.errors;
  EXPECT_EQ(native("SELECT count(*) AS n FROM people").output,
            "[{\"n\":" + std::to_string(json::parse(copied.output).size()) + "}]\n");
}

}  // namespace
