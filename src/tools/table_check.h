// dbftool check: what a table needs after a crash or a failed write. It compares the header's
// record count with the records the file holds, looks for the end mark and for records an
// unfinished append left without a deletion flag, and verifies the table's indexes. With
// --repair it sets the count and the end mark right and rebuilds the indexes.
#pragma once

#include <ostream>

#include "tools/index_command.h"

namespace dbftool {

// Exit status 0 when nothing needs repair (or, with repair, when everything was repaired).
int RunCheck(const IndexOptions& options, bool repair, std::ostream& out);

}  // namespace dbftool
