// Fuzz target: arbitrary bytes as the CSV or JSON input of `dbftool append` (the first byte
// picks the format), read record by record and put into a memory table with a field of each
// kind through the same field input the tool uses. Malformed input and values a field cannot
// hold must end in an engine error, never in a crash, a hang or a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "dataset/dbf.h"
#include "platform/db/db.h"
#include "tablefile/dbf_errors.h"
#include "tools/field_input.h"
#include "tools/record_reader.h"

namespace {

// A new memory table for every input, so nothing grows from one input to the next.
void OpenTable(dbf::TDbf& dbf) {
  dbf.SetStorage(dbf::stoMemory);
  dbf.SetTableLevel(4);
  dbf.FieldDefs().Add("NAME", platform::ftString, 12);
  dbf.FieldDefs().Add("AMOUNT", platform::ftFloat, 10);
  dbf.FieldDefs().Add("COUNT", platform::ftInteger);
  dbf.FieldDefs().Add("BORN", platform::ftDate);
  dbf.FieldDefs().Add("ACTIVE", platform::ftBoolean);
  dbf.FieldDefs().Add("NOTES", platform::ftMemo);
  dbf.Open();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::istringstream input(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  dbf::TDbf table;
  OpenTable(table);
  dbftool::FieldInput fields(table, 0);
  int records = 0;
  const dbftool::RecordHandler append = [&](const dbftool::InputRecord& record) {
    if (++records > 64) throw dbf::EDbfError(dbf::TDbfErrorCode::InvalidArgument, "enough records");
    if (record.names.size() != record.values.size() ||
        record.names.size() != record.present.size()) {
      __builtin_trap();
    }
    table.Append();
    try {
      for (size_t i = 0; i < record.names.size(); ++i) {
        platform::TField* field = fields.FindField(record.names[i]);
        if (field != nullptr) fields.Put(*field, record.present[i] ? &record.values[i] : nullptr);
      }
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
  };
  try {
    if (data[0] % 2 == 0) {
      dbftool::ReadCsvRecords(input, append);
    } else {
      dbftool::ReadJsonRecords(input, append);
    }
  } catch (const platform::EDatabaseError&) {
  }
  return 0;
}
