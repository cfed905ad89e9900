// Index work on the address book's table (eleven C(10) fields, 1,000,000 records), once on a
// table whose language driver orders by bytes (0x57) and once on a Russian cp866 one (0x26,
// keys collated by the locale), each beside a floor and beside SQLite doing the same on the
// same rows:
//   build    a tag on LASTNAME (bulk build into a new production MDX, then flushed), beside
//            reading the same records and sorting their (key, record number) pairs in memory;
//            the built tag must pass the integrity check and hold its keys in the order of
//            the key format; the build is also run alone in a child process to report its
//            peak memory; then the same tag in a FoxPro CDX, with its time as a ratio to the
//            MDX tag's;
//   search   100,000 random last names looked up through the index cursor, beside
//            std::lower_bound on the sorted pairs; both must find the same records;
//   append   100,000 records appended to the table with the tag kept in step, exclusive,
//            beside a floor that write()s the same records one at a time; the tag must pass
//            the integrity check afterwards.
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/index_bench [records] [--no-sqlite] [--large]
// Prints the best of three runs of each (run in turn) and its ratio to the floor and to
// SQLite. --large (or DBF_BENCH_LARGE=1) adds a tag build on a 10,000,000-record cp866 table of
// one C(10) field, with its time and peak memory. Files go to a temporary folder, removed at
// exit.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "address_table.h"
#include "bench_tables.h"
#include "index/index_check.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/dbf_file.h"

namespace {

using bench::Key;
using bench::kFieldCount;
using bench::kFieldNames;
using bench::kFieldWidth;
using bench::kLastName;
using bench::Names;
using bench::Record;
constexpr int kSearches = 100000;
constexpr int kAppends = 100000;
constexpr int kRounds = 3;
struct Pair {
  Key key;
  int32_t recNo;
  bool operator<(const Pair& other) const {
    const int c = std::memcmp(key.data(), other.key.data(), kFieldWidth);
    return c < 0 || (c == 0 && recNo < other.recNo);
  }
};

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "index_bench: %s\n", what.c_str());
  std::exit(1);
}

void ExpectSound(dbf::TIndexFile& file, const char* when) {
  const dbf::TIndexCheckResult result = dbf::TIndexIntegrityCheck(file, 5).Run();
  if (result.Sound()) return;
  std::string text = std::string("the index is not sound ") + when + ":";
  for (const dbf::TIndexProblem& p : result.problems) text += "\n  " + p.tag + ": " + p.text;
  Fail(text);
}

// The table opened exclusively with its production index.
struct OpenTable {
  explicit OpenTable(const std::string& file) {
    table.SetFileName(file);
    table.SetMode(dbf::pmExclusiveExisting);
    table.OpenTable();
    indexes = std::make_unique<dbf::TTableIndexes>(table);
    indexes->OpenProductionIndex();
  }
  ~OpenTable() {
    indexes->Close();
    table.CloseTable();
  }
  dbf::TDbfFile table;
  std::unique_ptr<dbf::TTableIndexes> indexes;
};

// ---- floors

std::vector<Pair> SortedPairs(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) Fail("cannot open " + file);
  uint8_t header[32];
  if (::pread(fd, header, sizeof header, 0) != ssize_t(sizeof header)) Fail("short header");
  const int64_t records = int64_t(header[4]) | int64_t(header[5]) << 8 | int64_t(header[6]) << 16 |
                          int64_t(header[7]) << 24;
  const int headerSize = header[8] | header[9] << 8;
  const int recordSize = header[10] | header[11] << 8;
  std::vector<Pair> pairs;
  pairs.reserve(size_t(records));
  const int64_t chunkRecords = (1 << 20) / recordSize;
  std::vector<uint8_t> chunk(size_t(chunkRecords * recordSize));
  for (int64_t first = 0; first < records; first += chunkRecords) {
    const int64_t count = std::min(chunkRecords, records - first);
    if (::pread(fd, chunk.data(), size_t(count * recordSize), headerSize + first * recordSize) !=
        ssize_t(count * recordSize)) {
      Fail("short read");
    }
    for (int64_t i = 0; i < count; ++i) {
      Pair pair;
      std::memcpy(pair.key.data(), &chunk[size_t(i * recordSize + 1 + kLastName * kFieldWidth)],
                  kFieldWidth);
      pair.recNo = int32_t(first + i + 1);
      pairs.push_back(pair);
    }
  }
  ::close(fd);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

