// dbftool pack and zap end to end: deleted records gone with their memos, the production index
// rebuilt and sound, zap refused without --yes, check finishing a pack that was killed between
// its renames from any working folder, planted journals refused, links at the temporary names
// never written through, a linked table packed where it leads, a folder that cannot be forced
// to disk reported, and a stop signal giving the pack up with the table as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "fixtures/child_process.h"
#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/table_pack.h"

namespace {

using namespace testing_support;

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

// A dBase IV table of five records with memos, records 2 and 4 deleted, a production tag on
// NAME: `file`, or people.dbf in `dir`.
std::string MakeTable(const std::string& file) {
  const std::string q = ShellQuote(file);
  EXPECT_EQ(Tool("create " + q + " --level 4 NAME:C:10 NOTE:M").exitCode, 0);
  const std::string input = file + ".csv";
  WriteFileBytes(input, "NAME,NOTE\nEve,first\nBob," + std::string(900, 'b') + "\nAmy,third\nDan," +
                            std::string(1500, 'd') + "\nCal,fifth\n");
  EXPECT_EQ(Tool("append " + q + " --from " + ShellQuote(input)).exitCode, 0);
  std::filesystem::remove(input);
  EXPECT_EQ(Tool("index create " + q + " --tag NAME --expr NAME").exitCode, 0);
  EXPECT_EQ(Tool("delete " + q + " 2 4").exitCode, 0);
  return file;
}
std::string MakeTable(const TempDir& dir) {
  return MakeTable(dir.File("people.dbf"));
}

// What MakeTable's table shows after a pack, deleted records included, and in index order.
const char* const kPackedDump =
    "NAME,NOTE,_deleted\r\nEve,first,false\r\nAmy,third,false\r\nCal,fifth,false\r\n";
const char* const kPackedByName = "NAME,NOTE\r\nAmy,third\r\nCal,fifth\r\nEve,first\r\n";

// Every entry under a folder with what it holds: a file's length and a hash of its bytes, a
// link's target (links are not followed), so a test sees any file written, renamed, removed
// or made.
std::map<std::string, std::string> FolderState(const std::filesystem::path& folder) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      state[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const std::string bytes = ReadFileBytes(entry.path().string());
      state[name] = std::to_string(bytes.size()) + " bytes, hash " +
                    std::to_string(std::hash<std::string>()(bytes));
    } else {
      state[name] = "folder";
    }
  }
  return state;
}

// Packs `table` (with --memo and its production index) in a child process whose working
// folder is `folder`, killed at the `killAtStage`-th stage the pack reports.
void PackKilledAt(const std::string& folder, const std::string& table, int killAtStage) {
  const int status = RunInChildProcess([&] {
    if (::chdir(folder.c_str()) != 0) return 1;
    int stages = 0;
    dbf::SetPackStageHook([&](dbf::TPackStage) {
      if (++stages == killAtStage) std::raise(SIGKILL);
    });
    dbf::TDbfFile file;
    file.SetFileName(table);
    file.SetMode(dbf::pmExclusiveExisting);
    file.OpenTable();
    dbf::TTableIndexes indexes(file);
    indexes.OpenProductionIndex();
    file.Pack(true, &indexes);
    return 0;
  });
  ASSERT_EQ(status, 255);
}

// strace's fault injection on dbftool, where strace is there and may trace.
bool StraceUsable() {
  return RunCommand("strace -f -o /dev/null true >/dev/null 2>&1").exitCode == 0;
}

