// dbftool dump: exact CSV and JSON for a table we write, Cyrillic from tables of other code
// pages, and tables with memos written by an independent program (python3-dbf) dump the values
// that program reads back.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"
#include "platform/db/date_time.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_file.h"
#include "tablefile/memo_file.h"

namespace {

using namespace testing_support;
using namespace dbf;

CommandResult Dump(const std::string& file, const std::string& options = "") {
  return RunCommand(ShellQuote(DbfTool()) + " dump " + options + " " + ShellQuote(file));
}

void AddField(TDbfFieldDefs& defs, const char* name, char letter, int size, int decimals = 0) {
  TDbfFieldDef* def = defs.AddDefinition();
  def->SetFieldName(name);
  def->SetSize(size);
  def->SetPrecision(decimals);
  def->SetNativeFieldType(letter);
}

// A dBase IV table in code page 1251 with every kind of value dump has to write.
void WriteSampleTable(const std::string& file) {
  TDbfFieldDefs defs;
  defs.SetDbfVersion(tvDBase4);
  AddField(defs, "NAME", 'C', 20);
  AddField(defs, "QTY", 'N', 6, 2);
  AddField(defs, "BORN", 'D', 8);
  AddField(defs, "OK", 'L', 1);
  AddField(defs, "NOTE", 'M', 10);
  TDbfFile table;
  table.SetFileName(file);
  table.SetMode(pmExclusiveNew);
  table.SetTableVersionOf(tvDBase4);
  table.SetFileLanguageId(0x26);  // Russian, code page 866
  table.OpenTable();
  table.CreateStructure(defs, 512);
  struct Row {
    const char* name;  // in code page 866
    const double* qty;
    double born;
    int16_t ok;
    const char* note;
    bool deleted;
  };
  const double qty1 = 1.5, qty2 = -12.25;
  const Row rows[] = {
      {"Comma, \"quoted\"", &qty1, platform::EncodeDate(1987, 3, 1), 1, "line one\nline two",
       false},
      {"\x8f\xe0\xa8\xa2\xa5\xe2", &qty2, 0, 0, "", false},  // "Привет"
      {"gone", nullptr, 0, 0, "", true},
  };
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  int n = 0;
  for (const Row& r : rows) {
    table.InitNewRecord(record.data());
    table.SetFieldValue(0, platform::ftString, r.name, record.data());
    table.SetFieldValue(1, platform::ftFloat, r.qty, record.data());
    if (r.born != 0) table.SetFieldValue(2, platform::ftDate, &r.born, record.data());
    if (r.qty) table.SetFieldValue(3, platform::ftBoolean, &r.ok, record.data());
    if (*r.note) {
      platform::TMemoryStream text;
      text.WriteBuffer(r.note, int64_t(std::strlen(r.note)));
      int32_t block = 0;
      table.MemoFile()->WriteMemo(block, 0, text);
      table.SetFieldValue(4, platform::ftInteger, &block, record.data());
    }
    if (r.deleted) record[0] = '*';
    table.WriteRecord(++n, record.data());
  }
  table.StoreHeader();
  table.CloseTable();
}

TEST(DbfToolDump, CsvAndJsonOfEveryKindOfValue) {
  TempDir dir;
  const std::string file = dir.File("sample.dbf");
  WriteSampleTable(file);
  const CommandResult csv = Dump(file);
  ASSERT_EQ(csv.exitCode, 0) << csv.errors;
  EXPECT_EQ(csv.output,
            "NAME,QTY,BORN,OK,NOTE\r\n"
            "\"Comma, \"\"quoted\"\"\",1.50,1987-03-01,true,\"line one\nline two\"\r\n"
            "Привет,-12.25,,false,\r\n");
  const CommandResult json = Dump(file, "--format json --deleted");
  ASSERT_EQ(json.exitCode, 0) << json.errors;
  EXPECT_EQ(json.output,
            "[\n"
            "{\"NAME\":\"Comma, \\\"quoted\\\"\",\"QTY\":1.50,\"BORN\":\"1987-03-01\",\"OK\":true,"
            "\"NOTE\":\"line one\\nline two\",\"_deleted\":false},\n"
            "{\"NAME\":\"Привет\",\"QTY\":-12.25,\"BORN\":null,\"OK\":false,\"NOTE\":null,"
            "\"_deleted\":false},\n"
            "{\"NAME\":\"gone\",\"QTY\":null,\"BORN\":null,\"OK\":null,\"NOTE\":null,"
            "\"_deleted\":true}\n"
            "]\n");
  // Another code page on request, and the raw bytes.
  const CommandResult asLatin = Dump(file, "--codepage 1252");
  EXPECT_NE(asLatin.output.find("\xc2\x8f\xc3\xa0"), std::string::npos);  // 0x8F 0xE0 in 1252
  const CommandResult raw = Dump(file, "--raw");
  EXPECT_NE(raw.output.find("\x8f\xe0\xa8\xa2\xa5\xe2"), std::string::npos);
  EXPECT_NE(Dump(file, "--codepage 4242").errors.find("not installed"), std::string::npos);
}

TEST(DbfToolDump, CyrillicOfOtherCodePagesReadsAsUtf8) {
  const CommandResult cp1251 = Dump(CorpusFile("codepage/rubydbf/cp1251.dbf"));
  ASSERT_EQ(cp1251.exitCode, 0) << cp1251.errors;
  EXPECT_NE(cp1251.output.find("1,амбулаторно-поликлиническое\r\n"), std::string::npos);
  const CommandResult cp866 = Dump(CorpusFile("dbase7/phpxbase/dBaseVII.dbf"), "--format json");
  ASSERT_EQ(cp866.exitCode, 0) << cp866.errors;
  EXPECT_EQ(cp866.output.find("\xef\xbf\xbd"), std::string::npos);  // no undecodable bytes
}

TEST(DbfToolDumpPeers, MemoTablesWrittenByPython3DbfDumpTheValuesItReads) {
  const char* script = R"PY(
import sys, json, subprocess, datetime, dbf
folder, tool = sys.argv[1], sys.argv[2]
for kind in ('db3', 'fp'):
    name = folder + '/t_' + kind + '.dbf'
    t = dbf.Table(name, 'name C(20); qty N(8,2); born D; ok L; note M', dbf_type=kind,
                  codepage='cp1252')
    t.open(dbf.READ_WRITE)
    t.append(('Alice, "A"', 1.5, datetime.date(1987, 3, 1), True, 'one\ntwo ' + 'x' * 700))
    t.append(('Bob', -12.25, None, False, 'short'))
    t.append(('\u00c8ve', None, datetime.date(2000, 2, 29), None, 'y' * 511))
    t.close()
    ours = json.loads(subprocess.run([tool, 'dump', '--format', 'json', name],
                                     capture_output=True, check=True).stdout)
    t.open(dbf.READ_ONLY)
    for mine, rec in zip(ours, t):
        expected = {
            'NAME': rec.name.rstrip() or None,
            'QTY': None if rec.qty is None else float(rec.qty),
            'BORN': rec.born.isoformat() if rec.born else None,
            'OK': rec.ok,
            'NOTE': rec.note or None,
        }
        got = dict(mine)
        if got['QTY'] is not None: got['QTY'] = float(got['QTY'])
        if got != expected:
            print(kind, 'differs:', got, expected)
            sys.exit(1)
    if len(ours) != len(t):
        print(kind, 'record count', len(ours), len(t)); sys.exit(1)
    t.close()
print('same')
)PY";
  TempDir dir;
  const CommandResult result =
      RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                 ShellQuote(dir.path().string()) + " " + ShellQuote(DbfTool()));
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  EXPECT_EQ(result.output, "same\n") << result.errors;
}

}  // namespace
