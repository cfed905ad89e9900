// TIndexFile: header, tag table and node bytes of new NDX and MDX files against the format,
// a long random sequence of inserts and deletes against an ordered model for every key kind
// (of CDX files too),
// unique and descending tags, key violations, tags whose expression cannot be computed, two
// shared openers changing one tree, and damaged files refused cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/failing_stream.h"
#include "fixtures/run_command.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using namespace dbf;
using testing_support::BuildDbf3;
using testing_support::HexBytes;
using testing_support::RawField;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

std::string Pad(const std::string& text, size_t width, bool right = false) {
  if (text.size() >= width) return text.substr(0, width);
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// A table of NAME C(nameWidth), AMOUNT N(10,2), BORN D on disk, opened read-only.
class TableOnDisk {
 public:
  TableOnDisk(const TempDir& dir, const std::vector<std::string>& names,
              const std::vector<std::string>& amounts, const std::vector<std::string>& dates,
              uint8_t language = 0x57, int nameWidth = 60) {
    std::vector<std::string> records;
    for (size_t i = 0; i < names.size(); ++i) {
      records.push_back(" " + Pad(names[i], size_t(nameWidth)) + Pad(amounts[i], 10, true) +
                        Pad(dates[i], 8));
    }
    path_ = dir.File("table.dbf");
    WriteFileBytes(
        path_,
        BuildDbf3(0x03, language,
                  {{"NAME", 'C', uint8_t(nameWidth)}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}},
                  records));
    table.SetFileName(path_);
    table.SetMode(pmReadOnly);
    table.OpenTable();
  }
  std::vector<uint8_t> Record(int32_t recNo) {
    std::vector<uint8_t> record(size_t(table.RecordSize()));
    table.ReadRecord(recNo, record.data());
    return record;
  }
  TDbfFile table;

 private:
  std::string path_;
};

std::unique_ptr<TIndexFile> OpenIndex(TDbfFile& table, const std::string& file,
                                      PagedFileMode mode) {
  auto index = std::make_unique<TIndexFile>(&table);
  index->SetFileName(file);
  index->SetMode(mode);
  index->Open();
  return index;
}

std::vector<int32_t> Walk(TIndexFile& index, int tag) {
  std::vector<int32_t> recNos;
  index.ForEachEntry(tag, [&](const uint8_t*, int32_t recNo) {
    recNos.push_back(recNo);
    return true;
  });
  return recNos;
}

// Creates an index file of one tag over the table and inserts the key of each of its first
// `records` records; the number of keys inserted.
int WriteIndexOfRecords(TableOnDisk& t, const std::string& file, const char* expression,
                        const char* tagName, int32_t records) {
  auto index = OpenIndex(t.table, file, pmExclusiveNew);
  index->CreateIndex(expression, tagName, 0);
  std::vector<uint8_t> key(size_t(index->Tag(0).keyFormat.length));
  int inserted = 0;
  for (int32_t r = 1; r <= records; ++r) {
    index->ExtractKey(0, t.Record(r).data(), key.data());
    inserted += index->InsertKey(0, key.data(), r) ? 1 : 0;
  }
  return inserted;
}

TEST(IndexFileTest, NewNdxHeaderAndNodeBytes) {
  TempDir dir;
  TableOnDisk t(dir, {"Bob", "Alice"}, {"12.50", "-3.00"}, {"20240101", "19991231"});
  const std::string file = dir.File("amount.ndx");
  EXPECT_EQ(WriteIndexOfRecords(t, file, "AMOUNT", "", 2), 2);
  const std::string bytes = ReadFileBytes(file);
  ASSERT_EQ(bytes.size(), 1024u);
  // root 1, 2 pages, numeric key of 8 bytes, 31 per node, key class 1, entries of 16.
  EXPECT_EQ(bytes.substr(0, 32),
            HexBytes("01000000 02000000 00 4e 0058 0800 1f00 0100 1000 0200 00 00"
                     "414d4f554e5400 00"));
  EXPECT_EQ(uint8_t(bytes[246]), 1);
  // The leaf: 2 entries of child 0, record, little-endian double; -3 before 12.5.
  EXPECT_EQ(bytes.substr(512, 36), HexBytes("02000000"
                                            "00000000 02000000 00000000000008c0"
                                            "00000000 01000000 0000000000002940"));
  EXPECT_EQ(bytes.substr(548), std::string(512 - 36, '\0'));
}

