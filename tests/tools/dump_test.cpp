// dbftool dump: exact CSV and JSON for a table we write, Cyrillic from tables of other code
// pages, and tables with memos written by an independent program (python3-dbf) dump the values
// that program reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include "dataset/dbf.h"
#include "fixtures/corpus.h"
#include "fixtures/index_damage.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/db/date_time.h"
#include "platform/db/db.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_file.h"
#include "tablefile/memo_file.h"
#include "tools/table_dump.h"

namespace {

using namespace testing_support;
using namespace dbf;

CommandResult Dump(const std::string& file, const std::string& options = "") {
  return RunCommand(ShellQuote(DbfTool()) + " dump " + options + " " + ShellQuote(file));
}

// dump's output for options, made in this process.
std::string DumpHere(const dbftool::DumpOptions& options) {
  std::FILE* sink = std::tmpfile();
  EXPECT_EQ(dbftool::RunDump(options, sink), 0);
  std::string text(size_t(std::ftell(sink)), '\0');
  std::rewind(sink);
  text.resize(std::fread(text.data(), 1, text.size(), sink));
  std::fclose(sink);
  return text;
}

// dump's CSV, made in this process with the 64-byte vector copy on or off.
std::string DumpHere(const std::string& file, bool wideVectors) {
  dbftool::DumpOptions options;
  options.file = file;
  options.wideVectors = wideVectors;
  return DumpHere(options);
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
      table.MemoFile()->WriteMemo(block, text);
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
  DBF_REQUIRE_CORPUS();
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

// A FoxPro table we create with a memo field is a FoxPro 2 table (0xF5) with 10-digit block
// numbers, so python3-dbf stores memos in it as FoxPro 2 does, and they read back here and in
// python3-dbfread.
TEST(DbfToolDumpPeers, FoxPro2MemoTablesWeCreateTakeMemosFromPython3Dbf) {
  TempDir dir;
  const std::string file = dir.File("fox.dbf");
  const CommandResult created = RunCommand(ShellQuote(DbfTool()) + " create " + ShellQuote(file) +
                                           " --level 25 NAME:C:8 NOTE:M");
  ASSERT_EQ(created.exitCode, 0) << created.errors;
  const std::string header = ReadFileBytes(file);
  EXPECT_EQ(uint8_t(header[0]), 0xF5);
  EXPECT_EQ(uint8_t(header[32 + 32 + 16]), 10);  // NOTE is M(10)
  const char* script = R"PY(
import sys, json, subprocess, dbf, dbfread
name, tool = sys.argv[1], sys.argv[2]
t = dbf.Table(name)
t.open(dbf.READ_WRITE)
t.append(('Ann', 'first memo'))
t.append(('Bo', 'second'))
t.close()
ours = json.loads(subprocess.run([tool, 'dump', '--format', 'json', name],
                                 capture_output=True, check=True).stdout)
print(json.dumps(ours))
print(json.dumps([dict(r) for r in dbfread.DBF(name)]))
)PY";
  const CommandResult result = RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                                          ShellQuote(file) + " " + ShellQuote(DbfTool()));
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  const std::string rows =
      "[{\"NAME\": \"Ann\", \"NOTE\": \"first memo\"}, {\"NAME\": \"Bo\", \"NOTE\": \"second\"}]\n";
  EXPECT_EQ(result.output, rows + rows);
}

std::string Hex(const std::string& text) {
  std::string hex = "x";
  char digits[3];
  for (unsigned char ch : text) {
    std::snprintf(digits, sizeof digits, "%02x", ch);
    hex += digits;
  }
  return hex;
}

// One value as the corpus comparison writes it: "-" for null, T/F, numbers with 15 significant
// digits, text and dates (YYYY-MM-DD) as x and the hex of their UTF-8 bytes; "?" for kinds the two
// sides write differently (date-times, binary data), which are compared for null-ness only.
std::string ValueToken(const platform::TField& field) {
  if (field.IsNull()) return "-";
  char number[40];
  switch (field.DataType()) {
    case platform::ftBoolean:
      return field.AsBoolean() ? "T" : "F";
    case platform::ftSmallint:
    case platform::ftInteger:
    case platform::ftWord:
    case platform::ftAutoInc:
    case platform::ftLargeint:
    case platform::ftFloat:
    case platform::ftCurrency:
    case platform::ftBCD:
      std::snprintf(number, sizeof number, "%.15g", field.AsFloat());
      return number;
    case platform::ftDate: {
      int year = 0, month = 0, day = 0;
      platform::DecodeDate(field.AsDateTime(), year, month, day);
      std::snprintf(number, sizeof number, "%04d-%02d-%02d", year, month, day);
      return Hex(number);
    }
    case platform::ftString:
    case platform::ftFixedChar:
    case platform::ftWideString:
    case platform::ftMemo:
      return Hex(field.AsString());
    default:
      return "?";
  }
}

