// TIndexCursor: walking a tag in both directions, ranges, key searches, scroll positions, and
// entries that point past the table's end (stepped over, never ending the walk).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/dbf_idxfile.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_str.h"

namespace {

using namespace dbf;
using testing_support::BuildDbf3;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// NAME C(6): record i holds the i-th name; the tag orders them.
struct NamesTable {
  NamesTable(const TempDir& dir, const std::vector<std::string>& names) {
    std::vector<std::string> records;
    for (const std::string& n : names) records.push_back(" " + n + std::string(6 - n.size(), ' '));
    const std::string path = dir.File("names.dbf");
    WriteFileBytes(path, BuildDbf3(0x03, 0x01, {{"NAME", 'C', 6}}, records));
    table.SetFileName(path);
    table.SetMode(pmExclusiveExisting);
    table.OpenTable();
    indexes = std::make_unique<TTableIndexes>(table);
    indexes->CreateIndex("", "NAME", "NAME", 0);
    int tag = 0;
    cursor = std::make_unique<TIndexCursor>(indexes->FindIndexFile("NAME", &tag), tag);
  }
  ~NamesTable() {
    cursor.reset();
    indexes.reset();
    table.CloseTable();
  }
  std::vector<int32_t> Forward() {
    std::vector<int32_t> out;
    cursor->First();
    while (cursor->Next()) out.push_back(cursor->PhysicalRecNo());
    return out;
  }
  std::vector<int32_t> Backward() {
    std::vector<int32_t> out;
    cursor->Last();
    while (cursor->Prev()) out.insert(out.begin(), cursor->PhysicalRecNo());
    return out;
  }
  TDbfFile table;
  std::unique_ptr<TTableIndexes> indexes;
  std::unique_ptr<TIndexCursor> cursor;
};

TEST(IndexCursorTest, WalksRangesAndSearchesInKeyOrder) {
  TempDir dir;
  //                  1      2      3      4      5      6      7
  NamesTable t(dir, {"DORA", "ANNA", "CARL", "BERT", "CARL", "EVA", "ANNA"});
  const std::vector<int32_t> order{2, 7, 4, 3, 5, 1, 6};
  EXPECT_EQ(t.Forward(), order);
  EXPECT_EQ(t.Backward(), order);

  struct RangeCase {
    std::string low, high;
    std::vector<int32_t> expected;
  };
  for (const RangeCase& c : std::vector<RangeCase>{{"B", "CZ", {4, 3, 5}},
                                                   {"CARL", "CARL", {3, 5}},
                                                   {"F", "Z", {}},
                                                   {"A", "ANNA", {2, 7}}}) {
    t.cursor->SetRange(t.cursor->KeyFromText(c.low), t.cursor->KeyFromText(c.high));
    EXPECT_EQ(t.Forward(), c.expected) << c.low << ".." << c.high;
    EXPECT_EQ(t.Backward(), c.expected) << c.low << ".." << c.high;
  }
  t.cursor->CancelRange();

  using S = TIndexCursor::TSearch;
  struct SearchCase {
    std::string key;
    S kind;
    int32_t found;  // 0: not found, the position unchanged
  };
  for (const SearchCase& c : std::vector<SearchCase>{{"CARL", S::Exact, 3},
                                                     {"CA", S::Exact, 0},
                                                     {"CA", S::EqualOrGreater, 3},
                                                     {"CARL", S::Greater, 1},
                                                     {"EVA", S::Greater, 0},
                                                     {"ZED", S::EqualOrGreater, 0}}) {
    t.cursor->SetPhysicalRecNo(4);
    ASSERT_EQ(t.cursor->PhysicalRecNo(), 4);
    const bool found = t.cursor->SearchKey(t.cursor->KeyFromText(c.key), c.kind);
    EXPECT_EQ(found, c.found != 0) << c.key;
    EXPECT_EQ(t.cursor->PhysicalRecNo(), c.found ? c.found : 4) << c.key;
  }
  // Walking on from a position found by record number, and scroll positions in order.
  t.cursor->SetPhysicalRecNo(5);
  ASSERT_TRUE(t.cursor->Next());
  EXPECT_EQ(t.cursor->PhysicalRecNo(), 1);
  EXPECT_EQ(t.cursor->SequenceCount(), 7);
  int32_t previous = 0;
  t.cursor->First();
  while (t.cursor->Next()) {
    const int32_t s = t.cursor->SequenceNo();
    EXPECT_GT(s, previous);
    previous = s;
  }
  t.cursor->SetSequenceNo(3);
  EXPECT_EQ(t.cursor->PhysicalRecNo(), 4);
}

TEST(IndexCursorTest, EntriesPastTheTableEndAreSteppedOver) {
  TempDir dir;
  NamesTable t(dir, {"BERT", "ANNA", "CARL"});
  // Another program's append that never reached the table: keys for records 9 and 10.
  TIndexFile& file = t.cursor->IndexFile();
  for (const auto& [key, recNo] :
       std::vector<std::pair<std::string, int32_t>>{{"AAAA  ", 9}, {"BBBB  ", 10}}) {
    file.InsertKey(0, reinterpret_cast<const uint8_t*>(key.data()), recNo);
  }
  EXPECT_EQ(t.Forward(), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_EQ(t.Backward(), (std::vector<int32_t>{2, 1, 3}));
  EXPECT_TRUE(
      t.cursor->SearchKey(t.cursor->KeyFromText("AAAA"), TIndexCursor::TSearch::EqualOrGreater));
  EXPECT_EQ(t.cursor->PhysicalRecNo(), 2);
}

}  // namespace