TEST(PackCommandTest, PackRemovesDeletedRecordsAndTheirMemosAndRebuildsTheIndex) {
  TempDir dir;
  const std::string file = MakeTable(dir);
  const std::string q = ShellQuote(file);
  const auto memoBefore = std::filesystem::file_size(dir.File("people.dbt"));

  CommandResult r = Tool("pack " + q + " --memo");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output,
            "Packed " + file +
                ": 3 records kept, 2 removed; 1 index file rebuilt; memo file compacted\n");
  EXPECT_LT(std::filesystem::file_size(dir.File("people.dbt")), memoBefore);

  r = Tool("dump " + q + " --deleted");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output,
            "NAME,NOTE,_deleted\r\nEve,first,false\r\nAmy,third,false\r\nCal,fifth,false\r\n");
  r = Tool("dump " + q + " --index NAME");
  EXPECT_EQ(r.output, "NAME,NOTE\r\nAmy,third\r\nCal,fifth\r\nEve,first\r\n");
  r = Tool("check " + q);
  EXPECT_EQ(r.exitCode, 0) << r.output;

  // Nothing deleted: a second pack keeps every record.
  r = Tool("pack " + q);
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, "Packed " + file + ": 3 records kept, 0 removed; 1 index file rebuilt\n");
}

TEST(PackCommandTest, ZapAsksForYesThenEmptiesTableMemoAndIndex) {
  TempDir dir;
  const std::string file = MakeTable(dir);
  const std::string q = ShellQuote(file);
  const std::string before = ReadFileBytes(file);

  CommandResult r = Tool("zap " + q);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("--yes"), std::string::npos) << r.errors;
  EXPECT_EQ(ReadFileBytes(file), before);

  r = Tool("zap " + q + " --yes");
  ASSERT_EQ(r.exitCode, 0) << r.errors;
  EXPECT_EQ(r.output, "Zapped " + file + ": 5 records removed\n");
  EXPECT_EQ(Tool("dump " + q + " --deleted").output, "NAME,NOTE,_deleted\r\n");
  EXPECT_EQ(std::filesystem::file_size(dir.File("people.dbt")), 512u);
  r = Tool("check " + q);
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// A pack killed before its journal was written leaves the old table and a file check points
// out; one killed after it is finished by check, which says so. Either way the index is sound
// over the table as it then is.
TEST(PackCommandTest, CheckReportsAndFinishesKilledPacks) {
  struct Case {
    int killAtStage;  // 1: files written; 3: journal written and the memo file replaced
    std::string note;
    std::string dump;
  };
  const Case cases[] = {
      {1, "is left from a pack that was stopped before it replaced anything",
       "NAME,NOTE,_deleted\r\nEve,first,false\r\nBob," + std::string(900, 'b') +
           ",true\r\nAmy,third,false\r\nDan," + std::string(1500, 'd') +
           ",true\r\nCal,fifth,false\r\n"},
      {3, "note: finished a pack",
       "NAME,NOTE,_deleted\r\nEve,first,false\r\nAmy,third,false\r\nCal,fifth,false\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = MakeTable(dir);
    PackKilledAt(dir.path().string(), file, c.killAtStage);
    if (HasFatalFailure()) return;

    const CommandResult r = Tool("check " + ShellQuote(file));
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find(c.note), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dbf::PackJournalName(file)));
    EXPECT_EQ(Tool("dump " + ShellQuote(file) + " --deleted").output, c.dump);
  }
}

