// TDbf navigation: deleted records skipped or shown, record numbers, bookmarks, scroll events,
// what a bound data link hears, calculated fields and the values of the native field types.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "dbf_test_support.h"
#include "fixtures/corpus.h"
#include "platform/db/db.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"

namespace {

using dbf::TDbf;
using platform::TBookmark;
using testing_support::BuildDbf3;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Names = std::vector<std::string>;

class DbfNavigationTest : public ::testing::Test {
 protected:
  TDbf& Open(int count, const std::vector<int>& deleted = {}, bool showDeleted = false) {
    WriteFileBytes(dir_.File("t.dbf"), dbftest::NumberedTable(count, deleted));
    dbf_.SetTableName(dir_.File("t.dbf"));
    dbf_.SetShowDeleted(showDeleted);
    dbf_.Open();
    return dbf_;
  }
  std::string Name() { return dbf_.FieldByName("NAME").AsString(); }
  Names Backward() {
    Names names;
    for (dbf_.Last(); !dbf_.Bof(); dbf_.Prior()) names.push_back(Name());
    return names;
  }

  TempDir dir_;
  TDbf dbf_;
};

TBookmark BookmarkOf(int32_t recNo) {
  TBookmark bookmark(4);
  dbf::PutLE32(bookmark.data(), uint32_t(recNo));
  return bookmark;
}

// Records which the data link hears about, in order.
class TraceLink : public platform::TDataLink {
 public:
  explicit TraceLink(int bufferCount = 1) { SetBufferCount(bufferCount); }
  std::vector<std::string> trace;
  void ActiveChanged() override { trace.push_back(Active() ? "Active:on" : "Active:off"); }
  void RecordChanged(platform::TField* field) override {
    trace.push_back("RecordChanged:" + (field ? field->FieldName() : std::string("nil")));
  }
  void DataSetChanged() override { trace.push_back("DataSetChanged"); }
  void DataSetScrolled(int distance) override {
    trace.push_back("Scrolled:" + std::to_string(distance));
  }
  void CheckBrowseMode() override { trace.push_back("CheckBrowseMode"); }
};

// ---------------------------------------------------------------------------------------------
// Deleted records

TEST_F(DbfNavigationTest, RunsOfDeletedRecordsAreSkippedBothWays) {
  struct Case {
    int count;
    std::vector<int> deleted;
    Names visible;
  };
  const Case cases[] = {
      {10, {1, 2, 4, 5, 6, 10}, {"R003", "R007", "R008", "R009"}},
      {4, {}, {"R001", "R002", "R003", "R004"}},
      {4, {1, 2, 3}, {"R004"}},
      {4, {2, 3, 4}, {"R001"}},
      {3, {1, 2, 3}, {}},
      {0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    TempDir dir;
    WriteFileBytes(dir.File("t.dbf"), dbftest::NumberedTable(c.count, c.deleted));
    TDbf dbf;
    dbf.SetTableName(dir.File("t.dbf"));
    dbf.Open();
    EXPECT_EQ(dbftest::Names(dbf), c.visible);
    EXPECT_EQ(dbf.IsEmpty(), c.visible.empty());
    Names backward;
    for (dbf.Last(); !dbf.Bof(); dbf.Prior())
      backward.push_back(dbf.FieldByName("NAME").AsString());
    EXPECT_EQ(backward, Names(c.visible.rbegin(), c.visible.rend()));
    // Deleted records are skipped, not subtracted from the count.
    EXPECT_EQ(dbf.RecordCount(), c.count);

    // Shown: every record, each with its flag.
    dbf.SetShowDeleted(true);
    int seen = 0;
    for (dbf.First(); !dbf.Eof(); dbf.Next()) {
      ++seen;
      EXPECT_EQ(dbf.PhysicalRecNo(), seen);
      const bool flagged = std::find(c.deleted.begin(), c.deleted.end(), seen) != c.deleted.end();
      EXPECT_EQ(dbf.IsDeleted(), flagged) << seen;
    }
    EXPECT_EQ(seen, c.count);
  }
}

// A gap - the room of an append whose process died after a later record was written: zero
// bytes, no deletion flag, its key already in the index - is no record. Both ways, in file and
// in index order, deleted records shown or not, the dataset steps over it; in file order its
// record number lands on the next record and its bookmark finds none, as for a record not shown.
TEST(DbfGaps, AGapIsNoRecordInFileOrIndexOrder) {
  TempDir dir;
  const std::string table = dir.File("g.dbf");
  WriteFileBytes(table, dbftest::NumberedTable(6, {5}));
  dbftest::AddIndexTo(table, "NAME", "NAME");
  testing_support::MakeRecordGap(table, 3);

  TDbf dbf;
  dbf.SetTableName(table);
  dbf.Open();
  for (const std::string index : {"", "NAME"}) {
    SCOPED_TRACE("order " + index);
    dbf.SetIndexName(index);
    for (const bool showDeleted : {false, true}) {
      dbf.SetShowDeleted(showDeleted);
      const Names shown = showDeleted ? Names{"R001", "R002", "R004", "R005", "R006"}
                                      : Names{"R001", "R002", "R004", "R006"};
      EXPECT_EQ(dbftest::Names(dbf), shown);
      Names backward;
      for (dbf.Last(); !dbf.Bof(); dbf.Prior())
        backward.push_back(dbf.FieldByName("NAME").AsString());
      EXPECT_EQ(backward, Names(shown.rbegin(), shown.rend()));
    }
  }
  dbf.SetIndexName("");
  EXPECT_THROW(dbf.GotoBookmark(BookmarkOf(3)), platform::EDatabaseError);
  dbf.SetRecNo(3);
  EXPECT_EQ(dbf.PhysicalRecNo(), 4);
}

TEST_F(DbfNavigationTest, ShowDeletedRefreshesAnOpenDataset) {
  Open(6, {2, 3});
  dbf_.First();
  dbf_.Next();
  EXPECT_EQ(Name(), "R004");
  int refreshes = 0;
  dbf_.AfterRefresh = [&](platform::TDataSet&) { ++refreshes; };
  dbf_.SetShowDeleted(true);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(Name(), "R004");
  EXPECT_EQ(dbftest::Names(dbf_), (Names{"R001", "R002", "R003", "R004", "R005", "R006"}));
  dbf_.SetShowDeleted(true);
  EXPECT_EQ(refreshes, 1);
  // Standing on a deleted record when it is hidden moves the view to a record that is shown.
  dbf_.SetRecNo(3);
  dbf_.SetShowDeleted(false);
  EXPECT_EQ(refreshes, 2);
  EXPECT_FALSE(dbf_.IsDeleted());
  EXPECT_EQ(Name(), "R004");
}

// ---------------------------------------------------------------------------------------------
// Record numbers

TEST_F(DbfNavigationTest, RecNoFollowsPhysicalRecordsAndAssigningItScrolls) {
  Open(8, {4});
  std::vector<std::string> events;
  dbf_.BeforeScroll = [&](platform::TDataSet& ds) {
    events.push_back("before:" + std::to_string(ds.RecNo()));
  };
  dbf_.AfterScroll = [&](platform::TDataSet& ds) {
    events.push_back("after:" + std::to_string(ds.RecNo()));
  };
  EXPECT_EQ(dbf_.RecNo(), 1);
  EXPECT_EQ(dbf_.RecordCount(), 8);
  dbf_.SetRecNo(6);
  EXPECT_EQ(Name(), "R006");
  EXPECT_EQ(dbf_.RecNo(), 6);
  EXPECT_EQ(events, (Names{"before:1", "after:6"}));
  // The current number again: nothing happens.
  events.clear();
  dbf_.SetRecNo(6);
  EXPECT_TRUE(events.empty());
  // A deleted record's number lands on the next shown record; numbers past the end on the last.
  dbf_.SetRecNo(4);
  EXPECT_EQ(dbf_.RecNo(), 5);
  dbf_.SetRecNo(100);
  EXPECT_EQ(dbf_.RecNo(), 8);
  dbf_.SetRecNo(0);
  EXPECT_EQ(dbf_.RecNo(), 1);
  dbf_.Next();
  EXPECT_EQ(dbf_.RecNo(), 2);
}

TEST_F(DbfNavigationTest, EmptyDatasetHasNoRecordNumberAndNoValues) {
  Open(2, {1, 2});
  EXPECT_TRUE(dbf_.IsEmpty());
  EXPECT_EQ(dbf_.RecNo(), 0);
  EXPECT_EQ(dbf_.PhysicalRecNo(), 0);
  EXPECT_TRUE(dbf_.FieldByName("NAME").IsNull());
  EXPECT_EQ(Name(), "");
  EXPECT_TRUE(dbf_.GetBookmark().empty());
}

// ---------------------------------------------------------------------------------------------
// Bookmarks

TEST_F(DbfNavigationTest, BookmarksArePhysicalRecordNumbers) {
  Open(6, {1, 6});
  dbf_.SetRecNo(4);
  const TBookmark bookmark = dbf_.GetBookmark();
  EXPECT_EQ(bookmark, BookmarkOf(4));
  dbf_.Last();
  EXPECT_EQ(Name(), "R005");
  dbf_.GotoBookmark(bookmark);
  EXPECT_EQ(Name(), "R004");
  EXPECT_TRUE(dbf_.BookmarkValid(bookmark));
  EXPECT_FALSE(dbf_.BookmarkValid(BookmarkOf(7)));
  EXPECT_FALSE(dbf_.BookmarkValid(BookmarkOf(0)));
  EXPECT_FALSE(dbf_.BookmarkValid(TBookmark(3)));
  // A bookmark of a record that is not shown finds no record.
  EXPECT_THROW(dbf_.GotoBookmark(BookmarkOf(6)), platform::EDatabaseError);
  EXPECT_THROW(dbf_.GotoBookmark(BookmarkOf(9)), platform::EDatabaseError);
}

TEST_F(DbfNavigationTest, ReservedBookmarksGoToTheFirstAndTheLastRecord) {
  Open(7, {1, 7});
  // A link with a window of three rows makes the ring larger than one record, so the record
  // the cursor last fetched is not the one that becomes current.
  platform::TDataSource source(&dbf_);
  TraceLink link(3);
  link.SetDataSource(&source);
  dbf_.SetRecNo(4);
  std::vector<std::string> events;
  dbf_.BeforeScroll = [&](platform::TDataSet&) { events.push_back("before"); };
  dbf_.AfterScroll = [&](platform::TDataSet& ds) {
    events.push_back("after:" + ds.FieldByName("NAME").AsString());
  };
  dbf_.GotoBookmark(BookmarkOf(TDbf::kBookmarkFirst));
  EXPECT_EQ(Name(), "R002");
  // The goto's own scroll events around those of First.
  EXPECT_EQ(events, (Names{"before", "before", "after:R002", "after:R002"}));
  events.clear();
  dbf_.GotoBookmark(BookmarkOf(TDbf::kBookmarkLast));
  EXPECT_EQ(Name(), "R006");
  EXPECT_EQ(events, (Names{"before", "before", "after:R006", "after:R006"}));
  dbf_.Prior();
  EXPECT_EQ(Name(), "R005");
}

TEST_F(DbfNavigationTest, BookmarksCompareAsSignedNumbersAndNilSortsLast) {
  Open(1);
  struct Case {
    TBookmark first, second;
    int expected;
  };
  const Case cases[] = {
      {BookmarkOf(3), BookmarkOf(5), -1}, {BookmarkOf(5), BookmarkOf(3), 1},
      {BookmarkOf(4), BookmarkOf(4), 0},  {BookmarkOf(-1), BookmarkOf(1), -1},
      {BookmarkOf(2), TBookmark(), -1},   {TBookmark(), BookmarkOf(2), 1},
      {TBookmark(), TBookmark(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dbf_.CompareBookmarks(c.first, c.second), c.expected);
}

// ---------------------------------------------------------------------------------------------
// Data links and calculated fields

TEST_F(DbfNavigationTest, DataLinkHearsTheFrameworksEventsInOrder) {
  WriteFileBytes(dir_.File("t.dbf"), dbftest::NumberedTable(5, {2}));
  dbf_.SetTableName(dir_.File("t.dbf"));
  platform::TDataSource source(&dbf_);
  TraceLink link(2);
  link.SetDataSource(&source);
  dbf_.Open();
  EXPECT_EQ(link.trace, (Names{"Active:on"}));
  EXPECT_EQ(link.RecordCount(), 2);
  link.trace.clear();
  dbf_.Next();  // R001 -> R003 inside the window
  dbf_.Next();  // R004: the window moves by one
  EXPECT_EQ(link.trace, (Names{"CheckBrowseMode", "Scrolled:0", "CheckBrowseMode", "Scrolled:1"}));
  EXPECT_EQ(Name(), "R004");
  link.trace.clear();
  dbf_.SetRecNo(1);
  EXPECT_EQ(link.trace, (Names{"CheckBrowseMode", "DataSetChanged"}));
  link.trace.clear();
  dbf_.Last();
  EXPECT_EQ(link.trace, (Names{"CheckBrowseMode", "DataSetChanged"}));
  link.trace.clear();
  dbf_.Close();
  EXPECT_EQ(link.trace, (Names{"Active:off"}));
}

TEST_F(DbfNavigationTest, CalculatedFieldsLiveAfterTheRecordImage) {
  WriteFileBytes(dir_.File("t.dbf"), dbftest::NumberedTable(4, {3}));
  dbf_.SetTableName(dir_.File("t.dbf"));
  auto name = std::make_unique<platform::TStringField>(4);
  name->SetFieldName("NAME");
  dbf_.AddField(std::move(name));
  auto number = std::make_unique<platform::TIntegerField>();
  number->SetFieldName("NUMBER");
  number->SetCalculated(true);
  platform::TField& calculated = dbf_.AddField(std::move(number));
  auto label = std::make_unique<platform::TStringField>(12);
  label->SetFieldName("LABEL");
  label->SetCalculated(true);
  dbf_.AddField(std::move(label));
  int calculations = 0;
  dbf_.OnCalcFields = [&](platform::TDataSet& ds) {
    ++calculations;
    const std::string text = ds.FieldByName("NAME").AsString();
    ds.FieldByName("NUMBER").SetAsInteger(std::stoi(text.substr(1)) * 10);
    ds.FieldByName("LABEL").SetAsString("No. " + text);
  };
  platform::TDataSource source(&dbf_);
  TraceLink link;
  link.SetDataSource(&source);
  dbf_.Open();
  std::vector<int> numbers;
  Names labels;
  for (dbf_.First(); !dbf_.Eof(); dbf_.Next()) {
    numbers.push_back(calculated.AsInteger());
    labels.push_back(dbf_.FieldByName("LABEL").AsString());
  }
  EXPECT_EQ(numbers, (std::vector<int>{10, 20, 40}));
  EXPECT_EQ(labels, (Names{"No. R001", "No. R002", "No. R004"}));
  EXPECT_GE(calculations, 3);

  // Written outside the calculation: stored in the calculation buffer, and the change is
  // announced.
  link.trace.clear();
  dbf_.First();
  link.trace.clear();
  calculated.SetAsInteger(77);
  EXPECT_EQ(link.trace, (Names{"RecordChanged:NUMBER"}));
  EXPECT_EQ(calculated.AsInteger(), 77);
  calculated.Clear();
  EXPECT_TRUE(calculated.IsNull());
}

// ---------------------------------------------------------------------------------------------
// Values of the native field types

TEST(DbfFieldValues, NativeTypesReadThroughTheirFields) {
  TempDir dir;
  std::string currency(8, '\0');
  dbf::PutLE64(currency.data(), uint64_t(int64_t(-123456)));  // -12.3456
  const std::string record =
      " " + std::string("Anna      ") + "  42" + "  3.25" + "T" + "20240229" + currency;
  const std::string blank = " " + std::string(10 + 4 + 6 + 1 + 8, ' ') + std::string(8, '\0');
  WriteFileBytes(dir.File("types.dbf"), BuildDbf3(0x30, 0x03,
                                                  {{"NAME", 'C', 10},
                                                   {"AGE", 'N', 4},
                                                   {"RATE", 'N', 6, 2},
                                                   {"OK", 'L', 1},
                                                   {"BORN", 'D', 8},
                                                   {"PRICE", 'Y', 8, 4}},
                                                  {record, blank}, -1, 263));
  TDbf dbf;
  dbf.SetTableName(dir.File("types.dbf"));
  dbf.Open();
  EXPECT_EQ(dbf.TableLevel(), 25);
  EXPECT_EQ(dbf.FieldByName("NAME").AsString(), "Anna");
  EXPECT_EQ(dbf.FieldByName("AGE").AsInteger(), 42);
  EXPECT_DOUBLE_EQ(dbf.FieldByName("RATE").AsFloat(), 3.25);
  EXPECT_TRUE(dbf.FieldByName("OK").AsBoolean());
  EXPECT_EQ(dbf.FieldByName("BORN").AsString(),
            platform::DateToStr(platform::EncodeDate(2024, 2, 29)));
  EXPECT_EQ(dbf.FieldByName("PRICE").DataType(), platform::ftBCD);
  EXPECT_DOUBLE_EQ(dbf.FieldByName("PRICE").AsFloat(), -12.3456);
  dbf.Next();
  for (const char* name : {"NAME", "AGE", "RATE", "OK", "BORN"}) {
    EXPECT_TRUE(dbf.FieldByName(name).IsNull()) << name;
  }
}

}  // namespace

namespace {

// Every table of the shared corpus, damaged ones included, either opens and browses to its end
// with every non-blob field read, or is refused with an error; none crashes or hangs.
TEST(DbfCorpus, EveryTableBrowsesOrIsRefusedCleanly) {
  DBF_REQUIRE_CORPUS();
  const std::filesystem::path root(testing_support::CorpusRoot());
  ASSERT_TRUE(std::filesystem::exists(root));
  int opened = 0;
  int refused = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string extension = entry.path().extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!entry.is_regular_file() || extension != ".dbf") continue;
    SCOPED_TRACE(entry.path().string());
    TDbf dbf;
    dbf.SetTableName(entry.path().string());
    dbf.SetReadOnly(true);
    try {
      dbf.Open();
    } catch (const platform::Exception&) {
      ++refused;
      continue;
    }
    ++opened;
    int records = 0;
    for (dbf.First(); !dbf.Eof(); dbf.Next()) {
      for (int i = 0; i < dbf.FieldCount(); ++i) {
        platform::TField& field = dbf.Fields()[i];
        if (dynamic_cast<platform::TBlobField*>(&field) != nullptr) continue;
        (void)field.AsString();
      }
      ++records;
    }
    EXPECT_LE(records, dbf.RecordCount());
    // And back from the end to the start.
    int backward = 0;
    for (dbf.Last(); !dbf.Bof(); dbf.Prior()) ++backward;
    EXPECT_EQ(backward, records);
  }
  EXPECT_GT(opened, 40);
  RecordProperty("refused", refused);
}

}  // namespace

namespace {

// A read-only scan reads the table in windows; another handle's change shows from the next
// First or Refresh on, never stays hidden.
TEST(DbfReadAhead, ReadOnlyScansSeeOtherWritersFromTheNextFirstOrRefresh) {
  TempDir dir;
  const std::string file = dir.File("t.dbf");
  WriteFileBytes(file, dbftest::NumberedTable(50));
  TDbf reader;
  reader.SetTableName(file);
  reader.SetReadOnly(true);
  reader.Open();
  reader.MoveBy(9);
  EXPECT_EQ(reader.FieldByName("NAME").AsString(), "R010");
  {
    dbf::TDbfFile writer;
    writer.SetFileName(file);
    writer.SetMode(dbf::pmSharedExisting);
    writer.OpenTable();
    writer.WriteRecord(20, " NEW!");
  }
  reader.First();
  reader.MoveBy(19);
  EXPECT_EQ(reader.FieldByName("NAME").AsString(), "NEW!");
  {
    dbf::TDbfFile writer;
    writer.SetFileName(file);
    writer.SetMode(dbf::pmSharedExisting);
    writer.OpenTable();
    writer.WriteRecord(20, " AGN!");
  }
  reader.Refresh();
  EXPECT_EQ(reader.FieldByName("NAME").AsString(), "AGN!");
}

}  // namespace
