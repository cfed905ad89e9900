// Memo files: the three block layouts against literal bytes, new-file headers, every text in
// fresh blocks, damaged files, memo files written by other programs (checked with
// python3-dbfread), and appends from two processes sharing one file.
#include "tablefile/memo_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "fixtures/child_process.h"
#include "fixtures/corpus.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"

namespace dbf {
namespace {

using namespace testing_support;

constexpr const char* kPython = "/usr/bin/python3";

enum class Kind { Dbase, FoxPro, Null };

std::unique_ptr<TMemoFile> MakeMemo(Kind kind, const std::string& path, PagedFileMode mode,
                                    int32_t blockSize, TableVersion version,
                                    const TPagedFile* owner = nullptr) {
  switch (kind) {
    case Kind::Dbase:
      return std::make_unique<TDbaseMemoFile>(owner, path, mode, false, blockSize, version);
    case Kind::FoxPro:
      return std::make_unique<TFoxProMemoFile>(owner, path, mode, false, blockSize, version);
    case Kind::Null:
      break;
  }
  return std::make_unique<TNullMemoFile>(owner, path, mode, false, blockSize, version);
}

// A memo file over bytes held in memory (pmMemoryExisting), as the table does for memory tables.
struct MemoryMemo {
  MemoryMemo(Kind kind, const std::string& bytes, TableVersion version) {
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    memo = MakeMemo(kind, "", pmMemoryExisting, 0, version);
    memo->SetStream(&stream);
    memo->OpenMemo();
  }
  platform::TMemoryStream stream;
  std::unique_ptr<TMemoFile> memo;
};

std::string ReadText(TMemoFile& memo, int32_t block) {
  platform::TMemoryStream dest;
  dest.WriteBuffer("stale", 5);  // must be replaced, not appended to
  memo.ReadMemo(block, dest);
  EXPECT_EQ(dest.Position(), 0);
  return std::string(dest.Bytes().begin(), dest.Bytes().end());
}

int32_t WriteText(TMemoFile& memo, const std::string& text, int32_t block = 0) {
  platform::TMemoryStream source;
  source.WriteBuffer(text.data(), int64_t(text.size()));
  memo.WriteMemo(block, source);
  return block;
}

std::string Slice(const std::string& bytes, size_t offset, size_t length) {
  if (offset >= bytes.size()) return "";
  return bytes.substr(offset, length);
}

// A 512-byte header with the next free block and block size where the format keeps them.
std::string DbaseHeader(uint32_t nextFree, uint16_t blockSize) {
  std::string header(512, '\0');
  PutLE32(header.data(), nextFree);
  PutLE16(header.data() + 20, blockSize);
  return header;
}

std::string FoxProHeader(uint32_t nextFree, uint16_t blockSize) {
  std::string header(512, '\0');
  PutBE32(header.data(), nextFree);
  PutBE16(header.data() + 6, blockSize);
  return header;
}

std::string Text(size_t length, uint32_t seed = 0) {
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i) text[i] = char('a' + (i * 7 + seed) % 26);
  return text;
}

// ---- new files

struct NewFileCase {
  const char* name;
  Kind kind;
  TableVersion version;
  int32_t request;
  int32_t blockSize;
  uint32_t nextFree;
  size_t fileSize;          // the header area
  std::string headerStart;  // its first 24 bytes on disk after closing
};

TEST(MemoFileNew, HeaderOfANewFile) {
  const std::vector<NewFileCase> cases = {
      {"dBase IV 512", Kind::Dbase, tvDBase4, 512, 512, 1, 512,
       HexBytes("01000000 00000000 00000000 00000000 00000000 0002 0000")},
      {"dBase IV default", Kind::Dbase, tvDBase4, 0, 512, 1, 512,
       HexBytes("01000000 00000000 00000000 00000000 00000000 0002 0000")},
      // dBase III reads every .dbt in 512-byte blocks and marks its files with version 3.
      {"dBase III", Kind::Dbase, tvDBase3, 64, 512, 1, 512,
       HexBytes("01000000 00000000 00000000 00000000 03000000 0002 0000")},
      {"dBase 7 2048", Kind::Dbase, tvDBase7, 2048, 2048, 1, 512,
       HexBytes("01000000 00000000 00000000 00000000 00000000 0008 0000")},
      // A .dbt with smaller blocks keeps block 0 alone for its header.
      {"dBase IV 64", Kind::Dbase, tvDBase4, 64, 64, 1, 64,
       HexBytes("01000000 00000000 00000000 00000000 00000000 4000 0000")},
      {"dBase IV 8", Kind::Dbase, tvDBase4, 8, 8, 3, 24,
       HexBytes("03000000 00000000 00000000 00000000 00000000 0800 0000")},
      // FoxPro keeps 512 header bytes whatever the block size.
      {"FoxPro 64", Kind::FoxPro, tvFoxPro, 64, 64, 8, 512,
       HexBytes("00000008 0000 0040 00000000 00000000 00000000 00000000")},
      {"FoxPro 100", Kind::FoxPro, tvFoxPro, 100, 100, 6, 512,
       HexBytes("00000006 0000 0064 00000000 00000000 00000000 00000000")},
      {"FoxPro 1", Kind::FoxPro, tvFoxPro, 1, 1, 512, 512,
       HexBytes("00000200 0000 0001 00000000 00000000 00000000 00000000")},
  };
  for (const NewFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("m.memo");
    {
      auto memo = MakeMemo(c.kind, path, pmExclusiveNew, c.request, c.version);
      memo->OpenMemo();
      EXPECT_EQ(memo->BlockSize(), c.blockSize);
      EXPECT_EQ(memo->NextFreeBlock(), c.nextFree);
      memo->CloseMemo();
    }
    std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), c.fileSize);
    EXPECT_EQ(Slice(bytes, 0, 24), c.headerStart);
    EXPECT_EQ(Slice(bytes, 24, c.fileSize), std::string(c.fileSize - 24, '\0'));
    // The first memo goes to the next free block, after the header area.
    auto reopened = MakeMemo(c.kind, path, pmExclusiveExisting, 0, c.version);
    reopened->OpenMemo();
    EXPECT_EQ(WriteText(*reopened, "memo"), int32_t(c.nextFree));
    reopened->CloseMemo();
    bytes = ReadFileBytes(path);
    const size_t memoAt = size_t(c.nextFree) * size_t(c.blockSize);
    EXPECT_EQ(Slice(bytes, 24, c.fileSize - 24), std::string(c.fileSize - 24, '\0'));
    EXPECT_NE(Slice(bytes, memoAt, 12).find("memo"), std::string::npos);
  }
}