// An embedding program and dump agree on every corpus table: the same records and, field for
// field, the same values (null flags, numbers that are no numbers or hold a fraction, dates that
// are no dates, text in any code page).
TEST(DbfToolDumpCorpus, TDbfAndDumpAgreeValueForValue) {
  DBF_REQUIRE_CORPUS();
  const char* script =
      "import sys, json, subprocess\n"
      "r = subprocess.run([sys.argv[1], 'dump', '--format', 'json', sys.argv[2]],\n"
      "                   capture_output=True)\n"
      "if r.returncode != 0: print('refused'); sys.exit(0)\n"
      "def token(v):\n"
      "  if v is None: return '-'\n"
      "  if isinstance(v, bool): return 'T' if v else 'F'\n"
      "  if isinstance(v, (int, float)): return format(float(v), '.15g')\n"
      "  return 'x' + v.encode('utf-8', 'surrogatepass').hex()\n"
      "for row in json.loads(r.stdout):\n"
      "  print(' '.join(token(v) for v in row.values()))\n";
  int compared = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusRoot())) {
    std::string extension = entry.path().extension().string();
    for (char& ch : extension) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (extension != ".dbf") continue;
    const std::string file = entry.path().string();
    const CommandResult dump = RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                                          ShellQuote(DbfTool()) + " " + ShellQuote(file));
    ASSERT_EQ(dump.exitCode, 0) << file << dump.errors;
    if (dump.output == "refused\n") continue;
    std::istringstream theirs(dump.output);
    int recNo = 0;
    std::string mismatch;  // the first value the two disagree on
    try {
      dbf::TDbf dataset;
      dataset.SetTableName(file);
      dataset.SetReadOnly(true);
      dataset.Open();
      for (dataset.First(); !dataset.Eof(); dataset.Next()) {
        ++recNo;
        std::string line;
        if (!std::getline(theirs, line)) {
          ADD_FAILURE() << file << ": dump has fewer records than TDbf";
          break;
        }
        std::istringstream tokens(line);
        for (int i = 0; i < dataset.Fields().Count(); ++i) {
          const platform::TField& field = dataset.Fields()[i];
          std::string expected;
          tokens >> expected;
          const std::string ours = ValueToken(field);
          if (ours == "?") expected = expected == "-" ? "-" : "?";
          if (ours != expected && mismatch.empty()) {
            mismatch = "record " + std::to_string(recNo) + " field " + field.FieldName() +
                       ": TDbf " + ours + ", dump " + expected;
          }
        }
      }
    } catch (const platform::Exception& e) {
      ADD_FAILURE() << file << ": dump reads it, TDbf refuses: " << e.what();
      continue;
    }
    EXPECT_EQ(mismatch, "") << file;
    std::string rest;
    EXPECT_FALSE(std::getline(theirs, rest)) << file << ": dump has more records than TDbf";
    ++compared;
  }
  EXPECT_GT(compared, 50);
}

}  // namespace