// dBase III writes no key type into an NDX header, only key class 1 for numbers and dates: an
// index on a date field still reads as dates (its keys are Julian days), is checked as one and
// found by date.
TEST(IndexFileTest, DBase3NdxOfADateFieldReadsItsKeysAsDates) {
  TempDir dir;
  TableOnDisk t(dir, {"Bob", "Alice", "Eve"}, {"1", "2", "3"}, {"20240101", "19991231", ""});
  const std::string file = dir.File("born.ndx");
  EXPECT_EQ(WriteIndexOfRecords(t, file, "BORN", "", 3), 3);
  std::string bytes = ReadFileBytes(file);
  ASSERT_EQ(bytes.substr(8, 2), HexBytes("00 44"));  // our writer names the type 'D'
  bytes.replace(8, 4, std::string(4, '\0'));
  ASSERT_EQ(bytes.substr(16, 2), HexBytes("0100"));
  WriteFileBytes(file, bytes);

  auto index = OpenIndex(t.table, file, pmReadOnly);
  const TIndexKeyFormat& format = index->Tag(0).keyFormat;
  EXPECT_EQ(format.kind, kkDate);
  std::vector<std::string> texts;
  index->ForEachEntry(0, [&](const uint8_t* key, int32_t) {
    texts.push_back(format.Text(key));
    return true;
  });
  EXPECT_EQ(texts, (std::vector<std::string>{"", "1999-12-31", "2024-01-01"}));
  EXPECT_TRUE(TIndexIntegrityCheck(*index).Run().Sound());
  uint8_t key[8];
  index->ExtractKey(0, t.Record(2).data(), key);
  int32_t found = 0;
  EXPECT_TRUE(index->FindKey(0, key, -1, &found));
  EXPECT_EQ(found, 2);
}

TEST(IndexFileTest, NewMdxHeaderTagTableAndNodeBytes) {
  TempDir dir;
  TableOnDisk t(dir, {"Bob", "Alice"}, {"1", "2"}, {"20240101", "20240102"}, 0x57, 10);
  const std::string file = dir.File("table.mdx");
  EXPECT_EQ(WriteIndexOfRecords(t, file, "NAME", "names", 2), 2);
  const std::string bytes = ReadFileBytes(file);
  ASSERT_EQ(bytes.size(), 4096u);  // header pages 0..3, tag header block 4..5, root 6..7
  EXPECT_EQ(uint8_t(bytes[0]), 2);
  EXPECT_EQ(bytes.substr(4, 16), std::string("table") + std::string(11, '\0'));
  EXPECT_EQ(bytes.substr(20, 16), HexBytes("0200 0004 01 30 20 00 0100 00 57 08000000"));
  EXPECT_EQ(uint8_t(bytes[529]), 1);
  // Tag 0 at 544: header page 4, name, key format 0x10, threads 0, 2, key type.
  EXPECT_EQ(bytes.substr(544, 21), HexBytes("04000000 4e414d4553 000000000000 10 000000 02 43"));
  // Tag header at page 4: root 6, tag page count 6, character key of 10, 63 per node.
  EXPECT_EQ(bytes.substr(2048, 29), HexBytes("06000000 06000000 10 43 0000 0a00 3f00 0000 1000 "
                                             "0200 00 00 4e414d45 00"));
  EXPECT_EQ(uint8_t(bytes[2048 + 246]), 1);
  // Root leaf at page 6: count, 4 unused bytes, entries of record number and key.
  EXPECT_EQ(bytes.substr(3072, 40), HexBytes("02000000 00000000"
                                             "02000000 416c6963652020202020 0000"
                                             "01000000 426f6220202020202020 0000"));
  EXPECT_EQ(bytes.substr(3112), std::string(1024 - 40, '\0'));
}

