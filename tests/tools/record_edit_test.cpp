// dbftool set, delete and recall: fields and memo texts changed in place, deletion flags set
// and cleared, refused values leaving the record as it was, and a record another process
// holds locked reported as such. Memos set in tables of other programs read right in the
// independent readers; FoxPro tables with a structural .cdx are not changed at all.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "dataset/dbf.h"
#include "fixtures/child_process.h"
#include "fixtures/corpus.h"
#include "fixtures/peer_readers.h"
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

// ---- memos in tables of other programs, as the independent readers see them

std::string LowerCase(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Copies the table and every file beside it of the same name (memo, indexes) into dir.
std::string CopyWithCompanions(const std::filesystem::path& table, const TempDir& dir) {
  const std::string stem = LowerCase(table.stem().string());
  for (const auto& entry : std::filesystem::directory_iterator(table.parent_path())) {
    if (LowerCase(entry.path().stem().string()) != stem) continue;
    const std::filesystem::path copy = dir.path() / entry.path().filename();
    std::filesystem::copy_file(entry.path(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  return dir.File(table.filename().string());
}

std::map<std::string, std::string> FilesIn(const TempDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return files;
}

// The first memo field (type M) of a table with a memo file and records, from our info.
std::string FirstMemoField(const std::string& table) {
  const CommandResult info = Tool("info " + ShellQuote(table));
  if (info.exitCode != 0 || info.output.find("Memo file:    ") == std::string::npos ||
      info.output.find("Memo file:    missing") != std::string::npos ||
      info.output.find("Records:      0\n") != std::string::npos) {
    return {};
  }
  std::istringstream lines(info.output.substr(info.output.find("#  Name")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream columns(line);
    std::string number, name, type;
    columns >> number >> name >> type;
    if (type == "M") return name;
  }
  return {};
}

// A field of record 1 as we read it, its bytes untranslated (dump --raw gives each byte as the
// character of that number).
std::string OurRawValue(const std::string& table, const std::string& field) {
  const CommandResult dumped = Tool("dump --raw --format json " + ShellQuote(table));
  EXPECT_EQ(dumped.exitCode, 0) << dumped.errors;
  const nlohmann::json rows = nlohmann::json::parse(dumped.output, nullptr, false);
  if (!rows.is_array() || rows.empty() || !rows[0].contains(field) || !rows[0][field].is_string()) {
    return {};  // no value
  }
  const std::string utf8 = rows[0][field].get<std::string>();
  std::string bytes;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      bytes += char(c);
    } else {
      bytes += char(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      ++i;
    }
  }
  return bytes;
}

// A dBase III table with memos that names a code page (0x83 and a language byte, as python3-dbf
// and many others write it) keeps dBase III memos: text ended by 1A 1A, which every reader
// takes as such, and its language byte.
TEST(DbfToolRecordEditPeers, MemosOfDBaseIIITablesWithACodePageStayDBaseIIIMemos) {
  const std::vector<std::string> peers = InstalledPeers();
  if (std::find(peers.begin(), peers.end(), "dbf") == peers.end()) {
    GTEST_SKIP() << "python3-dbf is not installed: it makes the tables of this test";
  }
  TempDir dir;
  const std::string file = dir.File("notes.dbf");
  const CommandResult made =
      MakeTableWithPythonDbf(file, "name C(10); notes M", "db3", "cp1251",
                             {"('first', 'an old memo')", "('second', 'another old memo')"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const std::string header = ReadFileBytes(file).substr(0, 32);
  ASSERT_EQ(uint8_t(header[0]), 0x83);
  ASSERT_NE(header[29], 0);
  const CommandResult info = Tool("info " + ShellQuote(file));
  EXPECT_NE(info.output.find("Version:      dBase III (0x83)"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Code page:    1251"), std::string::npos) << info.output;

  // "Тест" in code page 1251, then a short text that fits the old memo's block and a long
  // one that is appended.
  const std::string test1251 = "\xD2\xE5\xF1\xF2";
  const std::string shortText = "Тест: a new memo";
  const std::string longText = "Тест: " + std::string(700, 'x') + " end";
  struct Case {
    int recNo;
    std::string text;
    std::string stored;
  } cases[] = {{1, shortText, test1251 + ": a new memo"},
               {2, longText, test1251 + ": " + std::string(700, 'x') + " end"}};
  for (const Case& c : cases) {
    const CommandResult set = Tool("set " + ShellQuote(file) + " " + std::to_string(c.recNo) + " " +
                                   ShellQuote("NOTES=" + c.text));
    ASSERT_EQ(set.exitCode, 0) << set.errors;
    // The bytes as every peer reads them, and the text as the python readers decode it in
    // the code page the language byte names.
    const std::map<std::string, std::string> bytes = PeerReadings(file, "NOTES", c.recNo, true);
    EXPECT_EQ(bytes.size(), peers.size()) << "a peer could not read the table";
    for (const auto& [peer, stored] : bytes) EXPECT_EQ(stored, c.stored) << peer << " " << c.recNo;
    for (const auto& [peer, text] : PeerReadings(file, "NOTES", c.recNo, false))
      EXPECT_EQ(text, c.text) << peer << " " << c.recNo;
  }
  // The memo file holds the dBase III layout and no dBase IV block header; the table keeps its
  // language byte.
  const std::string memo = ReadFileBytes(dir.File("notes.dbt"));
  EXPECT_NE(memo.find(test1251 + ": a new memo\x1A\x1A"), std::string::npos);
  EXPECT_EQ(memo.find("\xFF\xFF\x08"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(file)[29], header[29]);
}

// Every table of the corpus with memos, copied: a memo set by dbftool (longer than a block, so
// it takes new blocks) reads exactly in each peer that read the table's memo as we do before;
// a peer that misreads a layout is no judge of that table. Tables whose index cannot be kept
// up to date are refused unchanged.
TEST(DbfToolRecordEditPeers, MemosSetInCorpusTablesReadInThePeersThatReadThem) {
  DBF_REQUIRE_CORPUS();
  if (InstalledPeers().empty()) GTEST_SKIP() << "no independent dBase reader is installed";
  const std::string text = "A memo set by dbftool: " + std::string(900, 'm') + " end";
  int judged = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CorpusRoot())) {
    if (LowerCase(entry.path().extension().string()) != ".dbf") continue;
    const std::string field = FirstMemoField(entry.path().string());
    if (field.empty()) continue;
    SCOPED_TRACE(entry.path().string());
    TempDir dir;
    const std::string table = CopyWithCompanions(entry.path(), dir);
    const std::string ours = OurRawValue(table, field);
    // dbfread takes a dBase IV memo's stored length, which counts the 8-byte block header, for
    // its data length: it reads 8 bytes too many of every dBase IV memo.
    const auto versionByte = uint8_t(ReadFileBytes(table)[0]);
    const bool dBase4Memos = versionByte == 0x8B || versionByte == 0xCB;
    std::vector<std::string> judges;
    for (const auto& [peer, stored] : PeerReadings(table, field, 1, true)) {
      if (stored == ours && !(peer == "dbfread" && dBase4Memos)) judges.push_back(peer);
    }
    const std::map<std::string, std::string> before = FilesIn(dir);
    const CommandResult set =
        Tool("set " + ShellQuote(table) + " 1 " + ShellQuote(field + "=" + text));
    if (set.exitCode != 0) {
      // An MDX of another language driver (xbasej) cannot be kept up to date.
      EXPECT_NE(set.errors.find("the order of its keys does not fit"), std::string::npos)
          << set.errors;
      EXPECT_TRUE(FilesIn(dir) == before) << "the refused set changed a file";
      ++refused;
      continue;
    }
    const std::map<std::string, std::string> after = PeerReadings(table, field, 1, true);
    for (const std::string& peer : judges) {
      const auto found = after.find(peer);
      ASSERT_NE(found, after.end()) << peer << " no longer reads the table";
      EXPECT_EQ(found->second, text) << peer;
      ++judged;
    }
  }
  EXPECT_GT(judged, 20);
  EXPECT_GT(refused, 0);
}

// A FoxPro table whose header flags a structural .cdx (written by another program, which
// indexed one record of nine; rebuilt first): every change is carried into every tag, so the
// CDX stays sound, and Perl's XBase::Index reads a key set by us.
TEST(DbfToolRecordEdit, FoxProTablesWithAStructuralCdxKeepItInStep) {
  DBF_REQUIRE_CORPUS();
  TempDir dir;
  const std::string table = CopyWithCompanions(CorpusFile("codepage/phpxbase/issue115.dbf"), dir);
  ASSERT_TRUE(std::filesystem::exists(dir.File("issue115.cdx")));
  ASSERT_EQ(ReadFileBytes(table)[28] & 1, 1);
  const std::string input = dir.File("in.csv");
  const CommandResult dumped = Tool("dump " + ShellQuote(table));
  ASSERT_EQ(dumped.exitCode, 0) << dumped.errors;
  // The header row and the first record, to append again.
  WriteFileBytes(input,
                 dumped.output.substr(0, dumped.output.find('\n', dumped.output.find('\n') + 1)));
  const std::string quoted = ShellQuote(table);
  ASSERT_EQ(Tool("index rebuild " + quoted).exitCode, 0);
  const std::string verbs[] = {
      "set " + quoted + " 1 COD=9999",
      "delete " + quoted + " 2",
      "recall " + quoted + " 2",
      "delete " + quoted + " 3",
      "append --from " + ShellQuote(input) + " " + quoted,
      "append --exclusive --from " + ShellQuote(input) + " " + quoted,
      "index create " + quoted + " --tag TEL --expr TEL",
      "pack " + quoted,
      "zap --yes " + quoted,
  };
  for (const std::string& verb : verbs) {
    const CommandResult changed = Tool(verb);
    EXPECT_EQ(changed.exitCode, 0) << verb << ": " << changed.errors;
    const CommandResult verify = Tool("index verify " + quoted);
    EXPECT_EQ(verify.exitCode, 0) << verb << ": " << verify.output;
    if (verb.rfind("set", 0) == 0 && RunCommand("perl -MXBase::Index -e 1").exitCode == 0) {
      const char* script =
          "my $i = XBase::Index->new($ARGV[0], tag => 'COD', type => 'C') or die "
          "XBase::Index->errstr; $i->prepare_select; while (my ($k, $v) = $i->fetch) "
          "{ print \"$v=$k \" }";
      const CommandResult peer = RunCommand("perl -MXBase::Index -e " + ShellQuote(script) + " " +
                                            ShellQuote(dir.File("issue115.cdx")));
      EXPECT_EQ(peer.exitCode, 0) << peer.errors;
      EXPECT_NE(peer.output.find("1=9999 "), std::string::npos) << peer.output;
    }
  }
  EXPECT_EQ(Tool("info " + quoted).exitCode, 0);
}

}  // namespace