// A pack killed just after its new memo file was renamed into place, by a program working in
// another folder than the one that opens the table next: the open finishes the pack in the
// table's folder, so the packed records keep their own memos and the index matches.
TEST(PackCommandTest, AKilledPackIsFinishedWhateverTheWorkingFolders) {
  struct Case {
    std::string packIn, packName;    // working folder (under the temporary one) and table name
    std::string checkIn, checkName;  // the same for the check that finishes the pack
  };
  const Case cases[] = {
      {".", "tbl/people.dbf", "tbl", "people.dbf"},
      {"tbl", "people.dbf", ".", "tbl/people.dbf"},
      {"tbl", "../tbl/people.dbf", "other", "../tbl/people.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packIn + " " + c.packName + ", then " + c.checkIn + " " + c.checkName);
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "tbl");
    std::filesystem::create_directories(dir.path() / "other");
    const std::string file = MakeTable(dir.File("tbl/people.dbf"));
    // Stages: files written, journal written, then one per rename: memo, index, table.
    PackKilledAt(dir.File(c.packIn), c.packName, 3);
    if (HasFatalFailure()) return;

    const CommandResult r = RunCommand("cd " + ShellQuote(dir.File(c.checkIn)) + " && " +
                                       ShellQuote(DbfTool()) + " check " + ShellQuote(c.checkName));
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("note: finished a pack"), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dbf::PackJournalName(file)));
    EXPECT_EQ(Tool("dump " + ShellQuote(file) + " --deleted").output, kPackedDump);
    EXPECT_EQ(Tool("dump " + ShellQuote(file) + " --index NAME").output, kPackedByName);
    for (const auto& [name, bytes] : FolderState(dir.path())) {
      EXPECT_EQ(name.find("~pack"), std::string::npos) << name;
    }
  }
}

// A journal is read as untrusted input, by every open (info included): one naming a file
// elsewhere, by an absolute path, through `..` or a folder, or a file that is not the table's,
// or whose temporary is a link, is refused with the reason naming it, and the journal and every
// file stay as they were.
TEST(PackCommandTest, APlantedJournalIsRefusedAndNothingIsRenamed) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "t" / "sub");
  std::filesystem::create_directories(dir.path() / "other");
  const std::string file = MakeTable(dir.File("t/people.dbf"));
  WriteFileBytes(dir.File("other/victim.txt"), "victim");
  WriteFileBytes(dir.File("other/victim~pack.txt"), "attacker");
  WriteFileBytes(dir.File("t/sub/people.dbt"), "memo");
  WriteFileBytes(dir.File("t/sub/people~pack.dbt"), "attacker");
  WriteFileBytes(dir.File("t/notes.txt"), "notes");
  WriteFileBytes(dir.File("t/notes~pack.txt"), "attacker");
  WriteFileBytes(dir.File("t/people~pack.dbt"), "attacker");
  const std::string journal = dbf::PackJournalName(file);
  const struct {
    std::string lines;
    std::string named;  // what the reason names
  } cases[] = {
      {dir.File("other/victim.txt") + "\n", dir.File("other/victim.txt")},
      {"../other/victim.txt\n", "../other/victim.txt"},
      {"sub/people.dbt\npeople.dbf\n", "sub/people.dbt"},
      {"..\npeople.dbf\n", "\"..\""},
      {"notes.txt\npeople.dbf\n", "notes.txt"},
      {"people.dbt\n", "does not name the table \"people.dbf\" last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteFileBytes(journal, "dbf pack journal 1\n" + c.lines);
    const auto before = FolderState(dir.path());
    const CommandResult r = Tool("info " + ShellQuote(file));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.errors.find("was being packed and the pack cannot be finished: \"" + journal),
              std::string::npos)
        << r.errors;
    EXPECT_NE(r.errors.find(c.named), std::string::npos) << r.errors;
    EXPECT_EQ(FolderState(dir.path()), before);
  }
  // A journal of the table's own files whose temporary is a link: a pack never writes one.
  std::filesystem::remove(dir.File("t/people~pack.dbt"));
  std::filesystem::create_symlink("../other/victim.txt", dir.File("t/people~pack.dbt"));
  WriteFileBytes(journal, "dbf pack journal 1\npeople.dbt\npeople.dbf\n");
  const auto before = FolderState(dir.path());
  const CommandResult r = Tool("info " + ShellQuote(file));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.errors.find("people~pack.dbt\" is not a file a pack wrote"), std::string::npos)
      << r.errors;
  EXPECT_EQ(FolderState(dir.path()), before);
}