// Random inserts and deletes against a model: entries ordered by key, equal keys in the order
// they were inserted; after every step the tree walks exactly as the model.
struct ModelCase {
  const char* extension;
  const char* expression;
  TIndexOptions options;
};

class IndexModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(IndexModelTest, RandomInsertsAndDeletesMatchAnOrderedModel) {
  const ModelCase& c = GetParam();
  std::mt19937 random(20241216);
  const int records = 900;
  std::vector<std::string> names, amounts, dates;
  for (int i = 0; i < records; ++i) {
    // Few distinct values, so equal keys are common; mixed case for the character order.
    const int n = int(random() % 120);
    names.push_back((n % 2 ? "name" : "NAME") + std::to_string(n));
    amounts.push_back(std::to_string(int(random() % 200) - 100) + "." +
                      std::to_string(10 + int(random() % 90)));
    dates.push_back("20" + std::to_string(10 + int(random() % 20)) + "0" +
                    std::to_string(1 + int(random() % 9)) + "15");
  }
  TempDir dir;
  TableOnDisk t(dir, names, amounts, dates);
  auto index = OpenIndex(t.table, dir.File(std::string("model") + c.extension), pmExclusiveNew);
  index->CreateIndex(c.expression, "MODEL", c.options);
  const TIndexKeyFormat format = index->Tag(0).keyFormat;
  const bool unique = (c.options & ixUnique) != 0;

  std::vector<std::vector<uint8_t>> keys(records + 1);
  for (int r = 1; r <= records; ++r) {
    keys[size_t(r)].resize(size_t(format.length));
    index->ExtractKey(0, t.Record(r).data(), keys[size_t(r)].data());
  }
  auto keyLess = [&](int32_t a, int32_t b) {
    return format.Compare(keys[size_t(a)].data(), keys[size_t(b)].data()) < 0;
  };
  std::vector<int32_t> model;  // record numbers in index order
  std::vector<bool> present(records + 1, false);
  for (int step = 0; step < 5000; ++step) {
    const int32_t r = int32_t(1 + random() % records);
    if (present[size_t(r)]) {
      ASSERT_TRUE(index->DeleteKey(0, keys[size_t(r)].data(), r)) << "step " << step;
      model.erase(std::find(model.begin(), model.end(), r));
      present[size_t(r)] = false;
    } else {
      const auto lower = std::lower_bound(model.begin(), model.end(), r, keyLess);
      const bool duplicate = lower != model.end() && !keyLess(r, *lower);
      const bool inserted = index->InsertKey(0, keys[size_t(r)].data(), r);
      ASSERT_EQ(inserted, !(unique && duplicate)) << "step " << step;
      if (inserted) {
        model.insert(std::upper_bound(model.begin(), model.end(), r, keyLess), r);
        present[size_t(r)] = true;
      }
    }
    ASSERT_EQ(Walk(*index, 0), model) << "step " << step << ", record " << r;
    if (step % 250 == 249) {
      // Midway the tree is sound (CDX: every level chained in key order); only the records
      // the model left out are missing.
      for (const TIndexProblem& p : TIndexIntegrityCheck(*index, 1000).Run().problems) {
        ASSERT_NE(p.text.find("the record is missing"), std::string::npos)
            << "step " << step << ": page " << p.page << " " << p.text;
      }
    }
  }
  // A deleted entry is gone, a present one found; a record that is not there is not deleted.
  for (int32_t r = 1; r <= records; ++r) {
    int32_t found = 0;
    EXPECT_EQ(index->FindKey(0, keys[size_t(r)].data(), r, &found), bool(present[size_t(r)]));
    if (!present[size_t(r)]) {
      EXPECT_FALSE(index->DeleteKey(0, keys[size_t(r)].data(), r));
    }
  }
  // Emptied completely, then filled with every record: the check finds it sound.
  for (int32_t r : std::vector<int32_t>(model)) index->DeleteKey(0, keys[size_t(r)].data(), r);
  EXPECT_TRUE(Walk(*index, 0).empty());
  for (int32_t r = 1; r <= records; ++r) index->InsertKey(0, keys[size_t(r)].data(), r);
  TIndexCheckResult result = TIndexIntegrityCheck(*index).Run();
  for (const TIndexProblem& p : result.problems)
    ADD_FAILURE() << p.page << " " << p.recNo << " " << p.text;
  EXPECT_TRUE(result.Sound());
  index->Close();

