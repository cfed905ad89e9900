// dbftool index list | dump | verify and check, end to end on corpus indexes; index create,
// rebuild and delete, seek and dump --index on a table of our own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "fixtures/corpus.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"

namespace {

using namespace testing_support;

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

std::string Peer(const std::string& file) {
  return ShellQuote(CorpusFile("peer/" + file));
}

TEST(IndexCommandTest, ListsTagsWithTheirKeysAndConditions) {
  DBF_REQUIRE_CORPUS();
  const CommandResult r = Tool("index list " + Peer("xbase64v4/XB4MDX.DBF"));
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_NE(r.output.find("MDX (dBase IV), 6 indexes"), std::string::npos) << r.output;
  for (const char* row :
       {"NAME        character 32     no       no         60      LASTNAME+FIRSTNAME",
        "BORN        date      8      no       no         60      BIRTHDATE",
        "AMOUNT      numeric   12     no       yes        60      AMOUNT",
        "ZIPU        character 5      unique   no         60      ZIP",
        "POSAMT      character 20     no       no         30      UPPER(LASTNAME) FOR AMOUNT>0"}) {
    EXPECT_NE(r.output.find(row), std::string::npos) << row << "\n" << r.output;
  }
}

TEST(IndexCommandTest, DumpsATagInKeyOrderAsJsonAndCsv) {
  DBF_REQUIRE_CORPUS();
  CommandResult r =
      Tool("index dump " + Peer("xbase64v4/XB4MDX.DBF") + " --tag amount --format json");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  const nlohmann::json rows = nlohmann::json::parse(r.output);
  ASSERT_EQ(rows.size(), 60u);
  // A descending numeric tag: numbers, largest first.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_GE(rows[i - 1]["key"].get<double>(), rows[i]["key"].get<double>());
  }
  EXPECT_EQ(rows[0]["key"].get<double>(), 9898.51);

  r = Tool("index dump " + Peer("xbase64v4/XB3NDX.DBF") + " --index " +
           Peer("xbase64v4/XB3BORN.NDX"));
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output.substr(0, 10), "recno,key\n");
  EXPECT_NE(r.output.find(",\"19"), std::string::npos) << r.output;  // dates as YYYY-MM-DD
}

TEST(IndexCommandTest, VerifyAndCheckExitZeroOnlyWhenSound) {
  DBF_REQUIRE_CORPUS();
  CommandResult r = Tool("index verify " + Peer("xbase64v4/XB4MDX.DBF"));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("ok (6 indexes)"), std::string::npos);

  r = Tool("check " + Peer("xbasej/XBJ4MDX.DBF"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("tag ZIPU, the tag is flagged descending"), std::string::npos)
      << r.output;

  r = Tool("index verify " + ShellQuote(CorpusFile("mdx/xbasej/test.dbf")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("is corrupt"), std::string::npos) << r.output;

  r = Tool("index list " + ShellQuote(CorpusFile("ndx/dbdxbase/ndx-char.dbf")));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("has no production index"), std::string::npos) << r.errors;
}

TEST(IndexCommandTest, CreatesSeeksDumpsRebuildsAndDeletesIndexes) {
  TempDir dir;
  const std::string table = dir.File("p.dbf");
  WriteFileBytes(table,
                 BuildDbf3(0x03, 0x01, {{"NAME", 'C', 6}, {"AMT", 'N', 5}},
                           {" DORA      4", " ANNA     12", " CARL      7", " ANNA      3"}));
  const std::string t = ShellQuote(table);
  CommandResult r = Tool("index create " + t + " --tag NAME --expr name");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, "Created NAME: 4 keys\n");
  r = Tool("index create " + t + " --tag AMT --expr AMT --descending --for \"AMT > 3\"");
  EXPECT_EQ(r.output, "Created AMT: 3 keys\n") << r.errors;
  r = Tool("index create " + t + " --tag U --expr NAME --distinct");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.errors.rfind("Key violation.", 0), 0u) << r.errors;

  struct Case {
    std::string arguments, output;
  };
  for (const Case& c : std::vector<Case>{
           {"seek " + t + " --tag NAME ANNA", "NAME,AMT\r\nANNA,12\r\nANNA,3\r\n"},
           {"seek " + t + " --tag NAME BOB --near", "NAME,AMT\r\nCARL,7\r\n"},
           {"dump " + t + " --index AMT", "NAME,AMT\r\nANNA,12\r\nCARL,7\r\nDORA,4\r\n"},
           {"dump " + t + " --index NAME --range B D", "NAME,AMT\r\nCARL,7\r\n"},
       }) {
    r = Tool(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.errors;
    EXPECT_EQ(r.output, c.output) << c.arguments;
  }
  // A seek that finds no record fails as grep does, saying so: no such key, none as large, or
  // only deleted records with it.
  ASSERT_EQ(Tool("delete " + t + " 3").exitCode, 0);
  for (const Case& c : std::vector<Case>{
           {"seek " + t + " --tag NAME BOB", "\"BOB\" in index NAME."},
           {"seek " + t + " --tag NAME ZED --near", "\"ZED\" or a larger one in index NAME."},
           {"seek " + t + " --tag NAME CARL", "\"CARL\" in index NAME."},
       }) {
    r = Tool(c.arguments);
    EXPECT_EQ(r.exitCode, 1) << c.arguments;
    EXPECT_EQ(r.output, "NAME,AMT\r\n") << c.arguments;
    EXPECT_EQ(r.errors, "No record of " + table + " has the key " + c.output + "\n") << c.arguments;
  }
  ASSERT_EQ(Tool("recall " + t + " 3").exitCode, 0);
  EXPECT_EQ(Tool("index rebuild " + t).exitCode, 0);
  EXPECT_EQ(Tool("index delete " + t + " --tag amt").exitCode, 0);
  r = Tool("index verify " + t);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("ok (1 index)"), std::string::npos) << r.output;
  EXPECT_EQ(ReadFileBytes(table)[28], '\x01');  // the production index is linked
}

