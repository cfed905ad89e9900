// Opens arbitrary bytes as a table in memory and reads every record: malformed headers,
// descriptors and property areas must end in an engine error, never in a crash or a read
// outside a buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os/exceptions.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_file.h"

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
    const int64_t count = table.RecordCount();
    for (int64_t n = 1; n <= count && n <= 1000; ++n) table.ReadRecord(n, record.data());
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const dbf::TDbfFieldDef& def = *table.FieldDefs()[i];
      if (def.Offset() + def.Size() > table.RecordSize()) __builtin_trap();
    }
  } catch (const platform::Exception&) {
  }
  return 0;
}
