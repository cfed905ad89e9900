// dbftool pack and zap end to end: deleted records gone with their memos, the production index
// rebuilt and sound, zap refused without --yes, and check finishing a pack that was killed
// between its renames.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "fixtures/child_process.h"
#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_file.h"
#include "tablefile/table_pack.h"

namespace {

using namespace testing_support;

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

// A dBase IV table of five records with memos, records 2 and 4 deleted, a production tag on
// NAME.
std::string MakeTable(const TempDir& dir) {
  const std::string file = dir.File("people.dbf");
  const std::string q = ShellQuote(file);
  EXPECT_EQ(Tool("create " + q + " --level 4 NAME:C:10 NOTE:M").exitCode, 0);
  WriteFileBytes(dir.File("in.csv"), "NAME,NOTE\nEve,first\nBob," + std::string(900, 'b') +
                                         "\nAmy,third\nDan," + std::string(1500, 'd') +
                                         "\nCal,fifth\n");
  EXPECT_EQ(Tool("append " + q + " --from " + ShellQuote(dir.File("in.csv"))).exitCode, 0);
  EXPECT_EQ(Tool("index create " + q + " --tag NAME --expr NAME").exitCode, 0);
  EXPECT_EQ(Tool("delete " + q + " 2 4").exitCode, 0);
  return file;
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
    const int status = RunInChildProcess([&] {
      int stages = 0;
      dbf::SetPackStageHook([&](dbf::TPackStage) {
        if (++stages == c.killAtStage) std::raise(SIGKILL);
      });
      dbf::TDbfFile table;
      table.SetFileName(file);
      table.SetMode(dbf::pmExclusiveExisting);
      table.OpenTable();
      dbf::TTableIndexes indexes(table);
      indexes.OpenProductionIndex();
      table.Pack(true, &indexes);
      return 0;
    });
    ASSERT_EQ(status, 255);

    const CommandResult r = Tool("check " + ShellQuote(file));
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find(c.note), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dbf::PackJournalName(file)));
    EXPECT_EQ(Tool("dump " + ShellQuote(file) + " --deleted").output, c.dump);
  }
}

}  // namespace
