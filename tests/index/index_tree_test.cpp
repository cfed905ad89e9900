// TIndexTree: changes of the B-tree stopped at any write. The insert that splits a leaf, the one
// that splits an inner node and the one that splits an inner root, in NDX and MDX files, run
// (and FoxPro CDX files, whose splits also relink the neighbours) with each of their writes
// failing in turn, and in a child process killed at that write; so does a run of inserts whose
// nodes are kept in memory and written out at the end. Each time every key the file held before
// must still be found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/failing_stream.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_file.h"
#include "tablefile/dbf_file.h"

namespace {

using namespace dbf;
using testing_support::BuildDbf3;
using testing_support::FaultInjection;
using testing_support::FaultPlan;
using testing_support::ReadFileBytes;
using testing_support::RunInChildProcess;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Keys of 100 bytes leave room for 9 keys in an MDX node and 4 in an NDX node, so a few
// hundred keys make a tree of several levels.
constexpr int kKeyWidth = 100;

struct Entry {
  std::string key;  // the NAME field's text
  int32_t recNo;
};

// A table whose NAME field is as wide as a key, and one index file on it ("NAME").
class IndexedKeys {
 public:
  // extension: ".ndx", ".mdx" or ".cdx"
  explicit IndexedKeys(const std::string& extension) {
    WriteFileBytes(dir_.File("keys.dbf"),
                   BuildDbf3(0x03, 0x57, {{"NAME", 'C', uint8_t(kKeyWidth)}}, {}));
    table_.SetFileName(dir_.File("keys.dbf"));
    table_.SetMode(pmReadOnly);
    table_.OpenTable();
    path_ = dir_.File("keys" + extension);
    Open(pmExclusiveNew)->CreateIndex("NAME", "NAMES", 0);
  }

  const std::string& Path() const { return path_; }
  std::unique_ptr<TIndexFile> Open(PagedFileMode mode) {
    auto index = std::make_unique<TIndexFile>(&table_);
    index->SetFileName(path_);
    index->SetMode(mode);
    index->Open();
    return index;
  }
  std::vector<uint8_t> Key(TIndexFile& index, const std::string& text) {
    std::string record = " " + text;
    record.resize(size_t(kKeyWidth) + 1, ' ');
    std::vector<uint8_t> key(size_t(kKeyWidth) + 1);
    index.ExtractKey(0, reinterpret_cast<const uint8_t*>(record.data()), key.data());
    return key;
  }
  void Insert(TIndexFile& index, const Entry& e) {
    index.InsertKey(0, Key(index, e.key).data(), e.recNo);
  }
  // The entries a fresh reader of the file cannot find.
  std::vector<std::string> Missing(const std::vector<Entry>& saved) {
    auto index = Open(pmReadOnly);
    std::vector<std::string> missing;
    for (const Entry& e : saved) {
      if (!index->FindKey(0, Key(*index, e.key).data(), e.recNo)) missing.push_back(e.key);
    }
    return missing;
  }

 private:
  TempDir dir_;
  TDbfFile table_;
  std::string path_;
};

// Keys in a shuffled order, so splits meet nodes anywhere in the tree.
std::vector<Entry> ShuffledEntries(int count) {
  std::vector<Entry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({"K" + std::to_string(10000 + i), i + 1});
  std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
  return entries;
}

std::string Describe(const std::vector<std::string>& missing) {
  std::string text = std::to_string(missing.size()) + " saved keys not found:";
  for (size_t i = 0; i < missing.size() && i < 8; ++i) text += " " + missing[i];
  return text;
}

enum class SplitKind { Leaf, Inner, InnerRoot };

struct SplitCase {
  const char* name;
  const char* extension;
  SplitKind kind;
};

const SplitCase kSplitCases[] = {
    {"ndx_leaf", ".ndx", SplitKind::Leaf},
    {"ndx_inner", ".ndx", SplitKind::Inner},
    {"ndx_inner_root", ".ndx", SplitKind::InnerRoot},
    {"mdx_leaf", ".mdx", SplitKind::Leaf},
    {"mdx_inner", ".mdx", SplitKind::Inner},
    {"mdx_inner_root", ".mdx", SplitKind::InnerRoot},
    {"cdx_leaf", ".cdx", SplitKind::Leaf},
    {"cdx_inner", ".cdx", SplitKind::Inner},
    {"cdx_inner_root", ".cdx", SplitKind::InnerRoot},
};

class SplitStoppedTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitStoppedTest, EverySavedKeyIsFoundAfterAFailedWriteOrAKillAtAnyWrite) {
  const SplitCase& c = GetParam();
  IndexedKeys keys(c.extension);
  const std::vector<Entry> entries = ShuffledEntries(600);

  // Insert until the next insert splits as the case wants; keep the file as it was before it.
  std::string before;
  size_t next = 0;
  {
    auto index = keys.Open(pmExclusiveExisting);
    int rootChanges = 0;
    for (; next < entries.size(); ++next) {
      index->Flush();
      before = ReadFileBytes(keys.Path());
      const int64_t pages = index->PagesInFile();
      const int32_t root = index->Tag(0).Header().RootPage();
      keys.Insert(*index, entries[next]);
      index->Flush();
      const int64_t grown = (index->PagesInFile() - pages) / index->PagesPerNode();
      const bool newRoot = index->Tag(0).Header().RootPage() != root;
      rootChanges += newRoot ? 1 : 0;
      const bool wanted = c.kind == SplitKind::Leaf    ? grown == 1 && !newRoot
                          : c.kind == SplitKind::Inner ? grown >= 2 && !newRoot
                                                       : newRoot && rootChanges == 2;
      if (wanted) break;
    }
  }
  ASSERT_LT(next, entries.size()) << "no insert splits as wanted";
  const std::vector<Entry> saved(entries.begin(), entries.begin() + long(next));
  const Entry& added = entries[next];

