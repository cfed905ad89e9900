// Packing: the 1,000,000-record table of eleven C(10) fields with every tenth record deleted and
// one production MDX tag (on F1), packed through dbftool's path (table opened exclusively with
// its production index, TDbfFile::Pack, close), the index rebuild included. The floor is `cp`
// of the table file; the x_cp counter is the pack's time over the floor's (the aim: within 4).
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/pack_bench
// The table (about 111 MB, with its copy and the packed result up to 350 MB) is written once
// into a temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dataset/dbf.h"
#include "eleven_field_table.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_file.h"

namespace {

constexpr int kRecords = 1000000;

using Clock = std::chrono::steady_clock;

class PackTable {
 public:
  PackTable() {
    char folderName[64];
    std::snprintf(folderName, sizeof folderName, "dbf-pack-bench-%d", int(getpid()));
    folder_ = std::filesystem::temp_directory_path() / folderName;
    std::filesystem::create_directories(folder_);
    pristine_ = (folder_ / "pristine.dbf").string();
    work_ = (folder_ / "work.dbf").string();
    bench::WriteElevenFieldTable(pristine_, kRecords, 0x57, 10);
    // The tag is made on the pristine table, so every run starts from the same two files.
    dbf::TDbfFile table;
    table.SetFileName(pristine_);
    table.SetMode(dbf::pmExclusiveExisting);
    table.OpenTable();
    {
      dbf::TTableIndexes indexes(table);
      indexes.CreateIndex("", "F1", "F1", 0);
      indexes.Close();
    }
    table.CloseTable();
  }
  ~PackTable() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Puts the pristine table and, when wanted, its MDX under the working names.
  void Restore(bool withIndex) const {
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(pristine_, work_, overwrite);
    if (withIndex) {
      std::filesystem::copy_file(folder_ / "pristine.mdx", folder_ / "work.mdx", overwrite);
    } else {
      std::filesystem::remove(folder_ / "work.mdx");
    }
  }

  const std::string& Pristine() const { return pristine_; }
  const std::string& Work() const { return work_; }
  std::string Copy() const { return (folder_ / "copy.dbf").string(); }

 private:
  std::filesystem::path folder_;
  std::string pristine_;
  std::string work_;
};

PackTable& Table() {
  static PackTable table;
  return table;
}

double CopySeconds() {
  const std::string command =
      "cp '" + Table().Pristine() + "' '" + Table().Copy() + "' && rm -f '" + Table().Copy() + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return 0;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CopyFloor(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(CopySeconds());
}

// Argument 1: with the MDX tag (the figure to judge); 0: the table alone, for comparison.
void BM_Pack(benchmark::State& state) {
  const bool withIndex = state.range(0) != 0;
  double floor = 1e9;
  for (int i = 0; i < 3; ++i) floor = std::min(floor, CopySeconds());
  double total = 0;
  int64_t kept = 0;
  for (auto _ : state) {
    Table().Restore(withIndex);
    const auto start = Clock::now();
    dbf::TDbfFile table;
    table.SetFileName(Table().Work());
    table.SetMode(dbf::pmExclusiveExisting);
    table.OpenTable();
    dbf::TTableIndexes indexes(table);
    indexes.OpenProductionIndex();
    table.Pack(false, &indexes);
    kept = table.RecordCount();
    indexes.Close();
    table.CloseTable();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["kept"] = double(kept);
  state.counters["x_cp"] = total / double(state.iterations()) / floor;
}

BENCHMARK(BM_CopyFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pack)
    ->ArgName("tag")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
