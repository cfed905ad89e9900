// Every index file of the shared corpus, written by independent programs: it opens, the check
// calls it sound or names the defect it really has, and each tag walks in exactly the order its
// table's records take under the tag's expression. Damaged copies are reported by the check
// and refused cleanly by search and walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "expr/dbf_parser.h"
#include "fixtures/corpus.h"
#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using namespace dbf;
using testing_support::CorpusFile;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

struct CorpusCase {
  const char* table;
  const char* index;
  const char* defect;  // nullptr: sound
};

const CorpusCase kCorpus[] = {
    {"ndx/dbdxbase/ndx-char.dbf", "ndx/dbdxbase/ndx-char.ndx", nullptr},
    {"ndx/dbdxbase/ndx-date.dbf", "ndx/dbdxbase/ndx-date.ndx", nullptr},
    {"ndx/dbdxbase/ndx-num.dbf", "ndx/dbdxbase/ndx-num.ndx", nullptr},
    {"ndx/ndbfreader/test_ix.DBF", "ndx/ndbfreader/test_ix.NDX", nullptr},
    {"ndx/xbasej/class.dbf", "ndx/xbasej/classId.ndx", nullptr},
    {"ndx/xbasej/class.dbf", "ndx/xbasej/TchrClass.ndx", nullptr},
    {"ndx/xbasej/testupdidx.dbf", "ndx/xbasej/testupdidx.ndx", nullptr},
    {"mdx/jdbfdriver/TEST.DBF", "mdx/jdbfdriver/TEST.MDX", nullptr},
    {"peer/xbase64v4/XB3NDX.DBF", "peer/xbase64v4/XB3AMT.NDX", nullptr},
    {"peer/xbase64v4/XB3NDX.DBF", "peer/xbase64v4/XB3BORN.NDX", nullptr},
    {"peer/xbase64v4/XB3NDX.DBF", "peer/xbase64v4/XB3CITY.NDX", nullptr},
    {"peer/xbase64v4/XB3NDX.DBF", "peer/xbase64v4/XB3NAME.NDX", nullptr},
    {"peer/xbase64v4/XB3NDX.DBF", "peer/xbase64v4/XB3ZIPU.NDX", nullptr},
    {"peer/xbase64v4/XB4MDX.DBF", "peer/xbase64v4/XB4MDX.MDX", nullptr},
    {"peer/xbasej/XBJ3NDX.DBF", "peer/xbasej/XBJ3NAME.NDX", nullptr},
    // xbasej stores NDX numbers in another byte order, so they are out of order as doubles;
    // it flags its ascending MDX tags descending, and orders negative MDX numbers wrongly.
    {"peer/xbasej/XBJ3NDX.DBF", "peer/xbasej/XBJ3AMT.NDX", "is out of order"},
    {"peer/xbasej/XBJ4MDX.DBF", "peer/xbasej/XBJ4MDX.mdx",
     "flagged descending (key flags 0x08) but its keys are stored in ascending order"},
    // An MDX cut off after the first tag-table slot.
    {"mdx/xbasej/test.dbf", "mdx/xbasej/test.mdx", "shorter than its 2048-byte header"},
};

struct OpenedIndex {
  TDbfFile table;
  std::unique_ptr<TIndexFile> index;
  void Open(const std::string& tableFile, const std::string& indexFile) {
    table.SetFileName(tableFile);
    table.SetMode(pmReadOnly);
    // Peers put their own driver into MDX byte 31 (xbasej 0x1B beside a 0x03 table): the
    // check reads the keys in the order they were written.
    table.SetOnLocaleError([](TLocaleError&, TLocaleSolution& solution) { solution = lsNoEdit; });
    table.OpenTable();
    index = std::make_unique<TIndexFile>(&table);
    index->SetFileName(indexFile);
    index->SetMode(pmReadOnly);
    index->Open();
  }
};

