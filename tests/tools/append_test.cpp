// dbftool append: records appended at every table level read back the same in independent
// readers (python3-dbf, python3-dbfread) and in our dump; dump then append copies a table; a
// value that does not fit stops the run naming the line and field with the records before it
// complete; a write that fails leaves the records the count printed names; two appends running
// at once on one shared table lose nothing; a SIGTERM, SIGINT or SIGHUP stops a run reading
// a pipe between records, with the table and its index closed as on a normal end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"

namespace {

using namespace testing_support;

constexpr const char* kPython = "/usr/bin/python3";

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

// Appends input (written to a file first) to table; answers the tool's result.
CommandResult Append(const std::string& table, const std::string& input,
                     const std::string& options = "") {
  const std::string source = table + ".input";
  WriteFileBytes(source, input);
  return Tool("append " + options + " --from " + ShellQuote(source) + " " + ShellQuote(table));
}

void Create(const std::string& file, int level, const std::string& fields) {
  const CommandResult created = Tool("create " + ShellQuote(file) + " --level " +
                                     std::to_string(level) + " --codepage 1251 " + fields);
  ASSERT_EQ(created.exitCode, 0) << created.errors;
}

std::string DumpOf(const std::string& file, const std::string& options = "") {
  const CommandResult dumped = Tool("dump " + options + " " + ShellQuote(file));
  EXPECT_EQ(dumped.exitCode, 0) << dumped.errors;
  return dumped.output;
}

// Each record as "name|price|born|ok|notes" lines, read by an independent reader.
CommandResult PeerRecords(const std::string& reader, const std::string& file) {
  const std::string format =
      "def show(name, price, born, ok, notes):\n"
      "  price = '' if price is None else '%.2f' % price\n"
      "  born = '' if born is None else born.isoformat()\n"
      "  ok = '' if ok is None else str(bool(ok))\n"
      "  print('|'.join([(name or '').strip(), price, born, ok, (notes or '').strip()]))\n";
  const std::string script =
      reader == "dbfread"
          ? "import sys, dbfread\n" + format +
                "for r in dbfread.DBF(sys.argv[1], encoding='cp1251'):\n"
                "  show(r['NAME'], r['PRICE'], r['BORN'], r['OK'], r['NOTES'])\n"
          : "import sys, dbf\n" + format +
                "t = dbf.Table(sys.argv[1], codepage='cp1251'); t.open(dbf.READ_ONLY)\n"
                "for r in t:\n"
                "  show(r.name, r.price, r.born, r.ok, r.notes)\n";
  return RunCommand(std::string(kPython) + " -c " + ShellQuote(script) + " " + ShellQuote(file));
}

TEST(DbfToolAppend, RecordsOfEveryLevelReadTheSameInIndependentReaders) {
  const std::string csv =
      "NAME,PRICE,BORN,OK,NOTES\r\n"
      "Анна Петрова,12.5,1987-03-01,true,\"Первая строка, с запятой\"\r\n"
      "\"Quote \"\"Q\"\"\",-0.25,,false,\r\n"
      ",,2024-02-29,,\"two\nlines\"\r\n";
  const std::string expected =
      "Анна Петрова|12.50|1987-03-01|True|Первая строка, с запятой\n"
      "Quote \"Q\"|-0.25||False|\n"
      "||2024-02-29||two\nlines\n";
  // Which independent readers read which level: neither reads dBase 7 tables, python3-dbf
  // reads dBase III and FoxPro tables.
  struct Case {
    int level;
    std::vector<std::string> readers;
  } cases[] = {{3, {"dbfread", "dbf"}}, {4, {"dbfread"}}, {7, {}}, {25, {"dbfread", "dbf"}}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("people.dbf");
    Create(file, c.level, "NAME:C:20 PRICE:N:8:2 BORN:D OK:L NOTES:M");
    // A dBase III table names no code page: the one its text is in is given.
    const CommandResult appended = Append(file, csv, "--codepage 1251");
    ASSERT_EQ(appended.exitCode, 0) << c.level << ": " << appended.errors;
    EXPECT_EQ(appended.output, "Appended 3 records to " + file + "\n");
    for (const std::string& reader : c.readers) {
      const CommandResult peer = PeerRecords(reader, file);
      ASSERT_EQ(peer.exitCode, 0) << c.level << " " << reader << ": " << peer.errors;
      EXPECT_EQ(peer.output, expected) << c.level << " " << reader;
    }
    // Our own reading, for every level.
    EXPECT_EQ(DumpOf(file, "--codepage 1251"),
              "NAME,PRICE,BORN,OK,NOTES\r\n"
              "Анна Петрова,12.50,1987-03-01,true,\"Первая строка, с запятой\"\r\n"
              "\"Quote \"\"Q\"\"\",-0.25,,false,\r\n"
              ",,2024-02-29,,\"two\nlines\"\r\n")
        << c.level;
  }
}

TEST(DbfToolAppend, DumpThenAppendCopiesATable) {
  struct Case {
    int level;
    std::string fields;
    std::string json;
  } cases[] = {
      {25, "NAME:C:12 QTY:N:6:1 PAID:Y WHEN:T COUNT:I RATE:B OK:L BORN:D NOTES:M",
       R"([{"NAME":"Ёлка","QTY":-3.5,"PAID":19.99,"WHEN":"2020-05-06T07:08:09","COUNT":-7,)"
       R"("RATE":0.125,"OK":true,"BORN":"1999-12-31","NOTES":"long\nmemo"},)"
       R"({"NAME":"пусто","QTY":null,"PAID":null,"WHEN":null,"COUNT":null,"RATE":null,)"
       R"("OK":null,"BORN":null,"NOTES":null}])"},
      {7, "NAME:C:12 ID:+ COUNT:I RATE:O WHEN:@ NOTES:M BLOB:B",
       R"([{"NAME":"один","COUNT":2147483647,"RATE":-1.5e-3,"WHEN":"2001-02-03T04:05:06",)"
       R"("NOTES":"text","BLOB":"AAEC/w=="},{"NAME":"два"}])"},
  };
  for (const Case& c : cases) {
    for (const char* format : {"csv", "json"}) {
      TempDir dir;
      const std::string original = dir.File("a.dbf");
      const std::string copy = dir.File("b.dbf");
      Create(original, c.level, c.fields);
      Create(copy, c.level, c.fields);
      const CommandResult filled = Append(original, c.json, "--format json");
      ASSERT_EQ(filled.exitCode, 0) << c.level << ": " << filled.errors;
      // One record deleted: the copy keeps its flag.
      ASSERT_EQ(Tool("delete " + ShellQuote(original) + " 2").exitCode, 0);
      const std::string options = std::string("--deleted --format ") + format;
      const std::string dumped = DumpOf(original, options);
      const CommandResult copied = Append(copy, dumped, std::string("--format ") + format);
      ASSERT_EQ(copied.exitCode, 0) << c.level << " " << format << ": " << copied.errors;
      EXPECT_EQ(DumpOf(copy, options), dumped) << c.level << " " << format;
    }
  }
}

TEST(DbfToolAppend, AValueThatDoesNotFitStopsTheRunNamingLineAndField) {
  const std::string header = "NAME,PRICE,BORN,OK\n";
  const std::string good = "first,1.5,2020-01-01,true\nsecond,2,,false\n";
  struct Case {
    std::string badRecord;
    std::string message;
  } cases[] = {
      {"abcdefghijk,1,,\n", "Line 4, field NAME: The text is too long"},
      {"x,123456.5,,\n", "Line 4, field PRICE:"},
      {"x,abc,,\n", "Line 4, field PRICE: \"abc\" is not a number."},
      {"x,1,2021-02-29,\n", "Line 4, field BORN: \"2021-02-29\" is not a date"},
      {"x,1,,maybe\n", "Line 4, field OK: \"maybe\" is not true or false."},
      {"€uro,1,,\n", "Line 4, field NAME: The character \"€\" is not in code page 866."},
      {"x,1\n", "Line 4: 2 values for 4 columns."},
      {"\"x,1,,\n", "Line 4: a quoted value is not closed."},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    const CommandResult created = Tool("create " + ShellQuote(file) +
                                       " --level 4 --codepage 866 NAME:C:10 PRICE:N:7:2 "
                                       "BORN:D OK:L");
    ASSERT_EQ(created.exitCode, 0);
    const CommandResult result = Append(file, header + good + c.badRecord + "never,1,,\n");
    EXPECT_EQ(result.exitCode, 1) << c.badRecord;
    EXPECT_EQ(result.errors.rfind(c.message, 0), 0u) << c.badRecord << ": " << result.errors;
    EXPECT_EQ(result.output, "Appended 2 records to " + file + "\n") << c.badRecord;
    EXPECT_EQ(DumpOf(file),
              "NAME,PRICE,BORN,OK\r\nfirst,1.50,2020-01-01,true\r\n"
              "second,2.00,,false\r\n")
        << c.badRecord;
  }
  // JSON names the line the object starts on; an unknown key is refused.
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  Create(file, 4, "NAME:C:10");
  const CommandResult json = Append(
      file, "[\n{\"NAME\": \"ok\"},\n\n {\"NAME\": \"way too long text\"}]", "--format json");
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_EQ(json.errors.rfind("Line 4, field NAME: The text is too long", 0), 0u) << json.errors;
  const CommandResult unknown =
      Append(file, "[{\"NAME\": \"a\"},\n{\"NAME\": \"b\", \"AGE\": 3}]", "--format json");
  EXPECT_EQ(unknown.errors, "Line 2: the table has no field \"AGE\".\n" + file + ": appending " +
                                file + ".input\n");
  const CommandResult nested = Append(file, "[{\"NAME\": [1]}]", "--format json");
  EXPECT_NE(nested.errors.find("Line 1: a field value must be a string"), std::string::npos)
      << nested.errors;
  EXPECT_EQ(DumpOf(file), "NAME\r\nok\r\na\r\n");
}

// CSV lines may end in LF, CRLF or a lone CR (as old Mac programs write), mixed too: every
// record is read, line numbers count each line end, and line breaks inside quoted values are
// kept as written.
TEST(DbfToolAppend, CsvLinesEndInLfCrLfOrCr) {
  const struct {
    const char* title;
    std::vector<std::string> ends;  // one per line, in turn
  } cases[] = {{"LF", {"\n"}}, {"CRLF", {"\r\n"}}, {"CR", {"\r"}}, {"mixed", {"\r", "\n", "\r\n"}}};
  const std::vector<std::string> lines = {"NAME,NOTES", "a,\"one\rtwo\"", "b,\"one\r\ntwo\"",
                                          "c,\"one\ntwo\"", "d,"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string csv;
    for (size_t i = 0; i < lines.size(); ++i) csv += lines[i] + c.ends[i % c.ends.size()];
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    Create(file, 4, "NAME:C:10 NOTES:M");
    CommandResult result = Append(file, csv);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, "Appended 4 records to " + file + "\n");
    EXPECT_EQ(DumpOf(file, "--format json"),
              "[\n{\"NAME\":\"a\",\"NOTES\":\"one\\rtwo\"},\n"
              "{\"NAME\":\"b\",\"NOTES\":\"one\\r\\ntwo\"},\n"
              "{\"NAME\":\"c\",\"NOTES\":\"one\\ntwo\"},\n"
              "{\"NAME\":\"d\",\"NOTES\":null}\n]\n");
    // The header, three records of two lines each and one of one line, then the record that
    // does not fit: line 9.
    result = Append(file, csv + "toolongname12," + c.ends[0] + "e," + c.ends[0]);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors.rfind("Line 9, field NAME: The text is too long", 0), 0u)
        << result.errors;
    EXPECT_EQ(result.output, "Appended 4 records to " + file + "\n");
  }
}