namespace {

CommandResult Tool(const std::string& arguments) {
  return RunCommand(ShellQuote(DbfTool()) + " " + arguments);
}

// dump --filter goes through the dataset's filter with eval --filter's switches and defaults,
// and combines with an index order and a key range.
TEST(DumpFilterTest, FiltersAsEvalDoesAndCombinesWithIndexAndRange) {
  TempDir dir;
  const std::string table = dir.File("p.dbf");
  WriteFileBytes(table, BuildDbf3(0x03, 0x01, {{"NAME", 'C', 6}, {"AMT", 'N', 5}},
                                  {" DORA      4", " ANNA     12", " CARL      7", "*ANNA      3",
                                   " anna      5", " BEN      20"}));
  const std::string t = ShellQuote(table);
  ASSERT_EQ(Tool("index create " + t + " --tag NAME --expr NAME").exitCode, 0);
  ASSERT_EQ(Tool("index create " + t + " --ndx amt.ndx --expr AMT").exitCode, 0);

  // In physical order, the same records as eval --filter prints, with every switch.
  for (const std::string filter :
       {"\"AMT > 5\"", "\"NAME = 'an*'\"", "\"NAME = 'an*'\" --case-sensitive",
        "\"NAME = 'AN*'\" --exact", "\"NAME = 'ANNA'\" --deleted", "\"DELETED()\" --deleted"}) {
    const CommandResult dumped = Tool("dump " + t + " --filter " + filter);
    const CommandResult evaluated = Tool("eval " + t + " --filter " + filter);
    EXPECT_EQ(dumped.exitCode, 0) << filter << "\n" << dumped.errors;
    EXPECT_EQ(dumped.output, evaluated.output) << filter;
    EXPECT_NE(dumped.output.find("\r\n"), std::string::npos) << filter;
  }

  struct Case {
    std::string arguments, output;
  };
  for (const Case& c : std::vector<Case>{
           {"--filter \"NAME = 'an*'\"", "NAME,AMT\r\nANNA,12\r\nanna,5\r\n"},
           {"--index NAME --filter \"AMT < 10\"", "NAME,AMT\r\nCARL,7\r\nDORA,4\r\nanna,5\r\n"},
           {"--index NAME --range B D --filter \"AMT < 10\"", "NAME,AMT\r\nCARL,7\r\n"},
           {"--index amt.ndx --range 5 20 --filter \"NAME <> 'BEN'\"",
            "NAME,AMT\r\nanna,5\r\nCARL,7\r\nANNA,12\r\n"},
       }) {
    const CommandResult r = Tool("dump " + t + " " + c.arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.errors;
    EXPECT_EQ(r.output, c.output) << c.arguments;
  }

  CommandResult r = Tool("dump " + t + " --filter NAME");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.errors.find("The filter \"NAME\" is not a logical expression (string)."),
            std::string::npos)
      << r.errors;
  r = Tool("dump " + t + " --range A B");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.errors.find("--range needs --index"), std::string::npos) << r.errors;
}

// dump --filter compares a date field with a date written as dump prints it or as its key holds
// it; "" finds blank dates; a text that is no date is refused before any record is written.
TEST(DumpFilterTest, DatesInEitherFormFilterDateFields) {
  TempDir dir;
  const std::string table = dir.File("born.dbf");
  WriteFileBytes(table,
                 BuildDbf3(0x03, 0x01, {{"NAME", 'C', 4}, {"BORN", 'D', 8}},
                           {" ANN 19900501", " BOB 19851231", " CY          ", " DOT 19900502"}));
  const std::string t = ShellQuote(table);
  struct Case {
    std::string filter, output;
  };
  for (const Case& c : std::vector<Case>{
           {"BORN >= '1990-05-01'", "NAME,BORN\r\nANN,1990-05-01\r\nDOT,1990-05-02\r\n"},
           {"BORN = \"19851231\"", "NAME,BORN\r\nBOB,1985-12-31\r\n"},
           {"'1990-05-01' > BORN", "NAME,BORN\r\nBOB,1985-12-31\r\nCY,\r\n"},
           {"BORN = ''", "NAME,BORN\r\nCY,\r\n"},
       }) {
    const CommandResult r = Tool("dump " + t + " --filter " + ShellQuote(c.filter));
    EXPECT_EQ(r.exitCode, 0) << c.filter << "\n" << r.errors;
    EXPECT_EQ(r.output, c.output) << c.filter;
  }
  const CommandResult r = Tool("dump " + t + " --filter " + ShellQuote("BORN = '1990-13-01'"));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "'1990-13-01' is not a valid date (yyyy-mm-dd or yyyymmdd)\n" + table +
                          ": in the filter \"BORN = '1990-13-01'\"\n");
}

