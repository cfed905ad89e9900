// `dbftool append`: adds the records of a CSV or JSON input (the shapes `dump` writes) to a
// table through the dataset's bulk append: records are read one at a time and written in runs
// of up to 64 KiB, so any input size runs in constant memory. A value the table cannot hold
// stops the run with an error naming the input line and field; the records before it are
// written and complete, that one is not written.
#pragma once

#include <istream>
#include <ostream>
#include <string>

namespace dbftool {

struct AppendOptions {
  std::string file;
  std::string format = "csv";   // csv or json
  std::string delimiter = ",";  // CSV: the character between values ("tab" for the tab)
  int codePage = 0;             // 0: the table's own
  std::string from;             // empty: the given input stream (standard input)
  bool exclusive = false;       // shared by default, beside other programs
};

// Prints how many records were appended, also when a record fails (then the error is raised
// after the count).
int RunAppend(const AppendOptions& options, std::istream& input, std::ostream& out);

}  // namespace dbftool
