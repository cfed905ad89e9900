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

}  // namespace
