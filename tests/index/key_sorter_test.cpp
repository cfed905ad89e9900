// TKeySorter: order bytes that memcmp as TIndexKeyFormat::Compare orders keys, for every key
// kind and collation; sorts in memory and in runs merged from a scratch file give the order a
// stable sort by Compare gives; a build through the index file in a small sort memory writes
// the same tree as one in a large one and leaves no scratch file.
#include "index/key_sorter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures/failing_stream.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/mdx_header_layout.h"
#include "index/table_indexes.h"
#include "platform/locale/code_pages.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/engine_settings.h"

namespace {

using namespace dbf;
using testing_support::TempDir;

using Key = std::vector<uint8_t>;

struct FormatCase {
  const char* name;
  TKeyKind kind;
  int length;
  bool descending;
  uint8_t languageId;  // 0: byte order
  int codePage;
};

const FormatCase kFormats[] = {
    {"bytes", kkCharacter, 6, false, 0, 1252},
    {"russian_cp866", kkCharacter, 6, false, 0x26, 866},
    {"russian_cp866_descending", kkCharacter, 6, true, 0x26, 866},
    {"german_cp437", kkCharacter, 5, false, 0x0F, 437},
    {"bcd", kkNumericBcd, kBcdKeyLength, false, 0, 0},
    {"bcd_descending", kkNumericBcd, kBcdKeyLength, true, 0, 0},
    {"double", kkNumericDouble, kDoubleKeyLength, false, 0, 0},
    {"date_descending", kkDate, kDoubleKeyLength, true, 0, 0},
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.name;
}

TIndexKeyFormat FormatOf(const FormatCase& c) {
  TIndexKeyFormat format;
  format.kind = c.kind;
  format.length = c.length;
  format.descending = c.descending;
  format.textCodePage = c.codePage;
  if (c.languageId != 0) format.collation = CollationForLanguage(c.languageId, c.codePage);
  return format;
}

// Keys that test the edges: texts of letters of both cases, accents, Cyrillic, digits,
// punctuation and spaces in the code page; numbers of both signs, zeros in every spelling,
// wide exponents, infinities and NaN.
std::vector<Key> SampleKeys(const FormatCase& c, int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Key> keys;
  const TIndexKeyFormat format = FormatOf(c);
  if (c.kind == kkCharacter) {
    const std::vector<std::string> pieces = {
        "a",      "A",      "b",      "B",      "z",      "e",      " ",     "-", "0",
        "9",      "\u00e4", "\u00c4", "\u00fc", "ch",     "ss",     "'",     ".", "\u0435",
        "\u0451", "\u0401", "\u044f", "\u042f", "\u0430", "\u0436", "\u0416"};
    for (int i = 0; i < count; ++i) {
      std::string text;
      const int parts = 1 + int(random() % 5);
      for (int p = 0; p < parts; ++p) text += pieces[random() % pieces.size()];
      std::string stored = platform::ConvertCodePage(text, platform::kCodePageUtf8, c.codePage);
      Key key(size_t(c.length));
      format.BuildKey(rkString, stored.data(), int(stored.size()), key.data());
      keys.push_back(key);
    }
    return keys;
  }
  const std::vector<double> edges = {0.0,
                                     -0.0,
                                     1,
                                     -1,
                                     1000,
                                     0.001,
                                     -0.001,
                                     123456789012345.0,
                                     -98765.4321,
                                     1e-30,
                                     -1e30,
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::quiet_NaN(),
                                     -std::numeric_limits<double>::quiet_NaN()};
  for (int i = 0; i < count; ++i) {
    double value;
    if (i < int(edges.size())) {
      value = edges[size_t(i)];
    } else {
      // Few distinct values, so equal keys are common.
      value = double(int(random() % 200) - 100) / double(1 + random() % 4);
    }
    Key key(size_t(c.length));
    if (c.kind == kkNumericBcd) {
      if (!std::isfinite(value)) value = 7;
      EncodeBcdFloat(value, key.data());
    } else {
      PutLEDouble(key.data(), value);
    }
    keys.push_back(key);
  }
  if (c.kind == kkNumericBcd) {
    // Zero spelled with digits and a sign: still zero.
    Key zero(size_t(c.length), 0);
    zero[0] = 0x34 + 3;
    zero[1] = 0x80 | 9;
    keys.push_back(zero);
  }
  return keys;
}

int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

class KeySorterTest : public testing::TestWithParam<FormatCase> {};

TEST_P(KeySorterTest, OrderBytesCompareAsTheKeyFormatDoes) {
  const FormatCase& c = GetParam();
  const TIndexKeyFormat format = FormatOf(c);
  TempDir dir;
  TKeySorter sorter(format, 1 << 20, dir.File("x.sort"));
  const std::vector<Key> keys = SampleKeys(c, 150, 11);
  for (const Key& a : keys) {
    for (const Key& b : keys) {
      const int expected = Sign(format.Compare(a.data(), b.data()));
      // The same record number: the order of the keys alone.
      const Key x = sorter.OrderBytes(a.data(), 5);
      const Key y = sorter.OrderBytes(b.data(), 5);
      ASSERT_EQ(Sign(std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()) ? -1
                     : x == y                                                             ? 0
                                                                                          : 1),
                expected)
          << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
      // Equal keys order by record number, whatever the direction of the tag.
      if (expected == 0) {
        EXPECT_LT(sorter.OrderBytes(a.data(), 4), sorter.OrderBytes(b.data(), 300));
      }
    }
  }
}

