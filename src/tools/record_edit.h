// `dbftool set`, `delete` and `recall`: change single records, named by their physical record
// numbers, through the dataset's edit cycle (the record is locked and re-read, changed,
// written and unlocked), so they work on a table other programs have open.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dbftool {

struct RecordEditOptions {
  std::string file;
  std::vector<int> recordNumbers;
  std::vector<std::string> assignments;  // set: FIELD=VALUE, values as UTF-8 text
  int codePage = 0;                      // 0: the table's own
  bool exclusive = false;
};

int RunSet(const RecordEditOptions& options, std::ostream& out);
// Set and clear the deletion flag; the records stay in the file.
int RunDelete(const RecordEditOptions& options, std::ostream& out);
int RunRecall(const RecordEditOptions& options, std::ostream& out);

}  // namespace dbftool