// The record numbers a tag must hold, in the order the records' keys give: equal keys in
// record order, FOR conditions and unique tags honoured.
std::vector<int32_t> ExpectedOrder(OpenedIndex& opened, int tag) {
  TIndexFile& index = *opened.index;
  const TIndexTagSlot& slot = index.Tag(tag);
  const TIndexKeyFormat& format = slot.keyFormat;
  const int32_t count = int32_t(opened.table.RecordCount());
  std::vector<std::vector<uint8_t>> keys(size_t(count) + 1);
  std::vector<int32_t> order;
  std::vector<uint8_t> record(size_t(opened.table.RecordSize()));
  for (int32_t r = 1; r <= count; ++r) {
    opened.table.ReadRecord(r, record.data());
    if (slot.uniqueness == TKeyUniqueness::RefuseDuplicates && record[0] == '*') continue;
    if (!index.RecordInTag(tag, record.data())) continue;
    keys[size_t(r)].resize(size_t(format.length));
    index.ExtractKey(tag, record.data(), keys[size_t(r)].data());
    order.push_back(r);
  }
  auto less = [&](int32_t a, int32_t b) {
    return format.Compare(keys[size_t(a)].data(), keys[size_t(b)].data()) < 0;
  };
  std::stable_sort(order.begin(), order.end(), less);
  if (slot.uniqueness != TKeyUniqueness::AllowDuplicates) {
    order.erase(std::unique(order.begin(), order.end(),
                            [&](int32_t a, int32_t b) { return !less(a, b) && !less(b, a); }),
                order.end());
  }
  return order;
}

// The keys the records compute, as readable text.
std::vector<std::string> KeysOf(OpenedIndex& opened, int tag, const std::vector<int32_t>& recNos) {
  std::vector<std::string> keys;
  std::vector<uint8_t> record(size_t(opened.table.RecordSize()));
  std::vector<uint8_t> key(size_t(opened.index->Tag(tag).keyFormat.length));
  for (int32_t r : recNos) {
    opened.table.ReadRecord(r, record.data());
    opened.index->ExtractKey(tag, record.data(), key.data());
    keys.push_back(opened.index->Tag(tag).keyFormat.Text(key.data()));
  }
  return keys;
}

// Writers key an empty date differently (0, or a value beyond the calendar), so it sorts first
// or last: the walk is compared without the records whose date is empty (they are still
// compared as a set below).
std::vector<std::string> WithoutEmptyDates(OpenedIndex& opened, int tag,
                                           std::vector<std::string> keys) {
  if (opened.index->Tag(tag).keyFormat.kind == kkDate) {
    keys.erase(std::remove(keys.begin(), keys.end(), std::string()), keys.end());
  }
  return keys;
}

std::string AllProblems(const TIndexCheckResult& result) {
  std::string text;
  for (const TIndexProblem& p : result.problems) text += p.tag + ": " + p.text + "\n";
  return text;
}

TEST(IndexCorpusTest, EveryIndexOpensWalksInKeyOrderAndVerifiesOrNamesItsDefect) {
  DBF_REQUIRE_CORPUS();
  for (const CorpusCase& c : kCorpus) {
    SCOPED_TRACE(c.index);
    OpenedIndex opened;
    try {
      opened.Open(CorpusFile(c.table), CorpusFile(c.index));
    } catch (const EDbfError& e) {
      ASSERT_NE(c.defect, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.defect), std::string::npos) << e.what();
      continue;
    }
    const TIndexCheckResult result = TIndexIntegrityCheck(*opened.index).Run();
    if (c.defect) {
      EXPECT_NE(AllProblems(result).find(c.defect), std::string::npos) << AllProblems(result);
      continue;
    }
    EXPECT_TRUE(result.Sound()) << AllProblems(result);
    ASSERT_GT(opened.index->TagCount(), 0);
    for (int tag = 0; tag < opened.index->TagCount(); ++tag) {
      SCOPED_TRACE(opened.index->Tag(tag).name);
      ASSERT_TRUE(opened.index->Tag(tag).Usable()) << opened.index->Tag(tag).unusableReason;
      std::vector<int32_t> walked;
      opened.index->ForEachEntry(tag, [&](const uint8_t*, int32_t recNo) {
        walked.push_back(recNo);
        return true;
      });
      const std::vector<int32_t> expected = ExpectedOrder(opened, tag);
      // Equal keys may stand in any order (writers differ): compare the keys position by
      // position, and the records as a set.
      ASSERT_EQ(walked.size(), expected.size());
      EXPECT_EQ(WithoutEmptyDates(opened, tag, KeysOf(opened, tag, walked)),
                WithoutEmptyDates(opened, tag, KeysOf(opened, tag, expected)));
      std::vector<int32_t> walkedSorted = walked, expectedSorted = expected;
      std::sort(walkedSorted.begin(), walkedSorted.end());
      std::sort(expectedSorted.begin(), expectedSorted.end());
      EXPECT_EQ(walkedSorted, expectedSorted);
    }
  }
}

