// The command-line tool end to end, and independent dBase readers (python3-dbfread,
// python3-dbf) as peers: tables we create must open there, and what we report of the shared
// corpus must agree with them where they read a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "fixtures/corpus.h"
#include "fixtures/peer_readers.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "tablefile/dbf_errors.h"

namespace {

using namespace testing_support;

constexpr const char* kPython = "/usr/bin/python3";

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

// "NAME TYPE" per field, from our info output.
std::vector<std::string> FieldsFromInfo(const std::string& info) {
  std::vector<std::string> fields;
  std::istringstream in(info);
  std::string line;
  bool inFields = false;
  while (std::getline(in, line)) {
    if (line.find("#  Name") != std::string::npos) {
      inFields = true;
      continue;
    }
    if (!inFields) continue;
    std::istringstream columns(line);
    std::string number, name, type;
    columns >> number >> name >> type;
    fields.push_back(name + " " + type);
  }
  return fields;
}

TEST(DbfTool, CreateThenInfoRoundTripsEveryLevel) {
  struct Case {
    int level;
    const char* version;
    std::string types;  // fields beyond the four every level has
    std::vector<std::string> typesInfo;
  } cases[] = {
      // Without memos dBase III and IV both write 0x03, and a table that names a code page is
      // taken for dBase IV; with memos the version byte tells them apart.
      {3, "dBase III (0x83)", " NOTES:M", {"NOTES M"}},
      {4, "dBase IV (0x03)", "", {}},
      {7, "dBase 7 (0x04)", "", {}},
      {25, "FoxPro (0x30)", " STAMP:T", {"STAMP T"}},
      // Visual FoxPro 9: varchar, varbinary, blob, and the _NullFlags field their bits need.
      {25,
       "FoxPro (0x32)",
       " NICK:V:10 RAW:Q:6 PIC:W",
       {"NICK V", "RAW Q", "PIC W", "_NULLFLAGS 0"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("people.dbf");
    const std::string& types = c.types;
    const CommandResult created =
        Tool("create " + ShellQuote(file) + " --level " + std::to_string(c.level) +
             " --codepage 1252" + " NAME:C:30 PRICE:N:10:2 BORN:D OK:L" + types);
    ASSERT_EQ(created.exitCode, 0) << created.errors;
    const CommandResult info = Tool("info " + ShellQuote(file));
    ASSERT_EQ(info.exitCode, 0) << info.errors;
    EXPECT_NE(info.output.find("Version:      " + std::string(c.version)), std::string::npos)
        << info.output;
    EXPECT_NE(info.output.find("Code page:    1252"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Records:      0"), std::string::npos);
    std::vector<std::string> expected = {"NAME C", "PRICE N", "BORN D", "OK L"};
    expected.insert(expected.end(), c.typesInfo.begin(), c.typesInfo.end());
    EXPECT_EQ(FieldsFromInfo(info.output), expected) << c.level;
  }
}

TEST(DbfTool, InfoShowsTheStoredDateAndChangesNothing) {
  TempDir dir;
  const std::string file = dir.File("old.dbf");
  // Last updated 1999-12-31; the header counts 1 of the 2 records.
  std::string bytes = BuildDbf3(0x03, 0x57, {{"A", 'C', 2}}, {" ab", " cd"}, 1);
  bytes[1] = 99;
  bytes[2] = 12;
  bytes[3] = 31;
  WriteFileBytes(file, bytes);
  const CommandResult info = Tool("info " + ShellQuote(file));
  ASSERT_EQ(info.exitCode, 0) << info.errors;
  EXPECT_NE(info.output.find("Last update:  1999-12-31"), std::string::npos) << info.output;
  EXPECT_EQ(ReadFileBytes(file), bytes);
}

// The year byte of the last update counts from 1900 as dBase writes it; writers that keep two
// digits of the year write small values for this century.
TEST(DbfTool, InfoReadsTheYearOfTheLastUpdateAsThePeersDo) {
  struct Case {
    uint8_t yearByte;
    const char* shown;
  } cases[] = {{0, "2000-01-02"},  {26, "2026-01-02"},  {79, "2079-01-02"}, {80, "1980-01-02"},
               {99, "1999-01-02"}, {122, "2022-01-02"}, {126, "2026-01-02"}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    std::string bytes = BuildDbf3(0x30, 0x03, {{"A", 'C', 2}}, {" ab"});
    bytes[1] = char(c.yearByte);
    bytes[2] = 1;
    bytes[3] = 2;
    WriteFileBytes(file, bytes);
    const CommandResult info = Tool("info " + ShellQuote(file));
    ASSERT_EQ(info.exitCode, 0) << info.errors;
    EXPECT_NE(info.output.find(std::string("Last update:  ") + c.shown), std::string::npos)
        << int(c.yearByte) << "\n"
        << info.output;
  }
}

// python3-dbf writes the year of a Visual FoxPro table in two digits: info shows the date it
// wrote, and a change stores the year from 1900, as dBase does.
TEST(DbfToolPeers, InfoShowsTheDateAPeerWroteAndAChangeStoresTheYearFrom1900) {
  if (RunCommand(std::string(kPython) + " -c 'import dbf'").exitCode != 0) {
    GTEST_SKIP() << "python3-dbf is not installed";
  }
  TempDir dir;
  const std::string file = dir.File("vfp.dbf");
  const CommandResult made = MakeTableWithPythonDbf(file, "name C(10)", "vfp", "", {"('first',)"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const std::string date = made.output.substr(0, 10);
  ASSERT_EQ(date.size(), 10u);
  const int year = std::stoi(date.substr(0, 4));
  ASSERT_EQ(uint8_t(ReadFileBytes(file)[1]), year % 100) << "python3-dbf wrote the year in full";
  const CommandResult info = Tool("info " + ShellQuote(file));
  EXPECT_NE(info.output.find("Last update:  " + date), std::string::npos) << info.output;
  ASSERT_EQ(Tool("set " + ShellQuote(file) + " 1 NAME=second").exitCode, 0);
  // Today's year: what python3-dbf wrote, unless the test ran over New Year's Eve.
  const int stored = uint8_t(ReadFileBytes(file)[1]);
  EXPECT_TRUE(stored == year - 1900 || stored == year + 1 - 1900) << stored;
}

TEST(DbfTool, MemoFieldsGetAMemoFileThatInfoShows) {
  struct Case {
    int level;
    const char* memoName;
    const char* kind;
  } cases[] = {{3, "notes.dbt", "dBase .dbt, block size 512"},
               {4, "notes.dbt", "dBase .dbt, block size 512"},
               {25, "notes.fpt", "FoxPro .fpt, block size 512"}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("notes.dbf");
    ASSERT_EQ(Tool("create " + ShellQuote(file) + " --level " + std::to_string(c.level) +
                   " TITLE:C:20 BODY:M")
                  .exitCode,
              0);
    ASSERT_TRUE(std::filesystem::exists(dir.File(c.memoName))) << c.level;
    const CommandResult info = Tool("info " + ShellQuote(file));
    EXPECT_NE(
        info.output.find(std::string("Memo file:    ") + dir.File(c.memoName) + " (" + c.kind),
        std::string::npos)
        << info.output;
    std::filesystem::remove(dir.File(c.memoName));
    EXPECT_NE(Tool("info " + ShellQuote(file)).output.find("Memo file:    missing"),
              std::string::npos);
  }
}

TEST(DbfTool, ErrorsGoToStandardErrorWithTheEngineMessage) {
  TempDir dir;
  const std::string notATable = dir.File("junk.dbf");
  WriteFileBytes(notATable, "quite plainly no table, though longer than a header");
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      // The engine's message, then the file and why.
      {"info " + ShellQuote(notATable),
       "Invalid DBF file.\n" + notATable + ": version byte 0x71 is no table version\n"},
      {"create " + ShellQuote(notATable) + " --level 4 A:C:5", "exists; use --force"},
      {"info " + ShellQuote(dir.File("missing.dbf")), "Open: file not found"},
      {"create " + ShellQuote(dir.File("x.dbf")) + " --level 4 PRICE:Y",
       "not available at level 4"},
      {"create " + ShellQuote(dir.File("x.dbf")) + " --level 4 --codepage 12345 A:C:5",
       "No language driver for code page 12345"},
      {"create " + ShellQuote(dir.File("x.dbf")) + " --level 4 NAME:C", "needs a size"},
      {"create " + ShellQuote(dir.File("x.dbf")) + " --level 25 NAME:V", "needs a size"},
      {"create " + ShellQuote(dir.File("x.dbf")) + " --level 25 RAW:Q", "needs a size"},
      {"create " + ShellQuote(dir.File("x.dbf")) + " --level 4 A:C:5 a:C:5", "Duplicate field"},
  };
  for (const Case& c : cases) {
    const CommandResult result = Tool(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << c.arguments;
    EXPECT_NE(result.errors.find(c.message), std::string::npos)
        << c.arguments << ": " << result.errors;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.dbf")));
  EXPECT_EQ(Tool("create " + ShellQuote(notATable) + " --level 4 --force A:C:5").exitCode, 0);
  EXPECT_EQ(Tool("info " + ShellQuote(notATable)).exitCode, 0);
  EXPECT_EQ(Tool("--help").exitCode, 0);
  EXPECT_EQ(Tool("create --help").exitCode, 0);
}

// A command line the tool cannot take (no verb, an unknown one, a missing argument) gives the
// usage and status 2; a failure status 1 and a message that names the file and, for an
// expression, the expression and whether it is a filter or an index's.
TEST(DbfTool, ExitStatusAndMessagesSayWhatWentWrongAndWhere) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  const std::string t = ShellQuote(table);
  ASSERT_EQ(Tool("create " + t + " --level 4 NAME:C:10 QTY:N:5").exitCode, 0);
  WriteFileBytes(dir.File("in.csv"), "NAME,QTY\nab,1\n");
  ASSERT_EQ(Tool("append " + t + " --from " + ShellQuote(dir.File("in.csv"))).exitCode, 0);
  ASSERT_EQ(Tool("index create " + t + " --tag NAME --expr NAME").exitCode, 0);
  const CommandResult bare = Tool("");
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_EQ(bare.output, "");
  EXPECT_EQ(bare.errors.rfind("dbftool: inspect, create and change dBase tables", 0), 0u)
      << bare.errors;
  for (const char* subcommand : {"seek", "append", "index", "check", "pack"})
    EXPECT_NE(bare.errors.find("\n  " + std::string(subcommand) + " "), std::string::npos);
  for (const std::string& arguments : std::vector<std::string>{
           "bogus", "dump", "dump " + t + " --bogus", "delete " + t + " one", "index"}) {
    const CommandResult r = Tool(arguments);
    EXPECT_EQ(r.exitCode, 2) << arguments;
    EXPECT_NE(r.errors.find("Run with --help for more information."), std::string::npos)
        << arguments << ": " << r.errors;
  }
  // {T} stands for the table.
  const auto fill = [](std::string text, const std::string& table) {
    for (size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at))
      text.replace(at, 3, table);
    return text;
  };
  struct Case {
    std::string arguments, errors;
  };
  for (const Case& c : std::vector<Case>{
           {"dump {T} --filter 'NOPE > 1'",
            "Index based on unknown field \"NOPE\".\n{T}: in the filter \"NOPE > 1\"\n"},
           {"dump {T} --filter 'QTY >'",
            "Function or operand has too few arguments\n{T}: in the filter \"QTY >\"\n"},
           {"dump {T} --index NOPE", "Index \"NOPE\" is not an index of this table.\n{T}\n"},
           {"seek {T} --tag NOPE ab", "Index \"NOPE\" is not an index of this table.\n{T}\n"},
           {"set {T} 2 NAME=x", "Record 2 does not exist (the table has 1 record).\n{T}\n"},
           {"index create {T} --tag Q --expr 'QTY +'",
            "Function or operand has too few arguments\n{T}: in the key \"QTY +\" of index Q\n"},
           {"index create {T} --tag Q --expr QTY --for 'NOPE'",
            "Index based on unknown field \"NOPE\".\n{T}: in the FOR condition \"NOPE\" of "
            "index Q\n"},
           {"index dump {T} --tag NOPE",
            "Index file \"" + dir.File("t.mdx") + "\" has no tag \"NOPE\".\n{T}\n"},
       }) {
    const CommandResult r = Tool(fill(c.arguments, t));
    EXPECT_EQ(r.exitCode, 1) << c.arguments;
    EXPECT_EQ(r.errors, fill(c.errors, table)) << c.arguments;
  }
}

// The names a --help lists under a heading ("Subcommands:", "Options:"): the first word of each
// indented line up to the next blank line; for options the long form.
std::vector<std::string> HelpEntries(const std::string& help, const std::string& heading) {
  std::vector<std::string> entries;
  size_t at = help.find("\n" + heading + "\n");
  if (at == std::string::npos) return entries;
  std::istringstream lines(help.substr(at + heading.size() + 2));
  std::string line;
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    const size_t comma = word.find(',');  // -h,--help
    if (comma != std::string::npos) word = word.substr(comma + 1);
    const bool continued = line.rfind("   ", 0) == 0;  // a description's second line
    if (!continued && word != "--help") entries.push_back(word);
  }
  return entries;
}

// Every verb's --help ends in an example, and the README's synopsis names every verb with every
// option its --help lists.
TEST(DbfTool, HelpAndReadmeShowEveryVerbAndOption) {
  // The synopsis: the indented lines that start with "dbftool", with their continuation lines;
  // "index list|verify" stands for both verbs.
  std::map<std::string, std::string> synopsis;
  std::istringstream readme(ReadFileBytes(DBF_README));
  std::string line;
  std::vector<std::string> verbsOfLine;
  while (std::getline(readme, line)) {
    if (line.rfind("    dbftool ", 0) == 0) {
      std::istringstream words(line.substr(12));
      std::string first, second;
      words >> first >> second;
      verbsOfLine = {first};
      if (first == "index") {
        verbsOfLine.clear();
        for (size_t start = 0; start <= second.size();) {
          const size_t bar = std::min(second.find('|', start), second.size());
          verbsOfLine.push_back("index " + second.substr(start, bar - start));
          start = bar + 1;
        }
      }
    } else if (line.rfind("                 ", 0) != 0) {
      verbsOfLine.clear();
    }
    for (const std::string& verb : verbsOfLine) synopsis[verb] += line;
  }
  std::vector<std::string> verbs = HelpEntries(Tool("--help").output, "Subcommands:");
  ASSERT_GT(verbs.size(), 10u);
  for (const std::string& indexVerb : HelpEntries(Tool("index --help").output, "Subcommands:"))
    verbs.push_back("index " + indexVerb);
  for (const std::string& name : verbs) {
    SCOPED_TRACE(name);
    if (name == "index") continue;  // its verbs are checked one by one
    const CommandResult help = Tool(name + " --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("\nExample: dbftool " + name + " "), std::string::npos)
        << help.output;
    ASSERT_TRUE(synopsis.count(name)) << "not in the README's synopsis";
    for (const std::string& option : HelpEntries(help.output, "Options:")) {
      EXPECT_NE(synopsis[name].find(option), std::string::npos)
          << option << " missing in the README: " << synopsis[name];
    }
  }
}

// --version names the project's version (the one the library, its headers and the package
// carry), on standard output, with exit status 0 as for --help.
TEST(DbfTool, VersionIsTheProjectVersion) {
  const CommandResult version = Tool("--version");
  EXPECT_EQ(version.exitCode, 0) << version.errors;
  EXPECT_EQ(version.output, std::string("dbftool ") + DBF_PROJECT_VERSION + "\n");
}

// The manual page is written from the help: each verb has its section, which lists every option
// the verb's --help does (hyphens escaped, as roff needs), and groff sets it without a warning.
TEST(DbfTool, ManualPageHasEveryVerbAndOptionOfTheHelp) {
  const std::string page = ReadFileBytes(DBFTOOL_MANPAGE);
  const auto roff = [](std::string text) {
    for (size_t at = text.find('-'); at != std::string::npos; at = text.find('-', at + 2))
      text.replace(at, 1, "\\-");
    return text;
  };
  for (const std::string& option : HelpEntries(Tool("--help").output, "Options:"))
    EXPECT_NE(page.substr(0, page.find(".SH VERBS")).find(roff(option)), std::string::npos)
        << option;
  std::vector<std::string> verbs;
  for (const std::string& verb : HelpEntries(Tool("--help").output, "Subcommands:")) {
    const std::vector<std::string> subverbs =
        HelpEntries(Tool(verb + " --help").output, "Subcommands:");
    if (subverbs.empty()) verbs.push_back(verb);
    for (const std::string& subverb : subverbs) verbs.push_back(verb + " " + subverb);
  }
  ASSERT_GT(verbs.size(), 10u);
  for (const std::string& verb : verbs) {
    SCOPED_TRACE(verb);
    const size_t start = page.find(".SS \"dbftool " + verb + "\"\n");
    ASSERT_NE(start, std::string::npos) << "no section";
    const std::string section = page.substr(start, page.find(".SS ", start + 4) - start);
    for (const std::string& option : HelpEntries(Tool(verb + " --help").output, "Options:"))
      EXPECT_NE(section.find(".B " + roff(option)), std::string::npos) << option;
  }
  if (RunCommand("command -v groff").exitCode != 0) GTEST_SKIP() << "groff not installed";
  const CommandResult groff = RunCommand("groff -man -Tutf8 -ww -z " + ShellQuote(DBFTOOL_MANPAGE));
  EXPECT_EQ(groff.exitCode, 0);
  EXPECT_EQ(groff.errors, "");
}

// A header whose header size (bytes 8-9) or record size (bytes 10-11) is 0 describes no record
// at all: every verb refuses the table as the dataset does, names why, and changes no file.
TEST(DbfTool, EveryVerbRefusesAHeaderWithoutHeaderOrRecordSize) {
  TempDir dir;
  const std::string good = dir.File("good.dbf");
  ASSERT_EQ(Tool("create " + ShellQuote(good) + " --level 4 NAME:C:10 N:N:5").exitCode, 0);
  WriteFileBytes(dir.File("input.csv"), "NAME,N\nab,1\ncd,2\n");
  ASSERT_EQ(
      Tool("append " + ShellQuote(good) + " --from " + ShellQuote(dir.File("input.csv"))).exitCode,
      0);
  ASSERT_EQ(Tool("index create " + ShellQuote(good) + " --tag NAME --expr NAME").exitCode, 0);
  const std::string tableBytes = ReadFileBytes(good);
  const std::string indexBytes = ReadFileBytes(dir.File("good.mdx"));
  const std::string input = ShellQuote(dir.File("input.csv"));
  const std::vector<std::string> verbs = {
      "info T",
      "dump T",
      "dump T --format json",
      "seek T --tag NAME ab",
      "eval T NAME",
      "append T --from " + input,
      "set T 1 NAME=x",
      "delete T 1",
      "recall T 1",
      "index list T",
      "index dump T",
      "index verify T",
      "index create T --tag N --expr N",
      "index rebuild T",
      "index delete T --tag NAME",
      "check T",
      "check T --repair",
      "pack T",
      "zap T --yes",
  };
  const struct {
    size_t offset;
    const char* reason;
  } headers[] = {{8, "the header size (bytes 8-9) is 0"},
                 {10, "the record size (bytes 10-11) is 0"}};
  for (const auto& header : headers) {
    std::string damaged = tableBytes;
    damaged[header.offset] = damaged[header.offset + 1] = 0;
    const std::string table = dir.File("bad.dbf");
    WriteFileBytes(table, damaged);
    WriteFileBytes(dir.File("bad.mdx"), indexBytes);
    const std::string refusal = dbf::Format(dbf::STRING_TABLE_MUST_CLOSE, {table}) + "\n" + table +
                                ": " + header.reason + "\n";
    for (std::string verb : verbs) {
      verb.replace(verb.find(" T"), 2, " " + ShellQuote(table));
      SCOPED_TRACE(verb);
      const CommandResult r = Tool(verb);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.errors, refusal);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(ReadFileBytes(table), damaged);
      EXPECT_EQ(ReadFileBytes(dir.File("bad.mdx")), indexBytes);
    }
  }
}

// A table of `count` records (NAME, N) with a production index on NAME, made by the tool.
void MakeNumberedTable(const TempDir& dir, const std::string& table, int count) {
  std::string csv = "NAME,N\n";
  for (int i = 1; i <= count; ++i)
    csv += "name" + std::to_string(i) + "," + std::to_string(i % 1000) + "\n";
  WriteFileBytes(dir.File("numbered.csv"), csv);
  ASSERT_EQ(Tool("create " + ShellQuote(table) + " --level 4 NAME:C:10 N:N:5").exitCode, 0);
  ASSERT_EQ(Tool("append " + ShellQuote(table) + " --from " + ShellQuote(dir.File("numbered.csv")))
                .exitCode,
            0);
  ASSERT_EQ(Tool("index create " + ShellQuote(table) + " --tag NAME --expr NAME").exitCode, 0);
}

// Output that cannot be written (a full disk: /dev/full) fails the run with a message, whatever
// the verb and however long its report; what a verb changed before stays changed.
TEST(DbfTool, EveryVerbFailsWhenItsOutputCannotBeWritten) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  MakeNumberedTable(dir, table, 20000);  // reports far beyond any output buffer
  WriteFileBytes(dir.File("more.csv"), "NAME,N\nextra,1\n");
  const std::string t = ShellQuote(table);
  const std::vector<std::string> verbs = {
      "info " + t,
      "dump " + t,
      "dump " + t + " --format json",
      "dump " + t + " --index NAME",
      "seek " + t + " --tag NAME name1",
      "eval " + t + " NAME",
      "eval " + t + " 'N > 5' --filter",
      "index list " + t,
      "index dump " + t,
      "index dump " + t + " --format json",
      "index verify " + t,
      "check " + t,
      "check " + t + " --repair",
      "append " + t + " --from " + ShellQuote(dir.File("more.csv")),
      "set " + t + " 1 NAME=changed",
      "create " + ShellQuote(dir.File("new.dbf")) + " --level 4 A:C:5",
      "--help",
      "dump --help",
  };
  for (const std::string& verb : verbs) {
    SCOPED_TRACE(verb);
    const CommandResult r = Tool(verb + " >/dev/full");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors, "Cannot write the output: No space left on device.\n");
  }
  // The append and the change went in although their reports were lost.
  const CommandResult info = Tool("info " + t);
  EXPECT_NE(info.output.find("Records:      20001\n"), std::string::npos) << info.output;
  EXPECT_EQ(Tool("dump " + t + " --filter 'NAME = \"changed\"'").output, "NAME,N\r\nchanged,1\r\n");
}

// A reader that goes away (dump | head -1) ends the run quietly and at once, also when the
// caller ignores SIGPIPE: no message, and no success claimed.
TEST(DbfTool, AReaderThatGoesAwayEndsTheRunQuietly) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  MakeNumberedTable(dir, table, 20000);
  const std::string t = ShellQuote(table);
  for (const char* caller : {"", "trap '' PIPE; "}) {
    for (const std::string& verb :
         {"dump " + t, "dump " + t + " --format json", "eval " + t + " NAME", "index dump " + t}) {
      SCOPED_TRACE(caller + verb);
      const std::string script = std::string(caller) + ShellQuote(DbfTool()) + " " + verb +
                                 " | head -1; echo \"status ${PIPESTATUS[0]}\"";
      const CommandResult r = RunCommand("bash -c " + ShellQuote(script));
      EXPECT_EQ(r.errors, "");
      ASSERT_EQ(r.exitCode, 0);
      const size_t status = r.output.find("status ");
      ASSERT_NE(status, std::string::npos) << r.output;
      EXPECT_EQ(r.output.find('\n'), status - 1) << "one line of output: " << r.output;
      EXPECT_NE(r.output.substr(status), "status 0\n");
    }
  }
}

// A write that fails (ENOSPC injected by strace into the first write to one file) gives the
// engine's message and names the file it hit: the table, its memo file or its index. The
// table stays sound.
TEST(DbfTool, AFailedWriteNamesTheFileItHit) {
  if (RunCommand("strace -o /dev/null true").exitCode != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here: failed writes not injected";
  }
  for (const char* extension : {".dbf", ".dbt", ".mdx"}) {
    for (const char* verb : {"set", "append"}) {
      SCOPED_TRACE(std::string(verb) + " failing on " + extension);
      TempDir dir;
      const std::string table = dir.File("t.dbf");
      const std::string t = ShellQuote(table);
      ASSERT_EQ(Tool("create " + t + " --level 4 NAME:C:10 NOTES:M").exitCode, 0);
      ASSERT_EQ(Tool("index create " + t + " --tag NAME --expr NAME").exitCode, 0);
      WriteFileBytes(dir.File("in.csv"), "NAME,NOTES\nfirst,a memo\n");
      const std::string append = "append " + t + " --from " + ShellQuote(dir.File("in.csv"));
      ASSERT_EQ(Tool(append).exitCode, 0);
      const std::string target = dir.File(std::string("t") + extension);
      const CommandResult r = RunCommand(
          Strace() + "-f -qq -o /dev/null -P " + ShellQuote(target) +
          " -e trace=pwrite64 -e inject=pwrite64:error=ENOSPC:when=1 " + ShellQuote(DbfTool()) +
          " " +
          (std::string(verb) == "set" ? "set " + t + " 1 NAME=second 'NOTES=new memo'" : append));
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(
          r.errors.find("Error while writing occurred. (Disk full?)\n" + target + ": writing "),
          std::string::npos)
          << r.errors;
      const CommandResult check = Tool("check " + t);
      EXPECT_EQ(check.exitCode, 0) << check.output;
    }
  }
}

// Field names and types as python3-dbfread reads them ("NAME TYPE" lines), or its error.
CommandResult PeerFields(const std::string& file) {
  const char* script =
      "import sys, dbfread\n"
      "t = dbfread.DBF(sys.argv[1], load=False, ignore_missing_memofile=True,"
      " encoding='latin1')\n"
      "for f in t.fields:\n"
      "  sys.stdout.buffer.write(f.name.encode('latin1').upper() + b' ' + f.type.encode() + "
      "b'\\n')\n";
  return RunCommand(std::string(kPython) + " -c " + ShellQuote(script) + " " + ShellQuote(file));
}

TEST(DbfToolPeers, TablesWeCreateOpenInIndependentReaders) {
  // dbfread reads dBase III, IV and FoxPro tables (not dBase 7's 48-byte descriptors).
  for (int level : {3, 4, 25}) {
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    ASSERT_EQ(Tool("create " + ShellQuote(file) + " --level " + std::to_string(level) +
                   " NAME:C:30 PRICE:N:10:2 BORN:D OK:L")
                  .exitCode,
              0);
    const CommandResult peer = PeerFields(file);
    ASSERT_EQ(peer.exitCode, 0) << level << ": " << peer.errors;
    EXPECT_EQ(peer.output, "NAME C\nPRICE N\nBORN D\nOK L\n") << level;
  }
  // python3-dbf reads dBase III and Visual FoxPro tables and checks their header sizes
  // strictly (a date-time field makes our FoxPro table a Visual FoxPro one, 0x30).
  for (int level : {3, 25}) {
    TempDir dir;
    const std::string file = dir.File("t.dbf");
    const std::string extra = level == 25 ? " STAMP:T" : "";
    ASSERT_EQ(Tool("create " + ShellQuote(file) + " --level " + std::to_string(level) +
                   " NAME:C:30 PRICE:N:10:2" + extra)
                  .exitCode,
              0);
    const char* script =
        "import sys, dbf\n"
        "t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)\n"
        "print(len(t), ';'.join(t.structure()))\n";
    const CommandResult peer =
        RunCommand(std::string(kPython) + " -c " + ShellQuote(script) + " " + ShellQuote(file));
    ASSERT_EQ(peer.exitCode, 0) << level << ": " << peer.errors;
    EXPECT_EQ(peer.output,
              "0 name C(30);price N(10,2)" + std::string(level == 25 ? ";stamp T" : "") + "\n")
        << level;
  }
}

// A code page given to a dBase III table is written in its language byte, where the peers
// look, and its text is stored in that code page.
TEST(DbfToolPeers, ACodePageGivenToADBaseIIITableReadsInThePeers) {
  if (RunCommand(std::string(kPython) + " -c 'import dbf, dbfread'").exitCode != 0) {
    GTEST_SKIP() << "python3-dbf and python3-dbfread are not installed";
  }
  const std::string text = "Съешь же ещё этих мягких булок";
  // The field is as wide as the text: python3-dbf hands text fields out blank-padded.
  for (const char* fields : {"NAME:C:30", "NAME:C:30 NOTES:M"}) {
    SCOPED_TRACE(fields);
    TempDir dir;
    const std::string file = dir.File("ru.dbf");
    ASSERT_EQ(Tool("create " + ShellQuote(file) + " --level 3 --codepage 866 " + fields).exitCode,
              0);
    // 0x26: the DOS Russian (866) language driver.
    EXPECT_EQ(uint8_t(ReadFileBytes(file)[29]), 0x26);
    const bool memo = std::string(fields).find("NOTES") != std::string::npos;
    const std::string input = dir.File("in.csv");
    WriteFileBytes(input, std::string("NAME") + (memo ? ",NOTES\n" : "\n") + text +
                              (memo ? "," + text + "\n" : "\n"));
    const CommandResult appended =
        Tool("append --from " + ShellQuote(input) + " " + ShellQuote(file));
    ASSERT_EQ(appended.exitCode, 0) << appended.errors;
    // "Съешь" in code page 866.
    EXPECT_NE(ReadFileBytes(file).find("\x91\xEA\xA5\xE8\xEC"), std::string::npos);
    std::vector<std::string> columns = {"NAME"};
    if (memo) columns.push_back("NOTES");
    for (const std::string& column : columns) {
      const std::map<std::string, std::string> readings = PeerReadings(file, column, 1, false);
      EXPECT_EQ(readings.size(), 2u);
      for (const auto& [peer, value] : readings) EXPECT_EQ(value, text) << peer << " " << column;
    }
  }
}

// Every table of the corpus dumps as JSON that parses, whatever bytes its text holds (or is
// refused with a clear message).
TEST(DbfToolPeers, EveryCorpusTableDumpsAsValidJson) {
  DBF_REQUIRE_CORPUS();
  const char* script =
      "import sys, json, subprocess\n"
      "tool, name = sys.argv[1], sys.argv[2]\n"
      "r = subprocess.run([tool, 'dump', '--format', 'json', name], capture_output=True)\n"
      "if r.returncode != 0:\n"
      "  print('refused', r.stderr.decode().strip()); sys.exit(0 if r.returncode == 1 else 3)\n"
      "rows = json.loads(r.stdout)\n"
      "print('rows', len(rows))\n";
  int dumped = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusRoot())) {
    std::string extension = entry.path().extension().string();
    for (char& ch : extension) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (extension != ".dbf") continue;
    const std::string file = entry.path().string();
    const CommandResult r = RunCommand(std::string(kPython) + " -c " + ShellQuote(script) + " " +
                                       ShellQuote(DbfTool()) + " " + ShellQuote(file));
    ASSERT_EQ(r.exitCode, 0) << file << ": " << r.output << r.errors;
    if (r.output.rfind("refused", 0) == 0) continue;
    ++dumped;
    EXPECT_EQ(r.output.rfind("rows ", 0), 0u) << file << ": " << r.output;
  }
  EXPECT_GT(dumped, 50);
}

TEST(DbfToolPeers, EveryCorpusTableShowsInfoOrAClearRefusal) {
  DBF_REQUIRE_CORPUS();
  int opened = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusRoot())) {
    std::string extension = entry.path().extension().string();
    for (char& ch : extension) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (extension != ".dbf") continue;
    const std::string file = entry.path().string();
    const CommandResult ours = Tool("info " + ShellQuote(file));
    ASSERT_NE(ours.exitCode, -1) << file << " crashed the tool";
    if (ours.exitCode != 0) {
      ++refused;
      EXPECT_FALSE(ours.errors.empty()) << file;
      EXPECT_TRUE(ours.errors.rfind("Invalid", 0) == 0) << file << ": " << ours.errors;
      continue;
    }
    ++opened;
    const CommandResult peer = PeerFields(file);
    if (peer.exitCode != 0) continue;  // the peer cannot read it: nothing to compare
    std::string expected;
    for (const std::string& f : FieldsFromInfo(ours.output)) expected += f + "\n";
    EXPECT_EQ(expected, peer.output) << file;
  }
  EXPECT_GT(opened, 50);
  EXPECT_GT(refused, 0);
}

}  // namespace
