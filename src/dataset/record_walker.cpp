#include "dataset/record_walker.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "dataset/dbf.h"
#include "index/dbf_cursor.h"
#include "tablefile/dbf_file.h"

namespace dbf {

namespace {
// Record numbers of a dataset are 32-bit, one kept free for "after the last record".
constexpr int64_t kLastDatasetRecord = std::numeric_limits<int32_t>::max() - 1;
}  // namespace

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
  // The dataset's buffers no longer match its cursor: its next move sets the cursor again.
  dataset_->CursorPosChanged();
  if (dataset_->activeCursor_) dataset_->InternalFirst();
  if (ShowsPhysicalOrder()) {
    table_ = dataset_->tableFile_.get();
    includeDeleted_ = dataset_->showDeleted_;
    tableRecord_ = std::make_unique<uint8_t[]>(size_t(std::max(table_->RecordSize(), 1)));
  } else {
    buffer_ = dataset_->AllocRecordBuffer();
  }
}

bool TRecordWalker::ShowsPhysicalOrder() const {
  const TDbf& dataset = *dataset_;
  if (savedCursor_ || dataset.Narrowing().Any() || dataset.CalcFieldsSize() > 0 ||
      dynamic_cast<TDbfCursor*>(dataset.activeCursor_.get()) == nullptr) {
    return false;
  }
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    if (dataset.Fields()[i].FieldKind() != platform::fkData) return false;
  }
  return true;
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
  recNo_ += runLength_ - 1;  // past the run before
  runLength_ = 1;
  if (table_ != nullptr) return NextPhysical();
  if (dataset_ != nullptr) {
    // The dataset's own fetch: gaps, deleted records, the view and the filter are judged as
    // when it moves, into a buffer of the walker's.
    if (dataset_->GetRecord(buffer_, platform::gmNext, false) != platform::grOK) return false;
    recNo_ = dataset_->activeCursor_->PhysicalRecNo();
    record_ = buffer_ + TDbf::kRecordHeaderSize;
    return true;
  }
  return false;
}

bool TRecordWalker::NextPhysical() {
  const int64_t size = table_->RecordSize();
  // A dataset's walk reaches as far as the table's count when it gets there; a bare table's
  // stops at the count it had when the walk began.
  while (dataset_ != nullptr ? recNo_ < kLastDatasetRecord && table_->RecordExists(recNo_ + 1)
                             : recNo_ < recordCount_) {
    ++recNo_;
    const uint8_t* record = table_->PeekRecords(recNo_, windowRecords_);
    if (record == nullptr) {
      windowRecords_ = 0;
      if (table_->ReadRecord(recNo_, tableRecord_.get()) < size) return false;
      record = tableRecord_.get();
    }
    if (IsRecordGap(record, size) || (record[0] == kRecordDeleted && !includeDeleted_)) continue;
    record_ = record;
    return true;
  }
  return false;
}

// The records after the one Next found, while they lie right behind it in the window, are
// visited as they are, and the walk would visit them next: no gap, none deleted (unless
// shown), all within the table as Next would see it.
bool TRecordWalker::NextRun() {
  if (!Next()) return false;
  if (table_ == nullptr || windowRecords_ <= 1) return true;
  // The last record number the walk reaches now, as Next would judge each.
  int64_t last = recNo_ + windowRecords_ - 1;
  if (dataset_ != nullptr) {
    last = std::min(last, kLastDatasetRecord);
    if (!table_->RecordExists(last)) last = std::min(last, table_->RecordCount());
  } else {
    last = std::min(last, recordCount_);
  }
  const int64_t size = table_->RecordSize();
  const uint8_t* next = record_ + size;
  while (recNo_ + runLength_ <= last && !IsRecordGap(next, size) &&
         (includeDeleted_ || next[0] != kRecordDeleted)) {
    ++runLength_;
    next += size;
  }
  return true;
}

}  // namespace dbf
