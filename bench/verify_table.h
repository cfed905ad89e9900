// The check the write benchmarks run after each timed run: the table holds the records it
// should, and its production index passes the integrity check.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "index/index_check.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_file.h"

namespace bench {

// Exits the benchmark with a message when the table at `file` does not hold `records` records
// or, withIndex, its production index does not verify.
inline void VerifyTable(const std::string& file, int64_t records, bool withIndex) {
  dbf::TDbfFile table;
  table.SetFileName(file);
  table.SetMode(dbf::pmExclusiveExisting);
  table.OpenTable();
  bool sound = table.RecordCount() == records;
  if (withIndex) {
    dbf::TTableIndexes indexes(table);
    indexes.OpenProductionIndex();
    dbf::TIndexFile* index = indexes.ProductionIndex();
    sound = sound && index != nullptr && dbf::TIndexIntegrityCheck(*index, 5).Run().Sound();
    indexes.Close();
  }
  table.CloseTable();
  if (!sound) {
    std::fprintf(stderr, "%s or its index does not verify\n", file.c_str());
    std::exit(1);
  }
}

}  // namespace bench
