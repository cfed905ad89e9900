// Appending: 100,000 records of eleven C(10) fields added to an empty table opened
// exclusively, beside a floor that write()s the same bytes one record at a time and beside
// SQLite inserting the same rows in one transaction. Three ways through the engine: the table
// file's AppendRecord with values encoded by SetFieldValue, TDbf's Append/Post (what a program
// using the dataset does, each record in the file when Post returns), and TDbf's bulk append
// (what dbftool append does, records written in runs); the last two again into a table with
// one MDX tag (on a field whose values come in no order), beside SQLite with one index. The
// table and its tag are checked after every run.
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/append_bench [records]
// Prints the best of three runs of each and its ratio to the floor. Files go to a temporary
// folder, removed at exit.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "dataset/dbf.h"
#include "tablefile/dbf_file.h"
#include "verify_table.h"

namespace {

constexpr int kFieldCount = 11;
constexpr int kFieldWidth = 10;

std::string FieldName(int i) {
  return "FIELD" + std::to_string(i + 1);
}

// The text of field i of record n: ten characters that change from record to record. The
// second field, the one the tag is on, is scattered, so keys arrive in no order.
void Value(int n, int i, char* out) {
  out[0] = char('A' + i);
  uint32_t v = i == 1 ? uint32_t(n) * 2654435761u % 1000000000u : uint32_t(n);
  for (int digit = kFieldWidth - 1; digit >= 1; --digit, v /= 10) out[digit] = char('0' + v % 10);
  out[kFieldWidth] = '\0';
}

// An empty table; with `tag`, its production MDX has one tag, on the second field.
void CreateTable(const std::string& file, bool tag = false) {
  std::filesystem::remove(file);
  std::filesystem::remove(std::filesystem::path(file).replace_extension(".mdx"));
  dbf::TDbf dbf;
  dbf.SetTableName(file);
  dbf.SetTableLevel(4);
  for (int i = 0; i < kFieldCount; ++i)
    dbf.FieldDefs().Add(FieldName(i), platform::ftString, kFieldWidth);
  dbf.CreateTable();
  if (!tag) return;
  dbf.SetExclusive(true);
  dbf.Open();
  dbf.Indexes()->CreateIndex("", "F2", FieldName(1), 0);
  dbf.Close();
}

double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same bytes the engine writes: the empty table's header, then every record, each with
// its own write().
void Floor(const std::string& file, const std::string& header, int records) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, header.data(), header.size()) != ssize_t(header.size())) std::abort();
  char record[1 + kFieldCount * kFieldWidth + 1];
  for (int n = 1; n <= records; ++n) {
    record[0] = ' ';
    for (int i = 0; i < kFieldCount; ++i) {
      char value[kFieldWidth + 1];
      Value(n, i, value);
      std::copy(value, value + kFieldWidth, record + 1 + i * kFieldWidth);
    }
    record[sizeof record - 1] = 0x1A;
    if (::pwrite(fd, record, sizeof record,
                 off_t(header.size() - 1) + off_t(n - 1) * (sizeof record - 1)) !=
        ssize_t(sizeof record)) {
      std::abort();
    }
  }
  ::close(fd);
}

void TableFileAppends(const std::string& file, int records) {
  dbf::TDbfFile table;
  table.SetFileName(file);
  table.SetMode(dbf::pmExclusiveExisting);
  table.OpenTable();
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  char value[kFieldWidth + 1];
  for (int n = 1; n <= records; ++n) {
    table.InitNewRecord(record.data());
    for (int i = 0; i < kFieldCount; ++i) {
      Value(n, i, value);
      table.SetFieldValue(i, platform::ftString, value, record.data());
    }
    table.AppendRecord(record.data());
  }
  table.CloseTable();
}

// Opens the table exclusively through the dataset and gives its fields in column order.
std::vector<platform::TField*> OpenForAppending(dbf::TDbf& dbf, const std::string& file) {
  dbf.SetTableName(file);
  dbf.SetExclusive(true);
  dbf.Open();
  std::vector<platform::TField*> fields;
  for (int i = 0; i < kFieldCount; ++i) fields.push_back(&dbf.FieldByName(FieldName(i)));
  return fields;
}

// Sets record n's values into the dataset's current record.
void SetRecordValues(const std::vector<platform::TField*>& fields, int n) {
  char value[kFieldWidth + 1];
  for (int i = 0; i < kFieldCount; ++i) {
    Value(n, i, value);
    fields[size_t(i)]->SetAsString(value);
  }
}