void WriteFloor(const std::string& file, const std::vector<std::string>& records) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + file);
  for (const std::string& record : records) {
    if (::write(fd, record.data(), record.size()) != ssize_t(record.size())) Fail("short write");
  }
  ::close(fd);
}

// ---- SQLite, the same rows in one table

class Sqlite {
 public:
  Sqlite(const std::string& file, const std::string& table) {
    std::filesystem::remove(file);
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) Fail("sqlite3_open");
    Exec("PRAGMA journal_mode=OFF");
    Exec("PRAGMA synchronous=OFF");
    // The memory an exclusively opened index file may keep its nodes in.
    Exec("PRAGMA cache_size=-32768");
    std::string create = "CREATE TABLE t (";
    for (int f = 0; f < kFieldCount; ++f) create += std::string(f ? ", " : "") + kFieldNames[f];
    Exec(create + ")");
    dbf::TDbfFile dbf;
    dbf.SetFileName(table);
    dbf.SetMode(dbf::pmReadOnly);
    dbf.OpenTable();
    std::vector<uint8_t> record(size_t(dbf.RecordSize()));
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare(InsertText());
    for (int64_t n = 1; n <= dbf.RecordCount(); ++n) {
      dbf.ReadRecord(n, record.data());
      Insert(insert, reinterpret_cast<const char*>(record.data()));
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    dbf.CloseTable();
  }
  ~Sqlite() { sqlite3_close(db_); }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      Fail("sqlite: " + sql + ": " + (error ? error : ""));
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      Fail("sqlite: " + sql);
    }
    return statement;
  }
  static std::string InsertText() {
    std::string insert = "INSERT INTO t VALUES (";
    for (int f = 0; f < kFieldCount; ++f) insert += f ? ", ?" : "?";
    return insert + ")";
  }
  // A record image's fields as the row's values.
  static void Insert(sqlite3_stmt* insert, const char* record) {
    for (int f = 0; f < kFieldCount; ++f) {
      sqlite3_bind_text(insert, f + 1, record + 1 + f * kFieldWidth, kFieldWidth, SQLITE_STATIC);
    }
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }

 private:
  sqlite3* db_ = nullptr;
};

void Print(const char* what, double seconds, double floor) {
  std::printf("  %-44s %9.1f ms  %6.2fx floor\n", what, seconds * 1000, seconds / floor);
}

// The tag build alone, in a process of its own, so its peak memory is the build's: the child
// runs `index_bench --build-only <table>` and reports its peak resident size (VmHWM, which
// counts from its exec). Answers the seconds and the peak in MB.
std::pair<double, double> BuildInChild(const std::string& self, const std::string& table) {
  const auto start = std::chrono::steady_clock::now();
  const std::string command = "'" + self + "' --build-only '" + table + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) Fail("cannot start " + command);
  double peakKb = -1;
  char line[256];
  while (std::fgets(line, sizeof line, child) != nullptr) {
    std::sscanf(line, "peak %lf", &peakKb);
  }
  if (pclose(child) != 0 || peakKb < 0) Fail("the build in a child process failed");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, peakKb / 1024.0};
}

int BuildOnly(const std::string& table) {
  std::filesystem::remove(std::filesystem::path(table).replace_extension(".mdx"));
  {
    OpenTable t(table);
    t.indexes->CreateIndex("", "LASTNAME", "LASTNAME", 0);
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) std::printf("peak %s\n", line.substr(6).c_str());
  }
  return 0;
}