TEST(MemoFileNew, BlockSizeRequestOutsideTheFormatIsRefused) {
  for (int32_t request : {-1, 65536, 100000}) {
    TempDir dir;
    auto memo = MakeMemo(Kind::Dbase, dir.File("m.dbt"), pmExclusiveNew, request, tvDBase4);
    try {
      memo->OpenMemo();
      ADD_FAILURE() << request;
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()), Format(STRING_INVALID_MEMO_BLOCK_SIZE, {request}));
    }
  }
}

// ---- the three layouts

struct LayoutCase {
  const char* name;
  Kind kind;
  TableVersion version;
  int32_t blockSize;
  std::string firstBlock;  // block 1 of a new file after writing "0123456789"
  uint32_t nextFree;
};

TEST(MemoFileLayout, TenByteMemoAgainstLiteralBytes) {
  const std::string text = "0123456789";
  const std::vector<LayoutCase> cases = {
      // FF FF 08 00, then 18 = 10 + 8 little-endian, the data, 494 spaces.
      {"dBase IV", Kind::Dbase, tvDBase4, 512,
       HexBytes("FFFF0800 12000000") + text + std::string(494, ' '), 2},
      {"dBase 7", Kind::Dbase, tvDBase7, 512,
       HexBytes("FFFF0800 12000000") + text + std::string(494, ' '), 2},
      // The data, two 0x1A, 500 spaces.
      {"dBase III", Kind::Dbase, tvDBase3, 512, text + HexBytes("1A1A") + std::string(500, ' '), 2},
      // Type 1 and length 10, both big-endian; block 8 is the first after the header.
      {"FoxPro", Kind::FoxPro, tvFoxPro, 64,
       HexBytes("00000001 0000000A") + text + std::string(46, ' '), 9},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("m.memo");
    const int32_t firstData = 512 / c.blockSize;
    {
      auto memo = MakeMemo(c.kind, path, pmExclusiveNew, c.blockSize, c.version);
      memo->OpenMemo();
      EXPECT_EQ(WriteText(*memo, text), firstData);
      EXPECT_EQ(memo->NextFreeBlock(), c.nextFree);
      EXPECT_EQ(ReadText(*memo, firstData), text);
    }
    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 512u + c.firstBlock.size());
    EXPECT_EQ(bytes.substr(512), c.firstBlock);
    auto reopened = MakeMemo(c.kind, path, pmExclusiveExisting, 0, c.version);
    reopened->OpenMemo();
    EXPECT_EQ(reopened->NextFreeBlock(), c.nextFree);
    EXPECT_EQ(ReadText(*reopened, firstData), text);
  }
}

TEST(MemoFileLayout, DBase3TerminatorAtTheBlockBoundary) {
  TempDir dir;
  const std::string path = dir.File("m.dbt");
  auto memo = MakeMemo(Kind::Dbase, path, pmExclusiveNew, 512, tvDBase3);
  memo->OpenMemo();
  const std::string fits = Text(510);
  const std::string spills = Text(511, 3);
  EXPECT_EQ(WriteText(*memo, fits), 1);
  EXPECT_EQ(WriteText(*memo, spills), 2);  // 511 + 2 bytes need two blocks
  EXPECT_EQ(memo->NextFreeBlock(), 4);
  memo->CloseMemo();
  const std::string bytes = ReadFileBytes(path);
  ASSERT_EQ(bytes.size(), 4u * 512);
  EXPECT_EQ(bytes.substr(512, 512), fits + HexBytes("1A1A"));
  EXPECT_EQ(bytes.substr(1024, 512), spills + HexBytes("1A"));
  EXPECT_EQ(bytes.substr(1536), HexBytes("1A") + std::string(511, ' '));
  auto reopened = MakeMemo(Kind::Dbase, path, pmExclusiveExisting, 0, tvDBase3);
  reopened->OpenMemo();
  EXPECT_EQ(ReadText(*reopened, 1), fits);
  EXPECT_EQ(ReadText(*reopened, 2), spills);
}

TEST(MemoFileLayout, DBase4FileWithoutMarkerReadsTerminated) {
  // A .dbt of a dBase IV table whose blocks were written the dBase III way.
  const std::string file = DbaseHeader(3, 512) + "hello" + HexBytes("1A1A") +
                           std::string(505, ' ') + "second" + HexBytes("1A00");
  MemoryMemo m(Kind::Dbase, file, tvDBase4);
  EXPECT_EQ(ReadText(*m.memo, 1), "hello");
  EXPECT_EQ(ReadText(*m.memo, 2), "second");
}