// Byte 28 of a FoxPro table holds table flags, bit 0 of them a structural .cdx: an index made
// for it is a tag of that CDX, which sets the bit (the other flags stay) and is kept in step
// with every change; deleting its last tag takes the file and the bit. --cdx FILE makes a
// CDX of its own, opened by name, and leaves the table's header alone; so does --idx FILE, a
// compact IDX of one index.
TEST(IndexCommandTest, AFoxProTableGetsItsStructuralCdx) {
  TempDir dir;
  const std::string table = dir.File("p.dbf");
  std::string bytes = BuildDbf3(0x30, 0x03, {{"NAME", 'C', 6}, {"AMT", 'N', 5}},
                                {" DORA      4", " ANNA     12", " CARL      7"}, -1, 263);
  bytes[28] = 0x04;  // another FoxPro table flag (a database's table)
  WriteFileBytes(table, bytes);
  const std::string t = ShellQuote(table);
  CommandResult r = Tool("index create " + t + " --tag NAME --expr NAME");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, "Created NAME: 3 keys\n");
  r = Tool("index create " + t + " --tag AMT --expr AMT --descending");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(ReadFileBytes(table)[28], '\x05');
  const std::string cdx = dir.File("p.cdx");
  ASSERT_TRUE(std::filesystem::exists(cdx));
  EXPECT_FALSE(std::filesystem::exists(dir.File("p.mdx")));
  struct Case {
    std::string arguments, output;
  };
  const std::vector<Case> cases{
      {"index dump " + t + " --tag NAME", "recno,key\n2,\"ANNA\"\n3,\"CARL\"\n1,\"DORA\"\n"},
      {"index dump " + t + " --tag AMT", "recno,key\n2,\"12\"\n3,\"7\"\n1,\"4\"\n"},
      {"index verify " + t, cdx + ": ok (2 indexes)\n"},
      {"dump " + t + " --index NAME", "NAME,AMT\r\nANNA,12\r\nCARL,7\r\nDORA,4\r\n"},
      {"seek " + t + " --tag NAME CARL", "NAME,AMT\r\nCARL,7\r\n"},
  };
  for (const Case& c : cases) {
    r = Tool(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.errors;
    EXPECT_EQ(r.output, c.output) << c.arguments;
  }
  // Changes reach it.
  r = Tool("set " + t + " 1 NAME=ALMA AMT=20");
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(Tool("index verify " + t).exitCode, 0);
  EXPECT_EQ(Tool("index dump " + t + " --tag NAME").output,
            "recno,key\n1,\"ALMA\"\n2,\"ANNA\"\n3,\"CARL\"\n");
  EXPECT_EQ(Tool("index dump " + t + " --tag AMT").output,
            "recno,key\n1,\"20\"\n2,\"12\"\n3,\"7\"\n");

  // A CDX tag keeps the first record of a key (unique) but cannot refuse a second (distinct).
  const std::string cdxBefore = ReadFileBytes(cdx);
  r = Tool("index create " + t + " --tag ONE --expr NAME --distinct");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("A CDX tag cannot refuse a second record with a key"), std::string::npos)
      << r.errors;
  EXPECT_EQ(ReadFileBytes(cdx), cdxBefore);

  // A CDX of its own: named, it serves as any index file; the table's header stays.
  const std::string other = dir.File("other.cdx");
  r = Tool("index create " + t + " --tag BYAMT --expr AMT --cdx " + ShellQuote(other));
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(ReadFileBytes(table)[28], '\x05');
  r = Tool("index list " + t + " --index " + ShellQuote(other));
  EXPECT_NE(r.output.find(other + ": CDX (FoxPro), 1 index\n"), std::string::npos) << r.output;
  EXPECT_EQ(Tool("index dump " + t + " --index " + ShellQuote(other) + " --tag BYAMT").output,
            "recno,key\n3,\"7\"\n2,\"12\"\n1,\"20\"\n");

  // A compact IDX (--idx FILE): one index, named as the file, FOR condition and all; the
  // table's header stays.
  const std::string idx = dir.File("big.idx");
  r = Tool("index create " + t + " --idx " + ShellQuote(idx) + " --expr AMT --for 'AMT > 10'");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, "Created " + idx + ": 2 keys\n");
  EXPECT_EQ(ReadFileBytes(table)[28], '\x05');
  r = Tool("index list " + t + " --index " + ShellQuote(idx));
  EXPECT_NE(r.output.find(idx + ": IDX (FoxPro compact), 1 index\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(Tool("index dump " + t + " --index " + ShellQuote(idx)).output,
            "recno,key\n2,\"12\"\n1,\"20\"\n");
  r = Tool("index verify " + t + " --index " + ShellQuote(idx));
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find(idx + ": ok (1 index)\n"), std::string::npos) << r.output;
  r = Tool("index create " + t + " --idx " + ShellQuote(dir.File("big.ndx")) + " --expr AMT");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.errors.find("--idx FILE) is named *.idx"), std::string::npos) << r.errors;

  ASSERT_EQ(Tool("index delete " + t + " --tag NAME").exitCode, 0);
  EXPECT_EQ(ReadFileBytes(table)[28], '\x05');
  EXPECT_EQ(Tool("index verify " + t).output, cdx + ": ok (1 index)\n");
  ASSERT_EQ(Tool("index delete " + t + " --tag AMT").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(cdx));
  EXPECT_EQ(ReadFileBytes(table)[28], '\x04');
}

