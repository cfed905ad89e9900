// The pack and zap verbs of dbftool over TDbfFile's pack and zap.
#include "tools/table_pack_command.h"

#include <stdexcept>

#include "tools/managed_table.h"

namespace dbftool {

// The count is read before and after the pack, so "removed" is their difference: 10 records before
// and 7 after print "7 records kept, 3 removed". The index file count is taken before Close, and
// the report line is written only after Close has returned.
int RunPack(const PackOptions& options, std::ostream& out) {
  ManagedTable managed(options.table, options.indexFiles);
  const int64_t before = managed.table.RecordCount();
  {
    TProgressBar bar;
    managed.table.Pack(options.compactMemo, managed.indexes.get(), bar.Callback());
  }
  const int64_t after = managed.table.RecordCount();
  const int indexFiles = managed.indexes->FileCount();
  managed.Close();
  out << "Packed " << options.table << ": " << after << " record" << (after == 1 ? "" : "s")
      << " kept, " << before - after << " removed";
  if (indexFiles > 0) {
    out << "; " << indexFiles << " index file" << (indexFiles == 1 ? "" : "s") << " rebuilt";
  }
  if (options.compactMemo) out << "; memo file compacted";
  out << "\n";
  return 0;
}

int RunZap(const PackOptions& options, std::ostream& out) {
  // The refusal is thrown before ManagedTable opens anything, so an unconfirmed zap leaves the
  // table and its indexes untouched.
  if (!options.confirmed) {
    throw std::runtime_error("zap removes every record of \"" + options.table +
                             "\"; run it again with --yes to do so.");
  }
  ManagedTable managed(options.table, options.indexFiles);
  const int64_t before = managed.table.RecordCount();
  managed.table.Zap(managed.indexes.get());
  managed.Close();
  out << "Zapped " << options.table << ": " << before << " record" << (before == 1 ? "" : "s")
      << " removed\n";
  return 0;
}

}  // namespace dbftool
