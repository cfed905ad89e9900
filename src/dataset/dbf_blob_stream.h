// TDbfBlobStream: one memo or blob field's contents while its dataset is open. The dataset
// keeps one per field, loads it from the memo file when a record's block number differs from
// the one it holds, and writes it back at post when it was written to. Text memos are held in
// the system's code page; the memo file receives them in the table's.
//
// Callers of TDbf::CreateBlobStream get a TDbfBlobStreamHandle: a stream with a position of its
// own over the shared contents, so one caller's reads never move another's writing position,
// and the contents stored at post are all the bytes written, whatever any position says.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/db/fields.h"
#include "platform/os/streams.h"

namespace dbf {

class TDbf;

class TDbfBlobStream : public platform::TMemoryStream {
 public:
  explicit TDbfBlobStream(platform::TBlobField* field) : blobField_(field) {}

  platform::TBlobField* BlobField() const { return blobField_; }
  // The dataset closed: no one is told of changes any more.
  void Detach() { blobField_ = nullptr; }

  // Contents may differ from the memo file and are written at post.
  bool Dirty() const { return dirty_; }
  void SetDirty(bool value) { dirty_ = value; }
  // The block number whose memo the contents hold: 0 for an empty memo, -1 to force a re-read.
  int32_t MemoRecNo() const { return memoRecNo_; }
  void SetMemoRecNo(int32_t block) { memoRecNo_ = block; }

  // Writing modes make the contents dirty; reading leaves them as they were.
  void SetMode(platform::TBlobStreamMode mode);
  // Forget pending changes; the next request reads the memo file again.
  void CancelChanges();

 private:
  platform::TBlobField* blobField_;
  bool dirty_ = false;
  int32_t memoRecNo_ = 0;
};

class TDbfBlobStreamHandle : public platform::TStream {
 public:
  explicit TDbfBlobStreamHandle(std::shared_ptr<TDbfBlobStream> contents);
  // The last holder besides the dataset letting go of written contents tells the dataset the
  // field changed.
  ~TDbfBlobStreamHandle() override;
  TDbfBlobStreamHandle(const TDbfBlobStreamHandle&) = delete;
  TDbfBlobStreamHandle& operator=(const TDbfBlobStreamHandle&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, platform::SeekOrigin origin) override;
  int64_t Size() override { return contents_->Size(); }
  bool SetSize(int64_t newSize) override;

 private:
  std::shared_ptr<TDbfBlobStream> contents_;
  int64_t position_ = 0;
};

}  // namespace dbf