// A gap - the room of an append whose process died after a later record was written: zero
// bytes, no deletion flag, its key already in the index - is no record. dump leaves it out in
// file order (with deleted records or without, through the dataset's filter too) and in index
// order, as the indexes and check do.
TEST(DumpGapTest, AGapLeftByAnUnfinishedAppendIsNoRecord) {
  TempDir dir;
  const std::string table = dir.File("g.dbf");
  // Record 7 holds data behind a flag byte of 0x00, as some writers leave it: other readers
  // show it as a live record, and so must we; only zero bytes throughout make a gap.
  const std::vector<std::string> records = {
      " ANNA", " BERT", " BOB ", "*DORA", " EVA ", " CARL", std::string("\0FRED", 5)};
  WriteFileBytes(table, BuildDbf3(0x03, 0x01, {{"NAME", 'C', 4}}, records));
  const std::string t = ShellQuote(table);
  ASSERT_EQ(Tool("index create " + t + " --tag NAME --expr NAME").exitCode, 0);
  // Record 3 never reached the file; only its key did.
  MakeRecordGap(table, 3);

  struct Case {
    std::string arguments, output;
  };
  for (const Case& c : std::vector<Case>{
           {"", "NAME\r\nANNA\r\nBERT\r\nEVA\r\nCARL\r\nFRED\r\n"},
           {"--deleted",
            "NAME,_deleted\r\nANNA,false\r\nBERT,false\r\nDORA,true\r\nEVA,false\r\n"
            "CARL,false\r\nFRED,false\r\n"},
           {"--format json",
            "[\n{\"NAME\":\"ANNA\"},\n{\"NAME\":\"BERT\"},\n{\"NAME\":\"EVA\"},\n"
            "{\"NAME\":\"CARL\"},\n{\"NAME\":\"FRED\"}\n]\n"},
           {"--filter \"NAME <> 'EVA'\"", "NAME\r\nANNA\r\nBERT\r\nCARL\r\nFRED\r\n"},
           {"--index NAME", "NAME\r\nANNA\r\nBERT\r\nCARL\r\nEVA\r\nFRED\r\n"},
           {"--index NAME --deleted",
            "NAME,_deleted\r\nANNA,false\r\nBERT,false\r\nCARL,false\r\nDORA,true\r\n"
            "EVA,false\r\nFRED,false\r\n"},
       }) {
    const CommandResult r = Tool("dump " + t + " " + c.arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.errors;
    EXPECT_EQ(r.output, c.output) << c.arguments;
  }
}

// Record 100's key in its leaf made smaller than the keys before it: dump --index went round
// for ever, writing the same records again and again. It stops with "index corrupt" naming the
// entry, for a production MDX tag and an NDX file alike.
TEST(DumpIndexTest, AKeyOutOfOrderStopsTheDumpAsCorrupt) {
  TempDir dir;
  const std::string table = dir.File("k.dbf");
  std::vector<std::string> records;
  for (int i = 1; i <= 200; ++i) {
    records.push_back(" K" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i));
  }
  WriteFileBytes(table, BuildDbf3(0x03, 0x01, {{"NAME", 'C', 4}}, records));
  const std::string t = ShellQuote(table);
  ASSERT_EQ(Tool("index create " + t + " --tag NAME --expr NAME").exitCode, 0);
  ASSERT_EQ(Tool("index create " + t + " --ndx k.ndx --expr NAME").exitCode, 0);
  for (const auto& [file, index] : {std::pair{"k.mdx", "NAME"}, std::pair{"k.ndx", "k.ndx"}}) {
    SCOPED_TRACE(file);
    ReplaceLeafKey(dir.File(file), 100, "K100", "K050");
    const CommandResult r =
        RunCommand("timeout 20 " + ShellQuote(DbfTool()) + " dump " + t + " --index " + index);
    const size_t lines = size_t(std::count(r.output.begin(), r.output.end(), '\n'));
    ASSERT_NE(r.exitCode, 124) << "still dumping after 20 s, " << lines << " lines";
    EXPECT_NE(r.exitCode, 0);
    EXPECT_LE(lines, records.size() + 1);
    EXPECT_NE(r.errors.find("is corrupt: tag "), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("('K050', record 100) is out of order."), std::string::npos)
        << r.errors;
  }
}

}  // namespace

