// Opens arbitrary bytes as a table in memory, reads records, writes them as dump's CSV and JSON,
// and decodes and re-encodes every field as every value form: malformed headers, descriptors,
// property areas and field bytes must end in an engine error, never in a crash or a read
// outside a buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/os/exceptions.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tools/table_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::TMemoryStream memory;
  memory.WriteBuffer(data, int64_t(size));
  dbf::TDbfFile table;
  table.SetStream(&memory);
  table.SetMode(dbf::pmMemoryExisting);
  try {
    table.OpenTable();
    if (table.MustClose()) return 0;
    std::vector<uint8_t> record(size_t(table.RecordSize()));
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const dbf::TDbfFieldDef& def = *table.FieldDefs()[i];
      if (def.Offset() + def.Size() > table.RecordSize()) __builtin_trap();
    }
    // Every field of the first records decoded as every value form, and encoded back.
    static const platform::TFieldType kTypes[] = {
        platform::ftString,  platform::ftSmallint, platform::ftInteger,  platform::ftLargeint,
        platform::ftBoolean, platform::ftFloat,    platform::ftCurrency, platform::ftBCD,
        platform::ftDate,    platform::ftDateTime};
    std::vector<uint8_t> value(size_t(table.RecordSize()) + 16);
    const int64_t count = table.RecordCount();
    // The records as dump writes them, from buffers of exactly a record's size.
    static std::FILE* sink = std::fopen("/dev/null", "w");
    for (const char* format : {"csv", "json"}) {
      dbftool::DumpOptions options;
      options.format = format;
      options.includeDeleted = true;
      dbftool::RecordWriter writer(table, options, sink);
      writer.WriteBegin();
      for (int64_t n = 1; n <= count && n <= 50; ++n) {
        std::fill(record.begin(), record.end(), 0);
        table.ReadRecord(n, record.data());
        writer.Write(record.data());
      }
      writer.WriteEnd();
    }
    for (int64_t n = 1; n <= count && n <= 50; ++n) {
      std::fill(record.begin(), record.end(), 0);
      table.ReadRecord(n, record.data());
      for (int i = 0; i < table.FieldDefs().Count(); ++i) {
        for (platform::TFieldType type : kTypes) {
          if (table.GetFieldValue(i, type, record.data(), value.data())) {
            try {
              table.SetFieldValue(i, type, value.data(), record.data());
            } catch (const dbf::EDbfError&) {
            }
          }
          table.GetFieldValue(i, type, record.data(), nullptr);
        }
      }
    }
    table.InitNewRecord(record.data());
  } catch (const platform::Exception&) {
  }
  return 0;
}
