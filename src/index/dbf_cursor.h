// Cursors: a dataset's position in a table and the order it steps through the records in.
// TVirtualCursor is the interface the dataset drives; TDbfCursor walks the table in physical
// record order (index cursors, which walk the order of an index tag, derive from the same base).
#pragma once

#include <cstdint>

namespace dbf {

class TPagedFile;
class TDbfFile;

class TVirtualCursor {
 public:
  // The file the cursor reads: the table file for a physical cursor, the index file for an
  // index cursor. Not owned; it outlives the cursor.
  explicit TVirtualCursor(TPagedFile* file) : file_(file) {}
  virtual ~TVirtualCursor() = default;
  TVirtualCursor(const TVirtualCursor&) = delete;
  TVirtualCursor& operator=(const TVirtualCursor&) = delete;

  TPagedFile* PagedFile() const { return file_; }

  // Physical record number of the current record (0: before the first record).
  virtual int32_t PhysicalRecNo() = 0;
  // 1-based position in the cursor's order, and the number of positions.
  virtual int32_t SequenceNo() = 0;
  virtual int32_t SequenceCount() = 0;
  virtual void SetPhysicalRecNo(int32_t recNo) = 0;
  virtual void SetSequenceNo(int32_t sequenceNo) = 0;
  // Step forward / backward; false once the end / the beginning is passed.
  virtual bool Next() = 0;
  virtual bool Prev() = 0;
  // Before the first record / after the last record.
  virtual void First() = 0;
  virtual void Last() = 0;

 private:
  TPagedFile* file_;
};

// Physical order: the position is the record number itself, so RecNo and RecordCount of the
// dataset are record numbers and the table's record count, and moving to a position costs
// nothing whatever the table's size.
class TDbfCursor : public TVirtualCursor {
 public:
  explicit TDbfCursor(TDbfFile* file);

  int32_t PhysicalRecNo() override { return recNo_; }
  int32_t SequenceNo() override { return recNo_; }
  int32_t SequenceCount() override;
  // Stored unchecked: a number beyond the table is found out when the record is fetched.
  void SetPhysicalRecNo(int32_t recNo) override { recNo_ = recNo; }
  void SetSequenceNo(int32_t sequenceNo) override { recNo_ = sequenceNo; }
  bool Next() override;
  bool Prev() override;
  void First() override { recNo_ = 0; }
  void Last() override;

 private:
  // The table's record count, as far as record numbers (32 bits) reach.
  int32_t Count();

  TDbfFile* table_;
  int32_t recNo_ = 0;
};

}  // namespace dbf
