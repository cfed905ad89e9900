// Decoding every field of every record of a 1,000,000-record table of eleven C(10) fields,
// side by side with shapelib (DBFReadStringAttribute) and with a plain copy-and-trim loop as the
// floor, and `dbftool dump --format csv` of the same table. Prints times and ratios.
//
//   field_decode_bench [records] [table.dbf]
#include <shapefil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_tables.h"
#include "platform/db/field_type.h"
#include "tablefile/dbf_file.h"
#include "tools/table_dump.h"

namespace {

constexpr int kFields = 11;
constexpr int kWidth = 10;
constexpr int kRuns = 5;

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void CreateTable(const std::string& file, int records) {
  std::vector<std::string> names;
  for (int i = 0; i < kFields; ++i) names.push_back("FIELD" + std::to_string(i));
  bench::WriteTextTable(file, names, kWidth, records, [](int n) {
    std::string record(1 + kFields * kWidth, ' ');
    for (int f = 0; f < kFields; ++f) {
      char text[16];
      const int length = std::snprintf(text, sizeof text, "v%d_%d", (n - 1) % 100000, f);
      std::memcpy(&record[size_t(1 + f * kWidth)], text, size_t(length));
    }
    return record;
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 1000000;
  std::string file = argc > 2 ? argv[2] : "";
  std::filesystem::path scratch;
  if (file.empty()) {
    scratch =
        std::filesystem::temp_directory_path() / ("field_decode_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    file = (scratch / "people.dbf").string();
  }
  if (!std::filesystem::exists(file)) CreateTable(file, records);

  dbf::TDbfFile table;
  table.SetFileName(file);
  table.SetMode(dbf::pmReadOnly);
  table.OpenTable();
  const int recordSize = table.RecordSize();
  const int64_t count = table.RecordCount();
  // The record images in memory, as the dataset holds them in its buffers.
  std::vector<uint8_t> images(size_t(count) * size_t(recordSize));
  for (int64_t n = 1; n <= count; ++n)
    table.ReadRecord(n, &images[size_t(n - 1) * size_t(recordSize)]);
  char value[kWidth + 1];
  size_t checksum = 0;

  // Floor: copy each field and trim its trailing blanks. It is timed in turn with the dump's
  // writer and the dump (below), five times each, and each keeps its best: a busy spell of the
  // machine then meets all three rather than deciding a ratio.
  const auto runFloor = [&] {
    for (int64_t n = 0; n < count; ++n) {
      const uint8_t* record = &images[size_t(n) * size_t(recordSize)];
      for (int f = 0; f < kFields; ++f) {
        const char* field = reinterpret_cast<const char*>(record) + 1 + f * kWidth;
        int length = kWidth;
        while (length > 0 && field[length - 1] == ' ') --length;
        std::memcpy(value, field, size_t(length));
        value[length] = 0;
        checksum += size_t(length > 0) + uint8_t(value[0]);
      }
    }
  };

  // The engine's decoder over the same record images.
  auto start = std::chrono::steady_clock::now();
  for (int64_t n = 0; n < count; ++n) {
    const uint8_t* record = &images[size_t(n) * size_t(recordSize)];
    for (int f = 0; f < kFields; ++f) {
      checksum +=
          size_t(table.GetFieldValue(f, platform::ftString, record, value)) + uint8_t(value[0]);
    }
  }
  const double decodeTime = Seconds(start);

  // The engine reading record by record from the file (a scan: read-ahead on), then decoding.
  table.SetReadAhead(256 * 1024);
  std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0);
  start = std::chrono::steady_clock::now();
  for (int64_t n = 1; n <= count; ++n) {
    table.ReadRecord(n, record.data());
    for (int f = 0; f < kFields; ++f) {
      checksum += size_t(table.GetFieldValue(f, platform::ftString, record.data(), value)) +
                  uint8_t(value[0]);
    }
  }
  const double readDecodeTime = Seconds(start);

  // The dump's CSV writer alone over the record images in memory, given as one run of records
  // (as the dump's walk gives them).
  const auto runWriter = [&] {
    std::FILE* sink = std::fopen("/dev/null", "w");
    dbftool::DumpOptions options;
    dbftool::RecordWriter writer(table, options, sink);
    writer.WriteRun(images.data(), count);
    writer.WriteEnd();
    std::fclose(sink);
  };

  // shapelib.
  start = std::chrono::steady_clock::now();
  DBFHandle shp = DBFOpen(file.c_str(), "rb");
  if (!shp) {
    std::fprintf(stderr, "shapelib cannot open %s\n", file.c_str());
    return 1;
  }
  const int shpCount = DBFGetRecordCount(shp);
  for (int n = 0; n < shpCount; ++n) {
    for (int f = 0; f < kFields; ++f) checksum += std::strlen(DBFReadStringAttribute(shp, n, f));
  }
  DBFClose(shp);
  const double shapelibTime = Seconds(start);

  // dbftool dump --format csv, reading the table file.
  const auto runDump = [&] {
    std::FILE* sink = std::fopen("/dev/null", "w");
    dbftool::DumpOptions options;
    options.file = file;
    dbftool::RunDump(options, sink);
    std::fclose(sink);
  };
  double floorTime = 1e9, writerTime = 1e9, dumpTime = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    for (auto [body, best] : {std::pair{std::function<void()>(runFloor), &floorTime},
                              std::pair{std::function<void()>(runWriter), &writerTime},
                              std::pair{std::function<void()>(runDump), &dumpTime}}) {
      start = std::chrono::steady_clock::now();
      body();
      *best = std::min(*best, Seconds(start));
    }
  }

  std::printf("records: %lld, fields: %d (checksum %zu)\n", static_cast<long long>(count), kFields,
              checksum);
  std::printf("%-46s %8.3f s  %6.1f ns/record\n", "floor (copy and trim, in memory, best of 5)",
              floorTime, floorTime * 1e9 / double(count));
  std::printf("%-46s %8.3f s  %6.1f ns/record  %5.2fx floor\n", "engine decode (in memory)",
              decodeTime, decodeTime * 1e9 / double(count), decodeTime / floorTime);
  std::printf("%-46s %8.3f s  %6.1f ns/record  %5.2fx floor\n",
              "dump's CSV writer (in memory, best of 5)", writerTime,
              writerTime * 1e9 / double(count), writerTime / floorTime);
  std::printf("%-46s %8.3f s  %6.1f ns/record\n", "engine read + decode (file)", readDecodeTime,
              readDecodeTime * 1e9 / double(count));
  std::printf("%-46s %8.3f s  %6.1f ns/record  engine is %.2fx faster\n",
              "shapelib DBFReadStringAttribute (file)", shapelibTime,
              shapelibTime * 1e9 / double(count), shapelibTime / readDecodeTime);
  std::printf("%-46s %8.3f s  %6.1f ns/record  %5.2fx floor\n",
              "dbftool dump --format csv (best of 5)", dumpTime, dumpTime * 1e9 / double(count),
              dumpTime / floorTime);
  if (!scratch.empty()) std::filesystem::remove_all(scratch);
  return 0;
}
