// dbftool set, delete and recall: fields and memo texts changed in place, deletion flags set
// and cleared, refused values leaving the record as it was, and a record another process
// holds locked reported as such.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "dataset/dbf.h"
#include "fixtures/child_process.h"
#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"

namespace {

using namespace testing_support;

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

std::string DumpOf(const std::string& file) {
  const CommandResult dumped = Tool("dump --deleted " + ShellQuote(file));
  EXPECT_EQ(dumped.exitCode, 0) << dumped.errors;
  return dumped.output;
}

// A table of three records (NAME, QTY, NOTES) at level.
std::string ThreeRecords(const TempDir& dir, int level) {
  const std::string file = dir.File("t.dbf");
  EXPECT_EQ(Tool("create " + ShellQuote(file) + " --level " + std::to_string(level) +
                 " --codepage 1251 NAME:C:8 QTY:N:5:1 NOTES:M")
                .exitCode,
            0);
  const std::string input = dir.File("in.csv");
  WriteFileBytes(input, "NAME,QTY,NOTES\none,1,first\ntwo,2,\nthree,3,third\n");
  const CommandResult appended =
      Tool("append --from " + ShellQuote(input) + " " + ShellQuote(file));
  EXPECT_EQ(appended.exitCode, 0) << appended.errors;
  return file;
}

TEST(DbfToolRecordEdit, SetChangesFieldsAndMemosOfEveryLevel) {
  for (int level : {3, 4, 7, 25}) {
    TempDir dir;
    const std::string file = ThreeRecords(dir, level);
    const CommandResult set =
        Tool("set " + ShellQuote(file) + " 2 NAME=Два QTY=-2.5 \"NOTES=a memo\nof two lines\"");
    ASSERT_EQ(set.exitCode, 0) << level << ": " << set.errors;
    EXPECT_EQ(set.output, "Changed 1 record in " + file + "\n");
    // A shorter memo replaces a longer one; an empty value empties the field.
    ASSERT_EQ(Tool("set " + ShellQuote(file) + " 3 NOTES=x QTY=").exitCode, 0);
    EXPECT_EQ(DumpOf(file),
              "NAME,QTY,NOTES,_deleted\r\n"
              "one,1.0,first,false\r\n"
              "Два,-2.5,\"a memo\nof two lines\",false\r\n"
              "three,,x,false\r\n")
        << level;
  }
}

TEST(DbfToolRecordEdit, RefusedValuesAndMissingRecordsChangeNothing) {
  TempDir dir;
  const std::string file = ThreeRecords(dir, 4);
  const std::string before = DumpOf(file);
  struct Case {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"1 NAME=new QTY=12345", "Record 1: field QTY:"},
      {"1 NAME=ninechars", "Record 1: field NAME: The text is too long"},
      {"1 AGE=3", "The table has no field \"AGE\"."},
      {"1 NAME", "Invalid assignment \"NAME\": use FIELD=VALUE."},
      {"4 NAME=x", "Record 4 does not exist (the table has 3 records)."},
  };
  for (const Case& c : cases) {
    const CommandResult result = Tool("set " + ShellQuote(file) + " " + c.arguments);
    EXPECT_EQ(result.exitCode, 1) << c.arguments;
    EXPECT_EQ(result.errors.rfind(c.message, 0), 0u) << c.arguments << ": " << result.errors;
  }
  EXPECT_EQ(Tool("delete " + ShellQuote(file) + " 0").exitCode, 1);
  EXPECT_EQ(DumpOf(file), before);
}