  // Reopened, the file holds the same tree.
  auto reopened = OpenIndex(t.table, dir.File(std::string("model") + c.extension), pmReadOnly);
  EXPECT_EQ(Walk(*reopened, 0).size(),
            unique ? size_t(0) +
                         [&] {
                           std::vector<int32_t> all(records);
                           for (int i = 0; i < records; ++i) all[size_t(i)] = i + 1;
                           std::stable_sort(all.begin(), all.end(), keyLess);
                           return size_t(std::unique(all.begin(), all.end(),
                                                     [&](int32_t a, int32_t b) {
                                                       return !keyLess(a, b) && !keyLess(b, a);
                                                     }) -
                                         all.begin());
                         }()
                   : size_t(records));
}

INSTANTIATE_TEST_SUITE_P(
    EveryKeyKind, IndexModelTest,
    ::testing::Values(ModelCase{".mdx", "NAME", 0}, ModelCase{".mdx", "NAME", ixUnique},
                      ModelCase{".mdx", "AMOUNT", 0}, ModelCase{".mdx", "AMOUNT", ixDescending},
                      ModelCase{".mdx", "BORN", ixUnique}, ModelCase{".ndx", "NAME", 0},
                      ModelCase{".ndx", "AMOUNT", ixUnique},
                      ModelCase{".ndx", "BORN", ixDescending}, ModelCase{".cdx", "NAME", 0},
                      ModelCase{".cdx", "NAME", ixUnique}, ModelCase{".cdx", "AMOUNT", 0},
                      ModelCase{".cdx", "AMOUNT", ixDescending},
                      ModelCase{".cdx", "BORN", ixUnique}),
    [](const ::testing::TestParamInfo<ModelCase>& info) {
      std::string name = std::string(info.param.extension + 1) + "_" + info.param.expression;
      if (info.param.options & ixUnique) name += "_unique";
      if (info.param.options & ixDescending) name += "_descending";
      return name;
    });

TEST(IndexFileTest, DistinctTagRefusesAPresentKeyNamingTheRecordThatHoldsIt) {
  TempDir dir;
  TableOnDisk t(dir, {"Bob", "Bob"}, {"1", "2"}, {"20240101", "20240102"}, 0x57, 10);
  auto index = OpenIndex(t.table, dir.File("table.mdx"), pmExclusiveNew);
  index->CreateIndex("NAME", "names", ixPrimary);
  EXPECT_EQ(index->Tag(0).uniqueness, TKeyUniqueness::RefuseDuplicates);
  uint8_t key[10];
  index->ExtractKey(0, t.Record(1).data(), key);
  index->InsertKey(0, key, 1);
  try {
    index->InsertKey(0, key, 2);
    FAIL() << "no key violation";
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(),
                 "Key violation. (Key already present in file).\r\nIndex: NAMES\r\nRecord=1 "
                 "Key='Bob'.");
  }
  EXPECT_EQ(Walk(*index, 0), std::vector<int32_t>{1});
}

