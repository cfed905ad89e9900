// TDataSet: opening and closing, navigation over the record-buffer ring, bookmarks, editing
// with the order of hooks and events, calculated fields and the framework's error texts.
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/db_memory_dataset_test.h"

namespace {

using namespace platform;
using dbtest::MakePeople;
using dbtest::MemoryDataSet;
using dbtest::TraceEvents;
using dbtest::WithoutFetches;
using Trace = std::vector<std::string>;

// A link that only asks for a number of buffers, to give the ring a size.
class SizedLink : public TDataLink {
 public:
  // The buffer count is set before attaching so the dataset's ring takes this size when it opens.
  SizedLink(TDataSource& source, int count) {
    SetBufferCount(count);
    SetDataSource(&source);
  }
};

int IdOf(const TDataSet& ds) {
  return ds.FieldByName("Id").AsInteger();
}

// Ids of all records visited by First then Next until Eof.
std::vector<int> ScanForward(TDataSet& ds) {
  std::vector<int> ids;
  // Eof only becomes true once Next fails on the last record, so the last Id is pushed exactly
  // once and the cursor is left on it.
  for (ds.First(); !ds.Eof(); ds.Next()) ids.push_back(IdOf(ds));
  return ids;
}

std::vector<int> ScanBackward(TDataSet& ds) {
  std::vector<int> ids;
  // The mirror of ScanForward: Bof is set after Prior fails on the first record, which leaves that
  // record current.
  for (ds.Last(); !ds.Bof(); ds.Prior()) ids.push_back(IdOf(ds));
  return ids;
}

// ------------------------------------------------------------------------------------------
// Open and close

TEST(DataSetOpen, OpenRunsEventsInOrderAndShowsFirstRecord) {
  // With fetch entries removed, opening runs BeforeOpen, InternalOpen, AfterOpen, and then
  // AfterScroll because there is a first record to land on. Bof is true right after opening.
  auto ds = MakePeople(3);
  TraceEvents(*ds);
  ds->Open();
  EXPECT_EQ(WithoutFetches(ds->trace),
            (Trace{"BeforeOpen", "InternalOpen", "AfterOpen", "AfterScroll"}));
  EXPECT_TRUE(ds->Active());
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
  EXPECT_EQ(IdOf(*ds), 1);
  EXPECT_EQ(ds->RecNo(), 1);
  EXPECT_EQ(ds->RecordCount(), 3);
  // Default fields were created from the definitions, in order.
  ASSERT_EQ(ds->FieldCount(), 3);
  // Fields() is indexed from 0 while FieldNo counts from 1, so Name is entry 1 with number 2.
  EXPECT_EQ(ds->Fields()[1].FieldName(), "Name");
  EXPECT_EQ(ds->Fields()[1].FieldNo(), 2);
}

TEST(DataSetOpen, EmptyDatasetOpensWithoutAfterScroll) {
  // With no records there is nothing to scroll to, so AfterScroll is skipped and Bof and Eof are
  // both true.
  auto ds = MakePeople(0);
  TraceEvents(*ds);
  ds->Open();
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforeOpen", "InternalOpen", "AfterOpen"}));
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  // Field access on an empty dataset reads as empty rather than failing.
  EXPECT_TRUE(ds->FieldByName("Name").IsNull());
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "");
}

TEST(DataSetOpen, CloseRunsEventsFreesBuffersAndDropsDefaultFields) {
  // The trace is cleared after hooking the events, so only Close's own steps are compared. Close
  // releases every record buffer and discards the fields that Open created.
  auto ds = MakePeople(3);
  ds->Open();
  EXPECT_GT(ds->liveBuffers, 0);
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Close();
  EXPECT_EQ(ds->trace, (Trace{"BeforeClose", "InternalClose", "AfterClose"}));
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->liveBuffers, 0);
  EXPECT_EQ(ds->FieldCount(), 0);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_EQ(ds->ActiveBuffer(), nullptr);
}

TEST(DataSetOpen, OpenWithoutCursorStaysClosedSilently) {
  // When InternalOpen yields no cursor, the dataset runs InternalClose and stays inactive without
  // throwing. Neither AfterOpen nor any buffers follow.
  auto ds = MakePeople(3);
  ds->refuseOpen = true;
  TraceEvents(*ds);
  ds->Open();
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->liveBuffers, 0);
  EXPECT_EQ(ds->trace, (Trace{"BeforeOpen", "InternalOpen", "InternalClose"}));
}

TEST(DataSetOpen, FailedOpenCleansUpAndPropagates) {
  // A throwing open leaves the dataset inactive with no buffers held, so a later Open starts
  // cleanly.
  auto ds = MakePeople(3);
  ds->failOpen = true;
  EXPECT_THROW(ds->Open(), EDatabaseError);
  EXPECT_FALSE(ds->Active());
  EXPECT_EQ(ds->liveBuffers, 0);
  ds->failOpen = false;
  ds->Open();
  EXPECT_EQ(IdOf(*ds), 1);
}

