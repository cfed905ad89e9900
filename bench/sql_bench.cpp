// SQL over the address table (eleven C(10) fields, 1,000,000 records, a tag on LASTNAME)
// through the dbf module, beside the same rows in a native SQLite table with an index on
// LASTNAME, in one run:
//   lookups  2,000 last names in one `WHERE LASTNAME IN (...)`, every row's FIRSTNAME read;
//   scan     `SELECT count(*), sum(length(LASTNAME))` over the whole table, and `count(*)`
//            alone (the module's walk without a column read; native SQLite reads no row).
// The module is timed with the table opened exclusively (the tag's nodes kept in memory) and
// shared (the nodes read afresh for every batch of entries a search gathers under the tag's
// lock, as other programs may change them between batches). Both sides must answer the same.
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/sql_bench [records]
// Prints the best of three runs of each, then the ratios to native SQLite. Files go to a
// temporary folder, removed at exit.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "address_table.h"
#include "bench_tables.h"
#include "dataset/dbf.h"
#include "sql/dbf_module.h"

namespace {

constexpr int kLookups = 2000;
constexpr int kRounds = 3;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "sql_bench: %s\n", what.c_str());
  std::exit(1);
}

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

Database Open(const std::string& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Fail("sqlite3_open " + file);
  return Database(db);
}

void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
    Fail(sql.substr(0, 80) + ": " + (error ? error : ""));
}

// Runs a query to its end; answers the sum of the first column's integers and the rows' count,
// so both sides can be checked to agree.
std::pair<int64_t, int64_t> Run(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    Fail(sql.substr(0, 80) + ": " + sqlite3_errmsg(db));
  int64_t sum = 0, rows = 0;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    sum += sqlite3_column_int64(statement, 0) + sqlite3_column_bytes(statement, 1);
    ++rows;
  }
  if (rc != SQLITE_DONE) Fail(sql.substr(0, 80) + ": " + sqlite3_errmsg(db));
  sqlite3_finalize(statement);
  return {sum, rows};
}

double Best(const std::function<void()>& run) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