// ---- terminated layout details

TEST(MemoFileLayout, TerminatedDataEnds) {
  struct Case {
    const char* name;
    std::string block;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"1A 1A", "abc" + HexBytes("1A1A") + "zz", "abc"},
      {"1A 00", "abc" + HexBytes("1A00") + "zz", "abc"},
      // A 0x1A followed by other bytes is data; the end mark may come later in the block.
      {"lone 1A is data", "a" + HexBytes("1A") + "b" + HexBytes("1A1A") + "zz",
       "a" + HexBytes("1A") + "b"},
      // Without an end mark the memo runs to the end of the file.
      {"no terminator", "abc def", "abc def"},
      {"1A as the file's last byte", "abc" + HexBytes("1A"), "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryMemo m(Kind::Dbase, DbaseHeader(2, 512) + c.block, tvDBase3);
    EXPECT_EQ(ReadText(*m.memo, 1), c.expected);
  }
}

TEST(MemoFileLayout, TerminatedMemosOfAnyLength) {
  // Lengths around the block size and around the 64 KiB pieces the reader works in, so the
  // end mark falls at the last byte of a piece and across piece boundaries.
  TempDir dir;
  auto memo = MakeMemo(Kind::Dbase, dir.File("m.dbt"), pmExclusiveNew, 512, tvDBase3);
  memo->OpenMemo();
  std::map<int32_t, std::string> written;
  for (size_t length : {1u, 509u, 512u, 1023u, 65535u, 65536u, 65537u, 131071u}) {
    std::string text = Text(length, uint32_t(length));
    written[WriteText(*memo, text)] = text;
  }
  for (const auto& [block, text] : written) {
    EXPECT_EQ(ReadText(*memo, block), text) << text.size();
  }
}

// ---- what a read costs

// A memory stream that counts the reads made of it and the bytes they returned.
struct CountingStream : platform::TMemoryStream {
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t got = TMemoryStream::Read(buffer, count);
    ++reads;
    bytesRead += got;
    return got;
  }
  int reads = 0;
  int64_t bytesRead = 0;
};

