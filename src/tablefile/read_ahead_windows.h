// TReadAheadWindows: the read-ahead window of one paged file, for sequential scans, and the
// background reads that fill the next windows of a read-only handle's long scan. The window is
// a copy of a stretch of the file from some offset: reads inside it are served from memory,
// writes through the file update it where they meet it, and anything that could make it differ
// from the file drops it. Owned by its TPagedFile, which outlives it; used on the thread that
// uses the file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tablefile/background_reader.h"

namespace dbf {

class TPagedFile;

class TReadAheadWindows {
 public:
  explicit TReadAheadWindows(TPagedFile& file);
  ~TReadAheadWindows();
  TReadAheadWindows(const TReadAheadWindows&) = delete;
  TReadAheadWindows& operator=(const TReadAheadWindows&) = delete;

  // A window of this many bytes (0: none), empty.
  void SetCapacity(int32_t bytes);
  int64_t Capacity() const { return int64_t(bytes_.size()); }
  void SetBackgroundWanted(bool value) { backgroundWanted_ = value; }
  // Empties the window and gives up any background read.
  void Forget();
  // The file closes: the window empties and the background reader, whose handles are on the
  // closed file, goes (a reopened file may be another).
  void Close();
  // A write failed: what it may have stored is unknown, so the window empties.
  void WriteFailed() { length_ = 0; }
  // Bytes written at offset: copied into the window where they fall inside it or continue it.
  void Written(const void* buffer, int64_t length, int64_t offset);

  // Whether records are read through the window (one is set and holds a whole record).
  bool HoldsRecords() const;
  // REQUIRES: HoldsRecords(). Record pageNo, read into the window when it is not there: the
  // bytes read (short at the end of the file).
  int64_t ReadRecord(int64_t pageNo, void* buffer);
  // REQUIRES: HoldsRecords(). A record's bytes where they lie in the window and how many
  // whole records lie there from it on; nullptr when the file ends inside it.
  const uint8_t* PeekRecords(int64_t pageNo, int64_t& count);
  // A read of any bytes through the window: one inside it is copied from it, one that is not
  // refills it from its offset; without a window, or for a read larger than it, the file.
  int64_t ReadThrough(void* buffer, int64_t length, int64_t offset);

 private:
  friend class TBackgroundReaderTesting;

  // Makes the window hold the record at offset, when the file does.
  void HoldRecord(int64_t pageNo, int64_t offset);
  // Reads the window afresh from offset.
  void Fill(int64_t offset);
  // Has the windows from page pageNo (at offset) on read in the background.
  void ReadNextInBackground(int64_t pageNo, int64_t offset);
  int64_t WindowPages() const;
  bool Holds(int64_t offset, int64_t length) const;
  // REQUIRES: offset inside the window or at its end.
  int64_t Copy(void* buffer, int64_t length, int64_t offset) const;
  // The window never claims more bytes than it has room for.
  bool Valid() const { return length_ >= 0 && length_ <= Capacity(); }

  TPagedFile& file_;
  std::vector<uint8_t> bytes_;
  int64_t offset_ = 0;
  int64_t length_ = 0;             // bytes of the file it holds from offset_
  int64_t nextWindowOffset_ = -1;  // where the window after a whole one starts
  bool backgroundWanted_ = false;
  bool backgroundRefused_ = false;  // the file could not be opened again as the same file
  // REQUIRES: only for a pmReadOnly file (asserted where used).
  std::unique_ptr<TBackgroundReader> background_;
  TBackgroundReader::THook testHook_;  // given to every background reader opened
};

}  // namespace dbf