// Copies of the six-tag MDX with one thing broken. Tag NAME's root is the inner node at page 30.
class DamagedMdxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DBF_REQUIRE_CORPUS();
    for (const char* name : {"XB4MDX.DBF", "XB4MDX.DBT", "XB4MDX.MDX"}) {
      WriteFileBytes(dir_.File(name),
                     ReadFileBytes(CorpusFile(std::string("peer/xbase64v4/") + name)));
    }
    bytes_ = ReadFileBytes(dir_.File("XB4MDX.MDX"));
  }
  void WriteDamaged() { WriteFileBytes(dir_.File("XB4MDX.MDX"), bytes_); }
  void Open() { opened_.Open(dir_.File("XB4MDX.DBF"), dir_.File("XB4MDX.MDX")); }
  void PutLE32At(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[offset + size_t(i)] = char(value >> (8 * i));
  }

  TempDir dir_;
  std::string bytes_;
  OpenedIndex opened_;
};

TEST_F(DamagedMdxTest, BrokenNodesAreReportedByTheCheckAndRefusedBySearch) {
  struct Damage {
    const char* what;
    size_t offset;
    uint32_t value;
    const char* reported;
  };
  const Damage damages[] = {
      {"entry count beyond the node", 30 * 512, 65, "holds 65 entries"},
      {"child pointer to itself", 30 * 512 + 8, 30, "reached twice"},
      {"child pointer into the file header", 30 * 512 + 8, 2, "outside the file"},
      {"child pointer past the end", 30 * 512 + 8, 5000, "outside the file"},
  };
  const std::string original = bytes_;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    bytes_ = original;
    PutLE32At(d.offset, d.value);
    WriteDamaged();
    OpenedIndex opened;
    opened.Open(dir_.File("XB4MDX.DBF"), dir_.File("XB4MDX.MDX"));
    const TIndexCheckResult result = TIndexIntegrityCheck(*opened.index).Run();
    ASSERT_FALSE(result.Sound());
    EXPECT_EQ(result.problems[0].tag, "NAME");
    EXPECT_NE(AllProblems(result).find(d.reported), std::string::npos) << AllProblems(result);
    uint8_t key[32] = {};
    EXPECT_THROW(opened.index->FindKey(0, key, -1), EDbfError);
    EXPECT_THROW(opened.index->ForEachEntry(0, [](const uint8_t*, int32_t) { return true; }),
                 EDbfError);
    // The other tags are untouched.
    EXPECT_NO_THROW(opened.index->ForEachEntry(4, [](const uint8_t*, int32_t) { return true; }));
  }
}

TEST_F(DamagedMdxTest, AKeyChangedInALeafIsFoundOutOfPlace) {
  // Tag ZIPU's root leaf (page 22): the first key "00922" becomes "99922".
  ASSERT_EQ(bytes_.substr(22 * 512 + 12, 5), "00922");
  bytes_[22 * 512 + 12] = '9';
  bytes_[22 * 512 + 13] = '9';
  WriteDamaged();
  Open();
  const TIndexCheckResult result = TIndexIntegrityCheck(*opened_.index).Run();
  const std::string problems = AllProblems(result);
  EXPECT_NE(problems.find("ZIPU: entry 1 ('02947') is out of order"), std::string::npos)
      << problems;
}

