// Index work on the address book's table (eleven C(10) fields, 1,000,000 records), each beside
// a floor and beside SQLite doing the same on the same rows:
//   build    a tag on LASTNAME (bulk build into a new production MDX, then flushed), beside
//            reading the same records and sorting their (key, record number) pairs in memory;
//            the built tag must pass the integrity check; then the same tag in a FoxPro CDX,
//            with its time as a ratio to the MDX tag's;
//   search   100,000 random last names looked up through the index cursor, beside
//            std::lower_bound on the sorted pairs; both must find the same records;
//   append   100,000 records appended to the table with the tag kept in step, exclusive,
//            beside a floor that write()s the same records one at a time; the tag must pass
//            the integrity check afterwards.
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/index_bench [records] [--no-sqlite]
// Prints the best of three runs of each and its ratio to the floor. Files go to a temporary
// folder, removed at exit.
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

double Best(const std::function<void()>& prepare, const std::function<void()>& run) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    if (prepare) prepare();
    best = std::min(best, Seconds(run));
  }
  return best;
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

}  // namespace

int main(int argc, char** argv) {
  int records = 1000000;
  bool withSqlite = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-sqlite") == 0) {
      withSqlite = false;
    } else {
      records = std::atoi(argv[i]);
    }
  }
  bench::ScratchFolder folder("dbf-index-bench-");
  const std::string table = folder.File("people.dbf");
  const std::string mdx = folder.File("people.mdx");
  std::printf("Table of %d records of %d C(%d) fields; tag on LASTNAME; best of %d runs.\n",
              records, kFieldCount, kFieldWidth, kRounds);
  bench::CreateAddressTable(table, records);
  std::unique_ptr<Sqlite> sqlite;
  if (withSqlite) sqlite = std::make_unique<Sqlite>(folder.File("people.db"), table);

  // ---- build
  std::vector<Pair> pairs;
  const double sortFloor = Best(nullptr, [&] { pairs = SortedPairs(table); });
  const double build = Best([&] { std::filesystem::remove(mdx); },
                            [&] {
                              OpenTable t(table);
                              t.indexes->CreateIndex("", "LASTNAME", "LASTNAME", 0);
                            });
  {
    OpenTable t(table);
    ExpectSound(*t.indexes->ProductionIndex(), "after the build");
  }
  std::printf("Build a tag:\n");
  Print("floor: read and sort (key, recno) pairs", sortFloor, sortFloor);
  Print("TTableIndexes::CreateIndex", build, sortFloor);
  if (sqlite) {
    const double sql = Best([&] { sqlite->Exec("DROP INDEX IF EXISTS ix"); },
                            [&] { sqlite->Exec("CREATE INDEX ix ON t(LASTNAME)"); });
    Print("SQLite CREATE INDEX", sql, sortFloor);
  }
  // The same tag in a FoxPro CDX (compressed leaves) beside the MDX tag.
  {
    const std::string cdx = folder.File("people.cdx");
    const double cdxBuild = Best([&] { std::filesystem::remove(cdx); },
                                 [&] {
                                   OpenTable t(table);
                                   t.indexes->CreateIndex(cdx, "LASTNAME", "LASTNAME", 0);
                                 });
    {
      OpenTable t(table);
      ExpectSound(t.indexes->OpenIndexFile(cdx), "after the CDX build");
    }
    Print("TTableIndexes::CreateIndex, CDX tag", cdxBuild, sortFloor);
    std::printf("  CDX tag build / MDX tag build: %.2fx (CDX %lld bytes, MDX %lld bytes)\n",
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
  const double searchFloor = Best(nullptr, [&] {
    for (size_t i = 0; i < sought.size(); ++i) {
      Pair probe{sought[i], 0};
      floorFound[i] = std::lower_bound(pairs.begin(), pairs.end(), probe)->recNo;
    }
  });
  double search;
  {
    OpenTable t(table);
    dbf::TIndexCursor cursor(t.indexes->ProductionIndex(), 0);
    std::vector<uint8_t> key(kFieldWidth);
    search = Best(nullptr, [&] {
      for (size_t i = 0; i < sought.size(); ++i) {
        std::memcpy(key.data(), sought[i].data(), kFieldWidth);
        if (!cursor.SearchKey(key, dbf::TIndexCursor::TSearch::Exact)) Fail("a name not found");
        engineFound[i] = cursor.PhysicalRecNo();
      }
    });
  }
  if (engineFound != floorFound) Fail("the index and the sorted pairs found different records");
  std::printf("Search %d random last names:\n", kSearches);
  Print("floor: std::lower_bound on sorted pairs", searchFloor, searchFloor);
  Print("TIndexCursor::SearchKey", search, searchFloor);
  if (sqlite) {
    sqlite3_stmt* select = sqlite->Prepare("SELECT rowid FROM t WHERE LASTNAME = ? LIMIT 1");
    const double sql = Best(nullptr, [&] {
      for (const Key& key : sought) {
        sqlite3_bind_text(select, 1, key.data(), kFieldWidth, SQLITE_STATIC);
        if (sqlite3_step(select) != SQLITE_ROW) Fail("sqlite found no row");
        sqlite3_reset(select);
      }
    });
    sqlite3_finalize(select);
    Print("SQLite SELECT ... WHERE LASTNAME = ?", sql, searchFloor);
  }

  // ---- append
  std::vector<std::string> appended;
  {
    Names names(2);
    for (int n = 1; n <= kAppends; ++n) appended.push_back(Record(records + n, names.Next()));
  }
  const double appendFloor = Best(nullptr, [&] { WriteFloor(folder.File("floor.dbf"), appended); });
  const std::string copy = folder.File("copy.dbf");
  const std::string copyMdx = folder.File("copy.mdx");
  const double append = Best(
      [&] {
        std::filesystem::copy_file(table, copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(mdx, copyMdx, std::filesystem::copy_options::overwrite_existing);
      },
      [&] {
        OpenTable t(copy);
        std::vector<uint8_t> buffer(appended.front().size());
        for (const std::string& record : appended) {
          std::memcpy(buffer.data(), record.data(), buffer.size());
          t.table.AppendRecord(buffer.data());
        }
      });
  {
    OpenTable t(copy);
    if (t.table.RecordCount() != records + kAppends) Fail("appends missing from the table");
    ExpectSound(*t.indexes->ProductionIndex(), "after the appends");
  }
  std::printf("Append %d records with the tag kept in step, exclusive:\n", kAppends);
  Print("floor: write() per record", appendFloor, appendFloor);
  Print("TDbfFile::AppendRecord with the MDX", append, appendFloor);
  if (sqlite) {
    sqlite->Exec("CREATE INDEX IF NOT EXISTS ix ON t(LASTNAME)");
    const double sql =
        Best([&] { sqlite->Exec("DELETE FROM t WHERE rowid > " + std::to_string(records)); },
             [&] {
               sqlite->Exec("BEGIN");
               sqlite3_stmt* insert = sqlite->Prepare(Sqlite::InsertText());
               for (const std::string& record : appended) Sqlite::Insert(insert, record.data());
               sqlite3_finalize(insert);
               sqlite->Exec("COMMIT");
             });
    Print("SQLite INSERT with the index, one transaction", sql, appendFloor);
  }
  return 0;
}
