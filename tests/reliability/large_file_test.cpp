// Files past 4 GiB, made sparse so they take almost no disk: a table whose last records lie
// beyond 4 GiB reads them and appends after them at the right offsets, in exclusive and shared
// use; a memo file past 4 GiB stores and reads a text at its end; record and block numbers that
// no longer fit the formats' 32-bit fields are refused with a clear error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset/dbf.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using dbf::TDbfFile;
using testing_support::TempDir;

constexpr int64_t k4GiB = int64_t(1) << 32;

std::string ReadAt(const std::string& path, int64_t offset, size_t length) {
  std::string bytes(length, '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  const ssize_t got = pread(fd, bytes.data(), length, offset);
  close(fd);
  bytes.resize(got < 0 ? 0 : size_t(got));
  return bytes;
}

void WriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
  close(fd);
}

void Resize(const std::string& path, int64_t size) {
  ASSERT_EQ(truncate(path.c_str(), size), 0) << "cannot make a sparse file of " << size;
}

// A dBase III table of one C(width) field holding `count` records, sparse except for the last
// record ("LAST") and the end mark. Answers the header size.
int64_t SparseTable(const std::string& path, int width, uint32_t count) {
  std::string bytes = testing_support::BuildDbf3(0x03, 0x00, {{"NAME", 'C', uint8_t(width)}}, {});
  const int64_t headerSize = dbf::GetLE16(bytes.data() + 8);
  bytes.resize(size_t(headerSize));
  dbf::PutLE32(bytes.data() + 4, count);
  testing_support::WriteFileBytes(path, bytes);
  const int64_t recordSize = width + 1;
  Resize(path, headerSize + recordSize * count + 1);
  std::string last(size_t(recordSize), ' ');
  std::memcpy(last.data() + 1, "LAST", 4);
  WriteAt(path, headerSize + recordSize * (int64_t(count) - 1), last + "\x1A");
  return headerSize;
}

class LargeTable : public testing::TestWithParam<dbf::PagedFileMode> {};

TEST_P(LargeTable, ReadsAndAppendsPast4GiB) {
  TempDir dir;
  const std::string path = dir.File("big.dbf");
  constexpr int kWidth = 199;
  constexpr uint32_t kCount = 22000000;  // 4.4 GB of records
  const int64_t headerSize = SparseTable(path, kWidth, kCount);
  const int64_t recordSize = kWidth + 1;
  ASSERT_GT(headerSize + recordSize * kCount, k4GiB);

  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(GetParam());
  table.OpenTable();
  EXPECT_EQ(table.RecordCount(), kCount);
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  ASSERT_EQ(table.ReadRecord(kCount, record.data()), recordSize);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data()) + 1, 4), "LAST");

  table.InitNewRecord(record.data());
  table.SetFieldValue(0, platform::ftString, "APPENDED", record.data());
  EXPECT_EQ(table.AppendRecord(record.data()), int32_t(kCount + 1));
  table.CloseTable();

  const int64_t offset = headerSize + recordSize * kCount;
  EXPECT_EQ(ReadAt(path, offset, 10), " APPENDED ");
  EXPECT_EQ(ReadAt(path, offset + recordSize, 2), "\x1A");
  EXPECT_EQ(dbf::GetLE32(ReadAt(path, 4, 4).data()), kCount + 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, LargeTable,
                         testing::Values(dbf::pmExclusiveExisting, dbf::pmSharedExisting));

TEST(LargeFiles, RecordNumbersPast2147483647AreRefused) {
  TempDir dir;
  const std::string path = dir.File("full.dbf");
  constexpr uint32_t kCount = 2147483647u;  // records of 2 bytes: a 4 GiB file
  SparseTable(path, 1, kCount);
  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(dbf::pmExclusiveExisting);
  table.OpenTable();
  EXPECT_EQ(table.RecordCount(), kCount);
  std::vector<uint8_t> record(2);
  table.InitNewRecord(record.data());
  try {
    table.AppendRecord(record.data());
    ADD_FAILURE() << "an append past record 2147483647 was taken";
  } catch (const dbf::EDbfError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Table \"" + path + "\" is full: its record numbers would pass 2147483647.");
  }
  table.CloseTable();
  EXPECT_EQ(dbf::GetLE32(ReadAt(path, 4, 4).data()), kCount);
  EXPECT_EQ(std::filesystem::file_size(path), 32 + 32 + 1 + 2 * int64_t(kCount) + 1);
}

// A dBase IV table with a memo, its memo file made to end past `blocks` blocks of 512 bytes.
std::string TableWithLongMemoFile(const TempDir& dir, int64_t blocks) {
  const std::string path = dir.File("memo.dbf");
  dbf::TDbf dbf;
  dbf.SetTableName(path);
  dbf.SetTableLevel(4);
  dbf.FieldDefs().Add("NOTES", platform::ftMemo);
  dbf.CreateTable();
  Resize(dir.File("memo.dbt"), blocks * 512);
  return path;
}

void AppendMemo(const std::string& path, const std::string& text) {
  dbf::TDbf dbf;
  dbf.SetTableName(path);
  dbf.Open();
  dbf.Append();
  dbf.FieldByName("NOTES").SetAsString(text);
  dbf.Post();
}

TEST(LargeFiles, AMemoFilePast4GiBStoresAndReadsAtItsEnd) {
  TempDir dir;
  constexpr int64_t kBlocks = 9000000;  // 4.6 GB
  const std::string path = TableWithLongMemoFile(dir, kBlocks);
  std::string text(3000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 23);
  AppendMemo(path, text);

  dbf::TDbf dbf;
  dbf.SetTableName(path);
  dbf.Open();
  dbf.First();
  EXPECT_EQ(dbf.FieldByName("NOTES").AsString(), text);
  const int notesOffset = dbf.DbfFile()->FieldDefs()[0]->Offset();
  dbf.Close();
  // The record holds the block number as text; the memo lies there, past 4 GiB.
  const std::string record = ReadAt(path, dbf::GetLE16(ReadAt(path, 8, 2).data()), 11);
  const int64_t block = std::stoll(record.substr(size_t(notesOffset), 10));
  EXPECT_EQ(block, kBlocks);
  EXPECT_GT(block * 512, k4GiB);
  EXPECT_EQ(ReadAt(dir.File("memo.dbt"), block * 512 + 8, text.size()), text);
}

TEST(LargeFiles, MemoBlockNumbersPast2147483647AreRefused) {
  TempDir dir;
  const std::string path = TableWithLongMemoFile(dir, 2147483647 - 2);  // a 1 TiB memo file
  try {
    AppendMemo(path, std::string(3000, 'm'));
    ADD_FAILURE() << "a memo past block 2147483647 was stored";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Memo file \"" + dir.File("memo.dbt") +
                                         "\" is full: its block numbers would pass 2147483647.");
  }
  dbf::TDbf dbf;
  dbf.SetTableName(path);
  dbf.Open();
  EXPECT_EQ(dbf.RecordCount(), 0);
}

}  // namespace