TEST(DataSetOpen, ActiveAndInactiveChecksUseFrameworkTexts) {
  // Messages from a named dataset are prefixed with its name and " : ".
  auto ds = MakePeople(1);
  try {
    ds->CheckActive();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Operation cannot be performed on an inactive dataset");
  }
  ds->Open();
  try {
    ds->CheckInactive();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Operation cannot be performed on an active dataset");
  }
  // An unnamed dataset's messages carry no prefix.
  ds->SetName("");
  // The inner catch checks the text and rethrows so that EXPECT_THROW still sees the exception
  // type.
  EXPECT_THROW(
      {
        try {
          ds->FieldByName("Nope");
        } catch (const EDatabaseError& e) {
          EXPECT_STREQ(e.what(), "Field not found : \"Nope\"");
          throw;
        }
      },
      EDatabaseError);
}

TEST(DataSetOpen, NavigationOnClosedDatasetFails) {
  // A closed dataset refuses navigation and editing with an exception instead of doing nothing.
  auto ds = MakePeople(2);
  EXPECT_THROW(ds->First(), EDatabaseError);
  EXPECT_THROW(ds->Next(), EDatabaseError);
  EXPECT_THROW(ds->Edit(), EDatabaseError);
}

// ------------------------------------------------------------------------------------------
// Navigation

class DataSetNavigation : public ::testing::TestWithParam<int> {};