TEST_F(DamagedMdxTest, TruncatedAndOverlongHeadersAreRefusedOnOpen) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  std::string manyTags = bytes_;
  manyTags[28] = 48;  // tags in use
  std::string longKey = bytes_;
  longKey[4 * 512 + 12] = char(120);  // NAME key length 120, with its entry size and fan-out
  longKey[4 * 512 + 14] = char(8);
  longKey[4 * 512 + 18] = char(124);
  const Case cases[] = {
      {"cut after tag four", bytes_.substr(0, 24 * 512),
       "tag NAME: its root page 30 is outside the file"},
      {"48 tags", manyTags, "48 tags in use (at most 47)"},
      {"key of 120 bytes", longKey, "key length 120 (must be 1 to 100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.File("XB4MDX.MDX"), c.bytes);
    OpenedIndex opened;
    try {
      opened.Open(dir_.File("XB4MDX.DBF"), dir_.File("XB4MDX.MDX"));
      ADD_FAILURE() << "opened";
    } catch (const EDbfError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("is corrupt"), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_NE(message.find("XB4MDX.MDX"), std::string::npos) << message;
    }
  }
}

}  // namespace

// Copies of an NDX with one thing broken: the check names it, and search and walk refuse the
// broken tree with the corrupt-index error instead of reading outside it or descending forever.
// Its root is the inner node at page 3 (entries of 40 bytes from offset 4, child pointer first).
TEST(DamagedNdxTest, BrokenCopiesAreReportedByTheCheckAndRefusedBySearch) {
  DBF_REQUIRE_CORPUS();
  TempDir dir;
  WriteFileBytes(dir.File("XB3NDX.DBF"), ReadFileBytes(CorpusFile("peer/xbase64v4/XB3NDX.DBF")));
  WriteFileBytes(dir.File("XB3NDX.DBT"), ReadFileBytes(CorpusFile("peer/xbase64v4/XB3NDX.DBT")));
  const std::string original = ReadFileBytes(CorpusFile("peer/xbase64v4/XB3NAME.NDX"));
  ASSERT_EQ(original.size(), 5120u);
  ASSERT_EQ(original.substr(3 * 512 + 12, 6), "Ivanov");
  auto put = [](std::string bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = char(value >> (8 * i));
    return bytes;
  };
  std::string flipped = original;
  flipped[3 * 512 + 12] ^= 0x20;  // the root's first separator "Ivanov" becomes "ivanov"
  struct Damage {
    const char* what;
    std::string bytes;
    const char* reported;
    bool searchRefused;
  };
  const Damage damages[] = {
      {"child pointer to itself", put(original, 3 * 512 + 4, 3), "reached twice", true},
      {"child pointer past the end", put(original, 3 * 512 + 4, 900), "outside the file", true},
      {"entry count beyond the node", put(original, 3 * 512, 200), "holds 200 entries", true},
      {"file cut after the root", original.substr(0, 4 * 512), "outside the file", true},
      {"flipped byte in a separator key", flipped, "out of order", false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    WriteFileBytes(dir.File("XB3NAME.NDX"), d.bytes);
    OpenedIndex opened;
    opened.Open(dir.File("XB3NDX.DBF"), dir.File("XB3NAME.NDX"));
    const TIndexCheckResult result = TIndexIntegrityCheck(*opened.index).Run();
    ASSERT_FALSE(result.Sound());
    EXPECT_NE(AllProblems(result).find(d.reported), std::string::npos) << AllProblems(result);
    if (!d.searchRefused) continue;
    std::vector<uint8_t> record(size_t(opened.table.RecordSize()));
    std::vector<uint8_t> key(size_t(opened.index->Tag(0).keyFormat.length));
    opened.table.ReadRecord(1, record.data());
    opened.index->ExtractKey(0, record.data(), key.data());
    try {
      opened.index->FindKey(0, key.data(), -1);
      opened.index->ForEachEntry(0, [](const uint8_t*, int32_t) { return true; });
      ADD_FAILURE() << "search and walk went through the broken tree";
    } catch (const EDbfError& e) {
      EXPECT_NE(std::string(e.what()).find("XB3NAME.NDX\" is corrupt"), std::string::npos)
          << e.what();
    }
  }
}