// CSV saved by spreadsheets set to other locales separates values by semicolons or tabs:
// --delimiter takes the character (or "tab"); a header row that is one name holding such a
// character says which delimiter to pass.
TEST(DbfToolAppend, CsvWithTheDelimiterOfOtherLocales) {
  struct Case {
    std::string option;
    char delimiter;
  } cases[] = {{"';'", ';'}, {"tab", '\t'}, {"$'\\t'", '\t'}, {"'|'", '|'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string d(1, c.delimiter);
    const std::string csv = "NAME" + d + "PRICE" + d + "NOTES\r\n" + "\"a" + d + "b, c\"" + d +
                            "1.5" + d + "\"x\"\"y\"\r\n" + "plain" + d + d + "\r\n";
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    Create(file, 4, "NAME:C:10 PRICE:N:6:2 NOTES:M");
    const std::string source = dir.File("in.csv");
    WriteFileBytes(source, csv);
    // Without the option the header row is one name: the message says what to pass.
    const CommandResult refused =
        Tool("append " + ShellQuote(file) + " --from " + ShellQuote(source));
    EXPECT_EQ(refused.exitCode, 1);
    const std::string option = c.delimiter == '\t' ? "tab" : "'" + d + "'";
    EXPECT_EQ(refused.errors.substr(0, refused.errors.find('\n')),
              "Line 1: the table has no field \"NAME" + d + "PRICE" + d +
                  "NOTES\"; if the values " + "are separated by " +
                  (c.delimiter == '\t' ? "tabs" : option) + ", pass --delimiter " + option + ".");
    const CommandResult appended = RunCommand(
        "bash -c " + ShellQuote(ShellQuote(DbfTool()) + " append " + ShellQuote(file) + " --from " +
                                ShellQuote(source) + " --delimiter " + c.option));
    ASSERT_EQ(appended.exitCode, 0) << appended.errors;
    EXPECT_EQ(DumpOf(file),
              "NAME,PRICE,NOTES\r\n\"a" + d + "b, c\",1.50,\"x\"\"y\"\r\nplain,,\r\n");
  }
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  Create(file, 4, "NAME:C:10");
  for (const std::string& options :
       {std::string("--delimiter ab"), std::string("--delimiter '\"'"),
        std::string("--delimiter ''"), std::string("--format json --delimiter ';'")}) {
    const CommandResult r = Append(file, "NAME\nx\n", options);
    EXPECT_EQ(r.exitCode, 1) << options;
    EXPECT_EQ(r.output, "") << options;
  }
  EXPECT_EQ(DumpOf(file), "NAME\r\n");
}

// Input the table could only take by changing it is refused, naming the line: a NUL inside a
// text value (the field would end there), a 0x1A inside a dBase III memo (the memo would end
// there), a header row naming a field twice or naming none (a row of data), a _deleted value
// that is not a logical. The records before that line are written, that one is not.
TEST(DbfToolAppend, InputTheTableCannotHoldAsGivenIsRefused) {
  const std::string nul("ab\0cd", 5);
  struct Case {
    int level;
    std::string format, input, message;
    bool okWritten = true;  // the record "ok" before the refused line
  } cases[] = {
      {4, "csv", "NAME,NOTES\nok,\n\"" + nul + "\",x\n",
       "Line 3, field NAME: The text holds a NUL character, where the field's value would end."},
      {4, "json",
       R"([{"NAME":"ok"},)"
       "\n"
       R"({"NAME":"ab\u0000cd"}])",
       "Line 2, field NAME: The text holds a NUL character, where the field's value would end."},
      {3, "csv",
       "NAME,NOTES\nok,\ncut,\"before\x1a"
       "after\"\n",
       "Line 3, field NOTES: The text holds the character 0x1A, which ends a dBase III memo: the "
       "memo would be cut there."},
      {3, "json", "[{\"NAME\":\"ok\"},\n{\"NOTES\":\"a\\u001ab\"}]",
       "Line 2, field NOTES: The text holds the character 0x1A, which ends a dBase III memo: the "
       "memo would be cut there."},
      {4, "csv", "NAME,NOTES,NAME\nok,,ok\n", "Line 1: the column \"NAME\" appears twice.", false},
      {4, "csv", "NAME,notes,Notes\nok,,\n",
       "Line 1: the columns \"notes\" and \"Notes\" both name the field NOTES.", false},
      {4, "json", "[{\"NAME\":\"ok\"},\n{\"NAME\":\"x\",\"name\":\"y\"}]",
       "Line 2: the columns \"NAME\" and \"name\" both name the field NAME."},
      {4, "csv", "NAME,_deleted,_deleted\nok,,\n", "Line 1: the column \"_deleted\" appears twice.",
       false},
      {4, "csv", "Smith,Met in Tver\nJones,\n",
       "Line 1: the first line must name the fields (NAME, NOTES), but none of its columns does: "
       "\"Smith\" is no field of the table.",
       false},
      {4, "csv", "NAME,_deleted\nok,false\nx,maybe\n",
       "Line 3, column _deleted: \"maybe\" is not true or false."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    Create(file, c.level, "NAME:C:10 NOTES:M");
    const CommandResult r = Append(file, c.input, "--format " + c.format);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors, c.message + "\n" + file + ": appending " + file + ".input\n");
    EXPECT_EQ(DumpOf(file, "--deleted"),
              std::string("NAME,NOTES,_deleted\r\n") + (c.okWritten ? "ok,,false\r\n" : ""));
  }
  // set refuses the same memo text; a dBase IV memo, which gives its length, holds it.
  for (int level : {3, 4}) {
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    Create(file, level, "NAME:C:10 NOTES:M");
    ASSERT_EQ(Append(file, "NAME,NOTES\nok,before\n").exitCode, 0);
    const CommandResult r = Tool("set " + ShellQuote(file) + " 1 \"NOTES=$(printf 'a\\032b')\"");
    EXPECT_EQ(r.exitCode, level == 3 ? 1 : 0) << level << ": " << r.errors;
    EXPECT_EQ(DumpOf(file), level == 3 ? "NAME,NOTES\r\nok,before\r\n"
                                       : "NAME,NOTES\r\nok,a\x1a"
                                         "b\r\n")
        << level;
  }
}

// The file may not grow past a size limit (ulimit -f): a run that does not fit is not written;
// the count printed is the records in the file, which are the first lines of the input, whole.
TEST(DbfToolAppend, AFailedWriteReportsTheRecordsInTheFile) {
  for (const char* mode : {"", "--exclusive"}) {
    SCOPED_TRACE(*mode ? mode : "shared");
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    Create(file, 4, "NAME:C:100");
    std::string csv = "NAME\n";
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
      names.push_back("name" + std::to_string(i));
      csv += names.back() + "\n";
    }
    const std::string source = dir.File("in.csv");
    WriteFileBytes(source, csv);
    const CommandResult result =
        RunCommand("trap '' XFSZ; ulimit -f 200; " + ShellQuote(DbfTool()) + " append " + mode +
                   " --from " + ShellQuote(source) + " " + ShellQuote(file));
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.errors.find("Error while writing occurred. (Disk full?)"), std::string::npos)
        << result.errors;
    const size_t count = size_t(std::atoi(result.output.c_str() + std::string("Appended ").size()));
    EXPECT_GT(count, 0u) << result.output;
    EXPECT_LT(count, names.size()) << result.output;
    std::string expected = "NAME\r\n";
    for (size_t i = 0; i < count; ++i) expected += names[i] + "\r\n";
    EXPECT_EQ(DumpOf(file), expected);
    const std::string info = Tool("info " + ShellQuote(file)).output;
    EXPECT_NE(info.find("Records:      " + std::to_string(count) + "\n"), std::string::npos)
        << info;
  }
}

