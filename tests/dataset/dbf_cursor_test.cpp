// TDbfCursor: stepping through a table in physical order, at both ends, beyond the end, and
// over a table that grows while the cursor stands on it.
#include "index/dbf_cursor.h"

#include <gtest/gtest.h>

#include <memory>

#include "dbf_test_support.h"
#include "tablefile/dbf_file.h"

namespace {

using dbf::TDbfCursor;
using dbf::TDbfFile;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

class DbfCursorTest : public ::testing::Test {
 protected:
  TDbfFile& Open(int records) {
    const std::string name = dir_.File("t.dbf");
    WriteFileBytes(name, dbftest::NumberedTable(records));
    file_ = std::make_unique<TDbfFile>();
    file_->SetFileName(name);
    file_->SetMode(dbf::pmSharedExisting);
    file_->OpenTable();
    return *file_;
  }
  TempDir dir_;
  std::unique_ptr<TDbfFile> file_;
};

TEST_F(DbfCursorTest, EmptyTableHasNoPositionToReach) {
  TDbfCursor cursor(&Open(0));
  cursor.Last();
  EXPECT_EQ(cursor.PhysicalRecNo(), 0);
  EXPECT_FALSE(cursor.Next());
  cursor.First();
  EXPECT_FALSE(cursor.Prev());
  EXPECT_EQ(cursor.PhysicalRecNo(), 0);
  EXPECT_EQ(cursor.SequenceCount(), 0);
}

TEST_F(DbfCursorTest, WalksForwardAndBackwardThroughEveryRecord) {
  TDbfCursor cursor(&Open(3));
  EXPECT_EQ(cursor.SequenceCount(), 3);
  cursor.First();
  std::vector<int> forward;
  while (cursor.Next()) forward.push_back(cursor.PhysicalRecNo());
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(cursor.PhysicalRecNo(), 4);
  // Stepping on past the end stays after the last record.
  EXPECT_FALSE(cursor.Next());
  EXPECT_EQ(cursor.PhysicalRecNo(), 4);

  cursor.Last();
  EXPECT_EQ(cursor.PhysicalRecNo(), 4);
  std::vector<int> backward;
  while (cursor.Prev()) backward.push_back(cursor.PhysicalRecNo());
  EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(cursor.PhysicalRecNo(), 0);
  EXPECT_FALSE(cursor.Prev());
  EXPECT_EQ(cursor.PhysicalRecNo(), 0);
}

TEST_F(DbfCursorTest, PositionsOutsideTheTableStepBackIntoIt) {
  TDbfCursor cursor(&Open(3));
  // A bookmark of a record beyond the table: Next reports the end, Prev lands on the last
  // record rather than on a number that names none.
  for (int32_t far : {10, 2147483646, 2147483647}) {
    SCOPED_TRACE(far);
    cursor.SetPhysicalRecNo(far);
    EXPECT_FALSE(cursor.Next());
    EXPECT_EQ(cursor.PhysicalRecNo(), 4);
    cursor.SetPhysicalRecNo(far);
    EXPECT_TRUE(cursor.Prev());
    EXPECT_EQ(cursor.PhysicalRecNo(), 3);
  }
  cursor.SetSequenceNo(-5);
  EXPECT_FALSE(cursor.Prev());
  EXPECT_EQ(cursor.PhysicalRecNo(), 0);
  cursor.SetSequenceNo(-5);
  EXPECT_FALSE(cursor.Next());
  EXPECT_EQ(cursor.SequenceNo(), 4);
}

TEST_F(DbfCursorTest, SeesRecordsAppendedByAnotherWriter) {
  TDbfFile& file = Open(2);
  TDbfCursor cursor(&file);
  cursor.SetPhysicalRecNo(2);
  // Another program appends a record behind our back.
  TDbfFile other;
  other.SetFileName(file.FileName());
  other.SetMode(dbf::pmSharedExisting);
  other.OpenTable();
  const std::string record = dbftest::Record(false, {"R003"}, {4});
  other.WriteRecord(3, record.data());
  EXPECT_TRUE(cursor.Next());
  EXPECT_EQ(cursor.PhysicalRecNo(), 3);
  EXPECT_EQ(cursor.SequenceCount(), 3);
  EXPECT_FALSE(cursor.Next());
}

}  // namespace
