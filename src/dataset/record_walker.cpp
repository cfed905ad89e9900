#include "dataset/record_walker.h"

#include <algorithm>
#include <utility>

#include "dataset/dbf.h"
#include "index/dbf_cursor.h"
#include "tablefile/dbf_file.h"

namespace dbf {

TRecordWalker::TRecordWalker(TDbf& dataset) : dataset_(&dataset) {
  StartDatasetWalk();
}

TRecordWalker::TRecordWalker(TDbf& dataset, std::unique_ptr<TVirtualCursor> order)
    : dataset_(&dataset) {
  dataset.CheckBrowseMode();
  // As a search does: the dataset's own cursor is set aside (its view still the one records
  // are checked against) and put back when the walk ends.
  savedCursor_ = std::move(dataset.activeCursor_);
  dataset.viewCursor_ = savedCursor_.get();
  dataset.activeCursor_ = std::move(order);
  try {
    StartDatasetWalk();
  } catch (...) {
    Finish();
    throw;
  }
}

TRecordWalker::TRecordWalker(TDbfFile& table, bool includeDeleted)
    : table_(&table),
      includeDeleted_(includeDeleted),
      tableRecord_(std::make_unique<uint8_t[]>(size_t(std::max(table.RecordSize(), 1)))),
      recordCount_(table.RecordCount()) {}

void TRecordWalker::StartDatasetWalk() {
  dataset_->CheckBrowseMode();
  buffer_ = dataset_->AllocRecordBuffer();
  // The dataset's buffers no longer match its cursor: its next move sets the cursor again.
  dataset_->CursorPosChanged();
  if (dataset_->activeCursor_) dataset_->InternalFirst();
}

TRecordWalker::~TRecordWalker() {
  Finish();
}

void TRecordWalker::Finish() {
  if (dataset_ == nullptr) return;
  if (savedCursor_) {
    dataset_->activeCursor_ = std::move(savedCursor_);
    dataset_->viewCursor_ = nullptr;
  }
  dataset_->CursorPosChanged();
  if (buffer_) dataset_->FreeRecordBuffer(buffer_);
  buffer_ = nullptr;
}

bool TRecordWalker::Next() {
  record_ = nullptr;
  if (dataset_ != nullptr) {
    // The dataset's own fetch: deleted records, the view and the filter are judged as when it
    // moves, into a buffer of the walker's.
    if (dataset_->GetRecord(buffer_, platform::gmNext, false) != platform::grOK) return false;
    recNo_ = dataset_->activeCursor_->PhysicalRecNo();
    record_ = buffer_ + TDbf::kRecordHeaderSize;
    return true;
  }
  const int64_t size = table_->RecordSize();
  while (recNo_ < recordCount_) {
    ++recNo_;
    if (table_->ReadRecord(recNo_, tableRecord_.get()) < size) return false;
    if (tableRecord_[0] == kRecordDeleted && !includeDeleted_) continue;
    record_ = tableRecord_.get();
    return true;
  }
  return false;
}

}  // namespace dbf
