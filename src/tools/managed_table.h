// What the verbs share: a table file opened as a verb needs it, the table opened exclusively
// with its production index and the index files named (the verbs that change a table's
// structure), and a progress bar for long runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/table_indexes.h"
#include "tablefile/dbf_file.h"

namespace dbftool {

// Opens a table file in the given mode. A header that gives no header or record size is
// refused, as the dataset refuses it: nothing of such a table can be read or written.
void OpenTableFile(dbf::TDbfFile& table, const std::string& file, dbf::PagedFileMode mode);

// A bar on stderr when it is a terminal, redrawn at most once per percent; nothing otherwise.
class TProgressBar {
 public:
  TProgressBar();
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;
  // The callback to hand to a long operation: it draws the bar and raises EStopped once a
  // stop signal arrived (see stop_signals.h).
  dbf::TPackProgress Callback();

 private:
  bool enabled_;
  int drawn_ = -1;
};

// The table opened exclusively with its production index and the index files named.
struct ManagedTable {
  ManagedTable(const std::string& tableFile, const std::vector<std::string>& indexFiles);
  ~ManagedTable();
  ManagedTable(const ManagedTable&) = delete;
  ManagedTable& operator=(const ManagedTable&) = delete;
  // Closes indexes and table, reporting a failure to store a header.
  void Close();

  dbf::TDbfFile table;
  std::unique_ptr<dbf::TTableIndexes> indexes;
};

}  // namespace dbftool