// The same walks must hold whatever the ring size.
TEST_P(DataSetNavigation, WalksEveryRecordBothWays) {
  // The ring sizes below include 7, which equals the record count, and 10, which is larger. The
  // dataset's BufferCount takes the link's request.
  auto ds = MakePeople(7);
  TDataSource source(ds.get());
  SizedLink link(source, GetParam());
  ds->Open();
  EXPECT_EQ(ds->BufferCount(), GetParam());
  EXPECT_EQ(ScanForward(*ds), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(IdOf(*ds), 7);
  EXPECT_EQ(ScanBackward(*ds), (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
  EXPECT_TRUE(ds->Bof());
  EXPECT_EQ(IdOf(*ds), 1);
}

TEST_P(DataSetNavigation, MoveByAnswersDistanceAndStopsAtEnds) {
  auto ds = MakePeople(7);
  TDataSource source(ds.get());
  SizedLink link(source, GetParam());
  ds->Open();
  // MoveBy returns the distance actually travelled. From Id 2, asking for 10 moves only 5 to Id 7
  // and sets Eof. One more step returns 0, and -10 from Id 7 returns -6.
  EXPECT_EQ(ds->MoveBy(3), 3);
  EXPECT_EQ(IdOf(*ds), 4);
  EXPECT_EQ(ds->RecNo(), 4);
  EXPECT_EQ(ds->MoveBy(-2), -2);
  EXPECT_EQ(IdOf(*ds), 2);
  EXPECT_EQ(ds->MoveBy(10), 5);
  EXPECT_EQ(IdOf(*ds), 7);
  EXPECT_TRUE(ds->Eof());
  EXPECT_FALSE(ds->Bof());
  EXPECT_EQ(ds->MoveBy(1), 0);
  EXPECT_EQ(ds->MoveBy(-10), -6);
  EXPECT_EQ(IdOf(*ds), 1);
  EXPECT_TRUE(ds->Bof());
  EXPECT_FALSE(ds->Eof());
}

TEST_P(DataSetNavigation, RecNoAssignmentMovesAndResyncs) {
  auto ds = MakePeople(7);
  TDataSource source(ds.get());
  SizedLink link(source, GetParam());
  ds->Open();
  // After jumping to record 5, Next and Prior step from there. This shows the ring was rebuilt
  // around record 5.
  ds->SetRecNo(5);
  EXPECT_EQ(IdOf(*ds), 5);
  ds->Next();
  EXPECT_EQ(IdOf(*ds), 6);
  ds->Prior();
  ds->Prior();
  EXPECT_EQ(IdOf(*ds), 4);
}

// Each size from the list runs every DataSetNavigation test.
INSTANTIATE_TEST_SUITE_P(RingSizes, DataSetNavigation, ::testing::Values(1, 2, 3, 7, 10));

TEST(DataSetNavigationOrder, ScrollEventsSurroundEachMove) {
  // Without a link the ring holds one record, so each Next, First and Last fetches exactly once
  // between BeforeScroll and AfterScroll. Last fetches backwards.
  auto ds = MakePeople(3);
  ds->Open();
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Next();
  EXPECT_EQ(ds->trace, (Trace{"BeforeScroll", "GetRecord:next", "AfterScroll"}));
  ds->ClearTrace();
  ds->First();
  EXPECT_EQ(ds->trace, (Trace{"BeforeScroll", "GetRecord:next", "AfterScroll"}));
  // At Bof a Prior does nothing at all: no events, no fetch.
  ds->ClearTrace();
  ds->Prior();
  EXPECT_TRUE(ds->trace.empty());
  ds->ClearTrace();
  ds->Last();
  EXPECT_EQ(ds->trace, (Trace{"BeforeScroll", "GetRecord:prior", "AfterScroll"}));
}

TEST(DataSetRing, FillsRingFromFirstRecordAndScrollsIt) {
  // Ten records in a 4-row ring: Open fills rows 0..3 with Ids 1..4 and makes row 0 active.
  auto ds = MakePeople(10);
  TDataSource source(ds.get());
  SizedLink link(source, 4);
  ds->Open();
  EXPECT_EQ(ds->RingRecordCount(), 4);
  EXPECT_EQ(ds->ActiveRecord(), 0);
  // Moving inside the ring fetches nothing.
  ds->ClearTrace();
  ds->MoveBy(3);
  // The trace with fetches removed is as long as the full trace, so the move produced no fetch
  // entries.
  EXPECT_TRUE(WithoutFetches(ds->trace).size() == ds->trace.size());
  EXPECT_EQ(ds->ActiveRecord(), 3);
  // One step beyond the ring fetches one record and drops the first.
  ds->Next();
  // Stepping past row 3 fetches one record and drops the oldest. Row 3 stays active, now holding
  // Id 5, and the ring holds Ids 2..5.
  EXPECT_EQ(ds->trace, (Trace{"GetRecord:next"}));
  EXPECT_EQ(ds->ActiveRecord(), 3);
  EXPECT_EQ(IdOf(*ds), 5);
  // Rows of the ring other than the active one stay readable through the link's window.
  link.SetActiveRecord(0);
  EXPECT_EQ(IdOf(*ds), 2);
  link.SetActiveRecord(3);
  // Four buffers for rows and one spare, never more.
  EXPECT_EQ(ds->liveBuffers, 5);
  EXPECT_EQ(ds->maxLiveBuffers, 5);
}

TEST(DataSetRing, LastFillsRingBackwardsWithActiveRecordAtTheEnd) {
  // Last fills the ring from the end backwards, so Ids 7..10 occupy rows 0..3 with row 3 active.
  auto ds = MakePeople(10);
  TDataSource source(ds.get());
  SizedLink link(source, 4);
  ds->Open();
  ds->Last();
  EXPECT_EQ(ds->RingRecordCount(), 4);
  EXPECT_EQ(ds->ActiveRecord(), 3);
  EXPECT_EQ(IdOf(*ds), 10);
  link.SetActiveRecord(0);
  EXPECT_EQ(IdOf(*ds), 7);
}

TEST(DataSetRing, GrowingAndShrinkingKeepsTheActiveRecord) {
  // Two-row ring, moved to Id 6. Growing to 6 and shrinking to 1 both keep Id 6 current. At size 1
  // the ring keeps one row buffer plus the spare, 2 in all, and Next still reaches Id 7.
  auto ds = MakePeople(10);
  TDataSource source(ds.get());
  SizedLink link(source, 2);
  ds->Open();
  ds->MoveBy(5);
  EXPECT_EQ(IdOf(*ds), 6);
  link.SetBufferCount(6);
  EXPECT_EQ(ds->BufferCount(), 6);
  EXPECT_EQ(ds->RingRecordCount(), 6);
  EXPECT_EQ(IdOf(*ds), 6);
  link.SetBufferCount(1);
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(IdOf(*ds), 6);
  EXPECT_EQ(ds->liveBuffers, 2);
  ds->Next();
  EXPECT_EQ(IdOf(*ds), 7);
}

TEST(DataSetRing, DroppingTheLastLinkShrinksTheRing) {
  // When the only link is destroyed, the ring falls back to one record plus the spare and the
  // current record stays Id 1.
  auto ds = MakePeople(10);
  TDataSource source(ds.get());
  {
    SizedLink link(source, 5);
    ds->Open();
    EXPECT_EQ(ds->BufferCount(), 5);
  }
  EXPECT_EQ(ds->BufferCount(), 1);
  EXPECT_EQ(ds->liveBuffers, 2);
  EXPECT_EQ(IdOf(*ds), 1);
}

// ------------------------------------------------------------------------------------------
// Bookmarks

TEST(DataSetBookmarks, GotoBookmarkReturnsToTheRecordAndCentresIt) {
  // Twenty records in a 5-row ring. MoveBy(12) lands on Id 13, whose bookmark is 4 bytes long.
  auto ds = MakePeople(20);
  TDataSource source(ds.get());
  SizedLink link(source, 5);
  ds->Open();
  ds->MoveBy(12);
  const TBookmark mark = ds->GetBookmark();
  ASSERT_EQ(mark.size(), 4u);
  EXPECT_TRUE(ds->BookmarkValid(mark));
  ds->First();
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->GotoBookmark(mark);
  EXPECT_EQ(IdOf(*ds), 13);
  // GotoBookmark puts the record in the middle row, 2 of 0..4, so Ids 11..15 are around it. Prior
  // then reaches Id 12 directly.
  EXPECT_EQ(ds->ActiveRecord(), 2);
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforeScroll", "AfterScroll"}));
  ds->Prior();
  EXPECT_EQ(IdOf(*ds), 12);
}

TEST(DataSetBookmarks, ComparisonOrdersAndTreatsEmptyAsNil) {
  // Earlier records compare as -1 against later ones. An empty bookmark sorts after any non-empty
  // one, and two empty ones are equal.
  auto ds = MakePeople(5);
  ds->Open();
  const TBookmark first = ds->GetBookmark();
  ds->Next();
  const TBookmark second = ds->GetBookmark();
  struct Case {
    // The cases hold references, which is fine because every bookmark lives until the loop ends.
    const TBookmark& a;
    const TBookmark& b;
    int expected;
  };
  const TBookmark nil;
  const Case cases[] = {{first, second, -1}, {second, first, 1}, {first, first, 0},
                        {nil, first, 1},     {first, nil, -1},   {nil, nil, 0}};
  for (const Case& c : cases) EXPECT_EQ(ds->CompareBookmarks(c.a, c.b), c.expected);
}

TEST(DataSetBookmarks, NoBookmarkOnEmptyOrInsertedRecordAndBadBookmarksFail) {
  // No bookmark exists for an empty dataset or for an appended record that has not been posted.
  // Cancel ends the append before Close.
  auto ds = MakePeople(0);
  ds->Open();
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Append();
  EXPECT_TRUE(ds->GetBookmark().empty());
  ds->Cancel();
  ds->Close();

  auto people = MakePeople(3);
  people->Open();
  TBookmark mark = people->GetBookmark();
  // A bookmark of another size is refused instead of read past its end.
  try {
    // A 2-byte bookmark against this dataset's 4-byte ones is refused by its size alone.
    people->GotoBookmark(TBookmark{1, 2});
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Bookmark is not valid for this dataset");
  }
  // A bookmark of a record that is gone: "Record not found".
  people->Next();
  const TBookmark second = people->GetBookmark();
  people->Delete();
  EXPECT_FALSE(people->BookmarkValid(second));
  try {
    people->GotoBookmark(second);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Record not found");
  }
  // FreeBookmark empties the bookmark it is given.
  people->FreeBookmark(mark);
  EXPECT_TRUE(mark.empty());
}

// ------------------------------------------------------------------------------------------
// Editing

TEST(DataSetEditing, EditPostOrderAndStoredValue) {
  // StoredValue takes a row and a column counted from 0, so (1, 1) is the second record's Name.
  // Modified is true between the write and Post, and false after.
  auto ds = MakePeople(3);
  ds->Open();
  ds->Next();
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Edit();
  EXPECT_EQ(ds->State(), dsEdit);
  ds->FieldByName("Name").SetAsString("Bob");
  EXPECT_TRUE(ds->Modified());
  ds->Post();
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforeEdit", "InternalEdit", "AfterEdit",
                                              "BeforePost", "InternalPost", "AfterPost"}));
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_FALSE(ds->Modified());
  EXPECT_EQ(ds->StoredValue(1, 1).AsString(), "Bob");
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "Bob");
  EXPECT_EQ(IdOf(*ds), 2);
}

