// TDataSource and TDataLink: what a bound control hears from the dataset, in which order, and
// the window of the record ring each link sees.
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/db_memory_dataset_test.h"

namespace {

using namespace platform;
using dbtest::MakePeople;
using dbtest::MemoryDataSet;
using Trace = std::vector<std::string>;

// Records every notification the data source sends as one string in `trace`, in arrival order, so
// each test can compare the whole sequence with an expected list.
class TraceLink : public TDataLink {
 public:
  // The buffer count is set here, before any test attaches the link, so the dataset sizes its
  // record window to it. The default of 1 gives a single-record window like an edit control's.
  explicit TraceLink(int bufferCount = 1) { SetBufferCount(bufferCount); }
  Trace trace;
  // Runs inside UpdateData, as an edit control writing its text into the field.
  std::function<void()> onUpdateData;
  // When true, FocusControl clears the field pointer. The focus test shows this stops the request
  // from reaching links that come after this one.
  bool takeFocus = false;
  // Stays -1 until the link becomes active, then holds RecordCount at that moment. This shows
  // whether the window was already filled when ActiveChanged ran.
  int rowsSeenAtActivation = -1;

  void ActiveChanged() override {
    trace.push_back(Active() ? "ActiveChanged:on" : "ActiveChanged:off");
    if (Active()) rowsSeenAtActivation = RecordCount();
  }
  void EditingChanged() override {
    trace.push_back(Editing() ? "EditingChanged:on" : "EditingChanged:off");
  }
  // A null field means the whole record changed, as at the start of an edit. Otherwise it names
  // the single field that was written.
  void RecordChanged(TField* field) override {
    trace.push_back("RecordChanged:" + (field ? field->FieldName() : std::string("nil")));
  }
  void DataSetChanged() override { trace.push_back("DataSetChanged"); }
  void DataSetScrolled(int distance) override {
    trace.push_back("DataSetScrolled:" + std::to_string(distance));
  }
  void LayoutChanged() override { trace.push_back("LayoutChanged"); }
  void UpdateData() override {
    trace.push_back("UpdateData");
    if (onUpdateData) onUpdateData();
  }
  void CheckBrowseMode() override { trace.push_back("CheckBrowseMode"); }
  // The field is passed by reference so that setting it to null tells the caller the focus has
  // been taken.
  void FocusControl(TField*& field) override {
    trace.push_back("FocusControl:" + field->FieldName());
    if (takeFocus) field = nullptr;
  }
};

// Reads the Id column of whichever record is current, including a row chosen through a link's
// SetActiveRecord.
int IdOf(const TDataSet& ds) {
  return ds.FieldByName("Id").AsInteger();
}

// With 4 records and a window of 3, the link counts 3 rows when it hears ActiveChanged:on, so the
// fetch happens before the notification.
TEST(DataLink, FollowsOpenAndCloseWithDataAlreadyFetched) {
  auto ds = MakePeople(4);
  TDataSource source(ds.get());
  TraceLink link(3);
  link.SetDataSource(&source);
  std::vector<TDataSetState> states;
  // Attached after Open's preconditions are set up, so it sees exactly one change per Open and per
  // Close: dsBrowse, then dsInactive.
  source.OnStateChange = [&states](TDataSource& s) { states.push_back(s.State()); };
  EXPECT_FALSE(link.Active());
  ds->Open();
  EXPECT_EQ(link.trace, (Trace{"ActiveChanged:on"}));
  EXPECT_EQ(link.rowsSeenAtActivation, 3);
  EXPECT_EQ(link.DataSet(), ds.get());
  link.trace.clear();
  ds->Close();
  EXPECT_EQ(link.trace, (Trace{"ActiveChanged:off"}));
  EXPECT_EQ(states, (std::vector<TDataSetState>{dsBrowse, dsInactive}));
  // After Close the window holds no rows at all.
  EXPECT_EQ(link.RecordCount(), 0);
}

// Edit asks controls to finish with CheckBrowseMode before anything else, then reports editing,
// then a whole-record change (nil). Post first collects control text through UpdateData.
TEST(DataLink, EditAndPostNotificationsInOrder) {
  auto ds = MakePeople(3);
  TDataSource source(ds.get());
  TraceLink link;
  link.SetDataSource(&source);
  ds->Open();
  link.trace.clear();
  ds->Edit();
  EXPECT_EQ(link.trace, (Trace{"CheckBrowseMode", "EditingChanged:on", "RecordChanged:nil"}));
  EXPECT_TRUE(link.Editing());
  link.trace.clear();
  ds->FieldByName("Name").SetAsString("Zed");
  // Writing a single field names that field in RecordChanged.
  EXPECT_EQ(link.trace, (Trace{"RecordChanged:Name"}));
  link.trace.clear();
  ds->Post();
  EXPECT_EQ(link.trace,
            (Trace{"UpdateData", "CheckBrowseMode", "EditingChanged:off", "DataSetChanged"}));
  EXPECT_FALSE(link.Editing());
}

// The editor writes Name from inside its own UpdateData. The watcher hears RecordChanged:Name
// before its own UpdateData runs, but the editor never hears its own write come back.
TEST(DataLink, ValuesWrittenByTheLinkInUpdateDataAreNotEchoedBackToIt) {
  auto ds = MakePeople(3);
  TDataSource source(ds.get());
  TraceLink editor;
  TraceLink watcher;
  editor.SetDataSource(&source);
  watcher.SetDataSource(&source);
  ds->Open();
  ds->Edit();
  editor.onUpdateData = [&ds] { ds->FieldByName("Name").SetAsString("Typed"); };
  editor.trace.clear();
  watcher.trace.clear();
  ds->Post();
  EXPECT_EQ(editor.trace,
            (Trace{"UpdateData", "CheckBrowseMode", "EditingChanged:off", "DataSetChanged"}));
  EXPECT_EQ(watcher.trace, (Trace{"RecordChanged:Name", "UpdateData", "CheckBrowseMode",
                                  "EditingChanged:off", "DataSetChanged"}));
  // Row 0, column 1 is the first record's Name, so the value written during UpdateData reached the
  // store.
  EXPECT_EQ(ds->StoredValue(0, 1).AsString(), "Typed");
}

// Six records; the grid's window is 3 rows and the single link's is 1. Tracing the first rows:
// from ids 1..3 at row 0, moving to 2 and then 3 only changes the row, so the distance is 0.
// Moving to 4 shifts the window to 2..4, so the distance is 1. The last step, from 5 back to 3,
// shifts the window from 4..6 to 3..5, giving -1 with row 0.
TEST(DataLink, ScrollDistancesFollowEachLinksWindow) {
  auto ds = MakePeople(6);
  TDataSource source(ds.get());
  TraceLink grid(3);
  TraceLink single(1);
  grid.SetDataSource(&source);
  single.SetDataSource(&source);
  ds->Open();
  grid.trace.clear();
  single.trace.clear();
  // One move: the MoveBy argument, the expected Id afterwards, the grid's and the single link's
  // scroll notifications, and the grid's expected row.
  struct Step {
    int move;
    int id;
    const char* gridEvent;
    int gridRow;
    const char* singleEvent;
  };
  const Step steps[] = {
      {1, 2, "DataSetScrolled:0", 1, "DataSetScrolled:1"},
      {1, 3, "DataSetScrolled:0", 2, "DataSetScrolled:1"},
      {1, 4, "DataSetScrolled:1", 2, "DataSetScrolled:1"},
      {2, 6, "DataSetScrolled:2", 2, "DataSetScrolled:2"},
      {-1, 5, "DataSetScrolled:0", 1, "DataSetScrolled:-1"},
      {-2, 3, "DataSetScrolled:-1", 0, "DataSetScrolled:-2"},
  };
  for (const Step& step : steps) {
    grid.trace.clear();
    single.trace.clear();
    ds->MoveBy(step.move);
    EXPECT_EQ(IdOf(*ds), step.id);
    // Every move first lets the controls finish their edits.
    EXPECT_EQ(grid.trace, (Trace{"CheckBrowseMode", step.gridEvent})) << "move " << step.move;
    EXPECT_EQ(grid.ActiveRecord(), step.gridRow);
    EXPECT_EQ(single.trace, (Trace{"CheckBrowseMode", step.singleEvent}));
    // A one-row window always has its only row active, so its distance always equals the full
    // move.
    EXPECT_EQ(single.ActiveRecord(), 0);
    EXPECT_EQ(grid.RecordCount(), 3);
  }
}

// Eight records with a window of 4. MoveBy(5) lands on Id 6, with the window holding Ids 3..6 and
// row 3 active.
TEST(DataLink, GridPaintsRowsBySwitchingTheActiveRecord) {
  auto ds = MakePeople(8);
  TDataSource source(ds.get());
  TraceLink grid(4);
  grid.SetDataSource(&source);
  ds->Open();
  ds->MoveBy(5);
  const int row = grid.ActiveRecord();
  std::vector<int> ids;
  for (int i = 0; i < grid.RecordCount(); ++i) {
    // Switching the active record makes the dataset's current record the row being painted, so
    // IdOf reads that row.
    grid.SetActiveRecord(i);
    ids.push_back(IdOf(*ds));
  }
  // Putting the saved row back is what returns the current record to Id 6. Rows outside
  // 0..RecordCount-1 throw.
  grid.SetActiveRecord(row);
  EXPECT_EQ(ids, (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(IdOf(*ds), 6);
  EXPECT_THROW(grid.SetActiveRecord(4), EDatabaseError);
  EXPECT_THROW(grid.SetActiveRecord(-1), EDatabaseError);
}

// Two records in a window of 5. RecordCount reports only the rows that exist, and Last puts the
// active row at 1, not 4.
TEST(DataLink, WindowLargerThanTheDataShowsEveryRecord) {
  auto ds = MakePeople(2);
  TDataSource source(ds.get());
  TraceLink grid(5);
  grid.SetDataSource(&source);
  ds->Open();
  EXPECT_EQ(grid.RecordCount(), 2);
  ds->Last();
  EXPECT_EQ(grid.ActiveRecord(), 1);
}

// Edit through a link returns false and leaves the dataset in browse mode when AutoEdit is off or
// the link is read-only. Only with both allowed does it return true and put the dataset in dsEdit.
TEST(DataLink, EditThroughTheLinkHonoursAutoEditAndReadOnly) {
  auto ds = MakePeople(2);
  TDataSource source(ds.get());
  TraceLink link;
  link.SetDataSource(&source);
  ds->Open();
  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  link.SetReadOnly(true);
  source.SetAutoEdit(true);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds->State(), dsBrowse);
  link.SetReadOnly(false);
  EXPECT_TRUE(link.Edit());
  EXPECT_EQ(ds->State(), dsEdit);
  // A read-only link never reports editing.
  link.SetReadOnly(true);
  EXPECT_FALSE(link.Editing());
}

// Disabling the source reports it as inactive and switches its links off. The move made while
// disabled sends no scroll notification; re-enabling only switches the link back on.
TEST(DataLink, DisabledSourceMakesLinksInactive) {
  auto ds = MakePeople(2);
  TDataSource source(ds.get());
  TraceLink link;
  link.SetDataSource(&source);
  ds->Open();
  link.trace.clear();
  source.SetEnabled(false);
  EXPECT_EQ(source.State(), dsInactive);
  EXPECT_FALSE(link.Active());
  ds->Next();
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(link.trace, (Trace{"ActiveChanged:off", "ActiveChanged:on"}));
}

// Only the first attached link is asked about focus, because it takes the focus by clearing the
// field.
TEST(DataLink, FocusGoesToTheFirstControlThatTakesIt) {
  auto ds = MakePeople(1);
  TDataSource source(ds.get());
  TraceLink first;
  TraceLink second;
  first.SetDataSource(&source);
  second.SetDataSource(&source);
  ds->Open();
  first.trace.clear();
  second.trace.clear();
  first.takeFocus = true;
  ds->FieldByName("Name").FocusControl();
  EXPECT_EQ(first.trace, (Trace{"FocusControl:Name"}));
  EXPECT_TRUE(second.trace.empty());
}

// The detail follows masterSource and the master follows detailSource. Giving detailSource the
// detail would close a loop of links, so it throws and leaves detailSource without a dataset.
TEST(DataLink, CircularMasterChainIsRefused) {
  auto master = MakePeople(1);
  auto detail = MakePeople(1);
  TDataSource masterSource(master.get());
  TDataSource detailSource;
  detail->masterSource = &masterSource;
  // The master cannot follow its own detail.
  master->masterSource = &detailSource;
  try {
    detailSource.SetDataSet(detail.get());
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Circular datalinks are not allowed");
  }
  EXPECT_EQ(detailSource.DataSet(), nullptr);
  // Once the master no longer follows anything, the same assignment succeeds.
  master->masterSource = nullptr;
  detailSource.SetDataSet(detail.get());
  EXPECT_TRUE(detailSource.IsLinkedTo(detail.get()) == false);
  EXPECT_TRUE(masterSource.IsLinkedTo(detail.get()));
}

// First the source dies before its dataset: the link detaches and hears ActiveChanged:off. Then
// the dataset dies before its source: the source's dataset becomes null and the link goes
// inactive.
TEST(DataLink, WhicheverGoesFirstDetachesItself) {
  TraceLink link;
  {
    auto ds = MakePeople(2);
    {
      TDataSource source(ds.get());
      link.SetDataSource(&source);
      ds->Open();
      link.trace.clear();
    }
    EXPECT_EQ(link.DataSource(), nullptr);
    EXPECT_EQ(link.trace, (Trace{"ActiveChanged:off"}));
    // The dataset still works without the source.
    ds->Next();
    EXPECT_EQ(IdOf(*ds), 2);
  }
  TDataSource source;
  {
    auto ds = MakePeople(2);
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
    ds->Open();
    EXPECT_TRUE(link.Active());
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
}

// Moving a source to another dataset takes its links' buffer needs along. The first dataset drops
// back to 1 buffer, the second grows to 4, and the link now shows 4 of the second dataset's 5
// rows.
TEST(DataLink, ChangingTheDatasetOfASourceMovesItsLinks) {
  auto first = MakePeople(2);
  auto second = MakePeople(5);
  TDataSource source(first.get());
  TraceLink link(4);
  link.SetDataSource(&source);
  first->Open();
  second->Open();
  EXPECT_EQ(first->BufferCount(), 4);
  source.SetDataSet(second.get());
  EXPECT_EQ(first->BufferCount(), 1);
  EXPECT_EQ(second->BufferCount(), 4);
  EXPECT_EQ(link.RecordCount(), 4);
  EXPECT_TRUE(link.Active());
}

}  // namespace