TEST(IndexFileTest, TagWhoseExpressionCannotBeComputedIsNamedAndTheOthersWork) {
  TempDir dir;
  TableOnDisk t(dir, {"Bob", "Al"}, {"1", "2"}, {"20240101", "20240102"}, 0x57, 10);
  const std::string file = dir.File("table.mdx");
  {
    auto index = OpenIndex(t.table, file, pmExclusiveNew);
    index->CreateIndex("NAME", "NAMES", 0);
    index->CreateIndex("AMOUNT", "AMOUNTS", 0);
    uint8_t key[12];
    for (int32_t r = 1; r <= 2; ++r) {
      for (int tag = 0; tag < 2; ++tag) {
        index->ExtractKey(tag, t.Record(r).data(), key);
        index->InsertKey(tag, key, r);
      }
    }
  }
  // The second tag's header block (page 8) gets an expression of a function the engine lacks.
  std::string bytes = ReadFileBytes(file);
  const std::string expression = std::string("NOSUCHFN(AMOUNT)") + '\0';
  bytes.replace(8 * 512 + 24, expression.size(), expression);
  WriteFileBytes(file, bytes);

  auto index = OpenIndex(t.table, file, pmReadOnly);
  ASSERT_EQ(index->TagCount(), 2);
  EXPECT_TRUE(index->Tag(0).Usable());
  EXPECT_FALSE(index->Tag(1).Usable());
  EXPECT_NE(index->Tag(1).unusableReason.find("NOSUCHFN(AMOUNT)"), std::string::npos);
  EXPECT_EQ(Walk(*index, 0), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(Walk(*index, 1), (std::vector<int32_t>{1, 2}));  // still walks
  uint8_t key[12];
  try {
    index->ExtractKey(1, t.Record(1).data(), key);
    FAIL() << "keys of an unusable tag";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("AMOUNTS"), std::string::npos) << e.what();
  }
  const TIndexCheckResult result = TIndexIntegrityCheck(*index).Run();
  EXPECT_TRUE(result.Sound());
  ASSERT_EQ(result.notes.size(), 1u);
  EXPECT_NE(result.notes[0].find("AMOUNTS"), std::string::npos);
}

TEST(IndexFileTest, TwoSharedOpenersChangeOneTreeWithoutStaleCopies) {
  TempDir dir;
  std::vector<std::string> names, amounts, dates;
  for (int i = 0; i < 400; ++i) {
    names.push_back("N" + std::to_string(1000 + (i * 37) % 400));
    amounts.push_back("1");
    dates.push_back("20240101");
  }
  TableOnDisk t(dir, names, amounts, dates);
  for (const char* name : {"shared.mdx", "shared.cdx"}) {
    SCOPED_TRACE(name);
    const std::string file = dir.File(name);
    OpenIndex(t.table, file, pmExclusiveNew)->CreateIndex("NAME", "NAMES", 0);
    auto first = OpenIndex(t.table, file, pmSharedExisting);
    auto second = OpenIndex(t.table, file, pmSharedExisting);
    std::vector<uint8_t> key(60);
    // Each opener inserts every other record; the root splits under both of them.
    for (int32_t r = 1; r <= 400; ++r) {
      TIndexFile& by = r % 2 ? *first : *second;
      by.ExtractKey(0, t.Record(r).data(), key.data());
      by.InsertKey(0, key.data(), r);
    }
    const std::vector<int32_t> walked = Walk(*second, 0);
    EXPECT_EQ(walked.size(), 400u);
    EXPECT_EQ(Walk(*first, 0), walked);
    const TIndexCheckResult result = TIndexIntegrityCheck(*first).Run();
    for (const TIndexProblem& p : result.problems)
      ADD_FAILURE() << p.page << " " << p.recNo << " " << p.text;
    EXPECT_TRUE(result.Sound());
  }
}