TEST_P(KeySorterTest, RunsMergedFromDiskGiveTheStableOrderOfCompare) {
  const FormatCase& c = GetParam();
  const TIndexKeyFormat format = FormatOf(c);
  const std::vector<Key> keys = SampleKeys(c, 20000, 3);
  std::vector<int32_t> expected(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) expected[i] = int32_t(i + 1);
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
    return format.Compare(keys[size_t(a - 1)].data(), keys[size_t(b - 1)].data()) < 0;
  });
  TempDir dir;
  for (const size_t memory : {size_t(64) << 20, size_t(64) << 10}) {
    SCOPED_TRACE("sort memory " + std::to_string(memory));
    TKeySorter sorter(format, memory, dir.File("x.sort"));
    for (size_t i = 0; i < keys.size(); ++i) sorter.Add(keys[i].data(), int32_t(i + 1));
    sorter.Sort();
    if (memory < (size_t(1) << 20)) {
      EXPECT_GT(sorter.RunCount(), 2);
    } else {
      EXPECT_EQ(sorter.RunCount(), 0);
    }
    // Nothing named in the folder: the scratch file is gone while its runs are read.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<int32_t> got;
      TKeySorter::TEntry entry;
      const Key* previous = nullptr;
      while (sorter.Next(entry)) {
        const Key& key = keys[size_t(entry.recNo - 1)];
        ASSERT_EQ(Key(entry.key, entry.key + c.length), key);
        EXPECT_EQ(entry.sameKey,
                  previous != nullptr && format.Compare(previous->data(), key.data()) == 0);
        previous = &key;
        got.push_back(entry.recNo);
      }
      EXPECT_EQ(got, expected) << "pass " << pass;
      sorter.Rewind();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, KeySorterTest, testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// The sort memory of index builds, for the life of a scope.
class SortMemory {
 public:
  explicit SortMemory(size_t bytes) : saved_(DbfGlobals().IndexSortMemory) {
    DbfGlobals().IndexSortMemory = bytes;
  }
  ~SortMemory() { DbfGlobals().IndexSortMemory = saved_; }

 private:
  size_t saved_;
};

// Opens the table exclusively with its production index and hands the indexes to `use`.
void WithIndexes(const std::string& path, const std::function<void(TTableIndexes&)>& use) {
  TDbfFile table;
  table.SetFileName(path);
  table.SetMode(pmExclusiveExisting);
  table.OpenTable();
  {
    TTableIndexes indexes(table);
    indexes.OpenProductionIndex();
    use(indexes);
    indexes.Close();
  }
  table.CloseTable();
}

// A tag on a Russian (cp866) table built in a sort memory far below its keys' size: the tree
// is the one a build in memory writes, the scratch file is gone, and unique and distinct tags
// see duplicates across runs.
TEST(KeySorterBuildTest, ABuildInRunsWritesTheTreeABuildInMemoryWrites) {
  TempDir dir;
  std::vector<std::string> records;
  std::mt19937 random(9);
  const std::vector<std::string> syllables = {
      "\u0430\u043d", "\u0431\u0435\u0440", "\u0451\u0436", "\u0415\u043b", "ko", "Ma",
      "\u044f",       "\u0416\u0443"};
  for (int i = 0; i < 30000; ++i) {
    std::string name;
    for (int p = 0; p < 3; ++p) name += syllables[random() % syllables.size()];
    name = platform::ConvertCodePage(name, platform::kCodePageUtf8, 866);
    name.resize(10, ' ');
    records.push_back(" " + name);
  }
  auto build = [&](const std::string& name, size_t memory) {
    const std::string path = dir.File(name + ".dbf");
    testing_support::WriteFileBytes(
        path, testing_support::BuildDbf3(0x03, 0x26, {{"NAME", 'C', 10}}, records));
    SortMemory sortMemory(memory);
    WithIndexes(path, [&](TTableIndexes& indexes) {
      indexes.CreateIndex("", "NAME", "NAME", 0);
      indexes.CreateIndex("", "ONCE", "NAME", ixUnique);
      EXPECT_TRUE(TIndexIntegrityCheck(*indexes.ProductionIndex()).Run().Sound()) << name;
    });
    return testing_support::ReadFileBytes(dir.File(name + ".mdx"));
  };
  const std::string inMemory = build("memory", size_t(64) << 20);
  const std::string inRuns = build("runs", size_t(64) << 10);
  ASSERT_FALSE(inMemory.empty());
  // The file headers differ in the table's name and the date; every page after them is the
  // same.
  ASSERT_EQ(inMemory.size(), inRuns.size());
  EXPECT_TRUE(inMemory.compare(kMdxHeaderSize, std::string::npos, inRuns, kMdxHeaderSize,
                               std::string::npos) == 0);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".sort"), std::string::npos) << entry.path();
  }
  // A distinct tag finds the duplicates among keys sorted in runs.
  SortMemory sortMemory(size_t(64) << 10);
  WithIndexes(dir.File("runs.dbf"), [](TTableIndexes& indexes) {
    try {
      indexes.CreateIndex("", "ONLY", "NAME", ixPrimary);
      ADD_FAILURE() << "a distinct tag over duplicate names was made";
    } catch (const EDbfError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Key violation.", 0), 0u) << e.what();
    }
  });
}

