// The index files of a table through a pack or zap: each is written anew for the packed table
// under a temporary name, and read again once the table's files have been replaced.
#include <algorithm>

#include "index/table_indexes.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_file.h"

namespace dbf {

int TTableIndexes::PackedKeysPerRecord() const {
  int keys = 0;
  for (const auto& file : files_) keys += file->TagCount();
  return keys;
}

void TTableIndexes::WritePackedFiles(TDbfFile& packed, const std::vector<int32_t>& renumbered,
                                     std::vector<TFileReplacement>& replacements,
                                     const TPackProgress& progress) {
  int64_t done = 0;
  for (auto& file : files_) {
    file->Flush();
    const std::string target = PackTargetName(file->FileName());
    const std::string temporary = PackTemporaryName(target);
    replacements.push_back({temporary, target});
    // Keys checked against the records and then sorted anew count twice: the bar only moves
    // forward.
    int64_t reached = done;
    const TIndexFile::TProgress step =
        progress ? [&progress, &reached, base = done](int64_t keys, int64_t) {
          reached = std::max(reached, base + keys);
          progress(reached, 0);
        }
                 : TIndexFile::TProgress();
    done += packed.RecordCount() * file->TagCount();
    // A new file with the header and tag definitions, each tree laid out afresh; the old tree
    // gives its keys when it holds exactly the packed records' keys, so they need no sort.
    if (file->WritePackedCopy(packed, renumbered, temporary, step)) continue;
    // Otherwise a copy keeps the file's header and tag definitions, and the refill lays out
    // every tag anew over the packed records.
    WritePackCopy(file->FileName(), temporary);
    TIndexFile copy(&packed);
    copy.SetFileName(temporary);
    copy.SetMode(pmExclusiveExisting);
    copy.Open();
    copy.RebuildTrees(-1, step);
    copy.Close();
  }
}

void TTableIndexes::ReopenPackedFiles() {
  for (auto& file : files_) {
    // The old file's handle is closed without storing anything into it.
    file->SetHeaderChanged(false);
    file->Close();
    file->Open();
  }
  CheckUsable();
}

}  // namespace dbf