// An MDX without tags is a damaged file to other programs: deleting the last tag removes the
// file and, for the production index, its link in byte 28, so XBase opens the table as one
// without indexes. Deleting another tag leaves a file XBase::Index reads.
TEST(IndexCommandTest, DeletingTheLastTagRemovesTheMdxAndTheTablesLinkToIt) {
  TempDir dir;
  const std::string table = dir.File("p.dbf");
  WriteFileBytes(table, BuildDbf3(0x03, 0x57, {{"NAME", 'C', 6}, {"AMT", 'N', 5}},
                                  {" DORA      4", " ANNA     12", " CARL      7"}));
  const std::string t = ShellQuote(table);
  const std::string mdx = dir.File("p.mdx");
  ASSERT_EQ(Tool("index create " + t + " --tag NAME --expr NAME").exitCode, 0);
  ASSERT_EQ(Tool("index create " + t + " --tag AMT --expr AMT").exitCode, 0);
  const bool perl = RunCommand("perl -MXBase -MXBase::Index -e 1").exitCode == 0;

  ASSERT_EQ(Tool("index delete " + t + " --tag AMT").exitCode, 0);
  EXPECT_EQ(ReadFileBytes(table)[28], '\x01');
  EXPECT_NE(Tool("index list " + t).output.find("p.mdx: MDX (dBase IV), 1 index\n"),
            std::string::npos);
  if (perl) {
    const char* script =
        "my $i = XBase::Index->new($ARGV[0], tag => 'NAME') or die XBase::Index->errstr;"
        "$i->prepare_select; while (my ($k, $v) = $i->fetch) { print \"$v \" }";
    const CommandResult keys =
        RunCommand("perl -MXBase::Index -e " + ShellQuote(script) + " " + ShellQuote(mdx));
    EXPECT_EQ(keys.exitCode, 0) << keys.errors;
    EXPECT_EQ(keys.output, "2 3 1 ");
  }

  const CommandResult deleted = Tool("index delete " + t + " --tag NAME");
  ASSERT_EQ(deleted.exitCode, 0) << deleted.errors;
  EXPECT_FALSE(std::filesystem::exists(mdx));
  EXPECT_EQ(ReadFileBytes(table)[28], '\0');
  // The table is an ordinary table again: changed without any index, and read by XBase.
  EXPECT_EQ(Tool("set " + t + " 1 NAME=ALMA").exitCode, 0);
  if (perl) {
    const char* script =
        "my $t = XBase->new($ARGV[0]) or die XBase->errstr;"
        "for my $n (0 .. $t->last_record) { my @r = $t->get_record($n, 'NAME'); print \"$r[1] \" }";
    const CommandResult records = RunCommand("perl -MXBase -e " + ShellQuote(script) + " " + t);
    EXPECT_EQ(records.exitCode, 0) << records.errors;
    EXPECT_EQ(records.output, "ALMA ANNA CARL ");
  }
}