// The three Visual FoxPro 9 tables of the corpus (varchar, varbinary and blob fields) dump the
// values python3-dbfread reads, field by field. dbfread hands varchar and varbinary fields over
// as their whole room: the script cuts them to the length in their last byte where their bit in
// _NullFlags says so (one bit per V or Q field, then one per nullable field, in field order),
// and decodes text with the table's code page the way Windows does (bytes it leaves undefined
// become the control characters of the same number).
TEST(DbfToolDumpPeers, VisualFoxPro9TablesDumpTheValuesPython3DbfreadReads) {
  DBF_REQUIRE_CORPUS();
  if (RunCommand("/usr/bin/python3 -c 'import dbfread'").exitCode != 0) {
    GTEST_SKIP() << "skipped: python3-dbfread is not installed";
  }
  const char* script = R"PY(
import sys, json, subprocess, base64, codecs, datetime, decimal, dbfread
codecs.register_error('c1', lambda e: (chr(e.object[e.start]), e.start + 1))
name, tool = sys.argv[1], sys.argv[2]

class Raw(dbfread.FieldParser):
    def parseW(self, field, data):
        return self.get_memo(self._parse_memo_index(data))
    def parseV(self, field, data):
        return data
    parseQ = parseV

table = dbfread.DBF(name, load=True, parserclass=Raw, char_decode_errors='c1')
bits, nextBit = {}, 0
for f in table.fields:
    if f.type in 'VQ':
        bits[f.name, 'length'] = nextBit; nextBit += 1
    if f.reserved1 & 2:  # the field flags byte (offset 18): nullable
        bits[f.name, 'null'] = nextBit; nextBit += 1

def flag(flags, bit):
    return bit is not None and flags[bit // 8] >> (bit % 8) & 1

def value(f, v, flags):
    if flag(flags, bits.get((f.name, 'null'))): return None
    if f.type in 'VQ':
        if flag(flags, bits.get((f.name, 'length'))): v = v[:v[-1]]
        if f.type == 'V': v = v.decode(table.encoding, 'c1')
    if v is None: return None
    if isinstance(v, bytes): return base64.b64encode(v).decode()
    if isinstance(v, str): return v.rstrip(' ') if f.type in 'CV' else v
    if isinstance(v, datetime.datetime):
        return v.isoformat(timespec='milliseconds' if v.microsecond else 'seconds')
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, (decimal.Decimal, float)): return float(v)
    return v

expected = []
for r in table.records:
    flags = r.get('_NullFlags', b'\0')
    expected.append({f.name: value(f, r[f.name], flags) for f in table.fields
                     if f.name != '_NullFlags'})
ours = json.loads(subprocess.run([tool, 'dump', '--format', 'json', name],
                                 capture_output=True, check=True).stdout)
for row in ours:
    for k, v in row.items():
        if isinstance(v, (int, float)) and not isinstance(v, bool): row[k] = float(v)
        if v is None and isinstance(expected[0].get(k), str): row[k] = ''  # blank text
for row in expected:
    for k, v in row.items():
        if isinstance(v, int) and not isinstance(v, bool): row[k] = float(v)
        if v is None and isinstance(expected[0].get(k), str): row[k] = ''
if ours != expected:
    for mine, theirs in zip(ours, expected):
        for k in theirs:
            if mine.get(k) != theirs[k]: print(k, repr(mine.get(k))[:80], repr(theirs[k])[:80])
    print(len(ours), 'records here,', len(expected), 'in dbfread')
    sys.exit(1)
print(len(ours), 'records alike')
)PY";
  const struct {
    const char* table;
    const char* records;  // live records
  } cases[] = {
      {"vfp/godbase/TEST.DBF", "2"},
      {"vfp/phpxbase/vfp.dbf", "3"},
      {"vfp/rubydbf/dbase_32.dbf", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    const CommandResult result =
        RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                   ShellQuote(CorpusFile(c.table)) + " " + ShellQuote(DbfTool()));
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, std::string(c.records) + " records alike\n") << result.errors;
  }
}