// The tag's entries must come in the order of its key format, equal keys in record order: a
// collated tag's keys as ICU collates them (not through the engine's comparison), keys it
// calls equal by their bytes.
void ExpectTagOrder(dbf::TIndexFile& file) {
  const dbf::TIndexKeyFormat& format = file.Tag(0).keyFormat;
  const bool collated = format.kind == dbf::kkCharacter && !format.collation.IsBinary();
  const auto order = [&](const uint8_t* a, const uint8_t* b) {
    const size_t length = size_t(format.length);
    if (collated) {
      const int c = platform::CompareStringA(
          format.collation.Lcid(), false,
          std::string_view(reinterpret_cast<const char*>(a), length),
          std::string_view(reinterpret_cast<const char*>(b), length), format.collation.CodePage());
      if (c != 0) return c;
    }
    return format.kind == dbf::kkCharacter ? std::memcmp(a, b, length) : format.Compare(a, b);
  };
  std::vector<uint8_t> previous;
  int32_t previousRecNo = 0;
  file.ForEachEntry(0, [&](const uint8_t* key, int32_t recNo) {
    if (!previous.empty()) {
      const int c = order(previous.data(), key);
      if (c > 0 || (c == 0 && previousRecNo > recNo)) Fail("the tag's entries are out of order");
    }
    previous.assign(key, key + format.length);
    previousRecNo = recNo;
    return true;
  });
}