// seek, like the key ranges, takes its key in UTF-8 and looks for it in the table's code page:
// an exact key, a first part of one with --near, and dates typed as dump writes them or as keys
// hold them.
TEST(IndexCommandTest, SeekFindsKeysTypedAsDumpWritesThem) {
  for (const char* codePage : {"866", "1251"}) {
    SCOPED_TRACE(std::string("code page ") + codePage);
    TempDir dir;
    const std::string t = ShellQuote(dir.File("people.dbf"));
    ASSERT_EQ(
        Tool("create " + t + " --level 4 --codepage " + codePage + " NAME:C:12 BORN:D").exitCode,
        0);
    WriteFileBytes(dir.File("in.csv"),
                   "NAME,BORN\nПетров,1990-01-02\nИванов,1987-03-01\nАнна,2000-12-31\n");
    ASSERT_EQ(Tool("append " + t + " --from " + ShellQuote(dir.File("in.csv"))).exitCode, 0);
    ASSERT_EQ(Tool("index create " + t + " --tag BYNAME --expr 'UPPER(NAME)'").exitCode, 0);
    ASSERT_EQ(Tool("index create " + t + " --tag BORN --expr BORN").exitCode, 0);
    const std::string ivanov = "NAME,BORN\r\nИванов,1987-03-01\r\n";
    for (const std::string& arguments : std::vector<std::string>{
             "seek " + t + " --tag BYNAME ИВАНОВ", "seek " + t + " --tag BYNAME ИВА --near",
             "seek " + t + " --tag BORN 19870301", "seek " + t + " --tag BORN 1987-03-01",
             "dump " + t + " --index BYNAME --range ИВ ИВЯ",
             "dump " + t + " --index BORN --range 1987-01-01 19891231"}) {
      const CommandResult r = Tool(arguments);
      EXPECT_EQ(r.exitCode, 0) << arguments << "\n" << r.errors;
      EXPECT_EQ(r.output, ivanov) << arguments;
    }
    for (const std::string& arguments :
         std::vector<std::string>{"seek " + t + " --tag BORN 1987-02-30",
                                  "dump " + t + " --index BORN --range 1987 1988"}) {
      const CommandResult r = Tool(arguments);
      EXPECT_EQ(r.exitCode, 1) << arguments;
      EXPECT_NE(r.errors.find("is not a date key (yyyy-mm-dd or yyyymmdd)."), std::string::npos)
          << arguments << "\n"
          << r.errors;
    }
  }
}

// index create refuses, naming the rule, a tag name the MDX tag table cannot hold as given
// (too long for the file's layout, or other than letters A-Z, digits and _) and an expression
// with a string that is not closed; the index file stays as it was, or is not made.
TEST(IndexCommandTest, CreateRefusesNamesAndExpressionsItCannotKeepAsGiven) {
  const std::string tooLong4 =
      "Tag name \"ABCDEFGHIJK\" is too long: a tag name of this index file "
      "holds at most 10 characters.";
  const std::string tooLong7 = "Tag name \"" + std::string(33, 'T') +
                               "\" is too long: a tag name of this index file holds at most 32 "
                               "characters.";
  const auto invalid = [](const std::string& name) {
    return "Tag name \"" + name + "\" is not valid: a tag name is letters A-Z, digits 0-9 and _.";
  };
  struct Case {
    int level;
    std::string arguments, message;
  };
  const std::vector<Case> cases = {
      {4, "--tag ABCDEFGHIJK --expr NAME", tooLong4},
      {7, "--tag " + std::string(33, 'T') + " --expr NAME", tooLong7},
      {4, "--tag 'A B' --expr NAME", invalid("A B")},
      {4, "--tag ÄB --expr NAME", invalid("ÄB")},
      {4, "--tag NAME-1 --expr NAME", invalid("NAME-1")},
      {4, "--tag X --expr 'NAME + \"abc'",
       "Index key \"NAME + \"abc\": the string that begins at character 8 has no closing quote "
       "(\")."},
      {4, "--tag X --expr 'UPPER(NAME + \"abc)'",
       "Index key \"UPPER(NAME + \"abc)\": the string that begins at character 14 has no closing "
       "quote (\")."},
      {4, "--tag X --expr NAME --for \"NAME = 'x\"",
       "FOR condition \"NAME = 'x\": the string that begins at character 8 has no closing quote "
       "(')."},
  };
  for (bool withIndex : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.arguments + (withIndex ? " (to an existing index)" : ""));
      TempDir dir;
      const std::string table = dir.File("t.dbf");
      ASSERT_EQ(
          Tool("create " + ShellQuote(table) + " --level " + std::to_string(c.level) + " NAME:C:8")
              .exitCode,
          0);
      if (withIndex) {
        ASSERT_EQ(Tool("index create " + ShellQuote(table) + " --tag FIRST --expr NAME").exitCode,
                  0);
      }
      const std::string mdx = dir.File("t.mdx");
      const std::string before = withIndex ? ReadFileBytes(mdx) : std::string();
      const CommandResult r = Tool("index create " + ShellQuote(table) + " " + c.arguments);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.errors, c.message + "\n" + table + "\n");
      if (withIndex) {
        EXPECT_EQ(ReadFileBytes(mdx), before);
      } else {
        EXPECT_FALSE(std::filesystem::exists(mdx));
      }
    }
  }
  // Names the layouts hold are taken, in any letter case.
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  ASSERT_EQ(Tool("create " + ShellQuote(table) + " --level 7 NAME:C:8").exitCode, 0);
  for (const std::string& name : {std::string(32, 'T'), std::string("last_name2")}) {
    const CommandResult r =
        Tool("index create " + ShellQuote(table) + " --tag " + name + " --expr NAME");
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.errors;
  }
  const CommandResult list = Tool("index list " + ShellQuote(table));
  EXPECT_NE(list.output.find(std::string(32, 'T') + " character"), std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("LAST_NAME2  character"), std::string::npos) << list.output;
}

}  // namespace

