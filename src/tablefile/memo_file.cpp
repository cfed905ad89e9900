#include "tablefile/memo_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"

namespace dbf {

namespace {

constexpr uint8_t kTerminator = 0x1A;
constexpr uint8_t kPadding = ' ';
// dBase IV and 7 memos start with this marker, then the LE32 length including these 8 bytes.
constexpr uint8_t kDbase4Marker[4] = {0xFF, 0xFF, 0x08, 0x00};
constexpr int32_t kDefaultBlockSize = 512;
constexpr int32_t kMaxBlockSize = 0xFFFF;  // the header keeps it in 16 bits
// Memos move between the file and the streams in pieces of this size, so no stored length
// ever decides an allocation.
constexpr int64_t kChunkSize = 64 * 1024;
// The length fields are 32 bits; the dBase IV one counts the 8 header bytes too.
constexpr int64_t kMaxMemoLength = int64_t(0xFFFFFFFFu) - kMemoBlockHeaderSize;
// dBase III header byte that names the memo file's version.
constexpr int kDbaseVersionOffset = 16;
// The .dbt header fields end at byte 22.
constexpr int32_t kDbaseHeaderFields = 24;

}  // namespace

// ---- TMemoFile

TMemoFile::TMemoFile(const TPagedFile* owner, const std::string& fileName, PagedFileMode mode,
                     bool createIfMissing, int32_t blockSizeRequest, TableVersion version)
    : version_(version), blockSizeRequest_(blockSizeRequest) {
  if (owner != nullptr) SetSavedSharedMode(owner->SavedSharedMode());
  SetFileName(fileName);
  SetMode(mode);
  SetCreateIfMissing(createIfMissing);
}

TMemoFile::~TMemoFile() {
  try {
    TMemoFile::CloseMemo();
  } catch (...) {
    // A destructor must not throw; a failed header write is already in the write-failure flag.
  }
}

bool TMemoFile::WritesTerminatedLayout() const {
  return version_ == tvDBase3;
}

int64_t TMemoFile::FirstDataBlock() const {
  const int64_t size = BlockSize();
  return size <= 0 ? 1 : std::max<int64_t>(1, (HeaderSize() + size - 1) / size);
}

void TMemoFile::OpenMemo() {
  if (opened_) return;
  if (blockSizeRequest_ < 0 || blockSizeRequest_ > kMaxBlockSize) {
    throw EDbfError(Format(STRING_INVALID_MEMO_BLOCK_SIZE, {blockSizeRequest_}));
  }
  // Blocks are numbered from the start of the file; block 0 is the header.
  SetPagesAfterHeader(false);
  OpenStream();
  SetHeaderSize(kMemoHeaderSize);
  LoadHeader();  // a reopened file keeps its header size, so read it again
  // Memo locks cover the real bytes of a block.
  SetVirtualLocking(false);
  bool store = false;
  if (IsNewFile()) {
    // dBase III reads every .dbt with 512-byte blocks, so a new one says so too.
    const int32_t size =
        version_ == tvDBase3 || blockSizeRequest_ == 0 ? kDefaultBlockSize : blockSizeRequest_;
    // The first block that lies wholly after the header area.
    const int32_t area = HeaderAreaSize(size);
    SetNextFreeBlock(std::max(1, (area + size - 1) / size));
    SetHeaderBlockSize(size);
    store = true;
  }
  int32_t blockSize = HeaderBlockSize();
  if (blockSize <= 0) {
    blockSize = kDefaultBlockSize;
    SetHeaderBlockSize(blockSize);
    store = true;
  }
  // Shrink the header to the area the format reserves, so that storing it never writes over
  // memos in the blocks after it; the edits made above are kept.
  const int32_t area = HeaderAreaSize(blockSize);
  if (area != HeaderSize()) {
    const std::vector<uint8_t> edited(HeaderBuffer(), HeaderBuffer() + area);
    SetHeaderSize(area);
    std::copy(edited.begin(), edited.end(), HeaderBuffer());
  }
  SetRecordSize(blockSize);
  // A file opened to read is never written; its settled block size lives in memory only.
  if (store && Mode() != pmReadOnly) StoreHeader();
  opened_ = true;
}

void TMemoFile::CloseMemo() {
  if (!opened_) return;
  CloseStream();
  SetHeaderSize(0);
  opened_ = false;
}

void TMemoFile::ReadMemo(int32_t blockNo, platform::TStream& dest) {
  dest.SetSize(0);
  dest.SetPosition(0);
  // Block numbers 0 and below mean "no memo"; blocks inside the header hold none either.
  if (!opened_ || BlockSize() <= 0 || blockNo <= 0 || blockNo < FirstDataBlock()) return;
  const int64_t start = int64_t(blockNo) * BlockSize();
  // One read of the first block gives the block header and, for most memos, all the data. The
  // 8-byte block header is read as bytes of the file, so it may span several blocks when the
  // block size is below 8; what lies beyond the end of the file reads as zero.
  const int64_t firstRead = std::max<int64_t>(BlockSize(), kMemoBlockHeaderSize);
  const int64_t got = ReadThroughWindow(ReadBuffer(firstRead), firstRead, start);
  if (got <= 0) return;
  uint8_t head[kMemoBlockHeaderSize] = {};
  std::memcpy(head, readBuffer_.data(), size_t(std::min<int64_t>(got, kMemoBlockHeaderSize)));
  const int64_t length = StoredMemoLength(head);
  if (length >= 0) {
    ReadLengthLayout(start, got, length, dest);
  } else {
    ReadTerminatedLayout(start, firstRead, got, dest);
  }
  dest.SetPosition(0);
}

uint8_t* TMemoFile::ReadBuffer(int64_t size) {
  if (int64_t(readBuffer_.size()) < size) readBuffer_.resize(size_t(size));
  return readBuffer_.data();
}

// The read buffer holds the first `got` bytes from start: block header, then data.
void TMemoFile::ReadLengthLayout(int64_t start, int64_t got, int64_t length,
                                 platform::TStream& dest) {
  const int64_t inFirstRead = std::clamp<int64_t>(got - kMemoBlockHeaderSize, 0, length);
  dest.WriteBuffer(readBuffer_.data() + kMemoBlockHeaderSize, inFirstRead);
  // A stored length is a claim; the file decides how much there is. The rest comes in one
  // read, or in pieces for memos longer than a piece, until the end of the file.
  int64_t left = length - inFirstRead;
  int64_t offset = start + kMemoBlockHeaderSize + inFirstRead;
  while (left > 0) {
    const int64_t want = std::min(left, kChunkSize);
    const int64_t n = ReadThroughWindow(ReadBuffer(want), want, offset);
    if (n <= 0) break;
    dest.WriteBuffer(readBuffer_.data(), n);
    if (n < want) break;  // end of file
    offset += n;
    left -= n;
  }
}

// The data ends at the first 0x1A followed by 0x1A or 0x00, wherever it lies (a 0x1A with
// other bytes after it is data), or at a 0x1A that is the file's last byte; without such an
// end the memo runs to the end of the file. The read buffer holds the first `got` bytes from
// start (a read of firstRead); later reads double in size up to a piece, so a memo costs the
// blocks it spans and a few reads, never the rest of the file.
void TMemoFile::ReadTerminatedLayout(int64_t start, int64_t firstRead, int64_t got,
                                     platform::TStream& dest) {
  int64_t offset = start;
  int64_t want = firstRead;
  bool pendingTerminator = false;  // the previous piece ended with 0x1A
  for (;;) {
    const uint8_t* piece = readBuffer_.data();
    if (pendingTerminator) {
      if (piece[0] == kTerminator || piece[0] == 0) return;
      dest.WriteBuffer(&kTerminator, 1);
      pendingTerminator = false;
    }
    const uint8_t* end = piece + got;
    const auto nextMark = [end](const uint8_t* from) {
      return static_cast<const uint8_t*>(std::memchr(from, kTerminator, size_t(end - from)));
    };
    for (const uint8_t* mark = nextMark(piece); mark != nullptr; mark = nextMark(mark + 1)) {
      if (mark + 1 == end) {
        pendingTerminator = true;
        break;
      }
      if (mark[1] == kTerminator || mark[1] == 0) {
        dest.WriteBuffer(piece, mark - piece);
        return;
      }
    }
    dest.WriteBuffer(piece, got - (pendingTerminator ? 1 : 0));
    if (got < want) return;  // end of file; a pending 0x1A was the end mark
    offset += got;
    want = std::max(want, std::min(want * 2, kChunkSize));
    got = ReadThroughWindow(ReadBuffer(want), want, offset);
    if (got <= 0) return;
  }
}

// Called under the page-0 lock. Another process may have appended since our header was read,
// so in shared use the next free block is read again from the file, and the file size is
// taken now. Normally the two agree; where they do not, the end of the file wins: a next free
// block that points into stored memos would overwrite them, one past the end would leave a
// hole (of gigabytes, for a damaged header).
int64_t TMemoFile::TakeAppendBlock() {
  if (LocksNeeded()) {
    uint8_t fresh[4];
    if (ReadAt(fresh, sizeof fresh, 0) == int64_t(sizeof fresh)) {
      std::memcpy(HeaderBuffer(), fresh, sizeof fresh);
    }
  }
  const int64_t size = BlockSize();
  const int64_t endBlock = (Stream()->Size() + size - 1) / size;
  const int64_t block = NextFreeBlock() == endBlock ? NextFreeBlock() : endBlock;
  return std::max(block, FirstDataBlock());
}

void TMemoFile::WriteMemo(int32_t& blockNo, platform::TStream& source) {
  const int64_t length = source.Size();
  if (length <= 0) {
    blockNo = 0;
    return;
  }
  if (!opened_ || BlockSize() <= 0) throw EDbfError(Format(STRING_MEMO_NOT_OPEN, {FileName()}));
  if (length > kMaxMemoLength) {
    throw EDbfError(Format(STRING_MEMO_TOO_LARGE, {static_cast<long long>(length), FileName()}));
  }
  const bool terminated = WritesTerminatedLayout();
  const int64_t headerBytes = terminated ? 0 : kMemoBlockHeaderSize;
  const int64_t terminatorBytes = terminated ? 2 : 0;
  const int64_t size = BlockSize();
  const int64_t needed = (headerBytes + length + terminatorBytes + size - 1) / size;

  // Every memo goes to fresh blocks at the end of the file, never over the text it replaces:
  // until the record points at the new blocks it keeps its old text whole, so a write that
  // fails (or a kill) in the middle leaves the old text or the new one, never a mix. The old
  // blocks stay unreferenced; pack --memo compacts them.
  TPageLock lock(*this, 0, true);
  if (!lock.Held()) throw EDbfError(Format(STRING_MEMO_LOCK_FAILED, {FileName()}));
  const int64_t first = TakeAppendBlock();
  if (first + needed > std::numeric_limits<int32_t>::max()) {
    throw EDbfError(Format(STRING_MEMO_FILE_FULL, {FileName()}));
  }

  // The memo is one run of bytes from the first block on: block header, data, terminator,
  // then spaces up to the end of its last block.
  int64_t offset = first * size;
  if (headerBytes > 0) {
    uint8_t head[kMemoBlockHeaderSize];
    FillBlockHeader(head, length);
    WriteAt(head, headerBytes, offset);
    offset += headerBytes;
  }
  std::vector<uint8_t> chunk(size_t(std::min(length, kChunkSize)));
  source.SetPosition(0);
  int64_t copied = 0;
  while (copied < length) {
    const int64_t got =
        source.Read(chunk.data(), std::min<int64_t>(length - copied, int64_t(chunk.size())));
    if (got <= 0) break;
    WriteAt(chunk.data(), got, offset);
    offset += got;
    copied += got;
  }
  const int64_t end = (first + needed) * size;
  std::vector<uint8_t> tail(size_t(std::min(end - offset, kChunkSize)), kPadding);
  for (int64_t i = 0; i < terminatorBytes && i < int64_t(tail.size()); ++i)
    tail[size_t(i)] = kTerminator;
  while (offset < end) {
    const int64_t n = std::min<int64_t>(end - offset, int64_t(tail.size()));
    WriteAt(tail.data(), n, offset);
    offset += n;
    std::fill(tail.begin(), tail.end(), kPadding);
  }

  SetNextFreeBlock(first + needed);
  StoreHeader();  // written through at once when the file is shared
  blockNo = int32_t(first);
}

// ---- TDbaseMemoFile

int32_t TDbaseMemoFile::HeaderAreaSize(int32_t blockSize) const {
  return std::clamp(blockSize, kDbaseHeaderFields, kMemoHeaderSize);
}

int32_t TDbaseMemoFile::HeaderBlockSize() const {
  if (TableVersionOf() == tvDBase3) return kDefaultBlockSize;
  if (HeaderSize() < kDbaseHeaderFields) return 0;
  return GetLE16(HeaderBuffer() + 20);
}

int64_t TDbaseMemoFile::StoredMemoLength(const uint8_t* blockHeader) const {
  if (std::memcmp(blockHeader, kDbase4Marker, sizeof kDbase4Marker) != 0) return -1;
  const int64_t stored = GetLE32(blockHeader + 4);
  // The stored value counts the 8 header bytes; a smaller one leaves no data.
  return std::max<int64_t>(0, stored - kMemoBlockHeaderSize);
}

int64_t TDbaseMemoFile::NextFreeBlock() const {
  return HeaderSize() < kDbaseHeaderFields ? 0 : GetLE32(HeaderBuffer());
}

void TDbaseMemoFile::SetNextFreeBlock(int64_t block) {
  if (HeaderSize() >= kDbaseHeaderFields) PutLE32(HeaderBuffer(), uint32_t(block));
}

void TDbaseMemoFile::SetHeaderBlockSize(int32_t size) {
  if (HeaderSize() >= kDbaseHeaderFields) PutLE16(HeaderBuffer() + 20, uint16_t(size));
}

void TDbaseMemoFile::OpenMemo() {
  const bool wasOpened = IsOpened();
  TMemoFile::OpenMemo();
  // dBase III marks its memo files with version 3; the mark reaches the file with the next
  // header save.
  if (!wasOpened && TableVersionOf() == tvDBase3) HeaderBuffer()[kDbaseVersionOffset] = 3;
}

void TDbaseMemoFile::FillBlockHeader(uint8_t* header, int64_t dataLength) const {
  std::memcpy(header, kDbase4Marker, sizeof kDbase4Marker);
  PutLE32(header + 4, uint32_t(dataLength + kMemoBlockHeaderSize));
}

// ---- TFoxProMemoFile

int32_t TFoxProMemoFile::HeaderBlockSize() const {
  if (HeaderSize() < kMemoHeaderSize) return 0;
  return GetBE16(HeaderBuffer() + 6);
}

int64_t TFoxProMemoFile::StoredMemoLength(const uint8_t* blockHeader) const {
  return GetBE32(blockHeader + 4);
}

int64_t TFoxProMemoFile::NextFreeBlock() const {
  return HeaderSize() < kMemoHeaderSize ? 0 : GetBE32(HeaderBuffer());
}

void TFoxProMemoFile::SetNextFreeBlock(int64_t block) {
  if (HeaderSize() >= kMemoHeaderSize) PutBE32(HeaderBuffer(), uint32_t(block));
}

void TFoxProMemoFile::SetHeaderBlockSize(int32_t size) {
  if (HeaderSize() >= kMemoHeaderSize) PutBE16(HeaderBuffer() + 6, uint16_t(size));
}

void TFoxProMemoFile::FillBlockHeader(uint8_t* header, int64_t dataLength) const {
  PutBE32(header, 1);  // type 1: text
  PutBE32(header + 4, uint32_t(dataLength));
}

// ---- TNullMemoFile

void TNullMemoFile::OpenMemo() {}

void TNullMemoFile::CloseMemo() {}

void TNullMemoFile::ReadMemo(int32_t, platform::TStream& dest) {
  dest.SetSize(0);
  dest.SetPosition(0);
}

void TNullMemoFile::WriteMemo(int32_t& blockNo, platform::TStream& source) {
  if (source.Size() <= 0) {
    blockNo = 0;
    return;
  }
  // Dropping the text silently would lose the user's data without a word.
  throw EDbfError(Format(STRING_MEMO_FILE_MISSING, {FileName()}));
}

}  // namespace dbf
