// dbftool's index verbs: list the indexes of a table's index file, dump a tag's entries in key
// order, and verify index files against their table (also as `check TABLE`).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dbftool {

struct IndexOptions {
  std::string table;
  std::vector<std::string> indexFiles;  // empty: the table's production MDX
  std::string tag;                      // dump: empty means the first
  std::string format = "csv";           // dump: csv or json
};

int RunIndexList(const IndexOptions& options, std::ostream& out);
int RunIndexDump(const IndexOptions& options, std::ostream& out);
// Exit status 0 only when every index file opens and is sound.
int RunIndexVerify(const IndexOptions& options, std::ostream& out);

}  // namespace dbftool
