/*
 * Keeps the dirty flag and memo block number of one field's shared memo contents, and gives each
 * caller a handle that reads and writes those contents at its own position. When a handle goes
 * away, it tells the dataset the field changed if it was the last holder besides the dataset and
 * the contents were written.
 */
#include "dataset/dbf_blob_stream.h"

#include <algorithm>

#include "platform/db/dataset.h"

namespace dbf {

using namespace platform;

void TDbfBlobStream::SetMode(TBlobStreamMode mode) {
  // Opening for reading leaves an earlier write's dirty flag as it was.
  if (mode == bmWrite || mode == bmReadWrite) dirty_ = true;
}

void TDbfBlobStream::CancelChanges() {
  dirty_ = false;
  // -1 never equals a real block number, so the next request reloads.
  memoRecNo_ = -1;
}

TDbfBlobStreamHandle::TDbfBlobStreamHandle(std::shared_ptr<TDbfBlobStream> contents)
    : contents_(std::move(contents)) {}

TDbfBlobStreamHandle::~TDbfBlobStreamHandle() {
  TBlobField* field = contents_->BlobField();
  // Two owners left: the dataset's slot and this handle.
  if (field == nullptr || !contents_->Dirty() || contents_.use_count() != 2) return;
  TDataSet* dataSet = field->DataSet();
  if (dataSet == nullptr) return;
  const TDataSetState state = dataSet->State();
  // In these temporary states the dataset is evaluating fields rather than editing them, so no
  // change event is raised.
  if (state == dsCalcFields || state == dsFilter || state == dsNewValue) return;
  try {
    dataSet->DataEvent(deFieldChange, field);
  } catch (...) {
    // A release cannot report anything; the contents are kept for the post either way.
  }
}

int64_t TDbfBlobStreamHandle::Read(void* buffer, int64_t count) {
  // Another handle may have moved the shared position, so each call starts from this handle's own.
  contents_->SetPosition(position_);
  const int64_t got = contents_->Read(buffer, count);
  // A negative result leaves the position unchanged.
  position_ += std::max<int64_t>(got, 0);
  return got;
}

int64_t TDbfBlobStreamHandle::Write(const void* buffer, int64_t count) {
  contents_->SetPosition(position_);
  const int64_t written = contents_->Write(buffer, count);
  position_ += std::max<int64_t>(written, 0);
  return written;
}

int64_t TDbfBlobStreamHandle::Seek(int64_t offset, SeekOrigin origin) {
  return MovePosition(position_, offset, origin);
}

bool TDbfBlobStreamHandle::SetSize(int64_t newSize) {
  if (!contents_->SetSize(newSize)) return false;
  // A position past the new end moves back to it; for example, position 100 with new size 40
  // becomes 40.
  position_ = std::min(position_, newSize);
  return true;
}

}  // namespace dbf
