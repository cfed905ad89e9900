// TRecordWalker: over a dataset it visits exactly the records the dataset shows, in its order
// (index, range, deleted records, filter expression and event), and leaves the dataset on its
// record; another order can be walked in the dataset's place; over a bare table file it walks
// the physical order and stops at a record the file ends inside.
#include "dataset/record_walker.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dataset/dbf.h"
#include "dbf_test_support.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "platform/db/variant.h"
#include "tablefile/dbf_file.h"

namespace {

using dbf::TDbf;
using dbf::TRecordWalker;
using platform::TVariant;
using testing_support::TempDir;

// "NAME@recno" for each record, as the dataset shows them from First to the end.
std::vector<std::string> ShownByDataset(TDbf& dataset) {
  std::vector<std::string> shown;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    shown.push_back(dataset.FieldByName("NAME").AsString() + "@" +
                    std::to_string(dataset.PhysicalRecNo()));
  }
  return shown;
}

// The same, as a walker visits them (NAME decoded from the record image), record by record or
// by runs of records.
std::vector<std::string> Walked(TRecordWalker& walker, dbf::TDbfFile& table, bool byRuns = false) {
  std::vector<std::string> walked;
  char name[16];
  while (byRuns ? walker.NextRun() : walker.Next()) {
    for (int64_t k = 0; k < walker.RunLength(); ++k) {
      table.GetFieldValue(0, platform::ftString, walker.Record() + k * table.RecordSize(), name);
      walked.push_back(std::string(name) + "@" + std::to_string(walker.RecNo() + k));
    }
  }
  return walked;
}

class RecordWalkerTest : public ::testing::Test {
 protected:
  RecordWalkerTest() {
    file_ = dir_.File("people.dbf");
    TDbf maker;
    maker.SetTableName(file_);
    maker.FieldDefs().Add("NAME", platform::ftString, 6);
    maker.FieldDefs().Add("AMT", platform::ftInteger);
    maker.CreateTable();
    maker.SetExclusive(true);
    maker.Open();
    const std::pair<const char*, int> rows[] = {{"DORA", 4}, {"ANNA", 12}, {"CARL", 7}, {"BEN", 20},
                                                {"anna", 5}, {"ERIC", 9},  {"ANNA", 3}};
    for (const auto& [name, amount] : rows) maker.AppendRecord({TVariant(name), TVariant(amount)});
    maker.AddIndex("NAME", "NAME");
    // Record 4 (BEN) is deleted.
    maker.First();
    maker.MoveBy(3);
    maker.Delete();
    maker.Close();
    dataset_.SetTableName(file_);
  }

  TempDir dir_;
  std::string file_;
  TDbf dataset_;
};

TEST_F(RecordWalkerTest, VisitsWhatTheDatasetShowsInItsOrderAndLeavesItOnItsRecord) {
  struct Case {
    const char* name;
    std::function<void(TDbf&)> setUp;
  } cases[] = {
      {"physical order", [](TDbf&) {}},
      {"deleted records shown", [](TDbf& d) { d.SetShowDeleted(true); }},
      {"index order", [](TDbf& d) { d.SetIndexName("NAME"); }},
      {"key range",
       [](TDbf& d) {
         d.SetIndexName("NAME");
         d.SetRange(TVariant("A"), TVariant("D"));
       }},
      {"filter expression",
       [](TDbf& d) {
         d.SetFilterText("AMT > 4");
         d.SetFiltered(true);
       }},
      {"filter event after the expression",
       [](TDbf& d) {
         d.SetIndexName("NAME");
         d.SetShowDeleted(true);
         d.SetFilterText("AMT > 4");
         d.OnFilterRecord = [](platform::TDataSet& ds, bool& accept) {
           accept = ds.FieldByName("NAME").AsString() != "CARL";
         };
         d.SetFiltered(true);
       }},
  };
  // Records read one by one, and from read-ahead windows that cut records in two or hold all.
  for (const Case& c : cases)
    for (const int32_t window : {0, 25, 256 * 1024}) {
      SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(window));
      TDbf dataset;
      dataset.SetTableName(file_);
      dataset.SetReadOnly(true);
      dataset.Open();
      dataset.DbfFile()->SetReadAhead(window);
      c.setUp(dataset);
      const std::vector<std::string> shown = ShownByDataset(dataset);
      ASSERT_GE(shown.size(), 3u);
      // Stand on the second record, walk, and the dataset is still there and moves on from it.
      dataset.First();
      dataset.Next();
      for (const bool byRuns : {false, true}) {
        TRecordWalker walker(dataset);
        EXPECT_EQ(Walked(walker, *dataset.DbfFile(), byRuns), shown) << "by runs: " << byRuns;
        EXPECT_FALSE(walker.Next()) << "stays past the end";
      }
      EXPECT_EQ(
          dataset.FieldByName("NAME").AsString() + "@" + std::to_string(dataset.PhysicalRecNo()),
          shown[1]);
      dataset.Next();
      EXPECT_EQ(
          dataset.FieldByName("NAME").AsString() + "@" + std::to_string(dataset.PhysicalRecNo()),
          shown[2]);
      EXPECT_EQ(ShownByDataset(dataset), shown);
    }
  // One of them spelled out, so the comparison above cannot agree on nothing.
  dataset_.SetReadOnly(true);
  dataset_.Open();
  dataset_.SetIndexName("NAME");
  TRecordWalker walker(dataset_);
  EXPECT_EQ(Walked(walker, *dataset_.DbfFile()),
            (std::vector<std::string>{"ANNA@2", "ANNA@7", "CARL@3", "DORA@1", "ERIC@6", "anna@5"}));
}