// A memo read costs the blocks the memo spans: the length layouts take the first block, then
// the rest of the stated length in one read; the terminated layout reads its first block, then
// pieces that double in size, so it reads at most twice its blocks and never the memos after
// it. Each file ends with a large memo that a read of the rest of the file would take in.
TEST(MemoFileReadCost, ReadsOnlyTheBlocksOfTheMemo) {
  const std::string tail = Text(200000, 9);
  const auto terminated = [&](const std::string& text) {
    std::string memo = text + HexBytes("1A1A");
    memo.resize((memo.size() + 511) / 512 * 512, ' ');
    return DbaseHeader(0, 512) + memo + tail + HexBytes("1A1A");
  };
  const auto dbase4 = [&](const std::string& text) {
    std::string head = HexBytes("FFFF0800") + "    ";
    PutLE32(head.data() + 4, uint32_t(text.size() + 8));
    std::string memo = head + text;
    memo.resize((memo.size() + 511) / 512 * 512, ' ');
    return DbaseHeader(0, 512) + memo + tail;
  };
  const auto foxpro64 = [&](const std::string& text) {
    std::string head = HexBytes("00000001") + "    ";
    PutBE32(head.data() + 4, uint32_t(text.size()));
    std::string memo = std::string(512 - 64, '\0') + head + text;  // the memo starts at block 8
    memo.resize((memo.size() + 63) / 64 * 64, ' ');
    return FoxProHeader(0, 64).substr(0, 64) + memo + tail;
  };
  // A 0x1A that ends a piece is data when the next piece does not go on with an end mark.
  std::string loneMarkAtPieceEnd = Text(600, 4);
  loneMarkAtPieceEnd[511] = 0x1A;
  struct Case {
    const char* name;
    Kind kind;
    TableVersion version;
    std::string text;
    std::function<std::string(const std::string&)> file;
    int32_t block;
    int64_t blocksSpanned;  // with the block header or the end mark
    int64_t blockSize;
    int64_t exactBytes;  // -1: at most twice the blocks spanned
    int maxReads;
  };
  const std::vector<Case> cases = {
      {"dBase III, one block", Kind::Dbase, tvDBase3, Text(40), terminated, 1, 1, 512, 512, 1},
      {"dBase III, end mark fills the block", Kind::Dbase, tvDBase3, Text(510), terminated, 1, 1,
       512, 512, 1},
      {"dBase III, end mark across two blocks", Kind::Dbase, tvDBase3, Text(511), terminated, 1, 2,
       512, -1, 2},
      {"dBase III, end mark across the second read", Kind::Dbase, tvDBase3, Text(1535), terminated,
       1, 4, 512, -1, 3},
      {"dBase III, lone 1A at a piece end", Kind::Dbase, tvDBase3, loneMarkAtPieceEnd, terminated,
       1, 2, 512, -1, 2},
      {"dBase III, twenty blocks", Kind::Dbase, tvDBase3, Text(10000), terminated, 1, 20, 512, -1,
       6},
      {"dBase IV, one block", Kind::Dbase, tvDBase4, Text(100), dbase4, 1, 1, 512, 512, 1},
      {"dBase IV, five blocks", Kind::Dbase, tvDBase4, Text(2300), dbase4, 1, 5, 512, 2308, 2},
      {"FoxPro 64-byte blocks", Kind::FoxPro, tvFoxPro, Text(300), foxpro64, 8, 5, 64, 308, 2},
      {"FoxPro, longer than a piece", Kind::FoxPro, tvFoxPro, Text(150000), foxpro64, 8, 2345, 64,
       150008, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingStream stream;
    const std::string file = c.file(c.text);
    stream.WriteBuffer(file.data(), int64_t(file.size()));
    auto memo = MakeMemo(c.kind, "", pmMemoryExisting, 0, c.version);
    memo->SetStream(&stream);
    memo->OpenMemo();
    ASSERT_EQ(memo->BlockSize(), c.blockSize);
    stream.reads = 0;
    stream.bytesRead = 0;
    EXPECT_EQ(ReadText(*memo, c.block), c.text);
    if (c.exactBytes >= 0) {
      EXPECT_EQ(stream.bytesRead, c.exactBytes);
    } else {
      EXPECT_LE(stream.bytesRead, 2 * c.blocksSpanned * c.blockSize);
      EXPECT_GE(stream.bytesRead, c.blocksSpanned * c.blockSize);
    }
    EXPECT_LE(stream.reads, c.maxReads);
  }
}

// The three block layouts, each with a block size it is often found with.
struct ScanLayout {
  const char* name;
  Kind kind;
  TableVersion version;
  int32_t blockSize;
};
const ScanLayout kScanLayouts[] = {
    {"dBase III", Kind::Dbase, tvDBase3, 512},
    {"dBase IV", Kind::Dbase, tvDBase4, 512},
    {"FoxPro 64-byte blocks", Kind::FoxPro, tvFoxPro, 64},
};

// With a read-ahead window a scan reads the file window by window: memos that cross a window's
// end, memos larger than the window and windows that end inside a block all read whole, and
// the reads number about one per window, not one or more per memo.
TEST(MemoFileReadCost, ReadAheadWindowServesAScan) {
  constexpr int32_t kWindow = 3000;  // ends inside a block
  for (const ScanLayout& c : kScanLayouts) {
    SCOPED_TRACE(c.name);
    CountingStream stream;
    auto memo = MakeMemo(c.kind, "", pmMemoryNew, c.blockSize, c.version);
    memo->SetStream(&stream);
    memo->OpenMemo();
    std::vector<std::pair<int32_t, std::string>> written;
    for (uint32_t n = 0; n < 200; ++n) {
      // Mostly under a block to a few blocks, and now and then more than the window.
      const size_t length = n % 17 == 5 ? 7000 : 20 + (n * 397) % 1400;
      const std::string text = Text(length, n);
      written.emplace_back(WriteText(*memo, text), text);
    }
    memo->SetReadAhead(kWindow);
    stream.reads = 0;
    stream.bytesRead = 0;
    for (const auto& [block, text] : written) EXPECT_EQ(ReadText(*memo, block), text) << block;
    const int64_t fileSize = stream.Size();
    // Each window is read once; a memo that does not fit into the rest of a window starts the
    // next one, and one larger than the window is read apart from it in one or more reads.
    EXPECT_LE(stream.reads, 2 * fileSize / kWindow + 4 * 4);
    EXPECT_LE(stream.bytesRead, 2 * fileSize);
    memo->SetReadAhead(0);  // without the window every memo is read from the file again
    stream.reads = 0;
    for (const auto& [block, text] : written) EXPECT_EQ(ReadText(*memo, block), text) << block;
    EXPECT_GE(stream.reads, int(written.size()));
  }
}

// A window never hides this handle's own writes: a memo replaced (its new text going right
// after the window's bytes), one appended after that and one appended beyond the window's room
// all read back as written, in every layout, and reach the file.
TEST(MemoFileReadAhead, ReadsAfterOurOwnWritesSeeThem) {
  for (const ScanLayout& c : kScanLayouts) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("m.memo");
    std::map<int32_t, std::string> expected;
    {
      auto memo = MakeMemo(c.kind, path, pmExclusiveNew, c.blockSize, c.version);
      memo->OpenMemo();
      for (uint32_t n = 0; n < 4; ++n) {
        const std::string text = Text(100 + n * 300, n);
        expected[WriteText(*memo, text)] = text;
      }
      memo->SetReadAhead(64 * 1024);
      for (const auto& [block, text] : expected) ASSERT_EQ(ReadText(*memo, block), text);
      // Replaced: the new text goes after the window's bytes, the old stays as it was.
      const int32_t first = expected.begin()->first;
      const std::string shorter = Text(60, 77);
      const int32_t moved = WriteText(*memo, shorter, first);
      ASSERT_GT(moved, expected.rbegin()->first);
      expected[moved] = shorter;
      EXPECT_EQ(ReadText(*memo, moved), shorter);
      EXPECT_EQ(ReadText(*memo, first), expected[first]);
      // Appended right after the window's bytes, then beyond its room.
      for (const size_t length : {size_t(700), size_t(90000)}) {
        const std::string text = Text(length, uint32_t(length));
        const int32_t block = WriteText(*memo, text);
        expected[block] = text;
        EXPECT_EQ(ReadText(*memo, block), text);
      }
      for (const auto& [block, text] : expected) EXPECT_EQ(ReadText(*memo, block), text) << block;
    }
    auto reopened = MakeMemo(c.kind, path, pmReadOnly, 0, c.version);
    reopened->OpenMemo();
    for (const auto& [block, text] : expected) EXPECT_EQ(ReadText(*reopened, block), text) << block;
  }
}

// ---- writing: empty memos and fresh blocks

