// TDbf's pack and zap: the table file does the work; the dataset drops what points into the
// old files (cursor, memo contents) and shows the result from its first record.
#include "dataset/dbf.h"
#include "index/dbf_cursor.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_file.h"

namespace dbf {

void TDbf::Pack(bool compactMemo, const TPackProgress& progress) {
  RunPack([&] { tableFile_->Pack(compactMemo, indexes_.get(), progress); });
}

void TDbf::Zap() {
  RunPack([&] { tableFile_->Zap(indexes_.get()); });
}

void TDbf::RunPack(const std::function<void()>& pack) {
  CheckActive();
  CheckBrowseMode();
  tableFile_->CheckPackable();
  // A cursor holds pages of the old index files and memo contents name old blocks: streams
  // callers still hold are cut off, new ones are made on request.
  const size_t blobSlots = blobStreams_.size();
  ReleaseBlobStreams();
  blobStreams_.assign(blobSlots, nullptr);
  activeCursor_.reset();
  std::exception_ptr failure;
  try {
    pack();
  } catch (...) {
    failure = std::current_exception();
  }
  SelectCursor();
  First();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace dbf
