// dbftool's index verbs: list the indexes of a table's index file, dump a tag's entries in key
// order, verify index files against their table (also as `check TABLE`), and create, rebuild
// and delete indexes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dbf {
class TDbfFile;
}

namespace dbftool {

struct IndexOptions {
  std::string table;
  std::vector<std::string> indexFiles;  // empty: the table's production MDX
  std::string tag;                      // dump: empty means the first
  std::string format = "csv";           // dump: csv or json
  // create
  std::string expression;
  std::string forExpression;
  std::string ndxFile;  // create an NDX file instead of a production MDX tag
  std::string cdxFile;  // create the tag in this (non-structural) CDX file
  std::string idxFile;  // create a FoxPro compact IDX file instead of a tag
  bool unique = false;
  bool distinct = false;
  bool descending = false;
};

int RunIndexList(const IndexOptions& options, std::ostream& out);
int RunIndexDump(const IndexOptions& options, std::ostream& out);
// Exit status 0 only when every index file opens and is sound.
int RunIndexVerify(const IndexOptions& options, std::ostream& out);
// Notes on a pack that was stopped: finished by the table's open, or its new file left behind.
void ReportPackLeftovers(const dbf::TDbfFile& table, const std::string& name, std::ostream& out);
// Index management on a table opened exclusively: create (and fill) an index, rebuild one tag
// or every index, delete a tag or NDX file. Long builds draw a progress bar on a terminal.
int RunIndexCreate(const IndexOptions& options, std::ostream& out);
int RunIndexRebuild(const IndexOptions& options, std::ostream& out);
int RunIndexDelete(const IndexOptions& options, std::ostream& out);

}  // namespace dbftool