std::string Trimmed(const char* field) {
  std::string text(field, bench::kFieldWidth);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The native table: the same rows (text as the module shows it, without trailing blanks) under
// the same rowids, indexed on LASTNAME.
void WriteNativeTable(const std::string& file, int records) {
  Database db = Open(file);
  Exec(db.get(), "PRAGMA journal_mode=OFF");
  Exec(db.get(), "PRAGMA synchronous=OFF");
  std::string create = "CREATE TABLE t (", insert = "INSERT INTO t (rowid", values = "?";
  for (int f = 0; f < bench::kFieldCount; ++f) {
    create += std::string(f ? ", " : "") + bench::kFieldNames[f] + " TEXT";
    insert += std::string(", ") + bench::kFieldNames[f];
    values += ", ?";
  }
  insert += ") VALUES (" + values;
  Exec(db.get(), create + ")");
  Exec(db.get(), "BEGIN");
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db.get(), (insert + ")").c_str(), -1, &statement, nullptr);
  bench::Names names(1);
  for (int n = 1; n <= records; ++n) {
    const std::string record = bench::Record(n, names.Next());
    sqlite3_bind_int64(statement, 1, n);
    for (int f = 0; f < bench::kFieldCount; ++f) {
      const std::string value = Trimmed(record.data() + 1 + f * bench::kFieldWidth);
      sqlite3_bind_text(statement, f + 2, value.data(), int(value.size()), SQLITE_TRANSIENT);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) Fail("native insert");
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  Exec(db.get(), "COMMIT");
  Exec(db.get(), "CREATE INDEX ix ON t(LASTNAME)");
}

void Print(const char* what, double seconds, double native) {
  std::printf("  %-48s %9.1f ms  %6.2fx native\n", what, seconds * 1000, seconds / native);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  bench::ScratchFolder folder("dbf-sql-bench-");
  const std::string table = folder.File("people.dbf");
  std::printf("Address table of %d records, tag on LASTNAME; best of %d runs.\n", records, kRounds);
  bench::CreateAddressTable(table, records);
  {
    dbf::TDbf dataset;
    dataset.SetTableName(table);
    dataset.SetExclusive(true);
    dataset.Open();
    dataset.AddIndex("LASTNAME", "LASTNAME");
    dataset.Close();
  }
  WriteNativeTable(folder.File("people.db"), records);

  // Last names drawn as the table's were (another seed): most are in the table, some are not.
  bench::Names names(2);
  std::set<std::string> sought;
  while (int(sought.size()) < kLookups) sought.insert(Trimmed(names.Next().data()));
  std::string in;
  for (const std::string& name : sought) in += (in.empty() ? "'" : ", '") + name + "'";
  const std::string lookup = "SELECT rowid, FIRSTNAME FROM t WHERE LASTNAME IN (" + in + ")";
  const std::string scan = "SELECT count(*), sum(length(LASTNAME)) FROM t";
  const std::string count = "SELECT count(*) FROM t";

  Database native = Open(folder.File("people.db"));
  Exec(native.get(), "PRAGMA cache_size=-65536");
  const auto nativeLookup = Run(native.get(), lookup), nativeScan = Run(native.get(), scan);
  const double lookupNative = Best([&] { Run(native.get(), lookup); });
  const double scanNative = Best([&] { Run(native.get(), scan); });
  const double countNative = Best([&] { Run(native.get(), count); });
  // The module with the table exclusive, then shared.
  const char* const modes[] = {"exclusive", "shared"};
  double lookupSeconds[2], scanSeconds[2], countSeconds[2];
  for (int m = 0; m < 2; ++m) {
    Database db = Open(":memory:");
    if (dbf::sql::RegisterDbfModule(db.get()) != SQLITE_OK) Fail("RegisterDbfModule");
    Exec(db.get(), "CREATE VIRTUAL TABLE t USING dbf('" + table + "', mode=" + modes[m] + ")");
    if (Run(db.get(), lookup) != nativeLookup) Fail(std::string("the lookups differ, ") + modes[m]);
    if (Run(db.get(), scan) != nativeScan) Fail(std::string("the scans differ, ") + modes[m]);
    lookupSeconds[m] = Best([&] { Run(db.get(), lookup); });
    scanSeconds[m] = Best([&] { Run(db.get(), scan); });
    countSeconds[m] = Best([&] { Run(db.get(), count); });
  }
  std::printf("%d names, found in %lld rows.\n", kLookups, (long long)nativeLookup.second);
  std::printf("Lookups (WHERE LASTNAME IN (...)):\n");
  Print("native SQLite, index on LASTNAME", lookupNative, lookupNative);
  for (int m = 0; m < 2; ++m)
    Print((std::string("dbf module, ") + modes[m]).c_str(), lookupSeconds[m], lookupNative);
  std::printf("Scan (count(*), sum(length(LASTNAME))):\n");
  Print("native SQLite", scanNative, scanNative);
  for (int m = 0; m < 2; ++m)
    Print((std::string("dbf module, ") + modes[m]).c_str(), scanSeconds[m], scanNative);
  std::printf("Walk (count(*); SQLite counts its b-tree's cells without reading a row):\n");
  Print("native SQLite", countNative, countNative);
  for (int m = 0; m < 2; ++m)
    Print((std::string("dbf module, ") + modes[m]).c_str(), countSeconds[m], countNative);
  std::printf(
      "Ratios to native SQLite, exclusive / shared: lookups %.2fx / %.2fx (aim: within "
      "2x), scan %.2fx / %.2fx (aim: within 1.5x)\n",
      lookupSeconds[0] / lookupNative, lookupSeconds[1] / lookupNative, scanSeconds[0] / scanNative,
      scanSeconds[1] / scanNative);
  return 0;
}
