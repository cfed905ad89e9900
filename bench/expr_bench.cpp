// Expression evaluation over the records of a 1,000,000-record table: a record filter, an index
// key and, for comparison, decoding every field of every record as text. Each benchmark
// reports the time per record and the heap allocations per record (counted by a replaced
// global operator new), which must be zero for evaluation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "expr/dbf_parser.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_file.h"

// ---- allocation counting ----

namespace {
std::atomic<uint64_t> allocationCount{0};
}  // namespace

// Not inlined: GCC would otherwise see malloc'ed memory reach the caller's operator delete and
// warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace dbf;

constexpr int kRecordCount = 1000000;

const char* const kLastNames[] = {"Smith",  "Smithson", "smith",    "Johnson", "Williams",
                                  "Brown",  "Jones",    "Garcia",   "Miller",  "Davis",
                                  "Wilson", "Anderson", "Taylor",   "Thomas",  "Moore",
                                  "Martin", "Jackson",  "Thompson", "White",   "Harris"};
const char* const kFirstNames[] = {"James",   "Mary",  "John",    "Patricia",  "Robert", "Jennifer",
                                   "Michael", "Linda", "William", "Elizabeth", "David"};
const char* const kCities[] = {"London", "Paris", "Berlin", "Madrid", "Rome", "Vienna", "Oslo"};

// A dBase IV table in code page 1252 with 1,000,000 address records, and the images of all its
// records side by side (what a scan reads).
struct AddressTable {
  AddressTable() {
    platform::SetSystemCodePages(1252, 850);
    platform::SetUserDefaultLCID(platform::kLocaleUsEnglish);
    TDbfFieldDefs defs;
    defs.SetDbfVersion(tvDBase4);
    const struct {
      const char* name;
      char letter;
      int size;
      int decimals;
    } fields[] = {{"LASTNAME", 'C', 20, 0}, {"FIRSTNAME", 'C', 15, 0}, {"CITY", 'C', 20, 0},
                  {"AGE", 'N', 3, 0},       {"BALANCE", 'N', 10, 2},   {"BORN", 'D', 8, 0},
                  {"ACTIVE", 'L', 1, 0}};
    for (const auto& f : fields) {
      TDbfFieldDef* def = defs.AddDefinition();
      def->SetFieldName(f.name);
      def->SetSize(f.size);
      def->SetPrecision(f.decimals);
      def->SetNativeFieldType(f.letter);
    }
    file.SetStream(&stream);
    file.SetMode(pmMemoryNew);
    file.SetTableVersionOf(tvDBase4);
    file.SetFileLanguageId(0x57);
    file.OpenTable();
    file.CreateStructure(defs, 512);

    recordSize = size_t(file.RecordSize());
    std::vector<uint8_t> record(recordSize);
    const TDbfFieldDefs& d = file.FieldDefs();
    for (int n = 1; n <= kRecordCount; ++n) {
      file.InitNewRecord(record.data());
      const uint32_t h = uint32_t(n) * 2654435761u;
      file.SetFieldValueByDef(*d[0], platform::ftString, kLastNames[h % 20], record.data());
      file.SetFieldValueByDef(*d[1], platform::ftString, kFirstNames[(h >> 8) % 11], record.data());
      file.SetFieldValueByDef(*d[2], platform::ftString, kCities[(h >> 16) % 7], record.data());
      const int32_t age = int32_t(18 + (h >> 4) % 70);
      file.SetFieldValueByDef(*d[3], platform::ftInteger, &age, record.data());
      const double balance = double(h % 1000000) / 100.0;
      file.SetFieldValueByDef(*d[4], platform::ftFloat, &balance, record.data());
      const double born =
          platform::EncodeDate(1940 + int(h % 60), 1 + int(h % 12), 1 + int(h % 28));
      file.SetFieldValueByDef(*d[5], platform::ftDate, &born, record.data());
      const int16_t active = int16_t(h & 1);
      file.SetFieldValueByDef(*d[6], platform::ftBoolean, &active, record.data());
      file.WriteRecord(n, record.data());
    }
    images.resize(recordSize * size_t(kRecordCount));
    for (int n = 1; n <= kRecordCount; ++n)
      file.ReadRecord(n, images.data() + size_t(n - 1) * recordSize);
  }

  const uint8_t* Record(int index) const { return images.data() + size_t(index) * recordSize; }

  platform::TMemoryStream stream;
  TDbfFile file;
  size_t recordSize = 0;
  std::vector<uint8_t> images;
};

AddressTable& Table() {
  static AddressTable table;
  return table;
}

