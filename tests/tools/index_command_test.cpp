// dbftool index list | dump | verify and check, end to end on corpus indexes; index create,
// rebuild and delete, seek and dump --index on a table of our own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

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

// Byte 28 of a FoxPro table says whether a structural .cdx exists (FoxPro refuses a table
// whose .cdx is missing): an index made for it goes into an .mdx of the table's name that
// stays an index file of its own, opened by name, and the table is left as it was.
TEST(IndexCommandTest, AFoxProTableGetsAnMdxOpenedByNameAndItsHeaderStays) {
  TempDir dir;
  const std::string table = dir.File("p.dbf");
  WriteFileBytes(table, BuildDbf3(0x30, 0x03, {{"NAME", 'C', 6}, {"AMT", 'N', 5}},
                                  {" DORA      4", " ANNA     12", " CARL      7"}, -1, 263));
  const std::string before = ReadFileBytes(table);
  const std::string t = ShellQuote(table);
  CommandResult r = Tool("index create " + t + " --tag NAME --expr NAME");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, "Created NAME: 3 keys\n");
  r = Tool("index create " + t + " --tag AMT --expr AMT");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(ReadFileBytes(table), before);
  const std::string mdx = dir.File("p.mdx");
  ASSERT_TRUE(std::filesystem::exists(mdx));
  // Named, it serves as any index file.
  const std::string named = " --index " + ShellQuote(mdx);
  struct Case {
    std::string arguments, output;
  };
  for (const Case& c : std::vector<Case>{
           {"index dump " + t + named + " --tag NAME",
            "recno,key\n2,\"ANNA\"\n3,\"CARL\"\n1,\"DORA\"\n"},
           {"index dump " + t + named + " --tag AMT", "recno,key\n1,\"4\"\n3,\"7\"\n2,\"12\"\n"},
           {"index verify " + t + named, mdx + ": ok (2 indexes)\n"},
           {"dump " + t + " --index " + ShellQuote(mdx),
            "NAME,AMT\r\nANNA,12\r\nCARL,7\r\nDORA,4\r\n"},
       }) {
    r = Tool(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.errors;
    EXPECT_EQ(r.output, c.output) << c.arguments;
  }
  // Not named, it is no index of the table: records change without it.
  EXPECT_NE(Tool("dump " + t + " --index NAME").exitCode, 0);
  r = Tool("set " + t + " 1 NAME=ALMA");
  EXPECT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(ReadFileBytes(table)[28], '\0');
  EXPECT_EQ(Tool("index verify " + t + named).exitCode, 1);
  EXPECT_EQ(Tool("index rebuild " + t + named).exitCode, 0);
  EXPECT_EQ(Tool("index dump " + t + named + " --tag NAME").output,
            "recno,key\n1,\"ALMA\"\n2,\"ANNA\"\n3,\"CARL\"\n");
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
      "Tag name \"ABCDEFGHIJK\" is too long: a tag name of this MDX file "
      "holds at most 10 characters.";
  const std::string tooLong7 = "Tag name \"" + std::string(33, 'T') +
                               "\" is too long: a tag name of this MDX file holds at most 32 "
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

// A table of `records` records NAME C(12) (names in scrambled order), N N(8), with MDX tags
// NAME and N.
void MakeTwoTagTable(const TempDir& dir, const std::string& table, int records) {
  const std::string t = ShellQuote(table);
  ASSERT_EQ(Tool("create " + t + " --level 4 NAME:C:12 N:N:8:0").exitCode, 0);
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

// check --repair changes a table like any write: a FoxPro table whose header flags a structural
// CDX (byte 28) is refused, its files left byte for byte, even with a count to set right.
TEST(IndexCommandTest, CheckRepairRefusesATableWithAStructuralCdx) {
  DBF_REQUIRE_CORPUS();
  TempDir dir;
  std::map<std::string, std::string> files;
  for (const char* name : {"issue115.dbf", "issue115.cdx"}) {
    files[name] = ReadFileBytes(CorpusFile(std::string("codepage/phpxbase/") + name));
  }
  // Damage a repair would mend: the header counts one record less, the end mark is gone.
  files["issue115.dbf"][4] = char(files["issue115.dbf"][4] - 1);
  files["issue115.dbf"].pop_back();
  for (const auto& [name, bytes] : files) WriteFileBytes(dir.File(name), bytes);
  const std::string t = ShellQuote(dir.File("issue115.dbf"));
  const CommandResult r = Tool("check " + t + " --repair");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("FoxPro structural index"), std::string::npos) << r.errors;
  for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFileBytes(dir.File(name)), bytes) << name;
  // Reading it is still allowed: check names what a repair would do.
  const CommandResult check = Tool("check " + t);
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(check.output.find("the header counts 8 records, the file holds 9"), std::string::npos)
      << check.output;
}