TEST(DbfToolAppend, TwoAppendsAtOnceOnASharedTableLoseNothing) {
  // Narrow records go in one run per appender; wide ones in runs of a few hundred, so the
  // two appenders' runs interleave.
  for (int width : {12, 250}) {
    SCOPED_TRACE("NAME:C:" + std::to_string(width));
    TempDir dir;
    const std::string file = dir.File("shared.dbf");
    Create(file, 7, "NAME:C:" + std::to_string(width) + " ID:+");
    constexpr int kEach = 2000;
    for (const char* prefix : {"a", "b"}) {
      std::string csv = "NAME\n";
      for (int i = 0; i < kEach; ++i) csv += std::string(prefix) + std::to_string(i) + "\n";
      WriteFileBytes(dir.File(std::string(prefix) + ".csv"), csv);
    }
    const std::string tool = ShellQuote(DbfTool());
    const CommandResult both = RunCommand(
        "(" + tool + " append --from " + ShellQuote(dir.File("a.csv")) + " " + ShellQuote(file) +
        " & first=$!; " + tool + " append --from " + ShellQuote(dir.File("b.csv")) + " " +
        ShellQuote(file) + " & second=$!; wait $first || exit 1; wait $second || exit 2)");
    ASSERT_EQ(both.exitCode, 0) << both.output << both.errors;

    const std::string info = Tool("info " + ShellQuote(file)).output;
    EXPECT_NE(info.find("Records:      " + std::to_string(2 * kEach)), std::string::npos) << info;
    std::istringstream lines(DumpOf(file));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "NAME,ID\r");
    std::set<std::string> names;
    std::set<std::string> ids;
    while (std::getline(lines, line)) {
      const size_t comma = line.find(',');
      ASSERT_NE(comma, std::string::npos) << line;
      names.insert(line.substr(0, comma));
      ids.insert(line.substr(comma + 1));
    }
    EXPECT_EQ(names.size(), size_t(2 * kEach));  // every record once, none torn
    EXPECT_EQ(ids.size(), size_t(2 * kEach));    // distinct autoincrement values
    EXPECT_EQ(names.count("a1999") + names.count("b0"), 2u);
  }
}