// A link planted at a temporary name of a pack or zap (new table, memo, index, journal) is
// never written through: the pack stops before replacing anything, the link's target and the
// table stay as they were. A regular file there is what a killed pack leaves, and is replaced.
TEST(PackCommandTest, ALinkAtATemporaryNameIsNeverWrittenThrough) {
  for (const std::string verb : {"pack --memo", "zap --yes"}) {
    for (const std::string temporary :
         {"people~pack.dbf", "people~pack.dbt", "people~pack.mdx", "people.dbf~pack~pack"}) {
      SCOPED_TRACE(verb + ", " + temporary);
      TempDir dir;
      const std::string file = MakeTable(dir);
      WriteFileBytes(dir.File("victim"), "victim");
      std::filesystem::create_symlink("victim", dir.File(temporary));
      const auto before = FolderState(dir.path());
      CommandResult r = Tool(verb + " " + ShellQuote(file));
      EXPECT_EQ(r.exitCode, 1) << r.output;
      EXPECT_NE(r.errors.find(temporary + "\": the name is taken by a link"), std::string::npos)
          << r.errors;
      EXPECT_EQ(FolderState(dir.path()), before);

      std::filesystem::remove(dir.File(temporary));
      WriteFileBytes(dir.File(temporary), "left by a killed pack");
      r = Tool(verb + " " + ShellQuote(file));
      EXPECT_EQ(r.exitCode, 0) << r.errors;
      EXPECT_FALSE(std::filesystem::exists(dir.File(temporary)));
      EXPECT_EQ(Tool("check " + ShellQuote(file)).exitCode, 0);
      EXPECT_EQ(ReadFileBytes(dir.File("victim")), "victim");
    }
  }
}

// A table whose files are links into another folder is packed there: the links stay links to
// the same files, which hold the packed table, also when the pack was killed between its
// renames and finished by the next open through the link.
TEST(PackCommandTest, ALinkedTableIsPackedWhereTheLinksLead) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed after the memo's rename" : "whole");
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "data");
    std::filesystem::create_directories(dir.path() / "view");
    const std::string real = MakeTable(dir.File("data/people.dbf"));
    for (const char* extension : {".dbf", ".dbt", ".mdx"}) {
      std::filesystem::create_symlink("../data/people" + std::string(extension),
                                      dir.File("view/people" + std::string(extension)));
    }
    const std::string link = dir.File("view/people.dbf");
    if (killed) {
      PackKilledAt(dir.path().string(), link, 3);
      if (HasFatalFailure()) return;
      EXPECT_TRUE(std::filesystem::exists(dbf::PackJournalName(real)));
    } else {
      const CommandResult r = Tool("pack " + ShellQuote(link) + " --memo");
      EXPECT_EQ(r.exitCode, 0) << r.errors;
    }
    const CommandResult r = Tool("check " + ShellQuote(link));
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(r.output.find("note: finished a pack") != std::string::npos, killed) << r.output;
    for (const auto& [name, state] : FolderState(dir.path())) {
      EXPECT_EQ(name.find("~pack"), std::string::npos) << name;
      if (name.rfind("view/", 0) == 0) {
        EXPECT_EQ(state.rfind("link to ../data/people.", 0), 0u) << name << ": " << state;
      }
    }
    EXPECT_EQ(Tool("dump " + ShellQuote(real) + " --deleted").output, kPackedDump);
    EXPECT_EQ(Tool("dump " + ShellQuote(real) + " --index NAME").output, kPackedByName);
  }
}

// A journal names files without folder, so a pack whose index file lies in another folder is
// refused before anything is written, and every file stays as it was.
TEST(PackCommandTest, AnIndexFileInAnotherFolderStopsThePackUntouched) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "t");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  const std::string file = MakeTable(dir.File("t/people.dbf"));
  const std::string ndx = dir.File("elsewhere/names.ndx");
  ASSERT_EQ(Tool("index create " + ShellQuote(file) + " --ndx " + ShellQuote(ndx) + " --expr NAME")
                .exitCode,
            0);
  const auto before = FolderState(dir.path());
  const CommandResult r = Tool("pack " + ShellQuote(file) + " --index " + ShellQuote(ndx));
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.errors.find("Packing with \"" + ndx + "\", which is not in the table's folder"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(FolderState(dir.path()), before);
}