TEST(MemoFileWrite, EmptyMemoStoresBlockZero) {
  for (Kind kind : {Kind::Dbase, Kind::FoxPro, Kind::Null}) {
    TempDir dir;
    const std::string path = dir.File("m.memo");
    auto memo =
        MakeMemo(kind, path, pmExclusiveNew, 64, kind == Kind::FoxPro ? tvFoxPro : tvDBase4);
    memo->OpenMemo();
    EXPECT_EQ(WriteText(*memo, "", 12), 0);
    EXPECT_EQ(ReadText(*memo, 0), "");
    EXPECT_EQ(ReadText(*memo, -5), "");
    memo->CloseMemo();
    if (kind == Kind::Null) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_EQ(std::filesystem::file_size(path), kind == Kind::Dbase ? 64u : 512u);
    }
  }
}

// A new text never goes over the one it replaces, even when it would fit its blocks: until
// the record points at the new blocks, the old text must read whole.
TEST(MemoFileWrite, RewriteGoesToFreshBlocksAndLeavesTheOldTextWhole) {
  for (TableVersion version : {tvDBase3, tvDBase4}) {
    SCOPED_TRACE(int(version));
    TempDir dir;
    auto memo = MakeMemo(Kind::Dbase, dir.File("m.dbt"), pmExclusiveNew, 512, version);
    memo->OpenMemo();
    const std::string first = Text(1000);
    const std::string neighbour = Text(50, 9);
    int32_t block = WriteText(*memo, first);
    ASSERT_EQ(block, 1);
    ASSERT_EQ(WriteText(*memo, neighbour), 3);

    // Shorter, same length and longer texts all go to the end of the file.
    const std::string shorter = Text(700, 4);
    EXPECT_EQ(WriteText(*memo, shorter, block), 4);
    const std::string same = Text(1000, 6);
    EXPECT_EQ(WriteText(*memo, same, block), 6);
    const std::string longer = Text(1500, 5);
    EXPECT_EQ(WriteText(*memo, longer, 4), 8);
    EXPECT_EQ(memo->NextFreeBlock(), 11);
    EXPECT_EQ(ReadText(*memo, 1), first);
    EXPECT_EQ(ReadText(*memo, 3), neighbour);
    EXPECT_EQ(ReadText(*memo, 4), shorter);
    EXPECT_EQ(ReadText(*memo, 6), same);
    EXPECT_EQ(ReadText(*memo, 8), longer);

    // A block number inside the header or past the end of the file is never written to.
    EXPECT_EQ(WriteText(*memo, "x", 0), 11);
    EXPECT_EQ(WriteText(*memo, "y", 100), 12);
    EXPECT_EQ(memo->NextFreeBlock(), 13);
  }
}

TEST(MemoFileWrite, HeaderPointingIntoStoredMemosOrPastTheEndIsNotFollowed) {
  struct Case {
    const char* name;
    uint32_t nextFree;
  };
  for (const Case& c : std::vector<Case>{{"into memos", 1}, {"past the end", 0xFFFFFF00u}}) {
    SCOPED_TRACE(c.name);
    const std::string file = DbaseHeader(c.nextFree, 512) + HexBytes("FFFF0800 0B000000") + "abc" +
                             std::string(501, ' ');
    MemoryMemo m(Kind::Dbase, file, tvDBase4);
    EXPECT_EQ(WriteText(*m.memo, "new"), 2);
    EXPECT_EQ(m.memo->NextFreeBlock(), 3);
    EXPECT_EQ(ReadText(*m.memo, 1), "abc");
    EXPECT_EQ(m.stream.Size(), 3 * 512);
  }
}

TEST(MemoFileWrite, BlockSizesBelowTheBlockHeader) {
  // With blocks of 1 or 4 bytes the 8-byte block header spans several blocks.
  for (int32_t blockSize : {1, 4, 7}) {
    SCOPED_TRACE(blockSize);
    TempDir dir;
    const std::string path = dir.File("m.fpt");
    auto memo = MakeMemo(Kind::FoxPro, path, pmExclusiveNew, blockSize, tvFoxPro);
    memo->OpenMemo();
    const int32_t a = WriteText(*memo, "first");
    const int32_t b = WriteText(*memo, "second memo");
    EXPECT_EQ(a, (512 + blockSize - 1) / blockSize);
    EXPECT_EQ(b, a + (8 + 5 + blockSize - 1) / blockSize);
    EXPECT_EQ(ReadText(*memo, a), "first");
    EXPECT_EQ(ReadText(*memo, b), "second memo");
    memo->CloseMemo();
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(Slice(bytes, size_t(a) * blockSize, 13), HexBytes("00000001 00000005") + "first");
  }
}

TEST(MemoFileWrite, NullMemoFileRefusesText) {
  TNullMemoFile memo(nullptr, "/nowhere/t.dbt", pmExclusiveExisting, false, 0, tvDBase4);
  memo.OpenMemo();
  EXPECT_FALSE(memo.IsOpen());
  EXPECT_EQ(ReadText(memo, 1), "");
  EXPECT_EQ(memo.BlockSize(), 0);
  EXPECT_EQ(memo.LockPage(0, true), LockResult::Taken);
  int32_t block = 5;
  platform::TMemoryStream source;
  source.WriteBuffer("text", 4);
  try {
    memo.WriteMemo(block, source);
    ADD_FAILURE() << "text stored into a missing memo file";
  } catch (const EDbfError& e) {
    EXPECT_EQ(std::string(e.what()), Format(STRING_MEMO_FILE_MISSING, {"/nowhere/t.dbt"}));
  }
  EXPECT_EQ(block, 5);
}

