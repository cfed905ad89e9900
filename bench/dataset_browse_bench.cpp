// Browsing through TDbf: a table of eleven C(10) fields walked from First to the end, every
// field read with AsString (the address book's grid does the same), the same walk reading no
// field (what navigation alone costs), and opening a table and going to its last record, which
// must not depend on the table's size. Beside them the engine decodes the same records (the
// record images in memory, and read from the file), and a table of numbers and dates is read
// with AsInteger, AsFloat and AsDateTime beside the engine decoding the same fields. At the end
// the program prints the dataset's time per record as a ratio of the engine's (CPU time, the
// best of three rounds in which each runs in turn), with the aims: text within 3x of the engine's
// in-memory decode, Windows-1251 text translated to UTF-8 within 4x, numbers and dates within 3x,
// and a DOS Cyrillic address table (code page 866) read into UTF-8 within 3x of copying and
// trimming its fields by hand (its AsString results are checked against ICU on sample records).
//
// Run: build with -DDBF_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then
//   bench/dataset_browse_bench
// The tables (about 11 MB and 111 MB, and 31 MB of numbers) are written once into a temporary
// folder and removed at exit.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dataset/dbf.h"
#include "eleven_field_table.h"
#include "platform/locale/code_pages.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"
#include "tablefile/engine_settings.h"

namespace {

using bench::kFieldCount;
using bench::kFieldWidth;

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

  // The DOS Cyrillic address table (see WriteCp866AddressTable).
  const std::string& Cp866Table(int records) {
    auto found = cp866Tables_.find(records);
    if (found != cp866Tables_.end()) return found->second;
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "a%d_866.dbf", records);
    const std::string name = (folder_ / fileName).string();
    bench::WriteCp866AddressTable(name, records);
    return cp866Tables_[records] = name;
  }

  // A table of `records` records with an integer N(9,0), an amount N(12,2) and a date D.
  const std::string& NumberTable(int records) {
    auto found = numberTables_.find(records);
    if (found != numberTables_.end()) return found->second;
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "n%d.dbf", records);
    const std::string name = (folder_ / fileName).string();
    dbf::TDbf dbf;
    dbf.SetTableName(name);
    dbf.FieldDefs().Add("COUNT", platform::ftInteger, 0);
    dbf.FieldDefs().Add("AMOUNT", platform::ftFloat, 0);
    dbf.FieldDefs().Add("DAY", platform::ftDate, 0);
    dbf.CreateTable();
    dbf.Open();
    // Where each field sits in the record, taken while the table is open.
    struct Slot {
      size_t offset, size;
      int decimals;
    };
    Slot slots[3];
    for (int f = 0; f < 3; ++f) {
      const auto* def = dbf.DbfFile()->FieldDefs()[f];
      slots[f] = {size_t(def->Offset()), size_t(def->Size()), def->Precision()};
    }
    const size_t recordSize = size_t(dbf.DbfFile()->RecordSize());
    dbf.Close();
    const auto put = [](std::string& record, const Slot& slot, const char* text) {
      record.replace(slot.offset, slot.size, text);
    };
    bench::FillCreatedTable(name, records, [&](int r, std::string& chunk) {
      std::string record(recordSize, ' ');
      char text[32];
      std::snprintf(text, sizeof text, "%*d", int(slots[0].size), r - records / 2);
      put(record, slots[0], text);
      std::snprintf(text, sizeof text, "%*.*f", int(slots[1].size), slots[1].decimals,
                    double(r % 1000003) * 1.25 - 5000.0);
      put(record, slots[1], text);
      std::snprintf(text, sizeof text, "%04d%02d%02d", 1950 + r % 100, 1 + r % 12, 1 + r % 28);
      put(record, slots[2], text);
      chunk += record;
    });
    return numberTables_[records] = name;
  }

 private:
  std::filesystem::path folder_;
  std::map<std::pair<int, uint8_t>, std::string> tables_;
  std::map<int, std::string> numberTables_;
  std::map<int, std::string> cp866Tables_;
};

BenchTables& Tables() {
  static BenchTables tables;
  return tables;
}

