// CDX and IDX files through TIndexFile: damaged copies of a file of two tags, each damaged at one
// place found from the file's own pointers (the tag directory, a tag header, the root, a leaf),
// are refused on open as corrupt or reported by the integrity check; a compact IDX opens by name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using namespace dbf;
using testing_support::BuildDbf3;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// 400 records of NAME C(12) and AMOUNT N(8,2): a NAME tag of several leaves under an interior
// root, and an AMOUNT tag.
struct CdxOnDisk {
  explicit CdxOnDisk(const TempDir& dir) {
    std::vector<std::string> records;
    for (int i = 0; i < 400; ++i) {
      char record[32];
      std::snprintf(record, sizeof record, " N%05d      %8d", (i * 173) % 1000, i - 200);
      records.push_back(record);
    }
    WriteFileBytes(dir.File("t.dbf"),
                   BuildDbf3(0x03, 0, {{"NAME", 'C', 12}, {"AMOUNT", 'N', 8, 2}}, records));
    table.SetFileName(dir.File("t.dbf"));
    table.SetMode(pmExclusiveExisting);
    table.OpenTable();
    file = dir.File("t.cdx");
    TIndexFile index(&table);
    index.SetFileName(file);
    index.SetMode(pmExclusiveNew);
    index.Open();
    index.CreateIndex("NAME", "NAME", 0, "", true);
    index.CreateIndex("AMOUNT", "AMOUNT", 0, "", true);
    index.Close();
    bytes = ReadFileBytes(file);
  }
  // Offsets found through the file: the header of a tag, its root, the root's first child.
  uint32_t TagHeader(const std::string& name) const {
    TIndexFile index(const_cast<TDbfFile*>(&table));
    index.SetFileName(file);
    index.SetMode(pmReadOnly);
    index.Open();
    return uint32_t(index.Tag(index.IndexOf(name)).headerPageNo) * 512;
  }
  uint32_t Root(const std::string& name) const { return GetLE32(&bytes[TagHeader(name)]); }
  uint32_t FirstLeaf(const std::string& name) const {
    const uint32_t root = Root(name);
    // An interior node's first entry: key (12 bytes), record, child (big-endian).
    return GetBE32(&bytes[root + 12 + 12 + 4]);
  }

  TDbfFile table;
  std::string file;
  std::string bytes;
};

TEST(CdxFileTest, DamagedCopiesAreRefusedOrReported) {
  TempDir dir;
  CdxOnDisk cdx(dir);
  ASSERT_EQ(GetLE16(&cdx.bytes[cdx.Root("NAME")]) & 2, 0) << "the NAME root is a leaf";
  const uint32_t nameHeader = cdx.TagHeader("NAME");
  const uint32_t root = cdx.Root("NAME");
  const uint32_t leaf = cdx.FirstLeaf("NAME");
  struct Case {
    const char* what;
    uint32_t offset;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"directory names of no bytes", 12, {0x00, 0x00}},
      {"directory root past the end", 0, {0x00, 0x00, 0x10, 0x00}},
      {"a tag's key of 200 bytes", nameHeader + 12, {200, 0}},
      {"a tag's root inside a node", nameHeader, {0x10, uint8_t(root >> 8), 0, 0}},
      {"a tag header no compact index", nameHeader + 14, {0x40}},
      {"the root's child in the file header", root + 12 + 12 + 4, {0, 0, 0x02, 0x00}},
      {"the root without entries", root + 2, {0, 0}},
      {"a leaf's entries of no bytes", leaf + 23, {0}},
      {"a leaf's count beyond its room", leaf + 2, {0xF0, 0x01}},
      {"a leaf's right neighbour wrong", leaf + 8, {0, 0x04, 0, 0}},
      {"a leaf's last stored key byte changed", leaf + 511, {'~'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = cdx.bytes;
    ASSERT_LE(c.offset + c.bytes.size(), damaged.size());
    std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + c.offset);
    WriteFileBytes(cdx.file, damaged);
    TIndexFile index(&cdx.table);
    index.SetFileName(cdx.file);
    index.SetMode(pmReadOnly);
    try {
      index.Open();
    } catch (const EDbfIndexCorrupt& e) {
      EXPECT_NE(std::string(e.what()).find("is corrupt"), std::string::npos) << e.what();
      continue;
    }
    const TIndexCheckResult result = TIndexIntegrityCheck(index).Run();
    EXPECT_FALSE(result.Sound());
    // Walks end or raise the corrupt-index error; they never run away.
    for (int tag = 0; tag < index.TagCount(); ++tag) {
      try {
        index.ForEachEntry(tag, [](const uint8_t*, int32_t) { return true; });
      } catch (const EDbfIndexCorrupt&) {
      }
    }
  }
  WriteFileBytes(cdx.file, cdx.bytes);
  TIndexFile sound(&cdx.table);
  sound.SetFileName(cdx.file);
  sound.SetMode(pmReadOnly);
  sound.Open();
  EXPECT_TRUE(TIndexIntegrityCheck(sound).Run().Sound());
}

// A compact IDX holds one index in the CDX node format, its header at offset 0: opened by name
// through the table's indexes, it walks as the CDX tag of the same expression, is kept in step
// with a record change, and is sound.
TEST(CdxFileTest, ACompactIdxOpensByNameAsOneIndex) {
  TempDir dir;
  CdxOnDisk cdx(dir);
  {
    TIndexFile idx(&cdx.table);
    idx.SetFileName(dir.File("name.idx"));
    idx.SetMode(pmExclusiveNew);
    idx.Open();
    idx.CreateIndex("NAME", "", 0, "", true);
  }
  const std::string header = ReadFileBytes(dir.File("name.idx")).substr(0, 1024);
  EXPECT_EQ(GetLE16(&header[12]), 12);   // key length
  EXPECT_EQ(uint8_t(header[14]), 0x20);  // compact, not compound
  EXPECT_EQ(header.substr(512, 5), std::string("NAME\0", 5));
  TTableIndexes indexes(cdx.table);
  TIndexFile& idx = indexes.OpenIndexFile("name.idx");
  TIndexFile& tags = indexes.OpenIndexFile("t.cdx");
  EXPECT_EQ(idx.IndexVersion(), ivFoxIdx);
  EXPECT_FALSE(idx.HasNamedTags());
  int tag = -1;
  EXPECT_EQ(indexes.FindIndexFile("name.idx", &tag), &idx);
  EXPECT_EQ(tag, 0);
  const auto walk = [](TIndexFile& file, int t) {
    std::vector<int32_t> records;
    file.ForEachEntry(t, [&](const uint8_t*, int32_t r) {
      records.push_back(r);
      return true;
    });
    return records;
  };
  EXPECT_EQ(walk(idx, 0).size(), 400u);
  EXPECT_EQ(walk(idx, 0), walk(tags, tags.IndexOf("NAME")));
  // A record's new key reaches both files.
  std::vector<uint8_t> record(size_t(cdx.table.RecordSize()));
  cdx.table.ReadRecord(7, record.data());
  std::vector<uint8_t> changed = record;
  std::memcpy(&changed[1], "A0000       ", 12);
  idx.RecordUpdated(7, record.data(), changed.data());
  tags.RecordUpdated(7, record.data(), changed.data());
  EXPECT_EQ(walk(idx, 0).front(), 7);
  EXPECT_EQ(walk(idx, 0), walk(tags, tags.IndexOf("NAME")));
  indexes.Close();
}

}  // namespace
