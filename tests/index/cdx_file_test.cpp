// CDX and IDX files through TIndexFile: damaged copies of a file of two tags, each damaged at one
// place found from the file's own pointers (the tag directory, a tag header, the root, a leaf),
// are refused on open as corrupt or reported by the integrity check; a compact IDX opens by name;
// a tag in a collation other than machine is not used and keeps the table from being changed;
// every change counts in the tag's change counter and the file's; keys inserted one by one fill
// leaves by their packed bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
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
using testing_support::HexBytes;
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

// Visual FoxPro names the collation of a tag's text keys in its header (bytes 92..117); in any
// but machine collation the keys are sort weights this engine does not compute. Such a text tag
// is read but not used, and the table takes no change while it has it (a FoxPro program would
// read a stale tag); a number tag compares its bytes whatever the collation.
TEST(CdxFileTest, ATextTagInAnotherCollationIsNotUsedAndTheTableIsNotChanged) {
  TempDir dir;
  CdxOnDisk cdx(dir);
  const struct Case {
    const char* what;
    const char* tag;
    int offset;  // in the tag header
    std::string name;
    bool used;
  } cases[] = {
      {"GENERAL named for a text tag", "NAME", 92, "GENERAL", false},
      {"SPANISH, padded with NULs", "NAME", 92, std::string("SPANISH\0\0\0", 10), false},
      {"MACHINE named", "NAME", 92, "MACHINE", true},
      {"GENERAL named for a number tag", "AMOUNT", 92, "GENERAL", true},
      {"a collation name elsewhere in the reserved bytes", "NAME", 300, "NORDAN", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = cdx.bytes;
    std::copy(c.name.begin(), c.name.end(), bytes.begin() + cdx.TagHeader(c.tag) + c.offset);
    WriteFileBytes(cdx.file, bytes);
    TTableIndexes indexes(cdx.table);
    TIndexFile& file = indexes.OpenIndexFile("t.cdx");
    TIndexTagSlot& slot = file.Tag(file.IndexOf(c.tag));
    EXPECT_EQ(slot.Usable(), c.used) << slot.unusableReason;
    // The other tag is not touched by it.
    EXPECT_TRUE(file.Tag(file.IndexOf(c.tag == std::string("NAME") ? "AMOUNT" : "NAME")).Usable());
    EXPECT_EQ(cdx.table.IndexesNotMaintained(), !c.used);
    // Read either way: its entries walk.
    int entries = 0;
    file.ForEachEntry(file.IndexOf(c.tag), [&](const uint8_t*, int32_t) { return ++entries > 0; });
    EXPECT_EQ(entries, 400);
    if (c.used) continue;
    const std::string collation = c.name.substr(0, c.name.find('\0'));
    EXPECT_NE(slot.unusableReason.find(collation + " collation"), std::string::npos)
        << slot.unusableReason;
    std::vector<uint8_t> record(size_t(cdx.table.RecordSize()));
    cdx.table.ReadRecord(1, record.data());
    try {
      cdx.table.AppendRecord(record.data());
      ADD_FAILURE() << "a record was appended";
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(c.tag) + "\""), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(collation + " collation"), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(cdx.table.RecordCount(), 400);
    EXPECT_TRUE(ReadFileBytes(cdx.file) == bytes) << "the CDX was changed";
  }
}

// FoxPro programs sharing a CDX notice another's change by counters at byte 8 of each tag
// header and of the file's header (big-endian, as the file header of a Visual FoxPro CDX holds
// 00 00 00 01). A key going out and one coming in count two changes of the tag and of the file;
// in shared use they are in the file at once, in exclusive use after the close.
TEST(CdxFileTest, EveryKeyChangeCountsInTheTagsCounterAndTheFiles) {
  for (const PagedFileMode mode : {pmSharedExisting, pmExclusiveExisting}) {
    SCOPED_TRACE(mode == pmSharedExisting ? "shared" : "exclusive");
    TempDir dir;
    CdxOnDisk cdx(dir);
    const uint32_t name = cdx.TagHeader("NAME");
    const uint32_t amount = cdx.TagHeader("AMOUNT");
    // Two tags entered in the directory; new tags start at 0.
    EXPECT_EQ(cdx.bytes.substr(8, 4), HexBytes("00 00 00 02"));
    EXPECT_EQ(cdx.bytes.substr(name + 8, 4), HexBytes("00 00 00 00"));
    const auto counters = [&] {
      const std::string bytes = ReadFileBytes(cdx.file);
      return bytes.substr(8, 4) + bytes.substr(name + 8, 4) + bytes.substr(amount + 8, 4);
    };
    {
      TIndexFile index(&cdx.table);
      index.SetFileName(cdx.file);
      index.SetMode(mode);
      index.Open();
      std::vector<uint8_t> record(size_t(cdx.table.RecordSize()));
      cdx.table.ReadRecord(7, record.data());
      std::vector<uint8_t> changed = record;
      std::memcpy(&changed[1], "A0000       ", 12);
      index.RecordUpdated(7, record.data(), changed.data());
      if (mode == pmSharedExisting) {
        EXPECT_EQ(counters(), HexBytes("00 00 00 04  00 00 00 02  00 00 00 00"));
      }
    }
    EXPECT_EQ(counters(), HexBytes("00 00 00 04  00 00 00 02  00 00 00 00"));
  }
}

// Keys inserted one at a time into a tag of 100-byte keys: leaves split where their packed
// bytes halve, and only when the leaf cannot take the key, so the tree is no deeper than the one
// a bulk build packs from the same keys, and its leaves at most twice as many.
TEST(CdxFileTest, InsertedKeysFillLeavesByTheirPackedBytes) {
  TempDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 600; ++i) {
    std::string record = " K" + std::to_string(10000 + (i * 257) % 600);
    record.resize(101, ' ');
    records.push_back(record);
  }
  WriteFileBytes(dir.File("t.dbf"), BuildDbf3(0x03, 0, {{"NAME", 'C', 100}}, records));
  TDbfFile table;
  table.SetFileName(dir.File("t.dbf"));
  table.SetMode(pmExclusiveExisting);
  table.OpenTable();
  TIndexFile index(&table);
  index.SetFileName(dir.File("t.cdx"));
  index.SetMode(pmExclusiveNew);
  index.Open();
  index.CreateIndex("NAME", "INSERTED", 0, "", false);
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  for (int32_t recNo = 1; recNo <= 600; ++recNo) {
    table.ReadRecord(recNo, record.data());
    index.RecordAppended(recNo, record.data());
  }
  index.CreateIndex("NAME", "BULK", 0, "", true);
  index.Flush();
  // Depth and leaves of a tag's tree.
  const auto shape = [&](const std::string& tag) {
    TIndexTagSlot& slot = index.Tag(index.IndexOf(tag));
    std::unique_ptr<TIndexPage> node = index.NewPage(slot);
    int depth = 0;
    int leaves = 0;
    std::vector<std::pair<int32_t, int>> pending{{slot.Header().RootPage(), 1}};
    while (!pending.empty()) {
      const auto [page, level] = pending.back();
      pending.pop_back();
      index.ReadNode(page, *node);
      depth = std::max(depth, level);
      if (!node->IsInnerNode()) {
        ++leaves;
        continue;
      }
      for (int i = 0; i <= node->NumEntries(); ++i) {
        pending.push_back({node->LowerPageNoOfEntry(i), level + 1});
      }
    }
    return std::make_pair(depth, leaves);
  };
  const auto [insertedDepth, insertedLeaves] = shape("INSERTED");
  const auto [bulkDepth, bulkLeaves] = shape("BULK");
  EXPECT_GT(bulkDepth, 1) << "the keys fill more than one leaf";
  EXPECT_LE(insertedDepth, bulkDepth);
  EXPECT_LE(insertedLeaves, 2 * bulkLeaves);
  EXPECT_TRUE(TIndexIntegrityCheck(index).Run().Sound());
}

// A key expression or FOR condition longer than the 219 characters the engine keeps of it is
// refused when the tag is created, and the file stays as it was.
TEST(CdxFileTest, ExpressionsLongerThanTheEngineKeepsAreRefusedAtCreation) {
  TempDir dir;
  CdxOnDisk cdx(dir);
  const std::string longText = "'" + std::string(230, 'z') + "'";
  const struct {
    std::string expression, forExpression, message;
  } cases[] = {
      {"LEFT(NAME + " + longText + ", 10)", "", "Index expression \"LEFT(NAME + 'zzz"},
      {"NAME", "NAME <> " + longText, "FOR condition \"NAME <> 'zzz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TIndexFile index(&cdx.table);
    index.SetFileName(cdx.file);
    index.SetMode(pmExclusiveExisting);
    index.Open();
    try {
      index.CreateIndex(c.expression, "LONG", 0, c.forExpression, true);
      ADD_FAILURE() << "created";
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find("too long for an index, >219 characters"),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(index.IndexOf("LONG"), -1);
    index.Close();
    EXPECT_TRUE(ReadFileBytes(cdx.file) == cdx.bytes);
  }
}

}  // namespace
