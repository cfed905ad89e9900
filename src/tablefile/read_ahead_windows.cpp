#include "tablefile/read_ahead_windows.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "platform/os/streams.h"
#include "tablefile/paged_file.h"

namespace dbf {

TReadAheadWindows::TReadAheadWindows(TPagedFile& file) : file_(file) {}

TReadAheadWindows::~TReadAheadWindows() = default;

void TReadAheadWindows::SetCapacity(int32_t bytes) {
  Forget();
  bytes_.assign(size_t(std::max(bytes, 0)), 0);
}

void TReadAheadWindows::Forget() {
  length_ = 0;
  nextWindowOffset_ = -1;
  if (background_) background_->Cancel();
}

void TReadAheadWindows::Close() {
  length_ = 0;
  background_.reset();
  backgroundRefused_ = false;
}

// Written bytes that fall into the read-ahead window, or continue it, are copied there, so the
// record just appended or posted reads back without a trip to the file.
void TReadAheadWindows::Written(const void* buffer, int64_t length, int64_t offset) {
  if (background_) background_->Cancel();
  if (length_ <= 0) return;
  const int64_t windowEnd = offset_ + length_;
  const int64_t capacityEnd = offset_ + Capacity();
  if (offset < offset_ || offset > windowEnd) {
    if (offset + length > offset_ && offset < windowEnd) length_ = 0;
    return;
  }
  const int64_t end = std::min(offset + length, capacityEnd);
  if (end > offset) std::memcpy(bytes_.data() + (offset - offset_), buffer, size_t(end - offset));
  length_ = std::max(length_, end - offset_);
  assert(Valid());
}

bool TReadAheadWindows::HoldsRecords() const {
  return bytes_.size() >= size_t(std::max(file_.RecordSize(), 1)) && file_.IsOpen();
}

int64_t TReadAheadWindows::WindowPages() const {
  return Capacity() / std::max(file_.PageSize(), 1) + 1;
}

// The window is read afresh from the record on, under the I/O lock of the pages it spans, or
// taken from the background read that was made for it.
void TReadAheadWindows::HoldRecord(int64_t pageNo, int64_t offset) {
  if (Holds(offset, file_.RecordSize())) return;
  const bool sequential = offset == nextWindowOffset_;
  assert(!background_ || file_.Mode() == pmReadOnly);
  const int64_t taken = background_ ? background_->Take(offset, bytes_) : -1;
  if (taken >= file_.RecordSize()) {
    file_.GrowKnownFileSize(offset);
    offset_ = offset;
    length_ = taken;
  } else {
    TPagedFile::TPageIoLock ioLock(file_, pageNo, WindowPages(), platform::LockKind::Shared);
    Fill(offset);
  }
  assert(Valid());
  // Only a whole window has one after it: one cut short by the end of the file is followed by
  // records appended later, read when asked for.
  const int64_t pageSize = std::max(file_.PageSize(), 1);
  const int64_t pages = length_ / pageSize;
  nextWindowOffset_ = length_ == Capacity() ? offset + pages * pageSize : -1;
  if (backgroundWanted_ && sequential && nextWindowOffset_ >= 0)
    ReadNextInBackground(pageNo + pages, nextWindowOffset_);
}

// From the second window of a scan in a row on (jumps read only what they ask for), as many
// windows as the reader keeps are asked for ahead, so a late start of one read does not keep
// the scan waiting. More than two, so a scan that would wait for the thread mostly finds a
// later window nobody has started and reads it itself.
void TReadAheadWindows::ReadNextInBackground(int64_t pageNo, int64_t offset) {
  const int64_t pageSize = file_.PageSize();
  const int64_t pages = Capacity() / std::max<int64_t>(pageSize, 1);
  if (pages <= 0 || file_.Mode() != pmReadOnly) return;
  if (!background_) {
    const auto* stream = dynamic_cast<const platform::TFileStream*>(file_.Stream());
    if (backgroundRefused_ || stream == nullptr) return;
    // The owner's handle only reads too, so its page I/O locks and the reader's are all read
    // locks and overlap harmlessly.
    assert(!stream->Writable());
    background_ = TBackgroundReader::Open(file_.FileName(), *stream);
    backgroundRefused_ = background_ == nullptr;
    if (!background_) return;
    if (testHook_) TBackgroundReaderTesting::SetHook(*background_, testHook_);
  }
  for (size_t queued = background_->Queued(); queued < TBackgroundReader::kMaxReads; ++queued) {
    const int64_t ahead = pages * int64_t(queued);
    background_->Start(offset + ahead * pageSize, Capacity(),
                       file_.PageIoSpan(pageNo + ahead, WindowPages()));
  }
}

int64_t TReadAheadWindows::ReadRecord(int64_t pageNo, void* buffer) {
  assert(HoldsRecords());
  const int64_t offset = file_.PageOffset(pageNo);
  HoldRecord(pageNo, offset);
  return Copy(buffer, file_.RecordSize(), offset);
}

const uint8_t* TReadAheadWindows::PeekRecords(int64_t pageNo, int64_t& count) {
  assert(HoldsRecords());
  count = 0;
  const int64_t offset = file_.PageOffset(pageNo);
  const int64_t recordSize = file_.RecordSize();
  HoldRecord(pageNo, offset);
  if (!Holds(offset, recordSize)) return nullptr;
  count = file_.PageSize() == recordSize ? (offset_ + length_ - offset) / recordSize : 1;
  return bytes_.data() + (offset - offset_);
}

void TReadAheadWindows::Fill(int64_t offset) {
  offset_ = offset;
  length_ = std::max<int64_t>(0, file_.ReadAt(bytes_.data(), Capacity(), offset));
  assert(Valid());
}

int64_t TReadAheadWindows::ReadThrough(void* buffer, int64_t length, int64_t offset) {
  if (length > Capacity() || !file_.IsOpen() || length <= 0 || offset < 0)
    return file_.ReadAt(buffer, length, offset);
  if (!Holds(offset, length)) Fill(offset);
  return Copy(buffer, length, offset);
}

bool TReadAheadWindows::Holds(int64_t offset, int64_t length) const {
  return offset >= offset_ && offset + length <= offset_ + length_;
}

// Called after Fill(offset) or with the bytes inside the window; a window cut short by the end
// of the file gives what it holds.
int64_t TReadAheadWindows::Copy(void* buffer, int64_t length, int64_t offset) const {
  assert(offset >= offset_ && offset <= offset_ + Capacity());
  const int64_t available = std::clamp<int64_t>(offset_ + length_ - offset, 0, length);
  std::memcpy(buffer, bytes_.data() + (offset - offset_), size_t(available));
  return available;
}

void TBackgroundReaderTesting::SetHook(TPagedFile& file, TBackgroundReader::THook hook) {
  file.readAhead_.testHook_ = std::move(hook);
}

}  // namespace dbf