// A disk that fills while sorted runs are written: the build stops with the write error, the
// index file is as it was, and no scratch file stays behind.
TEST(KeySorterBuildTest, AFailedRunWriteLeavesTheIndexAsItWas) {
  TempDir dir;
  std::vector<std::string> records;
  for (int i = 0; i < 20000; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, " K%08d ", (i * 7919) % 20000);
    records.push_back(line);
  }
  const std::string path = dir.File("runs.dbf");
  testing_support::WriteFileBytes(
      path, testing_support::BuildDbf3(0x03, 0x26, {{"NAME", 'C', 10}}, records));
  WithIndexes(path, [](TTableIndexes& indexes) { indexes.CreateIndex("", "FIRST", "NAME", 0); });
  const std::string before = testing_support::ReadFileBytes(dir.File("runs.mdx"));
  SortMemory sortMemory(size_t(64) << 10);
  for (const int failingWrite : {1, 2, 4}) {
    SCOPED_TRACE("write " + std::to_string(failingWrite) + " of the runs fails");
    testing_support::FaultPlan plan;
    plan.fileSuffix = ".sort.0";
    plan.failWriteNo = failingWrite;
    {
      testing_support::FaultInjection faults(plan);
      WithIndexes(path, [](TTableIndexes& indexes) {
        try {
          indexes.CreateIndex("", "SECOND", "NAME", ixDescending);
          ADD_FAILURE() << "the build went on past a failed write";
        } catch (const EDbfWriteError& e) {
          EXPECT_EQ(e.Code(), TDbfErrorCode::IoError) << e.what();
        }
      });
    }
    EXPECT_EQ(plan.failures, 1);
    EXPECT_TRUE(testing_support::ReadFileBytes(dir.File("runs.mdx")) == before);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().string().find(".sort"), std::string::npos) << entry.path();
    }
    WithIndexes(path, [](TTableIndexes& indexes) {
      EXPECT_EQ(indexes.ProductionIndex()->IndexOf("SECOND"), -1);
      EXPECT_TRUE(TIndexIntegrityCheck(*indexes.ProductionIndex()).Run().Sound());
    });
  }
}

}  // namespace
