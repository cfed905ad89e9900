// The index files of a table through a pack or zap: each is written anew for the packed table
// under a temporary name, and read again once the table's files have been replaced.
#include "index/table_indexes.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_file.h"

namespace dbf {

int TTableIndexes::PackedKeysPerRecord() const {
  int keys = 0;
  for (const auto& file : files_) keys += file->TagCount();
  return keys;
}

void TTableIndexes::WritePackedFiles(TDbfFile& packed, std::vector<TFileReplacement>& replacements,
                                     const TPackProgress& progress) {
  int64_t done = 0;
  for (auto& file : files_) {
    // A copy keeps the file's header and tag definitions; the refill then lays out every tag
    // anew over the packed records.
    file->Flush();
    const std::string target = PackTargetName(file->FileName());
    const std::string temporary = PackTemporaryName(target);
    replacements.push_back({temporary, target});
    WritePackCopy(file->FileName(), temporary);
    TIndexFile copy(&packed);
    copy.SetFileName(temporary);
    copy.SetMode(pmExclusiveExisting);
    copy.Open();
    const int64_t base = done;
    copy.RebuildTrees(
        -1, progress ? [&progress, base](int64_t step, int64_t) { progress(base + step, 0); }
                     : std::function<void(int64_t, int64_t)>());
    done += packed.RecordCount() * copy.TagCount();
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