TEST(MemoFileWrite, ReadOnlyFileRaisesTheWriteError) {
  TempDir dir;
  const std::string path = dir.File("m.dbt");
  WriteFileBytes(path, DbaseHeader(1, 512));
  auto memo = MakeMemo(Kind::Dbase, path, pmReadOnly, 0, tvDBase4);
  memo->OpenMemo();
  EXPECT_THROW(WriteText(*memo, "text"), EDbfWriteError);
  memo->CloseMemo();
  EXPECT_EQ(ReadFileBytes(path), DbaseHeader(1, 512));
}

TEST(MemoFileWrite, FollowsTheOwnersReturnToSharedAccess) {
  TempDir dir;
  const std::string path = dir.File("m.dbt");
  WriteFileBytes(path, DbaseHeader(1, 512));
  TPagedFile table;
  table.SetFileName(dir.File("t.dbf"));
  WriteFileBytes(dir.File("t.dbf"), std::string(64, '\0'));
  table.SetMode(pmSharedExisting);
  table.OpenStream();
  table.AcquireExclusive();
  ASSERT_EQ(table.SavedSharedMode(), pmSharedExisting);
  auto memo = MakeMemo(Kind::Dbase, path, table.Mode(), 0, tvDBase4, &table);
  memo->OpenMemo();
  EXPECT_EQ(memo->Mode(), pmExclusiveExisting);
  memo->ReleaseExclusive();
  EXPECT_EQ(memo->Mode(), pmSharedExisting);
  EXPECT_EQ(WriteText(*memo, "after"), 1);
  EXPECT_EQ(ReadText(*memo, 1), "after");
}

// ---- damaged files