// A folder that cannot be forced to disk (an I/O error from fsync, injected by strace) fails
// pack and zap with a write error naming the folder: before the files are replaced, the pack is
// given up and the old table stays; after, the replaced table stays, whole. Nothing is left
// beside it either way.
TEST(PackCommandTest, AFolderThatCannotBeSyncedFailsPackAndZap) {
  if (!StraceUsable()) GTEST_SKIP() << "strace is not installed or may not trace here";
  const std::string original = "NAME,NOTE,_deleted\r\nEve,first,false\r\nBob," +
                               std::string(900, 'b') + ",true\r\nAmy,third,false\r\nDan," +
                               std::string(1500, 'd') + ",true\r\nCal,fifth,false\r\n";
  const struct {
    std::string verb;
    int failingSync;  // of the folder's syncs: 1 after the journal, 2 after the renames
    std::string dump;
  } cases[] = {
      {"pack --memo", 1, original},
      {"pack --memo", 2, kPackedDump},
      {"zap --yes", 1, original},
      {"zap --yes", 2, "NAME,NOTE,_deleted\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + ", folder sync " + std::to_string(c.failingSync));
    TempDir dir;
    const std::string file = MakeTable(dir);
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    const CommandResult r =
        RunCommand(Strace() + "-f -o /dev/null -P " + ShellQuote(folder) +
                   " -e inject=fsync:error=EIO:when=" + std::to_string(c.failingSync) + " " +
                   ShellQuote(DbfTool()) + " " + c.verb + " " + ShellQuote(file));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.errors.find(dbf::STRING_WRITE_ERROR), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find(dir.path().string() + ": the folder's entries could not be forced"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(Tool("dump " + ShellQuote(file) + " --deleted").output, c.dump);
    EXPECT_EQ(Tool("check " + ShellQuote(file)).exitCode, 0);
    for (const auto& [name, bytes] : FolderState(dir.path())) {
      EXPECT_EQ(name.find("~pack"), std::string::npos) << name;
    }
  }
}

// SIGTERM while pack writes its new files (strace sends it on the tool's first, second or third
// file write): the pack gives up at its next record, its temporary files removed, and the run
// ends with 128 + 15, the table, memos and index as they were.
TEST(PackCommandTest, AStopSignalGivesThePackUpWithTheTableAsItWas) {
  if (!StraceUsable()) GTEST_SKIP() << "strace is not installed or may not trace here";
  const std::string original = "NAME,NOTE,_deleted\r\nEve,first,false\r\nBob," +
                               std::string(900, 'b') + ",true\r\nAmy,third,false\r\nDan," +
                               std::string(1500, 'd') + ",true\r\nCal,fifth,false\r\n";
  for (const int write : {1, 2, 3}) {
    SCOPED_TRACE("signal at write " + std::to_string(write));
    TempDir dir;
    const std::string file = MakeTable(dir);
    const CommandResult r = RunCommand(
        Strace() + "-f -o /dev/null -e inject=pwrite64:signal=TERM:when=" + std::to_string(write) +
        " " + ShellQuote(DbfTool()) + " pack --memo " + ShellQuote(file));
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.output;
    EXPECT_NE(r.errors.find("Stopped by signal 15"), std::string::npos) << r.errors;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(Tool("dump " + ShellQuote(file) + " --deleted").output, original);
    EXPECT_EQ(Tool("check " + ShellQuote(file)).exitCode, 0);
    for (const auto& [name, bytes] : FolderState(dir.path())) {
      EXPECT_EQ(name.find("~pack"), std::string::npos) << name;
    }
  }
}

}  // namespace