TEST(DataSetEditing, EditPositionsTheCursorOnTheActiveRecord) {
  // Ring of 5 over 10 records. Without repositioning, Post would write over the row the cursor
  // last fetched.
  auto ds = MakePeople(10);
  TDataSource source(ds.get());
  SizedLink link(source, 5);
  ds->Open();
  // The ring fetch left the cursor on record 5 while record 2 is active.
  ds->Next();
  EXPECT_EQ(ds->Cursor(), 5);
  ds->Edit();
  EXPECT_EQ(ds->Cursor(), 2);
  ds->FieldByName("Score").SetAsFloat(99);
  ds->Post();
  // Score is column 2. Only row 1 received 99, while row 4 keeps its 7.5.
  EXPECT_EQ(ds->StoredValue(1, 2).AsFloat(), 99);
  EXPECT_EQ(ds->StoredValue(4, 2).AsFloat(), 7.5);
}

TEST(DataSetEditing, CancelRestoresTheRecord) {
  // Cancel restores the buffer to the stored "P1", and the store itself was never touched.
  auto ds = MakePeople(3);
  ds->Open();
  TraceEvents(*ds);
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Changed");
  ds->ClearTrace();
  ds->Cancel();
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforeCancel", "InternalCancel", "AfterCancel"}));
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "P1");
  EXPECT_EQ(ds->StoredValue(0, 1).AsString(), "P1");
}

