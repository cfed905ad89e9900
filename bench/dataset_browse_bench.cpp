// Browsing through TDbf: a table of eleven C(10) fields walked from First to the end, every
// field read with AsString (the address book's grid does the same), and opening a table and
// going to its last record, which must not depend on the table's size.
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/dataset_browse_bench
// The tables (about 11 MB and 111 MB) are written once into a temporary folder and removed at
// exit.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "dataset/dbf.h"
#include "eleven_field_table.h"
#include "platform/locale/code_pages.h"
#include "tablefile/dbf_globals.h"

namespace {

// Tables made for this run, removed with the folder when the program ends.
class BenchTables {
 public:
  BenchTables() {
    char folderName[64];
    std::snprintf(folderName, sizeof folderName, "dbf-browse-bench-%d", int(getpid()));
    folder_ = std::filesystem::temp_directory_path() / folderName;
    std::filesystem::create_directories(folder_);
  }
  ~BenchTables() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A table of `records` records in the language of languageId (0x57: Windows-1252, 0xC9:
  // Windows-1251); the values are ASCII for 1252 and Cyrillic letters for 1251.
  const std::string& Table(int records, uint8_t languageId) {
    const auto key = std::make_pair(records, languageId);
    auto found = tables_.find(key);
    if (found != tables_.end()) return found->second;
    char fileName[64];
    std::snprintf(fileName, sizeof fileName, "t%d_%d.dbf", records, int(languageId));
    const std::string name = (folder_ / fileName).string();
    bench::WriteElevenFieldTable(name, records, languageId);
    return tables_[key] = name;
  }

 private:
  std::filesystem::path folder_;
  std::map<std::pair<int, uint8_t>, std::string> tables_;
};

BenchTables& Tables() {
  static BenchTables tables;
  return tables;
}

void Browse(benchmark::State& state, uint8_t languageId, int systemCodePage) {
  platform::SetSystemCodePages(systemCodePage, 850);
  dbf::ResetDbfGlobals();
  const int records = int(state.range(0));
  dbf::TDbf dbf;
  dbf.SetTableName(Tables().Table(records, languageId));
  dbf.SetReadOnly(true);
  dbf.Open();
  std::vector<platform::TField*> fields;
  for (int i = 0; i < dbf.FieldCount(); ++i) fields.push_back(&dbf.Fields()[i]);
  size_t bytes = 0;
  for (auto _ : state) {
    int seen = 0;
    for (dbf.First(); !dbf.Eof(); dbf.Next()) {
      for (platform::TField* field : fields) bytes += field->AsString().size();
      ++seen;
    }
    if (seen != records) state.SkipWithError("not every record was visited");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * records);
  state.counters["per_record"] = benchmark::Counter(
      double(records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  dbf.Close();
  platform::SetSystemCodePages(0, 0);
  dbf::ResetDbfGlobals();
}

// Same code page as the system: the text is copied.
void BM_BrowseAllFields(benchmark::State& state) {
  Browse(state, 0x57, 1252);
}

// A Windows-1251 table on a UTF-8 system: every value is converted.
void BM_BrowseAllFieldsCyrillicToUtf8(benchmark::State& state) {
  Browse(state, 0xC9, platform::kCodePageUtf8);
}

// Open, go to the last record, read it, close: the cursor positions by record number, so none
// of this reads the records in between.
void BM_OpenAndLast(benchmark::State& state) {
  const std::string& name = Tables().Table(int(state.range(0)), 0x57);
  std::string last;
  for (auto _ : state) {
    dbf::TDbf dbf;
    dbf.SetTableName(name);
    dbf.SetReadOnly(true);
    dbf.Open();
    dbf.Last();
    last = dbf.Fields()[0].AsString();
    dbf.Close();
  }
  benchmark::DoNotOptimize(last);
}

BENCHMARK(BM_BrowseAllFields)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrowseAllFieldsCyrillicToUtf8)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndLast)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
