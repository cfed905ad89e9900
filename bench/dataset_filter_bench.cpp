// A filter through TDbf beside the same filter evaluated on record images by the engine: the
// filter UPPER(LASTNAME) = "SM*" over an address table, walked from First to the end with every
// field of each accepted record read (as the address book's grid reads them), against reading
// every record image and evaluating the compiled expression on it. The program ends by printing
// the ratio of the two (best of five runs each).
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/dataset_filter_bench [--records=N]   (1000000 by default)
// The table (about 111 MB for 1,000,000 records) is written into a temporary folder and
// removed at exit.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "dataset/dbf.h"
#include "expr/dbf_parser.h"
#include "platform/locale/code_pages.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"
#include "tablefile/engine_settings.h"

namespace {

constexpr const char* kFilter = "UPPER(LASTNAME) = \"SM*\"";
constexpr int kFieldWidth = 10;
const char* const kFieldNames[] = {"FIRSTNAME", "LASTNAME", "STREET", "ZIP",   "TOWN", "COUNTRY",
                                   "TELEPHONE", "FAX",      "MOBILE", "EMAIL", "WWW"};
constexpr int kFieldCount = int(sizeof kFieldNames / sizeof kFieldNames[0]);
// Two of the sixteen last names pass the filter.
const char* const kLastNames[] = {"Smith", "Adams",  "Brown", "smirnov", "Clark", "Davis",
                                  "Evans", "Fisher", "Green", "Harris",  "Irwin", "Jones",
                                  "King",  "Lewis",  "Moore", "Nash"};
constexpr int kLastNameCount = int(sizeof kLastNames / sizeof kLastNames[0]);

int gRecords = 1000000;

class BenchTable {
 public:
  BenchTable() {
    char folderName[64];
    std::snprintf(folderName, sizeof folderName, "dbf-filter-bench-%d", int(getpid()));
    folder_ = std::filesystem::temp_directory_path() / folderName;
    std::filesystem::create_directories(folder_);
    name_ = (folder_ / "book.dbf").string();
    Write();
  }
  ~BenchTable() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& Name() const { return name_; }

 private:
  void Write() {
    dbf::TDbf dbf;
    dbf.SetTableName(name_);
    dbf.SetFileLanguageId(0x57);  // Windows-1252
    for (const char* field : kFieldNames) {
      dbf.FieldDefs().Add(field, platform::ftString, kFieldWidth);
    }
    dbf.CreateTable();

    bench::FillCreatedTable(name_, gRecords, [](int r, std::string& chunk) {
      chunk += ' ';
      for (int f = 0; f < kFieldCount; ++f) {
        char value[32];
        if (f == 1) {
          std::snprintf(value, sizeof value, "%-10s", kLastNames[r % kLastNameCount]);
        } else {
          std::snprintf(value, sizeof value, "%c%09d", char('A' + f), r);
        }
        chunk.append(value, kFieldWidth);
      }
    });
  }

  std::filesystem::path folder_;
  std::string name_;
};

BenchTable& Table() {
  static BenchTable table;
  return table;
}

// Records the filter accepts, every field of each read as text.
int64_t FilterThroughDataset(size_t& bytes) {
  dbf::TDbf dbf;
  dbf.SetTableName(Table().Name());
  dbf.SetReadOnly(true);
  dbf.SetFilterText(kFilter);
  dbf.SetFiltered(true);
  dbf.Open();
  std::vector<platform::TField*> fields;
  for (int i = 0; i < dbf.FieldCount(); ++i) fields.push_back(&dbf.Fields()[i]);
  int64_t accepted = 0;
  for (dbf.First(); !dbf.Eof(); dbf.Next()) {
    for (platform::TField* field : fields) bytes += field->AsString().size();
    ++accepted;
  }
  dbf.Close();
  return accepted;
}

// The same expression, compiled as the dataset compiles it, on every record image.
int64_t FilterOnRecordImages() {
  dbf::TDbfFile table;
  table.SetFileName(Table().Name());
  table.SetMode(dbf::pmReadOnly);
  table.OpenTable();
  table.SetReadAhead(dbf::TDbf::kScanReadAhead);
  dbf::TDbfParser parser(&table);
  parser.SetRawStrings(false);
  parser.SetWildcardEquals(true);
  parser.SetIgnoreCase(false);
  parser.Parse(kFilter);
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  int64_t accepted = 0;
  const int64_t count = table.RecordCount();
  for (int64_t n = 1; n <= count; ++n) {
    if (table.ReadRecord(n, record.data()) < table.RecordSize()) break;
    if (record[0] == dbf::kRecordDeleted) continue;
    if (parser.EvaluateRecord(record.data(), int32_t(n))[0] != 0) ++accepted;
  }
  table.CloseTable();
  return accepted;
}

int64_t Expected() {
  int64_t expected = 0;
  for (int r = 0; r < gRecords; ++r) {
    const std::string name = kLastNames[r % kLastNameCount];
    if ((name[0] == 'S' || name[0] == 's') && (name[1] == 'M' || name[1] == 'm')) ++expected;
  }
  return expected;
}

void BM_FilterThroughDataset(benchmark::State& state) {
  size_t bytes = 0;
  const int64_t expected = Expected();
  for (auto _ : state) {
    if (FilterThroughDataset(bytes) != expected) state.SkipWithError("wrong records accepted");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

void BM_FilterOnRecordImages(benchmark::State& state) {
  const int64_t expected = Expected();
  for (auto _ : state) {
    if (FilterOnRecordImages() != expected) state.SkipWithError("wrong records accepted");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * gRecords);
}

BENCHMARK(BM_FilterThroughDataset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterOnRecordImages)->Unit(benchmark::kMillisecond);

template <class F>
double BestSeconds(F run) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    best = std::min(best, spent.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--records=", 10) == 0)
      gRecords = std::max(1, std::atoi(argv[i] + 10));
  }
  benchmark::Initialize(&argc, argv);
  Table();
  benchmark::RunSpecifiedBenchmarks();
  size_t bytes = 0;
  const double dataset = BestSeconds([&] { FilterThroughDataset(bytes); });
  const double engine = BestSeconds([] { FilterOnRecordImages(); });
  std::printf("%d records, filter %s: TDbf %.1f ms, record images %.1f ms, ratio %.2f\n", gRecords,
              kFilter, dataset * 1000, engine * 1000, dataset / engine);
  benchmark::Shutdown();
  return 0;
}
