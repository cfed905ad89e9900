// dbftool's pack and zap: the table opened exclusively with its production index (and the
// index files named), its deleted records removed or all of its records, every open index
// refilled. A progress bar is drawn on a terminal.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace dbftool {

struct PackOptions {
  std::string table;
  std::vector<std::string> indexFiles;  // index files besides the production MDX
  bool compactMemo = false;             // pack: rewrite the memo file with the live memos only
  bool confirmed = false;               // zap: --yes given
};

int RunPack(const PackOptions& options, std::ostream& out);
// Refuses (exit status 1, nothing changed) unless options.confirmed.
int RunZap(const PackOptions& options, std::ostream& out);

}  // namespace dbftool