namespace {

// A table of `records` records NAME C(12) (names in scrambled order), N N(8), with tags NAME and
// N in its production index (level 4: an MDX; 25: a FoxPro table's structural CDX).
void MakeTwoTagTable(const TempDir& dir, const std::string& table, int records, int level = 4) {
  const std::string t = ShellQuote(table);
  ASSERT_EQ(
      Tool("create " + t + " --level " + std::to_string(level) + " NAME:C:12 N:N:8:0").exitCode, 0);
  std::string csv = "NAME,N\n";
  for (int i = 0; i < records; ++i) {
    csv += "name" + std::to_string(100000 + (i * 7919) % records) + "," + std::to_string(i) + "\n";
  }
  WriteFileBytes(dir.File("in.csv"), csv);
  ASSERT_EQ(Tool("append " + t + " --from " + ShellQuote(dir.File("in.csv"))).exitCode, 0);
  ASSERT_EQ(Tool("index create " + t + " --tag NAME --expr NAME").exitCode, 0);
  ASSERT_EQ(Tool("index create " + t + " --tag N --expr N").exitCode, 0);
}

}  // namespace

// index rebuild killed again and again (by strace at its n-th write), each run starting with
// the rebuild its open makes of the file the last one left marked, leaves no trace once a run
// gets through: the MDX is no larger than a fresh build of its tags, check finds it sound,
// XBase::Index walks it and seek finds the records.
TEST(IndexCommandTest, RebuildsKilledAgainAndAgainLeaveNoGrowthBehind) {
  if (RunCommand("strace -o /dev/null true").exitCode != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here: rebuilds not killed";
  }
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  const std::string t = ShellQuote(table);
  constexpr int kRecords = 6000;
  MakeTwoTagTable(dir, table, kRecords);
  const std::string mdx = dir.File("t.mdx");
  const size_t cleanSize = ReadFileBytes(mdx).size();
  for (int writeNo : {2, 3, 5, 8, 4, 6, 9, 3}) {
    SCOPED_TRACE("killed at write " + std::to_string(writeNo));
    const CommandResult killed = RunCommand(
        Strace() +
        "-f -qq -o /dev/null -e trace=pwrite64,write -e inject=pwrite64:signal=KILL:when=" +
        std::to_string(writeNo) + " " + ShellQuote(DbfTool()) + " index rebuild " + t);
    EXPECT_NE(killed.exitCode, 0);
    // Killed or not, no search answers from a stale file: check either finds the file sound or
    // names the mark.
    const CommandResult check = Tool("check " + t);
    EXPECT_TRUE(check.exitCode == 0 ||
                check.output.find("not completely written") != std::string::npos)
        << check.output;
  }
  const CommandResult rebuilt = Tool("index rebuild " + t);
  ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.errors;
  EXPECT_LE(ReadFileBytes(mdx).size(), cleanSize);
  EXPECT_FALSE(std::filesystem::exists(dir.File("t~pack.mdx")));
  const CommandResult check = Tool("check " + t);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("ok (2 indexes)"), std::string::npos) << check.output;
  const CommandResult ours = Tool("index dump " + t + " --tag NAME");
  ASSERT_EQ(ours.exitCode, 0) << ours.errors;
  if (RunCommand("perl -MXBase::Index -e 1").exitCode == 0) {
    const char* script =
        "my $i = XBase::Index->new($ARGV[0], tag => 'NAME') or die XBase::Index->errstr;"
        "$i->prepare_select; my $n = 0; while (my ($k, $v) = $i->fetch) { $n++ } print $n";
    const CommandResult peer =
        RunCommand("perl -MXBase::Index -e " + ShellQuote(script) + " " + ShellQuote(mdx));
    EXPECT_EQ(peer.exitCode, 0) << peer.errors;
    EXPECT_EQ(peer.output, std::to_string(kRecords));
  }
  for (int n : {0, 1, 2999, 5998, 5999}) {
    const std::string name = "name" + std::to_string(100000 + (n * 7919) % kRecords);
    const CommandResult found = Tool("seek " + t + " --tag NAME " + name);
    EXPECT_EQ(found.exitCode, 0) << name << found.errors;
    EXPECT_EQ(found.output, "NAME,N\r\n" + name + "," + std::to_string(n) + "\r\n");
  }
}