namespace {

// CSV copies plain text straight from records of any width, and leaves everything else (blanks
// in front, commas, quotes, NUL padding, other code pages) to the full decode.
TEST(DbfToolDumpCsv, TextOfEveryWidthAndShape) {
  TempDir dir;
  const std::string file = dir.File("shapes.dbf");
  const auto record = [](std::string a, std::string b, std::string c) {
    a.resize(3, ' ');
    b.resize(12, ' ');
    c.resize(20, ' ');
    return " " + a + b + c;
  };
  WriteFileBytes(file,
                 BuildDbf3(0x03, 0x57, {{"A", 'C', 3}, {"B", 'C', 12}, {"C", 'C', 20}},
                           {record("x", "hello world!", "twenty chars exactly"),
                            record(" y", "  lead", ""), record("abc", "trailing", "x"),
                            record(std::string("z\0\0", 3), std::string("ab\0\0\0", 5), "p q"),
                            record("a,b", "say \"hi\"", "caf\xe9"), record("", "", ""),
                            record("end", "of it", "        mid blank")}));
  const CommandResult csv = Dump(file);
  ASSERT_EQ(csv.exitCode, 0) << csv.errors;
  EXPECT_EQ(csv.output,
            "A,B,C\r\n"
            "x,hello world!,twenty chars exactly\r\n"
            "\" y\",\"  lead\",\r\n"
            "abc,trailing,x\r\n"
            "z,ab,p q\r\n"
            "\"a,b\",\"say \"\"hi\"\"\",café\r\n"
            ",,\r\n"
            "end,of it,\"        mid blank\"\r\n");
}

// Numbers, dates, logicals and memos as dump writes them, in every shape a shortcut could get
// wrong: numbers with decimals, signs, leading blanks, none at all or no number (only text that
// holds a number is a value, written as stored without its blanks); dates at the ends of the
// calendar; memos with quotes at either end and side by side, commas, line breaks, blanks at
// either end (quoted, quotes doubled), past 16 bytes, and DOS Cyrillic beside ASCII.
TEST(DbfToolDumpCsv, NumbersDatesAndMemosOfEveryShape) {
  struct Row {
    const char* amount;  // N(10,2), as stored
    const char* count;   // N(6,0), as stored
    const char* day;     // D, as stored
    char flag;           // L
    const char* memo;    // in code page 866; nullptr: no memo
    const char* csv;     // the line dump writes
  };
  const Row rows[] = {
      {"   1234.50", "    42", "19870301", 'T', "plain memo text",
       "1234.50,42,1987-03-01,true,plain memo text"},
      {"    -12.25", "   -42", "00010101", 'F', "\"at start",
       "-12.25,-42,0001-01-01,false,\"\"\"at start\""},
      {"     -0.50", "    -0", "99991231", '?', "end\"", "-0.50,-0,9999-12-31,,\"end\"\"\""},
      {"          ", "      ", "        ", ' ', "two \"\" quotes, and a comma",
       ",,,,\"two \"\"\"\" quotes, and a comma\""},
      {"**********", "******", "20000229", 't', "line one\r\nline two\nthree",
       ",,2000-02-29,true,\"line one\r\nline two\nthree\""},
      {"       1e5", " 00042", "19991231", 'f', " leading and trailing blank ",
       "1e5,00042,1999-12-31,false,\" leading and trailing blank \""},
      {"     12 34", "   1-2", "20240101", 'Y', "sixteen bytes in, \"a quote\" and then\nmore",
       ",,2024-01-01,true,\"sixteen bytes in, \"\"a quote\"\" and then\nmore\""},
      {"        +7", "     -", "18991231", 'N',
       "\x8f\xe0\xa8\xa2\xa5\xe2, \"\xac\xa8\xe0\" and ASCII after it",
       "+7,,1899-12-31,false,\"Привет, \"\"мир\"\" and ASCII after it\""},
      {"   0.00000", "999999", "20261217", 'T', nullptr, "0.00000,999999,2026-12-17,true,"},
  };
  // The memo file: a dBase III header block, then each memo from a block of its own, ended by
  // 1A 1A and padded to the end of its last block.
  constexpr size_t kBlock = 512;
  std::string memo(kBlock, '\0');
  std::vector<std::string> records;
  std::string expected = "AMOUNT,COUNT,DAY,FLAG,NOTES\r\n";
  for (const Row& r : rows) {
    std::string block = "          ";
    if (r.memo != nullptr) {
      const std::string number = std::to_string(memo.size() / kBlock);
      block.replace(block.size() - number.size(), number.size(), number);
      memo += std::string(r.memo) + "\x1a\x1a";
      memo.resize((memo.size() + kBlock - 1) / kBlock * kBlock, ' ');
    }
    records.push_back(" " + std::string(r.amount) + r.count + r.day + r.flag + block);
    expected += std::string(r.csv) + "\r\n";
  }
  const uint32_t nextBlock = uint32_t(memo.size() / kBlock);
  for (int i = 0; i < 4; ++i) memo[size_t(i)] = char(nextBlock >> (8 * i) & 0xFF);
  memo[16] = 3;
  TempDir dir;
  const std::string file = dir.File("mixed.dbf");
  WriteFileBytes(file, BuildDbf3(0x83, 0x26,
                                 {{"AMOUNT", 'N', 10, 2},
                                  {"COUNT", 'N', 6},
                                  {"DAY", 'D', 8},
                                  {"FLAG", 'L', 1},
                                  {"NOTES", 'M', 10}},
                                 records));
  WriteFileBytes(dir.File("mixed.dbt"), memo);
  const CommandResult csv = Dump(file);
  ASSERT_EQ(csv.exitCode, 0) << csv.errors;
  EXPECT_EQ(csv.output, expected);
}

// Tables of text fields only take a copy of whole records (64-byte vectors, where the CPU has
// them) or field by field (fields of at most 16 bytes): every layout (fields near the record's
// end, a record shorter than 16 bytes, a 16-byte field, longer fields, 128 bytes of text) must
// give what a plain reading of the records gives, whatever the bytes (blanks in front, commas,
// quotes, letters of the table's code page, a tab), with either copy.
TEST(DbfToolDumpCsv, TextFieldsOfEveryLayoutReadAsStored) {
  // Each value as CSV: trailing blanks cut, cp1252 letters to UTF-8, quoted when it begins
  // with a blank or holds a comma or a quote.
  const auto csvValue = [](const std::string& stored) {
    std::string text = stored.substr(0, stored.find_last_not_of(' ') + 1);
    std::string utf8;
    for (const char c : text) {
      if (static_cast<unsigned char>(c) == 0xE9)
        utf8 += "\xc3\xa9";
      else
        utf8 += c;
    }
    if (!utf8.empty() && (utf8[0] == ' ' || utf8.find_first_of(",\"") != std::string::npos)) {
      std::string quoted = "\"";
      for (const char c : utf8) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      return quoted + "\"";
    }
    return utf8;
  };
  const std::vector<std::vector<int>> layouts = {{16},
                                                 {5},
                                                 {1, 16, 7, 3, 10},
                                                 {2, 2, 2, 2, 2, 2, 2, 2, 2},
                                                 {10, 10, 10, 10, 10, 10, 10},
                                                 {40, 30, 20},
                                                 {63, 63}};
  std::mt19937 random(7);
  TempDir dir;
  for (size_t l = 0; l < layouts.size(); ++l) {
    const std::vector<int>& widths = layouts[l];
    SCOPED_TRACE("layout " + std::to_string(l));
    std::vector<RawField> fields;
    std::string expected;
    for (size_t f = 0; f < widths.size(); ++f) {
      fields.push_back({"F" + std::to_string(f), 'C', uint8_t(widths[f])});
      expected += (f ? "," : "") + fields.back().name;
    }
    expected += "\r\n";
    std::vector<std::string> records;
    for (int r = 0; r < 400; ++r) {
      // Mostly plain letters and trailing blanks, now and then a byte that needs care.
      std::string record = " ", line;
      for (size_t f = 0; f < widths.size(); ++f) {
        std::string value(size_t(widths[f]), ' ');
        const int length = int(random() % unsigned(widths[f] + 1));
        for (int k = 0; k < length; ++k) {
          const unsigned pick = random() % 41;
          value[size_t(k)] = pick < 30   ? char('a' + pick % 26)
                             : pick < 36 ? ' '
                                         : " ,\"\xe9\t"[pick - 36];
        }
        record += value;
        line += (f ? "," : "") + csvValue(value);
      }
      records.push_back(record);
      expected += line + "\r\n";
    }
    const std::string file = dir.File("layout" + std::to_string(l) + ".dbf");
    WriteFileBytes(file, BuildDbf3(0x03, 0x57, fields, records));
    const CommandResult csv = Dump(file);
    ASSERT_EQ(csv.exitCode, 0) << csv.errors;
    EXPECT_EQ(csv.output, expected);
    // The same without the vector copy that this CPU may have, and with it.
    EXPECT_EQ(DumpHere(file, false), expected);
    EXPECT_EQ(DumpHere(file, true), expected);
  }
}

// dump --recno puts each record's physical number (the one set, delete and recall take) first,
// in CSV and JSON, in physical and index order, within a key range and through a filter; a
// table of plain text fields, which goes out by whole lines where it can, numbers every line;
// append passes the column over.
TEST(DbfToolDump, RecordNumbersInEveryOrder) {
  TempDir dir;
  const std::string table = dir.File("r.dbf");
  WriteFileBytes(table, BuildDbf3(0x03, 0x57, {{"NAME", 'C', 6}, {"CODE", 'C', 4}},
                                  {" r1    d   ", " r2    b   ", " r3    f   ", "*r4    a   ",
                                   " r5    c   ", " r6    e   ", " r7,x  g   "}));
  const std::string t = ShellQuote(table);
  ASSERT_EQ(Tool("index create " + t + " --tag CODE --expr CODE").exitCode, 0);
  struct Case {
    std::string arguments, output;
  };
  for (const Case& c : std::vector<Case>{
           {"dump " + t + " --recno",
            "_recno,NAME,CODE\r\n1,r1,d\r\n2,r2,b\r\n3,r3,f\r\n5,r5,c\r\n6,r6,e\r\n"
            "7,\"r7,x\",g\r\n"},
           {"dump " + t + " --recno --deleted --filter \"CODE < 'c'\"",
            "_recno,NAME,CODE,_deleted\r\n2,r2,b,false\r\n4,r4,a,true\r\n"},
           {"dump " + t + " --recno --index CODE",
            "_recno,NAME,CODE\r\n2,r2,b\r\n5,r5,c\r\n1,r1,d\r\n6,r6,e\r\n3,r3,f\r\n"
            "7,\"r7,x\",g\r\n"},
           {"dump " + t + " --index CODE --range c e --recno --filter \"NAME <> 'r1'\"",
            "_recno,NAME,CODE\r\n5,r5,c\r\n6,r6,e\r\n"},
           {"dump " + t + " --recno --format json --index CODE --range a b --deleted",
            "[\n{\"_recno\":4,\"NAME\":\"r4\",\"CODE\":\"a\",\"_deleted\":true},\n"
            "{\"_recno\":2,\"NAME\":\"r2\",\"CODE\":\"b\",\"_deleted\":false}\n]\n"},
           {"seek " + t + " --tag CODE e --recno", "_recno,NAME,CODE\r\n6,r6,e\r\n"},
       }) {
    const CommandResult r = Tool(c.arguments);
    EXPECT_EQ(r.exitCode, 0) << c.arguments << "\n" << r.errors;
    EXPECT_EQ(r.output, c.output) << c.arguments;
  }

  // A longer table, every tenth record deleted: the physical walk hands out runs of records.
  std::vector<std::string> records;
  std::string expected = "_recno,NAME\r\n";
  for (int i = 1; i <= 3000; ++i) {
    std::string name = "n" + std::to_string(i);
    records.push_back((i % 10 ? " " : "*") + name + std::string(8 - name.size(), ' '));
    if (i % 10) expected += std::to_string(i) + "," + name + "\r\n";
  }
  const std::string longer = dir.File("long.dbf");
  WriteFileBytes(longer, BuildDbf3(0x03, 0x57, {{"NAME", 'C', 8}}, records));
  for (bool wideVectors : {true, false}) {
    dbftool::DumpOptions options;
    options.file = longer;
    options.recordNumbers = true;
    options.wideVectors = wideVectors;
    EXPECT_EQ(DumpHere(options), expected) << "wide vectors " << wideVectors;
  }

  // What dump --recno writes appends to a table of the same fields; the numbers are the new
  // table's own.
  const std::string copy = dir.File("copy.dbf");
  ASSERT_EQ(Tool("create " + ShellQuote(copy) + " --level 3 NAME:C:6 CODE:C:4").exitCode, 0);
  for (const char* format : {"csv", "json"}) {
    const CommandResult pasted = RunCommand(
        ShellQuote(DbfTool()) + " dump --recno --index CODE --format " + format + " " + t + " | " +
        ShellQuote(DbfTool()) + " append --format " + format + " " + ShellQuote(copy));
    EXPECT_EQ(pasted.exitCode, 0) << format << ": " << pasted.errors;
  }
  const CommandResult copied =
      Tool("dump --recno " + ShellQuote(copy) + " --filter \"CODE < 'd'\"");
  EXPECT_EQ(copied.output, "_recno,NAME,CODE\r\n1,r2,b\r\n2,r5,c\r\n7,r2,b\r\n8,r5,c\r\n");
}

}  // namespace