// Indexes we write read back in an independent reader, Perl's XBase::Index: the same records
// in the same order, for NDX character and numeric indexes and every tag of an MDX.
TEST(IndexFileTest, IndexesWeWriteReadBackInXBaseIndex) {
  if (testing_support::RunCommand("perl -MXBase::Index -e 1").exitCode != 0) {
    GTEST_SKIP() << "Perl XBase::Index (libdbd-xbase-perl) is not installed";
  }
  TempDir dir;
  std::mt19937 random(7);
  std::vector<std::string> names, amounts, dates;
  for (int i = 0; i < 300; ++i) {
    names.push_back("Name" + std::to_string(random() % 500));
    amounts.push_back(std::to_string(int(random() % 20000) - 10000) + ".25");
    dates.push_back("19" + std::to_string(50 + random() % 50) + "0" +
                    std::to_string(1 + random() % 9) + "11");
  }
  TableOnDisk t(dir, names, amounts, dates, 0x57, 20);
  struct Written {
    std::string file;
    std::string tag;  // MDX tag, empty for NDX
    int slot;
  };
  std::vector<Written> written;
  auto fill = [&](TIndexFile& index, int slot) {
    std::vector<uint8_t> key(size_t(index.Tag(slot).keyFormat.length));
    for (int32_t r = 1; r <= 300; ++r) {
      index.ExtractKey(slot, t.Record(r).data(), key.data());
      index.InsertKey(slot, key.data(), r);
    }
  };
  for (const char* expression : {"NAME", "AMOUNT"}) {
    const std::string file = dir.File(std::string(expression) + ".ndx");
    auto index = OpenIndex(t.table, file, pmExclusiveNew);
    index->CreateIndex(expression, "", 0);
    fill(*index, 0);
    written.push_back({file, "", 0});
  }
  {
    const std::string file = dir.File("table.mdx");
    auto index = OpenIndex(t.table, file, pmExclusiveNew);
    int slot = 0;
    for (const char* expression : {"NAME", "AMOUNT", "BORN"}) {
      index->CreateIndex(expression, expression, 0);
      fill(*index, slot);
      written.push_back({file, expression, slot++});
    }
  }
  for (const Written& w : written) {
    SCOPED_TRACE(w.file + " " + w.tag);
    const std::string script = "my $i = XBase::Index->new($ARGV[0]" +
                               std::string(w.tag.empty() ? "" : ", tag => $ARGV[1]") +
                               ") or die XBase::Index->errstr; $i->prepare_select; "
                               "while (my ($k, $v) = $i->fetch) { print \"$v\\n\" }";
    const testing_support::CommandResult peer = testing_support::RunCommand(
        "perl -MXBase::Index -e " + testing_support::ShellQuote(script) + " " +
        testing_support::ShellQuote(w.file) + " " + w.tag);
    ASSERT_EQ(peer.exitCode, 0) << peer.errors;
    std::string ours;
    auto index = OpenIndex(t.table, w.file, pmReadOnly);
    for (int32_t r : Walk(*index, w.slot)) ours += std::to_string(r) + "\n";
    EXPECT_EQ(peer.output, ours);
  }
}

