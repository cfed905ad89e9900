// What the index fuzz targets do with an input: open it as an index file of a given name over
// a small table in memory (a dBase III table of NAME C(10), AMOUNT N(8,2), BORN D and three
// records), then walk, search, change and verify every tag. Damaged headers, nodes and child
// pointers must end in the corrupt-index error, never in a crash, a hang, a read outside a
// buffer or a giant allocation; a change to a tag the check found sound must read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "index/index_check.h"
#include "index/index_file.h"
#include "platform/os/exceptions.h"
#include "platform/os/streams.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"

inline std::string FuzzTableBytes() {
  const char* fields[][3] = {{"NAME", "C", "\x0a"}, {"AMOUNT", "N", "\x08"}, {"BORN", "D", "\x08"}};
  const std::vector<std::string> records = {
      " Bob          12.5020240101", " alice        -3.0019991231", " Bob           0.00        "};
  std::string bytes(32 + 3 * 32 + 1, '\0');
  bytes[0] = 0x03;
  dbf::PutLE32(&bytes[4], uint32_t(records.size()));
  dbf::PutLE16(&bytes[8], uint16_t(bytes.size()));
  dbf::PutLE16(&bytes[10], 27);
  for (int i = 0; i < 3; ++i) {
    std::string& b = bytes;
    b.replace(size_t(32 + 32 * i), std::string(fields[i][0]).size(), fields[i][0]);
    b[size_t(32 + 32 * i + 11)] = fields[i][1][0];
    b[size_t(32 + 32 * i + 16)] = fields[i][2][0];
    if (i == 1) b[size_t(32 + 32 * i + 17)] = 2;
  }
  bytes[32 + 3 * 32] = 0x0D;
  for (const std::string& r : records) bytes += r;
  return bytes + '\x1a';
}

// Runs the input as the index file `fileName`; choice (the input's last byte) picks the record
// searched (choice % 3) and whether the tree is changed (bit 2): `inserts` entries of that key
// added, then every second one deleted.
inline void RunIndexInput(const uint8_t* data, size_t size, const char* fileName, uint8_t choice,
                          int inserts) {
  static const std::string tableBytes = FuzzTableBytes();
  platform::TMemoryStream tableStream;
  tableStream.WriteBuffer(tableBytes.data(), int64_t(tableBytes.size()));
  dbf::TDbfFile table;
  table.SetStream(&tableStream);
  table.SetMode(dbf::pmMemoryExisting);
  table.OpenTable();

  platform::TMemoryStream indexStream;
  indexStream.WriteBuffer(data, int64_t(size));
  dbf::TIndexFile index(&table);
  index.SetFileName(fileName);
  index.SetStream(&indexStream);
  index.SetMode(dbf::pmMemoryExisting);
  try {
    index.Open();
  } catch (const platform::Exception&) {
    return;
  }
  // Tags whose tree the check finds damaged (keys out of order, bad pages): a key inserted
  // there may land where a search does not look, so only sound trees must read a change back.
  std::set<std::string> damagedTags;
  try {
    for (const dbf::TIndexProblem& problem : dbf::TIndexIntegrityCheck(index).Run().problems) {
      if (problem.recNo == 0) damagedTags.insert(problem.tag);
    }
  } catch (const platform::Exception&) {
    return;
  }
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  for (int tag = 0; tag < index.TagCount(); ++tag) {
    try {
      int64_t entries = 0;
      index.ForEachEntry(tag, [&](const uint8_t*, int32_t) { return ++entries < 100000; });
      if (!index.Tag(tag).Usable()) continue;
      std::vector<uint8_t> key(size_t(index.Tag(tag).keyFormat.length));
      table.ReadRecord(1 + choice % 3, record.data());
      index.ExtractKey(tag, record.data(), key.data());
      index.FindKey(tag, key.data(), -1);
      if (choice & 4) {
        // A change on the damaged tree must end in the same error or succeed and read back.
        const bool sound = damagedTags.count(index.Tag(tag).name) == 0;
        for (int32_t r = 1; r <= inserts; ++r) {
          if (index.InsertKey(tag, key.data(), r) && sound && !index.FindKey(tag, key.data(), r)) {
            __builtin_trap();
          }
        }
        for (int32_t r = 1; r <= inserts; r += 2) index.DeleteKey(tag, key.data(), r);
      }
    } catch (const platform::Exception&) {
    }
  }
  try {
    dbf::TIndexIntegrityCheck(index).Run();
  } catch (const platform::Exception&) {
  }
}