// An exclusive append to a FoxPro table killed (by strace at its n-th write) while its CDX
// nodes are kept in memory: the CDX is marked before the first of them is held back, so no
// search answers from it (each either walks every record or names the repair), check names the
// mark, and check --repair makes it whole, as Perl's XBase::Index then reads.
TEST(IndexCommandTest, AKilledExclusiveAppendLeavesTheCdxMarkedUntilCheckMendsIt) {
  if (RunCommand("strace -o /dev/null true").exitCode != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here: appends not killed";
  }
  for (int writeNo : {3, 12, 40}) {
    SCOPED_TRACE("killed at write " + std::to_string(writeNo));
    TempDir dir;
    const std::string table = dir.File("t.dbf");
    const std::string t = ShellQuote(table);
    MakeTwoTagTable(dir, table, 2000, 25);
    ASSERT_TRUE(std::filesystem::exists(dir.File("t.cdx")));
    std::string csv = "NAME,N\n";
    for (int i = 0; i < 3000; ++i) csv += "more" + std::to_string(i * 31 % 3000) + ",1\n";
    WriteFileBytes(dir.File("more.csv"), csv);
    const CommandResult killed = RunCommand(
        Strace() +
        "-f -qq -o /dev/null -e trace=pwrite64,write -e inject=pwrite64:signal=KILL:when=" +
        std::to_string(writeNo) + " " + ShellQuote(DbfTool()) + " append --exclusive --from " +
        ShellQuote(dir.File("more.csv")) + " " + t);
    EXPECT_NE(killed.exitCode, 0);
    // Read-only as another program would search: every record, or a refusal naming the repair.
    const CommandResult all = Tool("dump " + t);
    const CommandResult ordered = Tool("dump " + t + " --index NAME");
    if (ordered.exitCode == 0) {
      EXPECT_EQ(std::count(ordered.output.begin(), ordered.output.end(), '\n'),
                std::count(all.output.begin(), all.output.end(), '\n'));
    } else {
      EXPECT_NE(ordered.errors.find("dbftool check --repair"), std::string::npos) << ordered.errors;
    }
    const CommandResult repair = Tool("check --repair " + t);
    const CommandResult check = Tool("check " + t);
    EXPECT_EQ(check.exitCode, 0) << repair.output << repair.errors << check.output;
    EXPECT_NE(check.output.find("ok (2 indexes)"), std::string::npos) << check.output;
    if (RunCommand("perl -MXBase::Index -e 1").exitCode == 0) {
      const char* script =
          "my $i = XBase::Index->new($ARGV[0], tag => 'NAME', type => 'C') or die "
          "XBase::Index->errstr; $i->prepare_select; my $n = 0; while (my ($k, $v) = $i->fetch) "
          "{ $n++ } print $n";
      const CommandResult peer = RunCommand("perl -MXBase::Index -e " + ShellQuote(script) + " " +
                                            ShellQuote(dir.File("t.cdx")));
      EXPECT_EQ(peer.exitCode, 0) << peer.errors;
      const CommandResult after = Tool("dump " + t);
      EXPECT_EQ(peer.output,
                std::to_string(std::count(after.output.begin(), after.output.end(), '\n') - 1));
    }
  }
}

// The rebuilt file is written under a temporary name beside the index: a link of that name is
// not written through (the rebuild stops, naming it, and the file it leads to and the index stay
// as they were), a regular file there (left by a killed rebuild) is replaced.
TEST(IndexCommandTest, ARebuildNeverWritesThroughALinkAtItsTemporaryName) {
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  const std::string t = ShellQuote(table);
  MakeTwoTagTable(dir, table, 300);
  const std::string mdx = dir.File("t.mdx");
  const std::string temporary = dir.File("t~pack.mdx");
  const std::string before = ReadFileBytes(mdx);
  WriteFileBytes(dir.File("victim"), "keep me");
  std::filesystem::create_symlink(dir.File("victim"), temporary);
  CommandResult r = Tool("index rebuild " + t);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("the name is taken by a link or a folder"), std::string::npos)
      << r.errors;
  EXPECT_EQ(ReadFileBytes(dir.File("victim")), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(temporary));
  EXPECT_EQ(ReadFileBytes(mdx), before);

  std::filesystem::remove(temporary);
  WriteFileBytes(temporary, "left by a killed rebuild");
  r = Tool("index rebuild " + t);
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(Tool("check " + t).exitCode, 0);
}