TEST_F(RecordWalkerTest, AnotherOrderTakesTheDatasetsPlaceOnlyForTheWalk) {
  dataset_.SetReadOnly(true);
  dataset_.Open();
  dataset_.SetFilterText("AMT < 10");
  dataset_.SetFiltered(true);
  const std::vector<std::string> before = ShownByDataset(dataset_);
  dataset_.First();
  dbf::TVirtualCursor* own = dataset_.ActiveCursor();
  int tag = 0;
  dbf::TIndexFile* index = dataset_.Indexes()->FindIndexFile("NAME", &tag);
  ASSERT_NE(index, nullptr);
  auto cursor = std::make_unique<dbf::TIndexCursor>(index, tag);
  const std::vector<uint8_t> low = cursor->KeyFromText("ANNA"), high = cursor->KeyFromText("D");
  cursor->SetRange(low, high);
  {
    TRecordWalker walker(dataset_, std::move(cursor));
    // The dataset's filter and deleted records still apply in the walked order.
    EXPECT_EQ(Walked(walker, *dataset_.DbfFile()), (std::vector<std::string>{"ANNA@7", "CARL@3"}));
  }
  EXPECT_EQ(dataset_.ActiveCursor(), own);
  EXPECT_EQ(dataset_.FieldByName("NAME").AsString(), "DORA");
  EXPECT_EQ(ShownByDataset(dataset_), before);
}

// A dataset in physical order is walked as far as the table reaches when the walk gets there:
// records another program appends meanwhile are visited, a record the file ends inside ends it.
TEST_F(RecordWalkerTest, PhysicalOrderReachesRecordsAppendedDuringTheWalk) {
  TDbf other;
  other.SetTableName(file_);
  std::vector<std::string> expected = {"DORA", "ANNA", "CARL", "anna", "ERIC", "ANNA"};
  // Record by record, then by runs: each walk meets one more appended record.
  for (const char* added : {"FRED", "GREG"}) {
    const bool byRuns = std::string(added) == "GREG";
    SCOPED_TRACE(byRuns ? "by runs" : "record by record");
    dataset_.Open();
    dataset_.DbfFile()->SetReadAhead(64);
    other.Open();
    std::vector<std::string> walked;
    {
      TRecordWalker walker(dataset_);
      char name[16];
      const int64_t size = dataset_.DbfFile()->RecordSize();
      bool appended = false;
      while (byRuns ? walker.NextRun() : walker.Next()) {
        for (int64_t k = 0; k < walker.RunLength(); ++k) {
          dataset_.DbfFile()->GetFieldValue(0, platform::ftString, walker.Record() + k * size,
                                            name);
          walked.push_back(name);
        }
        if (walked.size() >= 2 && !appended) {
          other.AppendRecord({TVariant(added), TVariant(1)});
          appended = true;
        }
      }
    }
    expected.push_back(added);
    EXPECT_EQ(walked, expected);
    other.Close();
    dataset_.Close();
  }
  // Cut the last record short, as while another program appends it.
  std::string bytes = testing_support::ReadFileBytes(file_);
  bytes.resize(bytes.size() - 4);
  testing_support::WriteFileBytes(file_, bytes);
  dataset_.Open();
  dataset_.DbfFile()->SetReadAhead(64);
  for (const bool byRuns : {false, true}) {
    TRecordWalker walker(dataset_);
    std::vector<int64_t> numbers;
    while (byRuns ? walker.NextRun() : walker.Next())
      for (int64_t k = 0; k < walker.RunLength(); ++k) numbers.push_back(walker.RecNo() + k);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 5, 6, 7, 8})) << "by runs: " << byRuns;
  }
}

TEST(RecordWalkerTable, PhysicalOrderWithOrWithoutDeletedRecordsUpToTheLastWholeRecord) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  std::string bytes =
      testing_support::BuildDbf3(0x03, 0x00, {{"NAME", 'C', 4}}, {" R001", "*R002", " R003"});
  // A fourth record the file ends inside, as while another program appends it.
  bytes.resize(bytes.size() - 1);  // the end-of-file mark
  bytes += " R0";
  testing_support::WriteFileBytes(file, bytes);
  dbf::TDbfFile table;
  table.SetFileName(file);
  table.SetMode(dbf::pmReadOnly);
  table.OpenTable();
  for (const int32_t window : {0, 4096})
    for (const bool includeDeleted : {false, true})
      for (const bool byRuns : {false, true}) {
        table.SetReadAhead(window);
        TRecordWalker walker(table, includeDeleted);
        EXPECT_EQ(Walked(walker, table, byRuns),
                  includeDeleted ? (std::vector<std::string>{"R001@1", "R002@2", "R003@3"})
                                 : (std::vector<std::string>{"R001@1", "R003@3"}));
        EXPECT_FALSE(walker.Next());
      }
  // The fourth record completed after the walk began lies in the window, past the count the
  // walk started with.
  for (const bool byRuns : {false, true}) {
    dbf::TDbfFile reader;
    reader.SetFileName(file);
    reader.SetMode(dbf::pmReadOnly);
    reader.OpenTable();
    reader.SetReadAhead(4096);
    TRecordWalker walker(reader, false);
    testing_support::WriteFileBytes(file, bytes + "04");
    EXPECT_EQ(Walked(walker, reader, byRuns), (std::vector<std::string>{"R001@1", "R003@3"}));
    testing_support::WriteFileBytes(file, bytes);
  }
}

}  // namespace
