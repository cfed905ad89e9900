// Memo files (.dbt, .fpt): the text of memo-type fields (M, G, B), kept in fixed-size blocks
// beside the table, while the record holds only the number of the memo's first block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/streams.h"
#include "tablefile/number_text.h"
#include "tablefile/paged_file.h"
#include "tablefile/table_version.h"

namespace dbf {

// The memo file header is read as 512 bytes; a .dbt with smaller blocks keeps only block 0
// for it (see HeaderAreaSize).
constexpr int32_t kMemoHeaderSize = 512;
// Bytes in front of the data in the dBase IV and FoxPro layouts.
constexpr int32_t kMemoBlockHeaderSize = 8;

// Reading and writing memos on the paged-file base, whose pages are the blocks, numbered from
// the start of the file (block 0 holds the header). The format-specific fields come from five
// accessors that TDbaseMemoFile and TFoxProMemoFile implement.
//
// Construction: the owner passes itself (its SavedSharedMode is copied, so a memo file opened
// while the table holds exclusive access returns to shared access with it; nullptr for none),
// the memo file name, the open mode (the table's), whether a missing file is created, the block
// size request (used only when the file is new; 0 takes 512 for .dbt and .fpt alike, dBase III
// files always get 512) and the table version. For the memory modes the owner also calls
// SetStream before OpenMemo.
//
// Block numbers are 32-bit as stored in the records, file offsets 64-bit. Reading never trusts
// a stored length or a header value for an allocation or a position beyond the file: it
// returns the bytes the file holds. With a read-ahead window (SetReadAhead; the table sets one
// when its own scan reads ahead) memo reads are served from it, so a scan costs a read per
// window instead of one or more per memo; this handle's writes keep the window current. Any
// block size from 1 to 65535 works: a block smaller than
// the 8-byte block header makes that header span several blocks.
class TMemoFile : public TPagedFile {
 public:
  TMemoFile(const TPagedFile* owner, const std::string& fileName, PagedFileMode mode,
            bool createIfMissing, int32_t blockSizeRequest, TableVersion version);
  ~TMemoFile() override;

  // --- the format's fields
  // Block size as the header states it (0 when it states none).
  virtual int32_t HeaderBlockSize() const = 0;
  // Data length of the memo whose first 8 bytes are given, or -1 for the terminated layout.
  virtual int64_t StoredMemoLength(const uint8_t* blockHeader) const = 0;
  virtual int64_t NextFreeBlock() const = 0;
  virtual void SetNextFreeBlock(int64_t block) = 0;
  virtual void SetHeaderBlockSize(int32_t size) = 0;
  // Bytes at the start of the file that belong to the header for a given block size; memos
  // start at the first block after them.
  virtual int32_t HeaderAreaSize(int32_t) const { return kMemoHeaderSize; }

  // Opens the file (creating the header of a new one) and settles the block size; repeated
  // calls do nothing. Raises EDbfError for a block size request outside 0..65535.
  virtual void OpenMemo();
  virtual void CloseMemo();
  // Replaces dest's content with the memo starting at blockNo (empty for blockNo <= 0, a block
  // inside the header or beyond the end of the file); dest's position is 0 afterwards.
  virtual void ReadMemo(int32_t blockNo, platform::TStream& dest);
  // Stores source's whole content in fresh blocks at the end of the file; no stored memo is
  // written over, so the memo a record points at stays whole until the record points at the
  // new one. blockNo receives the first block (0 for an empty source). A failed write raises
  // EDbfWriteError (the header, and so the next free block, is then left as it was); a memo
  // too large for the format raises EDbfError.
  virtual void WriteMemo(int32_t& blockNo, platform::TStream& source);

  int32_t BlockSize() const { return RecordSize(); }
  int32_t BlockSizeRequest() const { return blockSizeRequest_; }
  void SetBlockSizeRequest(int32_t size) { blockSizeRequest_ = size; }
  TableVersion TableVersionOf() const { return version_; }
  void SetTableVersion(TableVersion version) { version_ = version; }
  bool IsOpened() const { return opened_; }