TEST(DataSetEditing, InsertOpensBufferBeforeActiveRecord) {
  // Insert on Id 2 with a 3-row ring: BeforeScroll comes after BeforeInsert and AfterScroll comes
  // last, with the record initialised and OnNewRecord run between them.
  auto ds = MakePeople(3);
  TDataSource source(ds.get());
  SizedLink link(source, 3);
  ds->Open();
  ds->Next();
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Insert();
  EXPECT_EQ(WithoutFetches(ds->trace),
            (Trace{"BeforeInsert", "BeforeScroll", "InternalInitRecord", "InternalInsert",
                   "OnNewRecord", "AfterInsert", "AfterScroll"}));
  EXPECT_EQ(ds->State(), dsInsert);
  EXPECT_FALSE(ds->IsEmpty());
  // A new record starts with every field null.
  EXPECT_TRUE(ds->FieldByName("Id").IsNull());
  ds->FieldByName("Id").SetAsInteger(42);
  ds->ClearTrace();
  ds->Post();
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforePost", "InternalPost", "AfterPost"}));
  EXPECT_EQ(IdOf(*ds), 42);
  // The posted record sits where it was inserted, before Id 2.
  EXPECT_EQ(ScanForward(*ds), (std::vector<int>{1, 42, 2, 3}));
}

TEST(DataSetEditing, AppendAddsAtTheEndAndShowsPriorRecords) {
  // Append on 6 records with a 3-row ring puts the new record in the last row, 2, with Id 6, the
  // former last record, in row 1.
  auto ds = MakePeople(6);
  TDataSource source(ds.get());
  SizedLink link(source, 3);
  ds->Open();
  ds->Append();
  EXPECT_EQ(ds->ActiveRecord(), 2);
  link.SetActiveRecord(1);
  EXPECT_EQ(IdOf(*ds), 6);
  link.SetActiveRecord(2);
  ds->FieldByName("Id").SetAsInteger(7);
  ds->Post();
  EXPECT_EQ(IdOf(*ds), 7);
  EXPECT_EQ(ds->RowCount(), 7);
  ds->Next();
  // After posting, the appended record is the last one, so Next hits Eof.
  EXPECT_TRUE(ds->Eof());
}

TEST(DataSetEditing, CancelledInsertComesBackToTheRecordItStartedOn) {
  // Cancelling an insert started on Id 3 returns to Id 3 without adding a row.
  auto ds = MakePeople(10);
  TDataSource source(ds.get());
  SizedLink link(source, 4);
  ds->Open();
  ds->MoveBy(2);
  ds->Insert();
  ds->Cancel();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(IdOf(*ds), 3);
  EXPECT_EQ(ds->RowCount(), 10);
}

TEST(DataSetEditing, EditOnEmptyDatasetAppends) {
  // On an empty dataset Edit has no record to change, so it switches to dsInsert and the post adds
  // the first row.
  auto ds = MakePeople(0);
  ds->Open();
  ds->Edit();
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("Name").SetAsString("First");
  ds->Post();
  EXPECT_EQ(ds->RowCount(), 1);
  EXPECT_FALSE(ds->IsEmpty());
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "First");
}

TEST(DataSetEditing, DeleteOrderAndNextRecordBecomesCurrent) {
  // Deleting Id 2 makes the following Id 3 current. Deleting the last record falls back to the one
  // before it, Id 1. Deleting from an empty dataset throws.
  auto ds = MakePeople(3);
  ds->Open();
  ds->Next();
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Delete();
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforeDelete", "BeforeScroll", "InternalDelete",
                                              "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(IdOf(*ds), 3);
  ds->Delete();
  EXPECT_EQ(IdOf(*ds), 1);
  ds->Delete();
  EXPECT_TRUE(ds->IsEmpty());
  try {
    ds->Delete();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Cannot perform this operation on an empty dataset");
  }
}

TEST(DataSetEditing, DeleteDuringEditCancelsTheEditFirst) {
  // Delete during an edit first cancels it, discarding "x", and then deletes the record. One of
  // the three rows goes.
  auto ds = MakePeople(3);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("x");
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Delete();
  EXPECT_EQ(WithoutFetches(ds->trace),
            (Trace{"BeforeCancel", "InternalCancel", "AfterCancel", "BeforeDelete", "BeforeScroll",
                   "InternalDelete", "AfterDelete", "AfterScroll"}));
  EXPECT_EQ(ds->RowCount(), 2);
}

TEST(DataSetEditing, DeleteDuringInsertOnlyCancels) {
  // During an insert, Delete only discards the new record; both stored rows remain.
  auto ds = MakePeople(2);
  ds->Open();
  ds->Insert();
  ds->Delete();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RowCount(), 2);
}