void ReportPerRecord(benchmark::State& state, uint64_t allocations) {
  const double records = double(state.iterations()) * kRecordCount;
  state.SetItemsProcessed(int64_t(records));
  state.counters["time/record"] = benchmark::Counter(
      kRecordCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["allocs/record"] = double(allocations) / records;
}

// A record filter as a dataset compiles it: text fields trimmed and translated to the system's
// code page, "=" with wildcards, ignoring case.
void BM_Filter(benchmark::State& state, int systemCodePage, const char* text) {
  AddressTable& table = Table();
  platform::SetSystemCodePages(systemCodePage, 850);
  TDbfParser parser(&table.file);
  parser.SetRawStrings(false);
  parser.SetWildcardEquals(true);
  parser.Parse(text);
  int64_t matches = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    matches = 0;
    const uint64_t before = allocationCount.load(std::memory_order_relaxed);
    for (int i = 0; i < kRecordCount; ++i) matches += parser.EvaluateRecord(table.Record(i))[0];
    allocations += allocationCount.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(matches);
  }
  ReportPerRecord(state, allocations);
  state.counters["matches"] = double(matches);
  platform::SetSystemCodePages(1252, 850);
}
BENCHMARK_CAPTURE(BM_Filter, ansi_1252, 1252, "UPPER(LASTNAME) = \"SMITH*\"")
    ->Unit(benchmark::kMillisecond);
// A UTF-8 system: the 1252 text grows in translation, and UPPER maps it through UTF-16.
BENCHMARK_CAPTURE(BM_Filter, ansi_utf8, platform::kCodePageUtf8, "UPPER(LASTNAME) = \"SMITH*\"")
    ->Unit(benchmark::kMillisecond);
// The same without UPPER: translation and comparison alone.
BENCHMARK_CAPTURE(BM_Filter, ansi_utf8_no_upper, platform::kCodePageUtf8, "LASTNAME = \"SMITH*\"")
    ->Unit(benchmark::kMillisecond);

// The same comparison on raw field bytes (as an index parser reads them).
void BM_FilterRawText(benchmark::State& state, const char* text) {
  AddressTable& table = Table();
  TDbfParser parser(&table.file);
  parser.SetWildcardEquals(true);
  parser.Parse(text);
  int64_t matches = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    matches = 0;
    const uint64_t before = allocationCount.load(std::memory_order_relaxed);
    for (int i = 0; i < kRecordCount; ++i) matches += parser.EvaluateRecord(table.Record(i))[0];
    allocations += allocationCount.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(matches);
  }
  ReportPerRecord(state, allocations);
  state.counters["matches"] = double(matches);
}
BENCHMARK_CAPTURE(BM_FilterRawText, upper_prefix, "UPPER(LASTNAME) = \"SMITH*\"")
    ->Unit(benchmark::kMillisecond);
// dBase's spelling: the deletion flag, a containment ignoring case and a branch.
BENCHMARK_CAPTURE(BM_FilterRawText, dbase_functions,
                  ".NOT. DELETED() .AND. 'MIT' $ LASTNAME .AND. IIF(ACTIVE, AGE, 0) > 30")
    ->Unit(benchmark::kMillisecond);

// An index key: two raw text fields joined, copied into a key buffer of the key length.
void BM_IndexKey(benchmark::State& state, const char* text) {
  AddressTable& table = Table();
  TDbfParser parser(&table.file);
  parser.Parse(text);
  std::vector<char> key(size_t(parser.ResultLength()));
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = allocationCount.load(std::memory_order_relaxed);
    for (int i = 0; i < kRecordCount; ++i) {
      std::memcpy(key.data(), parser.EvaluateRecord(table.Record(i)), key.size());
      benchmark::DoNotOptimize(key.data());
    }
    allocations += allocationCount.load(std::memory_order_relaxed) - before;
  }
  ReportPerRecord(state, allocations);
  state.counters["key length"] = double(parser.ResultLength());
}
BENCHMARK_CAPTURE(BM_IndexKey, fields, "LASTNAME + FIRSTNAME")->Unit(benchmark::kMillisecond);
// A trimmed key padded to its static length, as dBase index keys over TRIM are.
BENCHMARK_CAPTURE(BM_IndexKey, trimmed, "TRIM(LASTNAME) + FIRSTNAME")
    ->Unit(benchmark::kMillisecond);

// The baseline: every field of every record decoded as text, as a grid showing all columns does.
void BM_DecodeEveryField(benchmark::State& state) {
  AddressTable& table = Table();
  const TDbfFieldDefs& defs = table.file.FieldDefs();
  std::vector<char> text(table.recordSize + 1);
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = allocationCount.load(std::memory_order_relaxed);
    for (int i = 0; i < kRecordCount; ++i) {
      const uint8_t* record = table.Record(i);
      for (int f = 0; f < defs.Count(); ++f) {
        table.file.GetFieldValueByDef(*defs[f], platform::ftString, record, text.data());
        benchmark::DoNotOptimize(text.data());
      }
    }
    allocations += allocationCount.load(std::memory_order_relaxed) - before;
  }
  ReportPerRecord(state, allocations);
  state.counters["fields"] = double(defs.Count());
}
BENCHMARK(BM_DecodeEveryField)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