// A tag is counted in the file's header only once its tree and its own header are written. A
// process killed at any write of CreateIndex, or one write failing there, leaves the file
// without the new tag (an MDX file with the tag it was to replace; a new NDX file refused as
// corrupt) or with all of it, never with a tag that lacks keys.
TEST(IndexFileTest, ANewTagIsCountedOnlyOnceItsTreeIsWritten) {
  TempDir dir;
  std::vector<std::string> names, amounts, dates;
  for (int i = 0; i < 300; ++i) {
    names.push_back("N" + std::to_string(i * 7 % 300));
    amounts.push_back(std::to_string(i));
    dates.push_back("20240101");
  }
  TableOnDisk t(dir, names, amounts, dates, 0x57, 20);
  // Filling a tag reads the table, which nobody may change meanwhile.
  t.table.CloseTable();
  t.table.SetMode(pmExclusiveExisting);
  t.table.OpenTable();
  const std::string mdx = dir.File("table.mdx");
  OpenIndex(t.table, mdx, pmExclusiveNew)->CreateIndex("NAME", "NAMES", 0, "", true);
  const std::string mdxBefore = ReadFileBytes(mdx);
  const std::string cdx = dir.File("table.cdx");
  OpenIndex(t.table, cdx, pmExclusiveNew)->CreateIndex("NAME", "NAMES", 0, "", true);
  const std::string cdxBefore = ReadFileBytes(cdx);

  struct Case {
    const char* name;
    std::string file, tag, expression;
  };
  for (const Case& c : std::vector<Case>{
           {"a new MDX tag", mdx, "AMOUNTS", "AMOUNT"},
           {"an MDX tag replaced", mdx, "NAMES", "UPPER(NAME)+'x'"},
           {"a new NDX file", dir.File("amount.ndx"), "", "AMOUNT"},
           {"a new CDX tag", cdx, "AMOUNTS", "AMOUNT"},
           {"a CDX tag replaced", cdx, "NAMES", "UPPER(NAME)+'x'"},
       }) {
    const bool ndx = c.file != mdx && c.file != cdx;
    const auto restore = [&] {
      WriteFileBytes(mdx, mdxBefore);
      WriteFileBytes(cdx, cdxBefore);
      std::remove(dir.File("amount.ndx").c_str());
    };
    const auto create = [&](std::unique_ptr<TIndexFile>& index) {
      index = OpenIndex(t.table, c.file, ndx ? pmExclusiveNew : pmExclusiveExisting);
      index->CreateIndex(c.expression, c.tag, 0, "", true);
    };
    // Every tag there holds every record; the one made is there whole or not at all.
    const auto expectWhole = [&](const std::string& when) {
      std::unique_ptr<TIndexFile> index;
      try {
        index = OpenIndex(t.table, c.file, pmReadOnly);
      } catch (const EDbfError& e) {
        EXPECT_TRUE(ndx) << when << ": " << e.what();
        EXPECT_NE(std::string(e.what()).find("is corrupt"), std::string::npos) << e.what();
        return;
      }
      EXPECT_TRUE(TIndexIntegrityCheck(*index).Run().Sound()) << when;
      for (int tag = 0; tag < index->TagCount(); ++tag) {
        EXPECT_EQ(Walk(*index, tag).size(), 300u) << when << ": tag " << index->Tag(tag).name;
      }
      if (!ndx) {
        EXPECT_GE(index->IndexOf("NAMES"), 0) << when;
      }
    };
    restore();
    testing_support::FaultPlan clean;
    {
      testing_support::FaultInjection injection(clean);
      std::unique_ptr<TIndexFile> index;
      create(index);
    }
    expectWhole(std::string(c.name) + ", no write failing");
    {
      auto index = OpenIndex(t.table, c.file, pmReadOnly);
      const int made = index->IndexOf(ndx ? "amount.ndx" : c.tag);
      ASSERT_GE(made, 0);
      EXPECT_EQ(index->Tag(made).Header().Expression(), c.expression);
    }
    for (int k = 1; k <= clean.writesSeen; ++k) {
      const std::string when = std::string(c.name) + ", write " + std::to_string(k) + " of " +
                               std::to_string(clean.writesSeen);
      restore();
      {
        testing_support::FaultPlan plan;
        plan.failWriteNo = k;
        testing_support::FaultInjection injection(plan);
        std::unique_ptr<TIndexFile> index;
        try {
          create(index);
        } catch (const EDbfError&) {
        }
      }
      expectWhole(when + " failing");
      restore();
      const int code = testing_support::RunInChildProcess([&] {
        testing_support::FaultPlan plan;
        plan.failWriteNo = k;
        testing_support::FaultInjection injection(plan);
        // Kept out of the try: closing it on the way out would write what the kill must not.
        std::unique_ptr<TIndexFile> index;
        try {
          create(index);
        } catch (...) {
          _exit(3);
        }
        _exit(0);
        return 0;
      });
      ASSERT_TRUE(code == 0 || code == 3) << when << ": the child ended with " << code;
      expectWhole(when + " killed");
    }
  }
}

}  // namespace
