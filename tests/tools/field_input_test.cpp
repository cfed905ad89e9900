// dbftool append and set with the Visual FoxPro 9 field types: varchar (text of varying length,
// trailing blanks kept), varbinary and blob (base64, as dump writes them), what dump then reads,
// and values too long for their field refused without changing the record.
#include <gtest/gtest.h>

#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"

namespace {

using namespace testing_support;

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

TEST(DbfToolFieldInput, VarcharVarbinaryAndBlobValuesAppendSetAndDump) {
  TempDir dir;
  const std::string file = dir.File("vfp.dbf");
  ASSERT_EQ(Tool("create " + ShellQuote(file) + " --level 25 NAME:V:10 RAW:Q:6 PIC:W").exitCode, 0);
  const CommandResult info = Tool("info " + ShellQuote(file));
  EXPECT_NE(info.output.find("FoxPro (0x32)"), std::string::npos) << info.output;

  // "AAEC" is 00 01 02, "/+4=" is ff ee; the second record leaves every field empty.
  const std::string input = dir.File("in.csv");
  WriteFileBytes(input, "NAME,RAW,PIC\nab  ,AAEC,/+4=\n,,\n");
  const CommandResult appended =
      Tool("append --from " + ShellQuote(input) + " " + ShellQuote(file));
  ASSERT_EQ(appended.exitCode, 0) << appended.errors;
  // Full fields: ten characters, six bytes.
  const CommandResult set =
      Tool("set " + ShellQuote(file) + " 2 NAME=0123456789 RAW=AAECAwQF PIC=AA==");
  ASSERT_EQ(set.exitCode, 0) << set.errors;
  const std::string dumped =
      "NAME,RAW,PIC\r\n"
      "\"ab  \",AAEC,/+4=\r\n"  // trailing blanks kept, so quoted
      "0123456789,AAECAwQF,AA==\r\n";
  EXPECT_EQ(Tool("dump " + ShellQuote(file)).output, dumped);

  struct Refused {
    const char* assignment;
    const char* message;
  } refused[] = {
      {"NAME=01234567890", "The text is too long"},
      {"RAW=AAECAwQFBg==", "The value is too long: 7 bytes, the field holds 6."},
      {"RAW=not*base64", "The value is not base64."},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.assignment);
    const CommandResult result = Tool("set " + ShellQuote(file) + " 1 " + r.assignment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find(r.message), std::string::npos) << result.errors;
    EXPECT_EQ(Tool("dump " + ShellQuote(file)).output, dumped);
  }
}

// Dates and date-times go in as dump writes them (yyyy-mm-dd) and as date keys hold them
// (yyyymmdd), through append (CSV and JSON) and set alike; what dump prints appends back into a
// table of the same structure unchanged.
TEST(DbfToolFieldInput, DatesInEitherFormAndDumpPastedBack) {
  TempDir dir;
  const std::string file = dir.File("dates.dbf");
  const std::string t = ShellQuote(file);
  const std::string create = " --level 25 NAME:C:4 BORN:D WHEN:T";
  ASSERT_EQ(Tool("create " + t + create).exitCode, 0);
  WriteFileBytes(dir.File("in.csv"),
                 "NAME,BORN,WHEN\n"
                 "csv1,19870301,20200506T07:08:09\n"
                 "csv2,1987-03-02,2020-05-06T07:08:09.250\n"
                 "csv3,19870303,20200506 07:08\n");
  WriteFileBytes(dir.File("in.json"),
                 R"([{"NAME":"json","BORN":"20000229","WHEN":"20001231T23:59:59"}])");
  for (const std::string& arguments : std::vector<std::string>{
           "append " + t + " --from " + ShellQuote(dir.File("in.csv")),
           "append " + t + " --format json --from " + ShellQuote(dir.File("in.json")),
           "set " + t + " 3 BORN=19991231 WHEN=19991231T12:00:00",
       }) {
    const CommandResult r = Tool(arguments);
    EXPECT_EQ(r.exitCode, 0) << arguments << "\n" << r.errors;
  }
  const std::string dumped =
      "NAME,BORN,WHEN\r\n"
      "csv1,1987-03-01,2020-05-06T07:08:09\r\n"
      "csv2,1987-03-02,2020-05-06T07:08:09.250\r\n"
      "csv3,1999-12-31,1999-12-31T12:00:00\r\n"
      "json,2000-02-29,2000-12-31T23:59:59\r\n";
  EXPECT_EQ(Tool("dump " + t).output, dumped);

  for (const char* format : {"csv", "json"}) {
    SCOPED_TRACE(format);
    const std::string copy = ShellQuote(dir.File(std::string("copy-") + format + ".dbf"));
    ASSERT_EQ(Tool("create " + copy + create).exitCode, 0);
    const CommandResult pasted =
        RunCommand(ShellQuote(DbfTool()) + " dump --format " + format + " " + t + " | " +
                   ShellQuote(DbfTool()) + " append --format " + format + " " + copy);
    EXPECT_EQ(pasted.exitCode, 0) << pasted.errors;
    EXPECT_EQ(Tool("dump " + copy).output, dumped);
  }

  for (const char* assignment : {"BORN=1987031", "BORN=19870230", "BORN=1987-3-1x"}) {
    SCOPED_TRACE(assignment);
    const CommandResult r = Tool("set " + t + " 1 " + assignment);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.errors.find("is not a date (yyyy-mm-dd or yyyymmdd)."), std::string::npos)
        << r.errors;
  }
  EXPECT_EQ(Tool("dump " + t).output, dumped);
}

}  // namespace