TEST(DataSetEditing, NavigationPostsModifiedAndCancelsUnmodifiedEdits) {
  // Moving away from a modified edit posts it, so "Moved" reaches row 0.
  auto ds = MakePeople(3);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Moved");
  ds->Next();
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->StoredValue(0, 1).AsString(), "Moved");

  TraceEvents(*ds);
  ds->Edit();
  ds->ClearTrace();
  ds->Next();
  // An unmodified edit is cancelled instead of posted before the scroll.
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforeCancel", "InternalCancel", "AfterCancel",
                                              "BeforeScroll", "AfterScroll"}));
}

TEST(DataSetEditing, CloseDuringEditReleasesTheEdit) {
  // Close drops an open edit through InternalCancel alone, without BeforeCancel or AfterCancel,
  // and the change is lost.
  auto ds = MakePeople(3);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Lost");
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Close();
  EXPECT_EQ(ds->trace, (Trace{"BeforeClose", "InternalCancel", "InternalClose", "AfterClose"}));
  EXPECT_EQ(ds->StoredValue(0, 1).AsString(), "P1");
}

TEST(DataSetEditing, PostOutsideEditAndWritesInBrowseFail) {
  // Post needs edit or insert mode. A field write in browse mode throws and leaves the value
  // unchanged.
  auto ds = MakePeople(2);
  ds->Open();
  try {
    ds->Post();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Dataset not in edit or insert mode");
  }
  EXPECT_THROW(ds->FieldByName("Name").SetAsString("x"), EDatabaseError);
  EXPECT_EQ(ds->FieldByName("Name").AsString(), "P1");
}

TEST(DataSetEditing, ReadOnlyDatasetRefusesChanges) {
  // Each of the four operations throws the same read-only text and leaves the state at dsBrowse.
  auto ds = MakePeople(2);
  ds->readOnly = true;
  ds->Open();
  for (auto operation :
       {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append, &TDataSet::Delete}) {
    try {
      ((*ds).*operation)();
      FAIL() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Mem1 : Dataset is read-only.");
    }
    EXPECT_EQ(ds->State(), dsBrowse);
  }
}

TEST(DataSetEditing, RequiredFieldMustHaveValueAtPost) {
  // Creating the fields from the definitions makes them persistent, so the Required flag set on
  // Name is still there after Open.
  auto ds = MakePeople(1);
  ds->Open();
  ds->Close();
  ds->FieldDefs().Update();
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs()[i].CreateField();
  ds->FieldByName("Name").SetRequired(true);
  ds->Open();
  ds->Append();
  ds->FieldByName("Id").SetAsInteger(5);
  try {
    ds->Post();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Field Name is required, but not supplied.");
  }
  // A failed required check keeps the insert open so the value can still be supplied and posted.
  EXPECT_EQ(ds->State(), dsInsert);
  ds->FieldByName("Name").SetAsString("Ok");
  ds->Post();
  EXPECT_EQ(ds->RowCount(), 2);
}

TEST(DataSetEditing, PostErrorHandlerCanRetryAbortOrFail) {
  // The handler sees the post's error and answers with the current value of `answer`.
  auto ds = MakePeople(1);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Retry");
  TDataAction answer = daRetry;
  int calls = 0;
  ds->OnPostError = [&](TDataSet&, EDatabaseError& error, TDataAction& action) {
    EXPECT_STREQ(error.what(), "busy");
    ++calls;
    action = answer;
  };
  // Retry: the hook runs again and succeeds.
  ds->failPosts = 2;
  // With two failing attempts and daRetry, the handler runs twice and the third attempt stores the
  // value.
  ds->Post();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->StoredValue(0, 1).AsString(), "Retry");
  // Abort: a silent EAbort, the edit stays open.
  ds->Edit();
  ds->FieldByName("Name").SetAsString("Abort");
  ds->failPosts = 1;
  answer = daAbort;
  // daAbort turns the failure into EAbort and keeps the edit open.
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), dsEdit);
  // Fail: the original error propagates.
  ds->failPosts = 1;
  answer = daFail;
  EXPECT_THROW(ds->Post(), EDatabaseError);
  EXPECT_EQ(ds->State(), dsEdit);
  // failPosts is used up, so this plain Post succeeds and stores the value kept from the aborted
  // attempt.
  ds->Post();
  EXPECT_EQ(ds->StoredValue(0, 1).AsString(), "Abort");
}

// ------------------------------------------------------------------------------------------
// Insert and append in one call

