// TIndexCursor: walking a tag in both directions, ranges, key searches, scroll positions,
// entries that point past the table's end (stepped over, never ending the walk), and walks
// over damaged trees (they end, or report the index corrupt, never going round).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using namespace dbf;
using testing_support::BuildDbf3;
using testing_support::ReadFileBytes;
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

// One walk or search over a damaged index: how it ended.
enum class WalkEnd { Finished, Corrupt, Endless };

bool IsIndexCorrupt(const EDbfError& e) {
  return std::string(e.what()).find("\" is corrupt: ") != std::string::npos;
}

// Steps a cursor until it stops, reports the index corrupt, or takes more steps than the tag
// has entries at all (its nodes full): a walk that meets each entry at most once stops sooner.
WalkEnd WalkUntilEnd(TIndexCursor& cursor, bool forward, int64_t maxSteps) {
  try {
    int64_t steps = 0;
    while (forward ? cursor.Next() : cursor.Prev()) {
      if (++steps > maxSteps) return WalkEnd::Endless;
    }
    return WalkEnd::Finished;
  } catch (const EDbfError& e) {
    if (!IsIndexCorrupt(e)) throw;
    return WalkEnd::Corrupt;
  }
}

// Byte flips over a small MDX and NDX (a long run of equal keys across leaves, short runs,
// single keys): every walk forward and back, from either end and from a key found by a
// search, ends or reports the index corrupt, within as many steps as the tag holds entries.
// Shared use finds each entry again from the root at every step (where a key out of order or
// a second entry for a record sent walks round for ever); exclusive use keeps its path.
TEST(IndexCursorDamageTest, WalksOverFlippedBytesEndOrReportTheIndexCorrupt) {
  TempDir dir;
  std::mt19937 random(11);
  std::vector<std::string> records;
  for (int i = 0; i < 150; ++i) {
    std::string name = "SAME";
    if (i % 3 != 0) {
      for (char& c : name) c = char('A' + random() % 4);
    }
    records.push_back(" " + name);
  }
  const std::string table = dir.File("t.dbf");
  WriteFileBytes(table, BuildDbf3(0x03, 0x01, {{"NAME", 'C', 4}}, records));
  {
    TDbfFile file;
    file.SetFileName(table);
    file.SetMode(pmExclusiveExisting);
    file.OpenTable();
    TTableIndexes indexes(file);
    indexes.CreateIndex("", "NAME", "NAME", 0);
    indexes.CreateIndex(dir.File("t.ndx"), "", "NAME", 0);
    indexes.Close();
    file.CloseTable();
  }
  const std::vector<std::string> searched = {"BBBB", "SAME"};
  struct Totals {
    int finished = 0, corrupt = 0, opened = 0;
  } totals;
  int endless = 0;
  for (const std::string ext : {"mdx", "ndx"}) {
    const std::string indexFile = dir.File("t." + ext);
    const std::string sound = ReadFileBytes(indexFile);
    for (int flip = 0; flip < 250; ++flip) {
      const size_t offset = random() % sound.size();
      std::string damaged = sound;
      damaged[offset] = char(damaged[offset] ^ (1 + random() % 255));
      WriteFileBytes(indexFile, damaged);
      for (const PagedFileMode mode : {pmSharedExisting, pmExclusiveExisting}) {
        SCOPED_TRACE(ext + " byte " + std::to_string(offset) +
                     (mode == pmSharedExisting ? " shared" : " exclusive"));
        TDbfFile file;
        file.SetFileName(table);
        file.SetMode(mode);
        file.OpenTable();
        TTableIndexes indexes(file);
        TIndexFile* index = nullptr;
        try {
          if (ext == "mdx") {
            indexes.OpenProductionIndex();
            index = indexes.ProductionIndex();
          } else {
            index = &indexes.OpenIndexFile(indexFile);
          }
        } catch (const EDbfError& e) {
          // A damaged header refuses the file as corrupt.
          if (!IsIndexCorrupt(e)) ADD_FAILURE() << e.what();
          continue;
        }
        if (index == nullptr || index->TagCount() != 1 || !index->Tag(0).Usable()) continue;
        ++totals.opened;
        const TNodeGeometry& g = index->Tag(0).geometry;
        const int64_t maxSteps =
            std::max<int64_t>(int64_t(sound.size()) / g.nodeSize, 1) * g.keysPerPage;
        TIndexCursor cursor(index, 0);
        const auto count = [&](WalkEnd end, const std::string& what) {
          if (end == WalkEnd::Endless) {
            ++endless;
            ADD_FAILURE() << what << " goes round";
          }
          ++(end == WalkEnd::Corrupt ? totals.corrupt : totals.finished);
        };
        cursor.First();
        count(WalkUntilEnd(cursor, true, maxSteps), "forward walk");
        cursor.Last();
        count(WalkUntilEnd(cursor, false, maxSteps), "backward walk");
        for (const std::string& key : searched) {
          for (const bool forward : {true, false}) {
            try {
              if (!cursor.SearchKey(cursor.KeyFromText(key),
                                    TIndexCursor::TSearch::EqualOrGreater)) {
                continue;
              }
            } catch (const EDbfError& e) {
              if (!IsIndexCorrupt(e)) throw;
              ++totals.corrupt;
              continue;
            }
            count(WalkUntilEnd(cursor, forward, maxSteps),
                  "walk from '" + key + "'" + (forward ? " forward" : " back"));
          }
        }
        indexes.Close();
        file.CloseTable();
        if (endless > 5) FAIL() << "stopping after " << endless << " endless walks";
      }
    }
    WriteFileBytes(indexFile, sound);
  }
  std::cout << totals.opened << " damaged indexes opened: " << totals.finished
            << " walks finished, " << totals.corrupt << " reported the index corrupt\n";
  EXPECT_GT(totals.corrupt, 0);
}

}  // namespace