void DatasetAppends(const std::string& file, int records) {
  dbf::TDbf dbf;
  const std::vector<platform::TField*> fields = OpenForAppending(dbf, file);
  for (int n = 1; n <= records; ++n) {
    dbf.Append();
    SetRecordValues(fields, n);
    dbf.Post();
  }
  dbf.Close();
}

// What dbftool append does: the dataset's bulk append, records written in runs.
void DatasetBulkAppends(const std::string& file, int records) {
  dbf::TDbf dbf;
  const std::vector<platform::TField*> fields = OpenForAppending(dbf, file);
  dbf.BeginBulkAppend();
  for (int n = 1; n <= records; ++n) {
    SetRecordValues(fields, n);
    dbf.PostBulkRecord();
  }
  dbf.EndBulkAppend();
  dbf.Close();
}

void SqliteOneTransaction(const std::string& file, int records, bool index = false) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
  std::string create = "CREATE TABLE t (";
  std::string insert = "INSERT INTO t VALUES (";
  for (int i = 0; i < kFieldCount; ++i) {
    create += (i ? ", " : "") + FieldName(i) + " TEXT";
    insert += i ? ", ?" : "?";
  }
  create += ")";
  insert += ")";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  if (index) {
    const std::string createIndex = "CREATE INDEX ix ON t(" + FieldName(1) + ")";
    sqlite3_exec(db, createIndex.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, insert.c_str(), -1, &statement, nullptr);
  char value[kFieldWidth + 1];
  for (int n = 1; n <= records; ++n) {
    for (int i = 0; i < kFieldCount; ++i) {
      Value(n, i, value);
      sqlite3_bind_text(statement, i + 1, value, kFieldWidth, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  bench::ScratchFolder folder("dbf-append-bench-");
  const std::string table = folder.File("t.dbf");
  CreateTable(table);
  std::string header;
  {
    FILE* in = std::fopen(table.c_str(), "rb");
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) header.append(buffer, got);
    std::fclose(in);
  }

  struct Entry {
    const char* name;
    std::function<void()> run;
    int verifyTag = -1;  // the table checked after the run: 0 without its tag, 1 with it
    double best = 1e9;
  };
  std::vector<Entry> entries = {
      {"floor: write() per record", [&] { Floor(folder.File("floor.dbf"), header, records); }},
      {"TDbfFile::AppendRecord",
       [&] {
         CreateTable(table);
         TableFileAppends(table, records);
       },
       0},
      {"TDbf Append/Post",
       [&] {
         CreateTable(table);
         DatasetAppends(table, records);
       },
       0},
      {"TDbf bulk append",
       [&] {
         CreateTable(table);
         DatasetBulkAppends(table, records);
       },
       0},
      {"SQLite, one transaction", [&] { SqliteOneTransaction(folder.File("t.db"), records); }},
      {"TDbf Append/Post, one tag",
       [&] {
         CreateTable(table, true);
         DatasetAppends(table, records);
       },
       1},
      {"TDbf bulk append, one tag",
       [&] {
         CreateTable(table, true);
         DatasetBulkAppends(table, records);
       },
       1},
      {"SQLite, one index", [&] { SqliteOneTransaction(folder.File("t.db"), records, true); }},
  };
  for (int round = 0; round < 3; ++round) {
    for (Entry& entry : entries) {
      entry.best = std::min(entry.best, Seconds(entry.run));
      // Every run through the engine leaves the whole table, its tag sound.
      if (entry.verifyTag >= 0) bench::VerifyTable(table, records, entry.verifyTag != 0);
    }
  }
  std::printf("Appending %d records of %d C(%d) fields, exclusive, best of 3:\n", records,
              kFieldCount, kFieldWidth);
  for (const Entry& entry : entries) {
    std::printf("  %-28s %8.1f ms  %5.2fx floor\n", entry.name, entry.best * 1000,
                entry.best / entries[0].best);
  }
  const auto best = [&](const char* name) {
    for (const Entry& entry : entries)
      if (std::string(entry.name) == name) return entry.best;
    return 0.0;
  };
  std::printf("  ratio Append/Post with a tag / floor: %.2f (aim: at most 2.5)\n",
              best("TDbf Append/Post, one tag") / best("floor: write() per record"));
  std::printf("  ratio bulk append with a tag / SQLite with an index: %.2f (aim: at most 1)\n",
              best("TDbf bulk append, one tag") / best("SQLite, one index"));
  return 0;
}