TEST(DataSetAddRecord, AppendRecordGoesThroughInternalAddRecord) {
  // AppendRecord runs the full insert sequence and then posts through InternalAddRecord instead of
  // InternalPost. A Null value leaves Score null.
  auto ds = MakePeople(2);
  ds->Open();
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->AppendRecord({TVariant(10), TVariant("Ten"), TVariant::Null()});
  EXPECT_EQ(
      WithoutFetches(ds->trace),
      (Trace{"BeforeInsert", "BeforeScroll", "InternalInitRecord", "InternalInsert", "OnNewRecord",
             "AfterInsert", "AfterScroll", "BeforePost", "InternalAddRecord:append", "AfterPost"}));
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(IdOf(*ds), 10);
  EXPECT_TRUE(ds->FieldByName("Score").IsNull());
  EXPECT_EQ(ds->RowCount(), 3);
  ds->First();
  // InsertRecord on the first record places the new one before it, which is why Id 0 leads the
  // scan.
  ds->InsertRecord({TVariant(0), TVariant("Zero")});
  EXPECT_EQ(ScanForward(*ds), (std::vector<int>{0, 1, 2, 10}));
}

TEST(DataSetAddRecord, FailedValueCancelsTheNewRecord) {
  // A value that cannot become an integer throws, and the half-built record is cancelled rather
  // than left in dsInsert.
  auto ds = MakePeople(2);
  ds->Open();
  EXPECT_THROW(ds->AppendRecord({TVariant("not a number")}), EDatabaseError);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ds->RowCount(), 2);
}

// ------------------------------------------------------------------------------------------
// Calculated fields

std::unique_ptr<MemoryDataSet> PeopleWithDoubleScore(int count) {
  // The data fields are made persistent first so the calculated field joins them. It has no column
  // of its own, and all four fields survive Close.
  auto ds = MakePeople(count);
  ds->FieldDefs().Update();
  for (int i = 0; i < ds->FieldDefs().Count(); ++i) ds->FieldDefs()[i].CreateField();
  auto calc = std::make_unique<TFloatField>();
  calc->SetFieldName("Double");
  calc->SetFieldKind(fkCalculated);
  ds->AddField(std::move(calc));
  // The handler checks that it runs in dsCalcFields and leaves Double untouched when Score is
  // null.
  ds->OnCalcFields = [](TDataSet& d) {
    EXPECT_EQ(d.State(), dsCalcFields);
    const TField& score = d.FieldByName("Score");
    if (!score.IsNull()) d.FieldByName("Double").SetAsFloat(score.AsFloat() * 2);
  };
  return ds;
}

TEST(DataSetCalcFields, ComputedForEveryFetchedRecord) {
  auto ds = PeopleWithDoubleScore(4);
  ds->Open();
  EXPECT_FALSE(ds->DefaultFields());
  const TField& calc = ds->FieldByName("Double");
  // A calculated field has no column number and reports -1.
  EXPECT_EQ(calc.FieldNo(), -1);
  EXPECT_EQ(ds->CalcFieldsSize(), 9);
  std::vector<double> values;
  for (ds->First(); !ds->Eof(); ds->Next()) values.push_back(calc.AsFloat());
  // Scores are 1.5, 3, 4.5 and 6, so doubling gives these values, one per fetched record.
  EXPECT_EQ(values, (std::vector<double>{3, 6, 9, 12}));
  EXPECT_EQ(ds->State(), dsBrowse);
  // Persistent fields survive close.
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 4);
}

TEST(DataSetCalcFields, RecomputedWhenADataFieldChanges) {
  // Writing Score recalculates Double at once, 10 becomes 20. Cancel brings back the stored 1.5
  // and therefore 3.
  auto ds = PeopleWithDoubleScore(2);
  ds->Open();
  ds->Edit();
  ds->FieldByName("Score").SetAsFloat(10);
  EXPECT_EQ(ds->FieldByName("Double").AsFloat(), 20);
  ds->Cancel();
  EXPECT_EQ(ds->FieldByName("Double").AsFloat(), 3);
}

TEST(DataSetCalcFields, CalculatedFieldsCannotBeAddedWhileOpen) {
  // Adding a field to an open dataset throws.
  auto ds = MakePeople(1);
  ds->Open();
  auto calc = std::make_unique<TIntegerField>();
  calc->SetFieldName("Extra");
  EXPECT_THROW(ds->AddField(std::move(calc)), EDatabaseError);
}

TEST(DataSetCalcFields, TempStateHidesFieldChangesFromLinksAndIsRestored) {
  // SetTempState returns the state it replaced, which RestoreState needs. Writes made in
  // dsCalcFields reach no OnDataChange handler.
  auto ds = PeopleWithDoubleScore(2);
  ds->Open();
  int changes = 0;
  TDataSource source(ds.get());
  source.OnDataChange = [&changes](TDataSource&, TField*) { ++changes; };
  const TDataSetState old = ds->SetTempState(dsCalcFields);
  EXPECT_EQ(ds->State(), dsCalcFields);
  ds->FieldByName("Double").SetAsFloat(1);
  ds->RestoreState(old);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(changes, 0);
  // Outside the calculation state, writing a calculated field is announced.
  ds->FieldByName("Double").SetAsFloat(5);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ds->FieldByName("Double").AsFloat(), 5);
}