// check --repair mends a FoxPro table whose header flags a structural CDX (byte 28) as any
// other: the count set right, the end mark back, and the CDX (which its writer left with one
// record of nine) rebuilt, so a second check finds nothing.
TEST(IndexCommandTest, CheckRepairMendsATableWithAStructuralCdx) {
  DBF_REQUIRE_CORPUS();
  TempDir dir;
  std::map<std::string, std::string> files;
  for (const char* name : {"issue115.dbf", "issue115.cdx"}) {
    files[name] = ReadFileBytes(CorpusFile(std::string("codepage/phpxbase/") + name));
  }
  // Damage a repair mends: the header counts one record less, the end mark is gone.
  files["issue115.dbf"][4] = char(files["issue115.dbf"][4] - 1);
  files["issue115.dbf"].pop_back();
  for (const auto& [name, bytes] : files) WriteFileBytes(dir.File(name), bytes);
  const std::string t = ShellQuote(dir.File("issue115.dbf"));
  const CommandResult check = Tool("check " + t);
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.output.find("the header counts 8 records, the file holds 9"), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("tag COD, record 2, the record is missing"), std::string::npos)
      << check.output;
  const CommandResult repair = Tool("check " + t + " --repair");
  EXPECT_NE(repair.output.find("Rebuilt every index"), std::string::npos)
      << repair.output << repair.errors;
  const CommandResult again = Tool("check " + t);
  EXPECT_EQ(again.exitCode, 0) << again.output;
  const CommandResult keys = Tool("index dump " + t + " --tag DENUMIRE");
  EXPECT_EQ(std::count(keys.output.begin(), keys.output.end(), '\n'), 10) << keys.output;
}

namespace {

// One tag of a CDX as Perl's XBase::Index walks it: each entry's record and key (numbers and
// dates, which it reads as Julian days, as numbers). ok false when Perl fails on the file.
struct PerlWalk {
  bool ok = false;
  std::vector<int> records;
  std::vector<std::string> keys;
  std::string errors;
};

PerlWalk WalkInPerl(const std::string& cdx, const std::string& tag, char type) {
  const char* script =
      "my $i = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => $ARGV[2]) or die "
      "XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = $i->fetch) "
      "{ print \"$v\\t$k\\n\" }";
  const CommandResult r = RunCommand("perl -MXBase::Index -e " + ShellQuote(script) + " " +
                                     ShellQuote(cdx) + " " + tag + " " + std::string(1, type));
  PerlWalk walk;
  walk.ok = r.exitCode == 0;
  walk.errors = r.errors;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    walk.records.push_back(std::stoi(line.substr(0, tab)));
    walk.keys.push_back(tab == std::string::npos ? std::string() : line.substr(tab + 1));
  }
  return walk;
}

// The record numbers of `index dump` (the tag's entries in our walk).
std::vector<int> OurWalk(const std::string& table, const std::string& tag) {
  const CommandResult r = Tool("index dump " + ShellQuote(table) + " --tag " + tag);
  std::vector<int> records;
  std::istringstream lines(r.output);
  std::string line;
  std::getline(lines, line);  // recno,key
  while (std::getline(lines, line)) records.push_back(std::stoi(line.substr(0, line.find(','))));
  return records;
}

// The Visual FoxPro CDX of the corpus walks in the same order in Perl's XBase::Index as through
// dump --index; index verify says it is stale (its writer indexed the first of nine records);
// after set, Perl reads the new key.
TEST(IndexCommandPeerTest, TheCorpusCdxWalksAsInPerlAndIsStale) {
  DBF_REQUIRE_CORPUS();
  if (RunCommand("perl -MXBase::Index -e 1").exitCode != 0) {
    GTEST_SKIP() << "Perl XBase::Index (libdbd-xbase-perl) is not installed";
  }
  TempDir dir;
  for (const char* name : {"issue115.dbf", "issue115.cdx"}) {
    WriteFileBytes(dir.File(name),
                   ReadFileBytes(CorpusFile(std::string("codepage/phpxbase/") + name)));
  }
  const std::string table = dir.File("issue115.dbf");
  const std::string cdx = dir.File("issue115.cdx");
  for (const char* tag : {"COD", "DENUMIRE"}) {
    SCOPED_TRACE(tag);
    const PerlWalk perl = WalkInPerl(cdx, tag, 'C');
    ASSERT_TRUE(perl.ok) << perl.errors;
    const CommandResult ours =
        Tool("dump " + ShellQuote(table) + " --recno --index " + std::string(tag));
    ASSERT_EQ(ours.exitCode, 0) << ours.errors;
    std::vector<int> records;
    std::istringstream lines(ours.output);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) records.push_back(std::stoi(line));
    EXPECT_EQ(records, perl.records);
    EXPECT_EQ(OurWalk(table, tag), perl.records);
  }
  const CommandResult verify = Tool("index verify " + ShellQuote(table));
  EXPECT_EQ(verify.exitCode, 1);
  for (int r = 2; r <= 9; ++r) {
    EXPECT_NE(
        verify.output.find("tag DENUMIRE, record " + std::to_string(r) + ", the record is missing"),
        std::string::npos)
        << verify.output;
  }
  ASSERT_EQ(Tool("set " + ShellQuote(table) + " 1 DENUMIRE=ZED").exitCode, 0);
  const PerlWalk after = WalkInPerl(cdx, "DENUMIRE", 'C');
  EXPECT_EQ(after.records, std::vector<int>{1});
  EXPECT_EQ(after.keys, std::vector<std::string>{"ZED"});
}