void RunTable(const std::string& self, const bench::ScratchFolder& folder, uint8_t languageId,
              int records, bool withSqlite) {
  const bool cyrillic = languageId == 0x26;
  const std::string table = folder.File("people.dbf");
  const std::string mdx = folder.File("people.mdx");
  std::printf(
      "\n%s table (language driver 0x%02X) of %d records of %d C(%d) fields; tag on "
      "LASTNAME; best of %d runs.\n",
      cyrillic ? "Russian cp866, collated," : "Byte-ordered", languageId, records, kFieldCount,
      kFieldWidth, kRounds);
  {
    Names names(1, cyrillic);
    bench::WriteTextTable(
        table, std::vector<std::string>(kFieldNames, kFieldNames + kFieldCount), kFieldWidth,
        records, [&](int n) { return Record(n, names.Next()); }, languageId);
  }
  std::unique_ptr<Sqlite> sqlite;
  if (withSqlite) sqlite = std::make_unique<Sqlite>(folder.File("people.db"), table);

  // ---- build: the floor, the engine and SQLite in turn, each round
  std::vector<Pair> pairs;
  double sortFloor = 1e9, build = 1e9, sqlBuild = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    sortFloor = std::min(sortFloor, Seconds([&] { pairs = SortedPairs(table); }));
    std::filesystem::remove(mdx);
    build = std::min(build, Seconds([&] {
                       OpenTable t(table);
                       t.indexes->CreateIndex("", "LASTNAME", "LASTNAME", 0);
                     }));
    if (sqlite) {
      sqlite->Exec("DROP INDEX IF EXISTS ix");
      sqlBuild =
          std::min(sqlBuild, Seconds([&] { sqlite->Exec("CREATE INDEX ix ON t(LASTNAME)"); }));
    }
  }
  {
    OpenTable t(table);
    ExpectSound(*t.indexes->ProductionIndex(), "after the build");
    ExpectTagOrder(*t.indexes->ProductionIndex());
  }
  const auto [childSeconds, childPeak] = BuildInChild(self, table);
  {
    OpenTable t(table);
    ExpectSound(*t.indexes->ProductionIndex(), "after the build in the child");
  }
  std::printf("Build a tag:\n");
  Print("floor: read and sort (key, recno) pairs", sortFloor, sortFloor);
  Print("TTableIndexes::CreateIndex", build, sortFloor);
  if (sqlite) {
    Print("SQLite CREATE INDEX", sqlBuild, sortFloor);
    std::printf("  ratio build / SQLite CREATE INDEX: %.2f (aim: at most 0.5)\n", build / sqlBuild);
  }
  std::printf("  the build alone in a process: %.1f ms, peak memory %.1f MB (aim: under 64)\n",
              childSeconds * 1000, childPeak);
  // The same tag in a FoxPro CDX (compressed leaves) beside the MDX tag.
  {
    const std::string cdx = folder.File("people.cdx");
    double cdxBuild = 1e9;
    for (int round = 0; round < kRounds; ++round) {
      std::filesystem::remove(cdx);
      cdxBuild = std::min(cdxBuild, Seconds([&] {
                            OpenTable t(table);
                            t.indexes->CreateIndex(cdx, "LASTNAME", "LASTNAME", 0);
                          }));
    }
    {
      OpenTable t(table);
      ExpectSound(t.indexes->OpenIndexFile(cdx), "after the CDX build");
    }
    Print("TTableIndexes::CreateIndex, CDX tag", cdxBuild, sortFloor);
    std::printf(
        "  CDX tag build / MDX tag build: %.2fx (aim: at most 1.3; CDX %lld bytes, MDX %lld "
        "bytes)\n",
        cdxBuild / build, static_cast<long long>(std::filesystem::file_size(cdx)),
        static_cast<long long>(std::filesystem::file_size(mdx)));
    std::filesystem::remove(cdx);
  }

  // ---- search: names of random records, so every search finds one
  std::vector<Key> sought;
  {
    std::mt19937 random(7);
    std::vector<Pair> byRecord(pairs);
    std::sort(byRecord.begin(), byRecord.end(),
              [](const Pair& a, const Pair& b) { return a.recNo < b.recNo; });
    for (int i = 0; i < kSearches; ++i) sought.push_back(byRecord[random() % byRecord.size()].key);
  }
  std::vector<int32_t> floorFound(sought.size()), engineFound(sought.size());
  double searchFloor = 1e9, search = 1e9, sqlSearch = 1e9;
  {
    OpenTable t(table);
    dbf::TIndexCursor cursor(t.indexes->ProductionIndex(), 0);
    std::vector<uint8_t> key(kFieldWidth);
    sqlite3_stmt* select =
        sqlite ? sqlite->Prepare("SELECT rowid FROM t WHERE LASTNAME = ? LIMIT 1") : nullptr;
    for (int round = 0; round < kRounds; ++round) {
      searchFloor = std::min(searchFloor, Seconds([&] {
                               for (size_t i = 0; i < sought.size(); ++i) {
                                 Pair probe{sought[i], 0};
                                 floorFound[i] =
                                     std::lower_bound(pairs.begin(), pairs.end(), probe)->recNo;
                               }
                             }));
      search = std::min(search, Seconds([&] {
                          for (size_t i = 0; i < sought.size(); ++i) {
                            std::memcpy(key.data(), sought[i].data(), kFieldWidth);
                            if (!cursor.SearchKey(key, dbf::TIndexCursor::TSearch::Exact)) {
                              Fail("a name not found");
                            }
                            engineFound[i] = cursor.PhysicalRecNo();
                          }
                        }));
      if (select) {
        sqlSearch = std::min(sqlSearch, Seconds([&] {
                               for (const Key& k : sought) {
                                 sqlite3_bind_text(select, 1, k.data(), kFieldWidth, SQLITE_STATIC);
                                 if (sqlite3_step(select) != SQLITE_ROW)
                                   Fail("sqlite found no row");
                                 sqlite3_reset(select);
                               }
                             }));
      }
    }
    if (select) sqlite3_finalize(select);
  }
  if (engineFound != floorFound) Fail("the index and the sorted pairs found different records");
  std::printf("Search %d random last names:\n", kSearches);
  Print("floor: std::lower_bound on sorted pairs", searchFloor, searchFloor);
  Print("TIndexCursor::SearchKey", search, searchFloor);
  if (sqlite) Print("SQLite SELECT ... WHERE LASTNAME = ?", sqlSearch, searchFloor);
  std::printf("  ratio search / lower_bound: %.2f (aim: at most 2)\n", search / searchFloor);

  // ---- append
  std::vector<std::string> appended;
  {
    Names names(2, cyrillic);
    for (int n = 1; n <= kAppends; ++n) appended.push_back(Record(records + n, names.Next()));
  }
  const std::string copy = folder.File("copy.dbf");
  const std::string copyMdx = folder.File("copy.mdx");
  if (sqlite) sqlite->Exec("CREATE INDEX IF NOT EXISTS ix ON t(LASTNAME)");
  double appendFloor = 1e9, append = 1e9, sqlAppend = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    appendFloor =
        std::min(appendFloor, Seconds([&] { WriteFloor(folder.File("floor.dbf"), appended); }));
    std::filesystem::copy_file(table, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(mdx, copyMdx, std::filesystem::copy_options::overwrite_existing);
    append = std::min(append, Seconds([&] {
                        OpenTable t(copy);
                        std::vector<uint8_t> buffer(appended.front().size());
                        for (const std::string& record : appended) {
                          std::memcpy(buffer.data(), record.data(), buffer.size());
                          t.table.AppendRecord(buffer.data());
                        }
                      }));
    if (sqlite) {
      sqlite->Exec("DELETE FROM t WHERE rowid > " + std::to_string(records));
      sqlAppend = std::min(sqlAppend, Seconds([&] {
                             sqlite->Exec("BEGIN");
                             sqlite3_stmt* insert = sqlite->Prepare(Sqlite::InsertText());
                             for (const std::string& record : appended) {
                               Sqlite::Insert(insert, record.data());
                             }
                             sqlite3_finalize(insert);
                             sqlite->Exec("COMMIT");
                           }));
    }
  }
  {
    OpenTable t(copy);
    if (t.table.RecordCount() != records + kAppends) Fail("appends missing from the table");
    ExpectSound(*t.indexes->ProductionIndex(), "after the appends");
  }
  std::printf("Append %d records with the tag kept in step, exclusive:\n", kAppends);
  Print("floor: write() per record", appendFloor, appendFloor);
  Print("TDbfFile::AppendRecord with the MDX", append, appendFloor);
  if (sqlite) Print("SQLite INSERT with the index, one transaction", sqlAppend, appendFloor);
}