// ------------------------------------------------------------------------------------------
// Filtering through the derived class and refresh

TEST(DataSetFilter, FilteredFetchSkipsRecordsAndRunsInFilterState) {
  // The filter accepts even Ids and runs in dsFilter while deciding. The state is back to dsBrowse
  // afterwards, and both scan directions skip the same records.
  auto ds = MakePeople(6);
  ds->SetFiltered(true);
  std::vector<TDataSetState> states;
  ds->OnFilterRecord = [&states](TDataSet& d, bool& accept) {
    states.push_back(d.State());
    accept = d.FieldByName("Id").AsInteger() % 2 == 0;
  };
  ds->Open();
  EXPECT_EQ(ScanForward(*ds), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(ScanBackward(*ds), (std::vector<int>{6, 4, 2}));
  ASSERT_FALSE(states.empty());
  for (TDataSetState state : states) EXPECT_EQ(state, dsFilter);
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST(DataSetFilter, RefreshRereadsAroundTheCurrentRecord) {
  // Refresh runs its three events and keeps Id 3 current.
  auto ds = MakePeople(5);
  ds->Open();
  ds->MoveBy(2);
  TraceEvents(*ds);
  ds->ClearTrace();
  ds->Refresh();
  EXPECT_EQ(WithoutFetches(ds->trace), (Trace{"BeforeRefresh", "InternalRefresh", "AfterRefresh"}));
  EXPECT_EQ(IdOf(*ds), 3);
}

// ------------------------------------------------------------------------------------------
// Field lists and values

TEST(DataSetFieldValues, ReadsAndWritesOneOrSeveralFields) {
  // One name returns a plain value. A semicolon list, here with a space and different case,
  // returns an array with one entry per field, so a high bound of 1 for two fields.
  auto ds = MakePeople(2);
  ds->Open();
  EXPECT_EQ(ds->FieldValues("Name"), TVariant("P1"));
  const TVariant both = ds->FieldValues("Id; name");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.ArrayHighBound(), 1);
  EXPECT_EQ(both[0], TVariant(1));
  EXPECT_EQ(both[1], TVariant("P1"));
  ds->Edit();
  ds->SetFieldValues("Id;Name", VarArrayOf({TVariant(9), TVariant("Nine")}));
  ds->Post();
  EXPECT_EQ(ds->StoredValue(0, 0), TVariant(9));
  EXPECT_EQ(ds->StoredValue(0, 1), TVariant("Nine"));
  std::vector<TField*> list;
  // One unknown name makes the whole list lookup throw.
  EXPECT_THROW(ds->GetFieldList(list, "Id;Missing"), EDatabaseError);
}

TEST(DataSetControls, DisabledControlsHearOneChangeAtTheEnd) {
  // DisableControls nests: two calls need two EnableControls. Only the last one sends a single
  // OnDataChange for both moves.
  auto ds = MakePeople(5);
  ds->Open();
  TDataSource source(ds.get());
  int changes = 0;
  source.OnDataChange = [&changes](TDataSource&, TField*) { ++changes; };
  ds->DisableControls();
  ds->DisableControls();
  ds->Next();
  ds->Next();
  ds->EnableControls();
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(ds->ControlsDisabled());
  ds->EnableControls();
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(ds->ControlsDisabled());
  EXPECT_EQ(IdOf(*ds), 3);
}

// ------------------------------------------------------------------------------------------
// Blob fields through the dataset's stream

TEST(DataSetBlobs, BlobFieldReadsAndWritesThroughStreams) {
  // A memo column. The row gives only an Id, so Notes starts null and reads as an empty string.
  MemoryDataSet ds({{"Id", ftInteger, 0}, {"Notes", ftMemo, 0}});
  ds.AddRow({TVariant(1)});
  ds.Open();
  TField& notes = ds.FieldByName("Notes");
  EXPECT_TRUE(notes.IsNull());
  EXPECT_EQ(notes.AsString(), "");
  // As with other fields, writing a blob outside edit mode throws.
  EXPECT_THROW(notes.SetAsString("no edit"), EDatabaseError);
  ds.Edit();
  notes.SetAsString("A long note");
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(notes.AsString(), "A long note");
  ds.Post();
  ASSERT_NE(ds.StoredBlob(0, 1), nullptr);
  EXPECT_EQ(*ds.StoredBlob(0, 1), "A long note");
  EXPECT_FALSE(notes.IsNull());
  // The stored text "A long note" is 11 characters long, which is the size reported.
  EXPECT_EQ(static_cast<TBlobField&>(notes).BlobSize(), 11);
  EXPECT_EQ(notes.AsVariant(), TVariant("A long note"));
}

}  // namespace
