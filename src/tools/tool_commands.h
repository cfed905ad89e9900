// The verbs of dbftool, each a function over the engine that writes its report to a stream.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dbftool {

struct CreateOptions {
  std::string file;
  int level = 4;
  int codePage = 0;    // 0: the system's default for new tables
  bool force = false;  // replace an existing file
  std::vector<std::string> fields;
};

int RunInfo(const std::string& file, std::ostream& out);
int RunCreate(const CreateOptions& options, std::ostream& out);

}  // namespace dbftool