TEST(DbfToolRecordEdit, DeleteAndRecallSetAndClearTheFlag) {
  TempDir dir;
  const std::string file = ThreeRecords(dir, 4);
  const CommandResult deleted = Tool("delete " + ShellQuote(file) + " 1 3");
  ASSERT_EQ(deleted.exitCode, 0) << deleted.errors;
  EXPECT_EQ(deleted.output, "Deleted 2 records in " + file + "\n");
  const std::string bytes = ReadFileBytes(file);
  // The records stay in the file, flagged.
  EXPECT_NE(bytes.find("*one"), std::string::npos);
  EXPECT_NE(bytes.find(" two"), std::string::npos);
  EXPECT_NE(bytes.find("*three"), std::string::npos);
  ASSERT_EQ(Tool("recall " + ShellQuote(file) + " 3").exitCode, 0);
  EXPECT_EQ(DumpOf(file),
            "NAME,QTY,NOTES,_deleted\r\n"
            "one,1.0,first,true\r\n"
            "two,2.0,,false\r\n"
            "three,3.0,third,false\r\n");
}

// delete and recall count only the records whose flag they changed and name the others; a run
// that changes nothing says so and leaves the file as it was.
TEST(DbfToolRecordEdit, DeleteAndRecallSayWhatChanged) {
  TempDir dir;
  const std::string file = ThreeRecords(dir, 4);
  struct Case {
    std::string arguments, output;
    bool changes;
  };
  for (const Case& c : std::vector<Case>{
           {"delete T 1", "Deleted 1 record in F", true},
           {"delete T 1", "Nothing changed in F: record 1 was already deleted", false},
           {"delete T 1 2 3", "Deleted 2 records in F; record 1 was already deleted", true},
           {"recall T 2", "Recalled 1 record in F", true},
           {"recall T 2", "Nothing changed in F: record 2 was not deleted", false},
           {"recall T 2 3 1", "Recalled 2 records in F; record 2 was not deleted", true},
       }) {
    std::string arguments = c.arguments, output = c.output;
    arguments.replace(arguments.find(" T"), 2, " " + ShellQuote(file));
    output.replace(output.find(" F"), 2, " " + file);
    const std::string before = ReadFileBytes(file);
    const CommandResult r = Tool(arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << ": " << r.errors;
    EXPECT_EQ(r.output, output + "\n") << c.arguments;
    EXPECT_EQ(ReadFileBytes(file) != before, c.changes) << c.arguments;
  }
  EXPECT_EQ(DumpOf(file),
            "NAME,QTY,NOTES,_deleted\r\n"
            "one,1.0,first,false\r\n"
            "two,2.0,,false\r\n"
            "three,3.0,third,false\r\n");
}

TEST(DbfToolRecordEdit, ARecordAnotherProcessHoldsIsReportedLocked) {
  TempDir dir;
  const std::string file = ThreeRecords(dir, 4);
  const std::string holding = dir.File("holding");
  const std::string release = dir.File("release");
  // The other program edits record 2 and keeps it until told to let go.
  TChildProcess other([&] {
    dbf::TDbf dataset;
    dataset.SetTableName(file);
    dataset.Open();
    dataset.SetRecNo(2);
    dataset.Edit();
    WriteFileBytes(holding, "");
    while (!std::filesystem::exists(release))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dataset.Cancel();
    return 0;
  });
  while (!std::filesystem::exists(holding))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const CommandResult locked = Tool("set " + ShellQuote(file) + " 2 NAME=mine");
  EXPECT_EQ(locked.exitCode, 1);
  EXPECT_EQ(locked.errors, "Record 2: Record locked.\n" + file + "\n");
  // Other records are free.
  EXPECT_EQ(Tool("set " + ShellQuote(file) + " 3 NAME=free").exitCode, 0);
  WriteFileBytes(release, "");
  EXPECT_EQ(other.Wait(), 0);
  // The cancel released the lock.
  EXPECT_EQ(Tool("set " + ShellQuote(file) + " 2 NAME=mine").exitCode, 0);
  EXPECT_EQ(DumpOf(file),
            "NAME,QTY,NOTES,_deleted\r\n"
            "one,1.0,first,false\r\n"
            "mine,2.0,,false\r\n"
            "free,3.0,third,false\r\n");
}

}  // namespace