 protected:
  // The 8 bytes in front of the data of the length layouts.
  virtual void FillBlockHeader(uint8_t* header, int64_t dataLength) const = 0;
  // dBase III writes the data followed by two 0x1A and no block header.
  bool WritesTerminatedLayout() const;
  // The first block that lies wholly after the header area.
  int64_t FirstDataBlock() const;

 private:
  // The read buffer with room for at least size bytes.
  uint8_t* ReadBuffer(int64_t size);
  void ReadLengthLayout(int64_t start, int64_t got, int64_t length, platform::TStream& dest);
  void ReadTerminatedLayout(int64_t start, int64_t firstRead, int64_t got, platform::TStream& dest);
  int64_t TakeAppendBlock();

  TableVersion version_;
  int32_t blockSizeRequest_;
  bool opened_ = false;
  // Memos are read into this buffer, kept between reads so a scan allocates nothing per memo;
  // it grows to the largest single read (a block, or a piece of 64 KiB).
  std::vector<uint8_t> readBuffer_;
};

// .dbt files of dBase III, IV and 7. Header: next free block (LE32 at 0), version byte at 16,
// block size (LE16 at 20). dBase IV and 7 memos start with FF FF 08 00 and LE32 length + 8;
// dBase III memos (and any block without that marker) end with 1A 1A. With blocks below 512
// bytes the header is block 0 alone and memos start at block 1 (as the BDE writes them).
class TDbaseMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  int32_t HeaderAreaSize(int32_t blockSize) const override;

  int32_t HeaderBlockSize() const override;
  int64_t StoredMemoLength(const uint8_t* blockHeader) const override;
  int64_t NextFreeBlock() const override;
  void SetNextFreeBlock(int64_t block) override;
  void SetHeaderBlockSize(int32_t size) override;
  void OpenMemo() override;

 protected:
  void FillBlockHeader(uint8_t* header, int64_t dataLength) const override;
};

// .fpt files of FoxPro and Visual FoxPro. Header: next free block (BE32 at 0), block size
// (BE16 at 6). Each memo starts with BE32 type (1 = text) and BE32 data length.
class TFoxProMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  int32_t HeaderBlockSize() const override;
  int64_t StoredMemoLength(const uint8_t* blockHeader) const override;
  int64_t NextFreeBlock() const override;
  void SetNextFreeBlock(int64_t block) override;
  void SetHeaderBlockSize(int32_t size) override;

 protected:
  void FillBlockHeader(uint8_t* header, int64_t dataLength) const override;
};

// Stands in for a memo file that is missing: nothing is opened, every memo reads as empty,
// and storing a non-empty memo raises EDbfError (the text would otherwise be lost silently).
class TNullMemoFile : public TMemoFile {
 public:
  using TMemoFile::TMemoFile;

  int32_t HeaderBlockSize() const override { return 0; }
  int64_t StoredMemoLength(const uint8_t*) const override { return 0; }
  int64_t NextFreeBlock() const override { return 0; }
  void SetNextFreeBlock(int64_t) override {}
  void SetHeaderBlockSize(int32_t) override {}

  void OpenMemo() override;
  void CloseMemo() override;
  void ReadMemo(int32_t blockNo, platform::TStream& dest) override;
  void WriteMemo(int32_t& blockNo, platform::TStream& source) override;

  // No header, no pages, no stream: sizes stay 0 and the stream operations do nothing.
  void SetHeaderOffset(int64_t) override {}
  void SetRecordSize(int32_t) override {}
  void SetHeaderSize(int32_t) override {}
  LockResult LockRange(uint64_t, uint64_t, bool, platform::LockKind) override {
    return LockResult::Taken;
  }
  bool UnlockRange(uint64_t, uint64_t) override { return true; }
  void CloseStream() override {}
  void OpenStream() override {}
  void AcquireExclusive() override {}
  void ReleaseExclusive() override {}
  int64_t ReadRecord(int64_t, void*) override { return 0; }
  void WriteRecord(int64_t, const void*) override {}

 protected:
  void FillBlockHeader(uint8_t*, int64_t) const override {}
};

}  // namespace dbf
