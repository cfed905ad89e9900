#include "tools/table_check.h"

#include <filesystem>
#include <sstream>
#include <vector>

#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_header_layout.h"
#include "tools/managed_table.h"

namespace dbftool {

using namespace dbf;

namespace {

// Offset of the record count in the table header.
constexpr int64_t kHeaderRecordCount = 4;

struct TableFindings {
  int64_t storedCount = 0;
  int64_t recordsInFile = 0;
  int64_t trailingBytes = 0;  // bytes of a record cut short at the end (not the end mark)
  bool endMark = false;
  bool countUnstored = false;  // a writer kept the count in memory and stopped before storing it
  std::vector<int64_t> incomplete;  // records without a deletion flag
};

TableFindings Inspect(TDbfFile& table) {
  TableFindings f;
  f.storedCount = table.HeaderRecordCount();
  f.countUnstored = table.HeaderBuffer()[kHdrCountUnstored] == 1;
  const int64_t size = table.Stream()->Size();
  const int64_t body = std::max<int64_t>(0, size - table.HeaderSize());
  // The record size is at least 1: OpenTableFile refuses a header that gives 0.
  f.recordsInFile = body / table.RecordSize();
  f.trailingBytes = body % table.RecordSize();
  uint8_t last = 0;
  f.endMark = size > 0 && table.ReadAt(&last, 1, size - 1) == 1 && last == kEndOfFileMark &&
              f.trailingBytes == 1;
  if (f.endMark) f.trailingBytes = 0;
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  for (int64_t r = 1; r <= f.recordsInFile; ++r) {
    if (table.ReadAt(record.data(), table.RecordSize(), table.PageOffset(r)) ==
            table.RecordSize() &&
        IsRecordGap(record.data(), table.RecordSize())) {
      f.incomplete.push_back(r);
    }
  }
  return f;
}

bool HasProductionIndex(const IndexOptions& options) {
  if (!options.indexFiles.empty()) return true;
  TDbfFile table;
  OpenTableFile(table, options.table, pmReadOnly);
  return !platform::FindFileIgnoringCase(std::filesystem::path(options.table)
                                             .replace_extension(table.ProductionIndexExtension())
                                             .string())
              .empty();
}

}  // namespace

int RunCheck(const IndexOptions& options, bool repair, std::ostream& out) {
  bool tableSound = true;
  {
    TDbfFile table;
    OpenTableFile(table, options.table, repair ? pmExclusiveExisting : pmReadOnly);
    ReportPackLeftovers(table, options.table, out);
    const TableFindings f = Inspect(table);
    const std::string name = options.table + ": ";
    if (f.storedCount != f.recordsInFile) {
      tableSound = false;
      out << name << "the header counts " << f.storedCount << " records, the file holds "
          << f.recordsInFile
          << (repair ? ": count set to the file's\n" : ": repair sets the count\n");
    }
    if (f.countUnstored) {
      // An open that may write stores the count, so a repair finds the mark gone.
      tableSound = false;
      out << name
          << "the header is marked as holding a record count its last writer did not store "
             "(byte 24): repair stores the count\n";
    }
    // Many programs leave the end mark out or a stray byte behind: readers do without, so
    // these are notes, set right only when the table is repaired anyway.
    if (f.trailingBytes > 0) {
      out << name << "note: " << f.trailingBytes
          << " bytes that are no whole record follow the last record\n";
    }
    if (!f.endMark) out << name << "note: the end mark is missing\n";
    for (int64_t r : f.incomplete) {
      // No deletion flag: an append that never finished. No record of the table: indexes
      // leave it out and the engine never shows it; packing the table removes it.
      out << name << "note: record " << r << " holds no complete record (an unfinished append)\n";
    }
    if (repair && !tableSound) {
      const int64_t end = table.HeaderSize() + f.recordsInFile * table.RecordSize();
      table.SetFileSize(end);
      const uint8_t mark = kEndOfFileMark;
      table.WriteAt(&mark, 1, end);
      uint8_t count[4];
      PutLE32(count, uint32_t(f.recordsInFile));
      table.WriteAt(count, 4, table.HeaderOffset() + kHeaderRecordCount);
      table.CloseTable();
      tableSound = true;
    }
  }
  if (!HasProductionIndex(options)) return tableSound ? 0 : 1;
  std::ostringstream verify;
  const bool indexesSound = RunIndexVerify(options, verify) == 0;
  out << verify.str();
  if (indexesSound || !repair) {
    if (!indexesSound) out << options.table << ": repair rebuilds the indexes\n";
    return tableSound && indexesSound ? 0 : 1;
  }
  RunIndexRebuild(options, out);
  std::ostringstream again;
  const bool rebuiltSound = RunIndexVerify(options, again) == 0;
  out << again.str();
  return tableSound && rebuiltSound ? 0 : 1;
}

}  // namespace dbftool