  // A shared opener writes every node at once: one write of the split at a time can fail.
  FaultPlan clean;
  {
    WriteFileBytes(keys.Path(), before);
    FaultInjection injection(clean);
    auto index = keys.Open(pmSharedExisting);
    keys.Insert(*index, added);
  }
  ASSERT_GT(clean.writesSeen, 3);
  for (int k = 1; k <= clean.writesSeen; ++k) {
    const std::string when = std::string(c.name) + ", write " + std::to_string(k) + " of " +
                             std::to_string(clean.writesSeen);
    // Failing: the write is lost, the ones after it (closing) go through.
    WriteFileBytes(keys.Path(), before);
    {
      FaultPlan plan;
      plan.failWriteNo = k;
      FaultInjection injection(plan);
      try {
        auto index = keys.Open(pmSharedExisting);
        keys.Insert(*index, added);
      } catch (const std::exception&) {
      }
    }
    std::vector<std::string> missing = keys.Missing(saved);
    EXPECT_TRUE(missing.empty()) << when << " failing: " << Describe(missing);
    // Killed: nothing from that write on reaches the file.
    WriteFileBytes(keys.Path(), before);
    const int code = RunInChildProcess([&] {
      FaultPlan plan;
      plan.failWriteNo = k;
      FaultInjection injection(plan);
      auto index = keys.Open(pmSharedExisting);
      try {
        keys.Insert(*index, added);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
      return 0;
    });
    ASSERT_TRUE(code == 0 || code == 3) << when << ": the child ended with " << code;
    missing = keys.Missing(saved);
    EXPECT_TRUE(missing.empty()) << when << " killed: " << Describe(missing);
  }
}

INSTANTIATE_TEST_SUITE_P(Splits, SplitStoppedTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

// An exclusive opener keeps changed nodes in memory and writes them when it flushes (and when
// a new root is stored): a run of inserts splitting leaves, inner nodes and the root, killed at
// each of those writes in turn, loses none of the keys written before it. Such a file says it is
// not completely written (header byte 47 MDX, 22 NDX), so the engine refuses it until a rebuild;
// the keys are looked for past that mark, to see what the order of the writes keeps.
class FlushStoppedTest : public testing::TestWithParam<bool> {};

TEST_P(FlushStoppedTest, EverySavedKeyIsFoundWhenAFlushIsKilledAtAnyWrite) {
  const bool mdx = GetParam();
  IndexedKeys keys(mdx ? ".mdx" : ".ndx");
  const std::vector<Entry> entries = ShuffledEntries(150);
  const size_t savedCount = 30;
  const std::vector<Entry> saved(entries.begin(), entries.begin() + long(savedCount));
  {
    auto index = keys.Open(pmExclusiveExisting);
    for (const Entry& e : saved) keys.Insert(*index, e);
  }
  const std::string before = ReadFileBytes(keys.Path());
  const auto insertTheRest = [&](TIndexFile& index) {
    for (size_t i = savedCount; i < entries.size(); ++i) keys.Insert(index, entries[i]);
    index.Flush();
  };
  FaultPlan clean;
  {
    FaultInjection injection(clean);
    auto index = keys.Open(pmExclusiveExisting);
    insertTheRest(*index);
    const int64_t grown = index->PagesInFile() * TIndexFile::kPageUnit - int64_t(before.size());
    ASSERT_GT(grown, 8 * index->PagesPerNode() * TIndexFile::kPageUnit) << "too few splits";
  }
  ASSERT_TRUE(keys.Missing(entries).empty());
  int killed = 0, marked = 0;
  const size_t markOffset = mdx ? 47 : 22;
  for (int k = 1; k <= clean.writesSeen; ++k) {
    WriteFileBytes(keys.Path(), before);
    const int code = RunInChildProcess([&] {
      FaultPlan plan;
      plan.failWriteNo = k;
      FaultInjection injection(plan);
      // Kept out of the try: closing it on the way out would write what the kill must not.
      std::unique_ptr<TIndexFile> index;
      try {
        index = keys.Open(pmExclusiveExisting);
        insertTheRest(*index);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
      return 0;
    });
    ASSERT_TRUE(code == 0 || code == 3) << "write " << k << ": the child ended with " << code;
    killed += code == 3 ? 1 : 0;
    std::string after = ReadFileBytes(keys.Path());
    if (after[markOffset] == 1) {
      ++marked;
      after[markOffset] = 0;
      WriteFileBytes(keys.Path(), after);
    }
    const std::vector<std::string> missing = keys.Missing(saved);
    EXPECT_TRUE(missing.empty()) << (mdx ? "mdx" : "ndx") << ", killed at write " << k << " of "
                                 << clean.writesSeen << ": " << Describe(missing);
  }
  EXPECT_GT(killed, 0);
  EXPECT_GT(marked, 0);
}

INSTANTIATE_TEST_SUITE_P(NdxAndMdx, FlushStoppedTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "mdx" : "ndx");
                         });

}  // namespace