// Opens a table for reading and reads all its record images into memory, one after the other;
// answers the record size.
size_t OpenWithImages(dbf::TDbfFile& table, const std::string& name, std::vector<uint8_t>& images) {
  table.SetFileName(name);
  table.SetMode(dbf::pmReadOnly);
  table.OpenTable();
  const size_t recordSize = size_t(table.RecordSize());
  const int64_t records = table.RecordCount();
  images.assign(size_t(records) * recordSize, 0);
  for (int64_t n = 1; n <= records; ++n) table.ReadRecord(n, &images[size_t(n - 1) * recordSize]);
  return recordSize;
}

void SetPerRecord(benchmark::State& state, int records) {
  state.SetItemsProcessed(int64_t(state.iterations()) * records);
  state.counters["per_record"] = benchmark::Counter(
      double(records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BrowseTable(benchmark::State& state, const std::string& table, int systemCodePage) {
  platform::SetSystemCodePages(systemCodePage, 850);
  dbf::ResetDbfGlobals();
  const int records = int(state.range(0));
  dbf::TDbf dbf;
  dbf.SetTableName(table);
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
  SetPerRecord(state, records);
  dbf.Close();
  platform::SetSystemCodePages(0, 0);
  dbf::ResetDbfGlobals();
}

void Browse(benchmark::State& state, uint8_t languageId, int systemCodePage) {
  BrowseTable(state, Tables().Table(int(state.range(0)), languageId), systemCodePage);
}

// Same code page as the system: the text is copied.
void BM_BrowseAllFields(benchmark::State& state) {
  Browse(state, 0x57, 1252);
}

// A Windows-1251 table on a UTF-8 system: every value is converted.
void BM_BrowseAllFieldsCyrillicToUtf8(benchmark::State& state) {
  Browse(state, 0xC9, platform::kCodePageUtf8);
}

// The address table in DOS Cyrillic on a UTF-8 system, as the address book reads it.
void BM_BrowseCp866AddressBook(benchmark::State& state) {
  BrowseTable(state, Tables().Cp866Table(int(state.range(0))), platform::kCodePageUtf8);
}

// The floor of that browse: every field of every record image in memory copied and trimmed of
// its trailing blanks, as a program that knows the layout would do it by hand.
void BM_CopyAndTrimCp866(benchmark::State& state) {
  const int records = int(state.range(0));
  dbf::TDbfFile table;
  std::vector<uint8_t> images;
  const size_t recordSize = OpenWithImages(table, Tables().Cp866Table(records), images);
  char value[kFieldWidth + 1];
  size_t checksum = 0;
  for (auto _ : state) {
    for (int n = 0; n < records; ++n) {
      const char* record = reinterpret_cast<const char*>(&images[size_t(n) * recordSize]);
      for (int f = 0; f < kFieldCount; ++f) {
        const char* field = record + 1 + f * kFieldWidth;
        int length = kFieldWidth;
        while (length > 0 && field[length - 1] == ' ') --length;
        std::memcpy(value, field, size_t(length));
        value[length] = 0;
        checksum += size_t(length) + uint8_t(value[0]);
      }
    }
    benchmark::DoNotOptimize(checksum);
  }
  SetPerRecord(state, records);
}

// AsString of every field of sample records beside ICU's own conversion of the stored bytes
// from code page 866 (through UTF-16, not the engine's byte table); true when all agree.
bool Cp866BrowseChecks(int records) {
  platform::SetSystemCodePages(platform::kCodePageUtf8, 850);
  dbf::ResetDbfGlobals();
  const std::string& name = Tables().Cp866Table(records);
  dbf::TDbfFile table;
  table.SetFileName(name);
  table.SetMode(dbf::pmReadOnly);
  table.OpenTable();
  dbf::TDbf dbf;
  dbf.SetTableName(name);
  dbf.SetReadOnly(true);
  dbf.Open();
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  int compared = 0;
  bool agree = true;
  for (int n = 1; n <= records && agree; n += n < 10 ? 1 : 9973) {
    dbf.SetRecNo(n);
    table.ReadRecord(n, record.data());
    for (int f = 0; f < kFieldCount; ++f) {
      std::string stored(reinterpret_cast<const char*>(record.data()) + 1 + f * kFieldWidth,
                         kFieldWidth);
      stored.erase(stored.find_last_not_of(' ') + 1);
      const std::string expected =
          platform::FromUtf16(platform::ToUtf16(stored, 866), platform::kCodePageUtf8);
      if (dbf.Fields()[f].AsString() != expected) {
        std::printf("MISMATCH: record %d field %d: AsString differs from ICU's conversion\n", n,
                    f + 1);
        agree = false;
      }
      ++compared;
    }
  }
  dbf.Close();
  std::printf("cp866 AsString checked against ICU on %d values: %s\n", compared,
              agree ? "agree" : "DIFFER");
  platform::SetSystemCodePages(0, 0);
  dbf::ResetDbfGlobals();
  return agree;
}

// Navigation alone (First, then Next to the end, no field read): the part of the browse that
// the record buffers and the cursor cost.
void BM_BrowseRecordsOnly(benchmark::State& state) {
  const int records = int(state.range(0));
  dbf::TDbf dbf;
  dbf.SetTableName(Tables().Table(records, 0x57));
  dbf.SetReadOnly(true);
  dbf.Open();
  for (auto _ : state) {
    int seen = 0;
    for (dbf.First(); !dbf.Eof(); dbf.Next()) ++seen;
    if (seen != records) state.SkipWithError("not every record was visited");
  }
  SetPerRecord(state, records);
  dbf.Close();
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

// The engine's floor for the browse: every field of every record decoded as text by the table
// file, from the record images in memory (inMemory) or read record by record from the file.
void EngineDecode(benchmark::State& state, uint8_t languageId, bool inMemory) {
  const int records = int(state.range(0));
  dbf::TDbfFile table;
  table.SetFileName(Tables().Table(records, languageId));
  table.SetMode(dbf::pmReadOnly);
  table.OpenTable();
  const size_t recordSize = size_t(table.RecordSize());
  std::vector<uint8_t> images(inMemory ? size_t(records) * recordSize : recordSize);
  if (inMemory) {
    for (int n = 1; n <= records; ++n) table.ReadRecord(n, &images[size_t(n - 1) * recordSize]);
  } else {
    table.SetReadAhead(dbf::TDbf::kScanReadAhead);
  }
  const int fields = table.FieldDefs().Count();
  char value[kFieldWidth + 1];
  size_t bytes = 0;
  for (auto _ : state) {
    for (int n = 1; n <= records; ++n) {
      const uint8_t* image = images.data();
      if (inMemory) {
        image += size_t(n - 1) * recordSize;
      } else {
        table.ReadRecord(n, images.data());
      }
      for (int f = 0; f < fields; ++f) {
        table.GetFieldValue(f, platform::ftString, image, value);
        bytes += std::strlen(value);
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  SetPerRecord(state, records);
}

void BM_EngineDecodeInMemory(benchmark::State& state) {
  EngineDecode(state, 0x57, true);
}

void BM_EngineReadAndDecode(benchmark::State& state) {
  EngineDecode(state, 0x57, false);
}

// Numbers and dates through the fields' own types.
void BM_BrowseNumbers(benchmark::State& state) {
  const int records = int(state.range(0));
  dbf::TDbf dbf;
  dbf.SetTableName(Tables().NumberTable(records));
  dbf.SetReadOnly(true);
  dbf.Open();
  platform::TField& count = dbf.Fields()[0];
  platform::TField& amount = dbf.Fields()[1];
  platform::TField& day = dbf.Fields()[2];
  double sum = 0;
  for (auto _ : state) {
    int seen = 0;
    for (dbf.First(); !dbf.Eof(); dbf.Next()) {
      sum += double(count.AsInteger()) + amount.AsFloat() + day.AsDateTime();
      ++seen;
    }
    if (seen != records) state.SkipWithError("not every record was visited");
  }
  benchmark::DoNotOptimize(sum);
  SetPerRecord(state, records);
  dbf.Close();
}

// The engine decoding the same fields into the same native forms from the record images in
// memory.
void BM_EngineDecodeNumbers(benchmark::State& state) {
  const int records = int(state.range(0));
  dbf::TDbfFile table;
  std::vector<uint8_t> images;
  const size_t recordSize = OpenWithImages(table, Tables().NumberTable(records), images);
  double sum = 0;
  for (auto _ : state) {
    for (int n = 0; n < records; ++n) {
      const uint8_t* image = &images[size_t(n) * recordSize];
      int32_t whole = 0;
      double amount = 0;
      double day = 0;
      table.GetFieldValue(0, platform::ftInteger, image, &whole);
      table.GetFieldValue(1, platform::ftFloat, image, &amount);
      table.GetFieldValue(2, platform::ftDate, image, &day);
      sum += double(whole) + amount + day;
    }
  }
  benchmark::DoNotOptimize(sum);
  SetPerRecord(state, records);
}

// The benchmarks the ratios compare, over 1,000,000 records. They run in turn, in three rounds
// (see main), and each keeps its best: a busy spell of the machine then meets all of them rather
// than the three runs of one, and does not decide a ratio.
std::vector<std::string>& RatioBenchmarks() {
  static std::vector<std::string> names;
  return names;
}
#define RATIO_BENCHMARK(name)                                             \
  const bool name##Compared = (RatioBenchmarks().push_back(#name), true); \
  BENCHMARK(name)->Arg(1000000)->Unit(benchmark::kMillisecond)
RATIO_BENCHMARK(BM_EngineDecodeInMemory);
RATIO_BENCHMARK(BM_EngineReadAndDecode);
BENCHMARK(BM_BrowseAllFields)->Arg(100000)->Unit(benchmark::kMillisecond);
RATIO_BENCHMARK(BM_BrowseAllFields);
BENCHMARK(BM_BrowseRecordsOnly)->Arg(1000000)->Unit(benchmark::kMillisecond);
RATIO_BENCHMARK(BM_BrowseAllFieldsCyrillicToUtf8);
RATIO_BENCHMARK(BM_CopyAndTrimCp866);
RATIO_BENCHMARK(BM_BrowseCp866AddressBook);
RATIO_BENCHMARK(BM_EngineDecodeNumbers);
RATIO_BENCHMARK(BM_BrowseNumbers);
BENCHMARK(BM_OpenAndLast)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Keeps the best CPU time per record of every benchmark that reports one, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto counter = run.counters.find("per_record");
      if (run.run_type != Run::RT_Iteration || counter == run.counters.end() || run.error_occurred)
        continue;
      const std::string name = run.benchmark_name();
      double& best = best_.try_emplace(name, counter->second.value).first->second;
      best = std::min(best, counter->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatio(const char* what, const std::string& subject, const std::string& floor,
                  double aim) const {
    auto s = best_.find(subject);
    auto f = best_.find(floor);
    if (s == best_.end() || f == best_.end() || f->second <= 0) return;
    const double ratio = s->second / f->second;
    std::printf("%-46s %7.1f ns / %6.1f ns = %5.2fx (aim %.0fx) %s\n", what, s->second * 1e9,
                f->second * 1e9, ratio, aim, ratio <= aim ? "met" : "NOT MET");
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Unless the caller chose benchmarks, two more rounds of those the ratios compare.
  const std::string filter = benchmark::GetBenchmarkFilter();
  if (filter.empty() || filter == "." || filter == "all") {
    std::string compared;
    for (const std::string& name : RatioBenchmarks())
      compared += (compared.empty() ? "" : "|") + name;
    for (int round = 2; round <= 3; ++round)
      benchmark::RunSpecifiedBenchmarks(&reporter, "^(" + compared + ")/1000000$");
  }
  std::printf("\nCPU time per record, best run, beside the engine:\n");
  reporter.PrintRatio("text (AsString) / engine decode in memory", "BM_BrowseAllFields/1000000",
                      "BM_EngineDecodeInMemory/1000000", 3);
  reporter.PrintRatio("text (AsString) / engine read + decode", "BM_BrowseAllFields/1000000",
                      "BM_EngineReadAndDecode/1000000", 3);
  reporter.PrintRatio("cp1251 -> UTF-8 (AsString) / engine decode",
                      "BM_BrowseAllFieldsCyrillicToUtf8/1000000", "BM_EngineDecodeInMemory/1000000",
                      4);
  reporter.PrintRatio("AsInteger, AsFloat, AsDateTime / engine", "BM_BrowseNumbers/1000000",
                      "BM_EngineDecodeNumbers/1000000", 3);
  reporter.PrintRatio("cp866 address book (AsString) / copy and trim",
                      "BM_BrowseCp866AddressBook/1000000", "BM_CopyAndTrimCp866/1000000", 3);
  const bool checked = Cp866BrowseChecks(1000000);
  benchmark::Shutdown();
  return checked ? 0 : 1;
}