TEST(MemoFileDamaged, ReadsOnlyWhatTheFileHolds) {
  struct Case {
    const char* name;
    Kind kind;
    std::string file;
    int32_t block;
    std::string expected;
    int32_t blockSize;
  };
  const std::string data20 = "twenty bytes of data";
  const std::vector<Case> cases = {
      {"absurd FoxPro length", Kind::FoxPro,
       FoxProHeader(9, 64) + HexBytes("00000001 FFFFFFF0") + data20, 8, data20, 64},
      {"absurd dBase IV length", Kind::Dbase,
       DbaseHeader(2, 512) + HexBytes("FFFF0800 FFFFFFF0") + data20, 1, data20, 512},
      {"dBase IV length below 8", Kind::Dbase,
       DbaseHeader(2, 512) + HexBytes("FFFF0800 04000000") + data20, 1, "", 512},
      {"block header cut by the end of file", Kind::FoxPro,
       FoxProHeader(9, 64) + HexBytes("000000"), 8, "", 64},
      {"block beyond the end", Kind::Dbase, DbaseHeader(2, 512), 40, "", 512},
      {"largest block number", Kind::Dbase, DbaseHeader(2, 0xFFFF), 0x7FFFFFFF, "", 0xFFFF},
      {"block inside the header", Kind::FoxPro,
       FoxProHeader(9, 64) + HexBytes("00000001 00000003") + "abc", 3, "", 64},
      // Block size 0 is taken as 512.
      {"block size 0", Kind::Dbase, DbaseHeader(2, 0) + HexBytes("FFFF0800 0B000000") + "abc", 1,
       "abc", 512},
      {"file shorter than its header", Kind::Dbase, std::string(100, 'x'), 1, "", 0x7878},
      {"empty file", Kind::FoxPro, "", 1, "", 512},
      // A block number of another table's memo file points into the middle of a memo: eight
      // bytes of text become a block header with a huge length, and the read stops at the end
      // of the file.
      {"block inside another memo", Kind::FoxPro,
       FoxProHeader(10, 64) + HexBytes("00000001 00000050") + Text(80), 9, Text(80).substr(64), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryMemo m(c.kind, c.file, c.kind == Kind::FoxPro ? tvFoxPro : tvDBase4);
    EXPECT_EQ(m.memo->BlockSize(), c.blockSize);
    EXPECT_EQ(ReadText(*m.memo, c.block), c.expected);
  }
}

// ---- memo files written by other programs

// Block numbers of one memo field in the live records of a dBase table: ten ASCII digits
// (blank for none) or, in a 4-byte field, a little-endian integer. dBase 7 tables have a
// 68-byte header and 48-byte descriptors (length at 33), the others 32 and 32 (length at 16).
std::vector<int32_t> MemoBlocks(const std::string& dbfPath, const std::string& field) {
  const std::string bytes = ReadFileBytes(dbfPath);
  const bool dbase7 = (uint8_t(bytes[0]) & 7) == 4;
  const size_t fixedSize = dbase7 ? 68 : 32;
  const size_t descriptorSize = dbase7 ? 48 : 32;
  const size_t lengthAt = dbase7 ? 33 : 16;
  const uint32_t count = GetLE32(bytes.data() + 4);
  const uint16_t headerSize = GetLE16(bytes.data() + 8);
  const uint16_t recordSize = GetLE16(bytes.data() + 10);
  size_t offset = 1;
  size_t length = 0;
  for (size_t d = fixedSize; d + descriptorSize <= headerSize && bytes[d] != 0x0D;
       d += descriptorSize) {
    const std::string name(bytes.data() + d, strnlen(bytes.data() + d, descriptorSize - 16));
    const size_t fieldLength = uint8_t(bytes[d + lengthAt]);
    if (name == field) {
      length = fieldLength;
      break;
    }
    offset += fieldLength;
  }
  EXPECT_GT(length, 0u) << field;
  std::vector<int32_t> blocks;
  for (uint32_t r = 0; r < count; ++r) {
    const size_t record = headerSize + size_t(r) * recordSize;
    if (record + offset + length > bytes.size()) break;
    if (bytes[record] == '*') continue;  // deleted
    if (length == 4) {
      blocks.push_back(int32_t(GetLE32(bytes.data() + record + offset)));
    } else {
      blocks.push_back(std::atoi(bytes.substr(record + offset, length).c_str()));
    }
  }
  return blocks;
}

// Every memo of one field as python3-dbfread reads it, in hex ("" for none), record by record.
std::vector<std::string> PeerMemos(const std::string& dbfPath, const std::string& field) {
  const char* script =
      "import sys, dbfread\n"
      "class P(dbfread.FieldParser):\n"
      "    def parseM(self, field, data):\n"
      "        m = self.get_memo(self._parse_memo_index(data))\n"
      "        return b'' if m is None else bytes(m)\n"
      "t = dbfread.DBF(sys.argv[1], parserclass=P, load=True, encoding='latin-1')\n"
      "for r in t.records: print(r[sys.argv[2]].hex() or '-')\n";
  const CommandResult result = RunCommand(std::string(kPython) + " -c " + ShellQuote(script) + " " +
                                          ShellQuote(dbfPath) + " " + ShellQuote(field));
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  std::vector<std::string> memos;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) memos.push_back(line == "-" ? "" : line);
  return memos;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string CorpusBytes(const std::string& relative) {
  return ReadFileBytes(CorpusFile(relative));
}

TEST(MemoFileCorpus, MatchesAnIndependentReader) {
  DBF_REQUIRE_CORPUS();
  if (!std::filesystem::exists(kPython) ||
      RunCommand(std::string(kPython) + " -c 'import dbfread'").exitCode != 0) {
    GTEST_SKIP() << "python3-dbfread is not installed";
  }
  struct Case {
    const char* table;
    const char* memoFile;
    const char* field;
    Kind kind;
    TableVersion version;
    int32_t blockSize;
  };
  // Files whose layout python3-dbfread reads right: dBase III (512-byte blocks, terminated)
  // and FoxPro (block size from the header, length layout), including block size 1.
  const std::vector<Case> cases = {
      {"dbase3/rubydbf/dbase_83.dbf", "dbase3/rubydbf/dbase_83.dbt", "DESC", Kind::Dbase, tvDBase3,
       512},
      {"dbase3/bde/BDE_TEST_3_512.dbf", "dbase3/bde/BDE_TEST_3_512.DBT", "B", Kind::Dbase, tvDBase3,
       512},
      {"foxpro2/rubydbf/dbase_f5.dbf", "foxpro2/rubydbf/dbase_f5.fpt", "OBSE", Kind::FoxPro,
       tvFoxPro, 64},
      {"vfp/yortus/vfp9_memo_bs1.dbf", "vfp/yortus/vfp9_memo_bs1.fpt", "NOTES", Kind::FoxPro,
       tvFoxPro, 1},
      {"vfp/dbfread/memotest.dbf", "vfp/dbfread/memotest.FPT", "MEMO", Kind::FoxPro, tvFoxPro, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::vector<int32_t> blocks = MemoBlocks(CorpusFile(c.table), c.field);
    const std::vector<std::string> peer = PeerMemos(CorpusFile(c.table), c.field);
    ASSERT_EQ(blocks.size(), peer.size());
    ASSERT_FALSE(blocks.empty());
    MemoryMemo m(c.kind, CorpusBytes(c.memoFile), c.version);
    EXPECT_EQ(m.memo->BlockSize(), c.blockSize);
    int memos = 0;
    for (size_t r = 0; r < blocks.size(); ++r) {
      EXPECT_EQ(Hex(ReadText(*m.memo, blocks[r])), peer[r]) << "record " << r + 1;
      memos += blocks[r] > 0;
    }
    EXPECT_GT(memos, 0);
  }
}

TEST(MemoFileCorpus, DBase4And7FilesOfEveryBlockSize) {
  DBF_REQUIRE_CORPUS();
  // The BDE test tables hold the same two memos in every version and block size; the dBase III
  // file is the reference (its reading is checked against python3-dbfread above).
  MemoryMemo reference(Kind::Dbase, CorpusBytes("dbase3/bde/BDE_TEST_3_512.DBT"), tvDBase3);
  const std::string memo1 = ReadText(*reference.memo, 1);
  const std::string memo2 = ReadText(*reference.memo, 2);
  ASSERT_EQ(memo1, ">aAaA aAaA aAaA aAaA aAaA aAaA aAaA aAaA>");
  ASSERT_EQ(memo2.size(), 1180u);
  ASSERT_EQ(memo2.substr(0, 3), ">\r\n");
  struct Case {
    const char* table;
    const char* memoFile;
    TableVersion version;
    int32_t blockSize;
  };
  const std::vector<Case> cases = {
      {"dbase4/bde/BDE_TEST_4_512.dbf", "dbase4/bde/BDE_TEST_4_512.DBT", tvDBase4, 512},
      {"dbase4/bde/BDE_TEST_4_64.dbf", "dbase4/bde/BDE_TEST_4_64.DBT", tvDBase4, 64},
      {"dbase7/bde/BDE_TEST_7_64.dbf", "dbase7/bde/BDE_TEST_7_64.DBT", tvDBase7, 64},
      {"dbase7/bde/BDE_TEST_7_2048.dbf", "dbase7/bde/BDE_TEST_7_2048.DBT", tvDBase7, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memoFile);
    const std::vector<int32_t> blocks = MemoBlocks(CorpusFile(c.table), "B");
    ASSERT_GE(blocks.size(), 2u);
    MemoryMemo m(Kind::Dbase, CorpusBytes(c.memoFile), c.version);
    EXPECT_EQ(m.memo->BlockSize(), c.blockSize);
    EXPECT_EQ(ReadText(*m.memo, blocks[0]), memo1);
    EXPECT_EQ(ReadText(*m.memo, blocks[1]), memo2);
  }
  MemoryMemo rubyDbf(Kind::Dbase, CorpusBytes("dbase4/rubydbf/dbase_8b.dbt"), tvDBase4);
  EXPECT_EQ(ReadText(*rubyDbf.memo, 1), "First memo\r\n");
  // The stored length (19 = 11 + 8) ends the memo before the line feed that follows.
  EXPECT_EQ(ReadText(*rubyDbf.memo, 2), "Second memo");
}

TEST(MemoFileCorpus, MemosWeWriteReadInAnIndependentReader) {
  if (RunCommand(std::string(kPython) + " -c 'import dbfread'").exitCode != 0) {
    GTEST_SKIP() << "python3-dbfread is not installed";
  }
  struct Case {
    const char* name;
    uint8_t versionByte;
    Kind kind;
    TableVersion version;
    int32_t blockSize;
    const char* extension;
  };
  const std::vector<Case> cases = {
      {"dBase III", 0x83, Kind::Dbase, tvDBase3, 512, ".dbt"},
      {"FoxPro", 0xF5, Kind::FoxPro, tvFoxPro, 64, ".fpt"},
      {"FoxPro block size 1", 0xF5, Kind::FoxPro, tvFoxPro, 1, ".fpt"},
  };
  const std::vector<std::string> texts = {"short", Text(510), Text(511, 1), "", Text(3000, 2)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> records;
    {
      auto memo = MakeMemo(c.kind, dir.File(std::string("t") + c.extension), pmExclusiveNew,
                           c.blockSize, c.version);
      memo->OpenMemo();
      for (const std::string& text : texts) {
        const int32_t block = WriteText(*memo, text);
        std::string number = block == 0 ? "" : std::to_string(block);
        records.push_back(" " + std::string(10 - number.size(), ' ') + number);
      }
    }
    WriteFileBytes(dir.File("t.dbf"), BuildDbf3(c.versionByte, 0, {{"NOTE", 'M', 10}}, records));
    const std::vector<std::string> peer = PeerMemos(dir.File("t.dbf"), "NOTE");
    ASSERT_EQ(peer.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(peer[i], Hex(texts[i])) << i;
  }
}

// ---- two processes appending to one shared file

TEST(MemoFileShared, TwoProcessesNeverShareBlocks) {
  TempDir dir;
  const std::string path = dir.File("m.dbt");
  {
    auto memo = MakeMemo(Kind::Dbase, path, pmExclusiveNew, 64, tvDBase4);
    memo->OpenMemo();
  }
  constexpr int kMemosPerProcess = 1000;
  // Each child appends memos of varying lengths and lists "block length seed" lines.
  auto appender = [&](int id) {
    return [&, id] {
      auto memo = MakeMemo(Kind::Dbase, path, pmSharedExisting, 0, tvDBase4);
      memo->OpenMemo();
      // Start together, so that the appends of both processes interleave.
      WriteFileBytes(dir.File("ready" + std::to_string(id)), "");
      while (!std::filesystem::exists(dir.File("ready" + std::to_string(1 - id)))) {
        std::this_thread::yield();
      }
      std::ofstream out(dir.File("blocks" + std::to_string(id)));
      for (int i = 0; i < kMemosPerProcess; ++i) {
        const uint32_t seed = uint32_t(id * 10000 + i);
        const size_t length = 1 + (seed * 37) % 300;
        const int32_t block = WriteText(*memo, Text(length, seed));
        out << block << ' ' << length << ' ' << seed << '\n';
      }
      return 0;
    };
  };
  TChildProcess first(appender(0));
  TChildProcess second(appender(1));
  ASSERT_EQ(first.Wait(120), 0);
  ASSERT_EQ(second.Wait(120), 0);

  struct Span {
    int64_t first;
    int64_t end;
  };
  std::vector<Span> spans;
  auto memo = MakeMemo(Kind::Dbase, path, pmExclusiveExisting, 0, tvDBase4);
  memo->OpenMemo();
  for (int id = 0; id < 2; ++id) {
    std::ifstream in(dir.File("blocks" + std::to_string(id)));
    int32_t block = 0;
    size_t length = 0;
    uint32_t seed = 0;
    int lines = 0;
    while (in >> block >> length >> seed) {
      ++lines;
      EXPECT_EQ(ReadText(*memo, block), Text(length, seed)) << "block " << block;
      spans.push_back({block, block + int64_t((8 + length + 63) / 64)});
    }
    EXPECT_EQ(lines, kMemosPerProcess);
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  for (size_t i = 1; i < spans.size(); ++i) {
    EXPECT_LE(spans[i - 1].end, spans[i].first) << "memos overlap at block " << spans[i].first;
  }
  EXPECT_EQ(memo->NextFreeBlock(), spans.back().end);
  EXPECT_EQ(int64_t(std::filesystem::file_size(path)), spans.back().end * 64);
}

}  // namespace
}  // namespace dbf