// A tag on a 10,000,000-record cp866 table of one C(10) field, built in a child process.
void RunLarge(const std::string& self, const bench::ScratchFolder& folder) {
  constexpr int kLargeRecords = 10000000;
  const std::string table = folder.File("large.dbf");
  {
    Names names(3, true);
    bench::WriteTextTable(
        table, {"LASTNAME"}, kFieldWidth, kLargeRecords,
        [&](int) {
          const Key key = names.Next();
          return " " + std::string(key.data(), key.size());
        },
        0x26);
  }
  const auto [seconds, peak] = BuildInChild(self, table);
  {
    OpenTable t(table);
    ExpectSound(*t.indexes->ProductionIndex(), "after the large build");
    ExpectTagOrder(*t.indexes->ProductionIndex());
  }
  std::printf(
      "\nTag on a %d-record cp866 table of one C(%d) field, in a child process:\n"
      "  %.1f s, peak memory %.1f MB; the tag verifies and is in order\n",
      kLargeRecords, kFieldWidth, seconds, peak);
  std::filesystem::remove(table);
  std::filesystem::remove(folder.File("large.mdx"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--build-only") == 0) return BuildOnly(argv[2]);
  int records = 1000000;
  bool withSqlite = true;
  const char* largeEnv = std::getenv("DBF_BENCH_LARGE");
  bool large = largeEnv != nullptr && std::strcmp(largeEnv, "1") == 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-sqlite") == 0) {
      withSqlite = false;
    } else if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
    } else {
      records = std::atoi(argv[i]);
    }
  }
  bench::ScratchFolder folder("dbf-index-bench-");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const uint8_t languageId : {uint8_t(0x57), uint8_t(0x26)}) {
    RunTable(self, folder, languageId, records, withSqlite);
  }
  if (large) RunLarge(self, folder);
  return 0;
}