// An exclusive append reads lines from a pipe that stays open; once it has taken them all and
// waits for more, a stop signal arrives. The run ends with 128 + the signal, the count it
// printed is in the header, the records and the NAME tag are whole (check finds nothing to
// mend) and seek finds the records through the tag.
TEST(DbfToolAppend, AStopSignalClosesTheTableBetweenRecords) {
  constexpr int kLines = 1500;
  for (const auto& [signalName, signalNo] :
       {std::pair{"TERM", 15}, std::pair{"INT", 2}, std::pair{"HUP", 1}}) {
    SCOPED_TRACE(signalName);
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    const std::string t = ShellQuote(file);
    Create(file, 4, "NAME:C:10");
    const CommandResult indexed = Tool("index create " + t + " --tag NAME --expr NAME");
    ASSERT_EQ(indexed.exitCode, 0) << indexed.errors;
    // The tool waits in a read of its standard input (system call 0 on x86-64, 63 on arm64)
    // once it has taken every line written so far; ten seconds at most.
    const std::string script =
        "cd " + ShellQuote(dir.path().string()) + " && mkfifo in.fifo && " + "{ " +
        ShellQuote(DbfTool()) + " append --exclusive " + t +
        " <in.fifo >out.txt 2>err.txt & tool=$!; exec 3>in.fifo; " +
        "{ echo NAME; i=0; while [ $i -lt " + std::to_string(kLines) +
        " ]; do printf 'n%05d\\n' $i; i=$((i+1)); done; } >&3; "
        "n=0; while [ $n -lt 500 ]; do case \"$(cut -d' ' -f1,2 /proc/$tool/syscall "
        "2>/dev/null)\" in '0 0x0'|'63 0x0') break;; esac; n=$((n+1)); sleep 0.02; done; "
        "kill -" +
        signalName + " $tool; wait $tool; echo $?; exec 3>&-; }";
    const CommandResult run = RunCommand(script);
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(std::atoi(run.output.c_str()), 128 + signalNo) << run.output;
    const std::string out = ReadFileBytes(dir.File("out.txt"));
    const std::string err = ReadFileBytes(dir.File("err.txt"));
    EXPECT_NE(err.find("Stopped by signal " + std::to_string(signalNo)), std::string::npos) << err;
    ASSERT_EQ(out.rfind("Appended ", 0), 0u) << out << err;
    const int count = std::atoi(out.c_str() + std::string("Appended ").size());
    // Every line was read before the signal; the last may be taken for cut short.
    EXPECT_GE(count, kLines - 1) << out;
    EXPECT_LE(count, kLines) << out;

    const CommandResult check = Tool("check " + t);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    EXPECT_EQ(check.output.find("repair"), std::string::npos) << check.output;
    const std::string info = Tool("info " + t).output;
    EXPECT_NE(info.find("Records:      " + std::to_string(count) + "\n"), std::string::npos)
        << info;
    const std::string dumped = Tool("index dump " + t + " --tag NAME").output;
    EXPECT_EQ(std::count(dumped.begin(), dumped.end(), '\n'), count + 1) << dumped.substr(0, 200);
    for (const int i : {0, count / 2, count - 1}) {
      char name[16];
      std::snprintf(name, sizeof name, "n%05d", i);
      const CommandResult found = Tool("seek " + t + " --tag NAME " + name);
      EXPECT_EQ(found.exitCode, 0) << found.errors;
      EXPECT_NE(found.output.find(std::string(name) + "\r\n"), std::string::npos)
          << name << ": " << found.output;
    }
  }
}

}  // namespace