// A new FoxPro table's CDX through appends, edits, deletes, recalls and a pack: after every
// step index verify finds it sound, and each tag (text, number, date, descending, FOR) reads in
// Perl in our order, holding each record at most once, in the order of the keys Perl decodes.
TEST(IndexCommandPeerTest, NewCdxTagsReadInPerlInOrderThroughEveryChange) {
  if (RunCommand("perl -MXBase::Index -e 1").exitCode != 0) {
    GTEST_SKIP() << "Perl XBase::Index (libdbd-xbase-perl) is not installed";
  }
  TempDir dir;
  const std::string table = dir.File("t.dbf");
  const std::string t = ShellQuote(table);
  ASSERT_EQ(Tool("create " + t + " --level 25 NAME:C:12 AMOUNT:N:10:2 BORN:D").exitCode, 0);
  struct Tag {
    const char* name;
    const char* arguments;
    char type;
    bool descending;
  };
  const Tag tags[] = {
      {"NAME", "--expr NAME", 'C', false},
      {"AMOUNT", "--expr AMOUNT", 'N', false},
      {"BORN", "--expr BORN", 'N', false},
      {"UPNAME", "--expr 'UPPER(NAME)' --descending", 'C', true},
      {"PLUS", "--expr NAME --for 'AMOUNT > 0'", 'C', false},
  };
  for (const Tag& tag : tags) {
    const CommandResult r = Tool("index create " + t + " --tag " + tag.name + " " + tag.arguments);
    ASSERT_EQ(r.exitCode, 0) << r.errors;
  }
  std::mt19937 random(28);
  std::string csv = "NAME,AMOUNT,BORN\n";
  for (int i = 0; i < 1500; ++i) {
    csv += (i % 3 ? "name" : "Name") + std::to_string(random() % 700) + "," +
           std::to_string(int(random() % 100000) - 50000) + ".25,19" +
           std::to_string(50 + random() % 50) + "-0" + std::to_string(1 + random() % 9) + "-1" +
           std::to_string(random() % 10) + "\n";
  }
  WriteFileBytes(dir.File("in.csv"), csv);
  std::string deletes, recalls;
  for (int i = 0; i < 60; ++i) deletes += " " + std::to_string(1 + random() % 1500);
  for (int i = 0; i < 20; ++i) recalls += " " + std::to_string(1 + random() % 1500);
  std::vector<std::string> steps = {"append --from " + ShellQuote(dir.File("in.csv")) + " " + t};
  std::string edits;
  for (int i = 0; i < 15; ++i) {
    edits += "set " + t + " " + std::to_string(1 + random() % 1500) + " NAME=zz" +
             std::to_string(i) + " AMOUNT=" + std::to_string(i * 7 - 50) + " && ";
  }
  steps.push_back(edits + "true");
  steps.push_back("delete " + t + deletes);
  steps.push_back("recall " + t + recalls);
  steps.push_back("pack " + t);
  for (std::string step : steps) {
    SCOPED_TRACE(step.substr(0, 60));
    // The edits run as one shell line of several dbftool calls.
    const bool chained = step.find(" && ") != std::string::npos;
    const CommandResult changed =
        chained ? RunCommand(std::regex_replace(step, std::regex("(^|&& )set "),
                                                "$1" + ShellQuote(DbfTool()) + " set "))
                : Tool(step);
    ASSERT_EQ(changed.exitCode, 0) << changed.errors;
    const CommandResult verify = Tool("index verify " + t);
    ASSERT_EQ(verify.exitCode, 0) << verify.output;
    for (const Tag& tag : tags) {
      SCOPED_TRACE(tag.name);
      const PerlWalk perl = WalkInPerl(dir.File("t.cdx"), tag.name, tag.type);
      ASSERT_TRUE(perl.ok) << perl.errors;
      EXPECT_EQ(OurWalk(table, tag.name), perl.records);
      std::vector<int> sorted = perl.records;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
      for (size_t i = 1; i < perl.keys.size(); ++i) {
        const std::string& a = perl.keys[i - 1];
        const std::string& b = perl.keys[i];
        const bool inOrder =
            tag.type == 'N' ? std::stod(a) <= std::stod(b) : (tag.descending ? b <= a : a <= b);
        ASSERT_TRUE(inOrder) << "entry " << i << ": '" << a << "' then '" << b << "'";
      }
    }
  }
  // Every record of the packed table is in the tags without a condition.
  const CommandResult dumped = Tool("dump " + t);
  const size_t records = size_t(std::count(dumped.output.begin(), dumped.output.end(), '\n') - 1);
  EXPECT_EQ(WalkInPerl(dir.File("t.cdx"), "AMOUNT", 'N').records.size(), records);
  EXPECT_GT(records, size_t(1400));
}

}  // namespace
