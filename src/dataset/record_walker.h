// TRecordWalker: a walk from the first to the last record of a table, one record image at a
// time, for programs that read whole tables (dump, eval, exports). Over an open TDbf it visits
// exactly the records the dataset shows, in its order (selected index and key range, master
// range, ShowDeleted, Filter and OnFilterRecord), without the dataset's buffer ring and field
// objects in between; over a bare table file it visits the records in physical order. Where
// the records are shown in physical order with nothing to judge but the deletion flag, each is
// looked at where it lies in the table's read-ahead window; otherwise it is read into one
// buffer the walker owns. Decode their fields with TRecordDecoder.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/db/dataset.h"

namespace dbf {

class TDbf;
class TDbfFile;
class TVirtualCursor;

class TRecordWalker {
 public:
  // The records the dataset shows, in its order. The dataset must be open and browsing; its
  // current record stays its current record (the walk moves only the cursor underneath, which
  // the dataset puts back before its next move).
  explicit TRecordWalker(TDbf& dataset);
  // The records of another order (an index cursor set to a key range, say) the dataset would
  // show in it: the cursor takes the dataset's place for the walk and is dropped after it.
  TRecordWalker(TDbf& dataset, std::unique_ptr<TVirtualCursor> order);
  // Every record of an open table file in physical order; deleted ones when includeDeleted.
  TRecordWalker(TDbfFile& table, bool includeDeleted);
  ~TRecordWalker();
  TRecordWalker(const TRecordWalker&) = delete;
  TRecordWalker& operator=(const TRecordWalker&) = delete;

  // Moves to the next record (the first, on the first call); false past the last. A record the
  // file ends inside (another program appending it) ends the walk; gaps (IsRecordGap) are no
  // records and are stepped over.
  bool Next();
  // The current record's image (deletion flag, then the fields) and physical number; the image
  // is valid until the next move or another read of the table.
  const uint8_t* Record() const { return record_; }
  int64_t RecNo() const { return recNo_; }

  // Like Next, over a run of records at once: RunLength() records from Record() on, each
  // RecordSize bytes after the one before and numbered one higher, are the next the walk
  // visits. A walk in physical order through the read-ahead window takes as many as lie there
  // one after another; other walks move by runs of one.
  bool NextRun();
  int64_t RunLength() const { return runLength_; }

 private:
  void StartDatasetWalk();
  // Whether the dataset shows its table's records in physical order, judged by the deletion
  // flag alone (no index, range, master, filter or calculated field).
  bool ShowsPhysicalOrder() const;
  // The next record in physical order; false past the last.
  bool NextPhysical();
  // Gives the dataset its cursor back and frees the buffer.
  void Finish();

  TDbf* dataset_ = nullptr;
  // The table walked in physical order (nullptr: through the dataset's fetch).
  TDbfFile* table_ = nullptr;
  bool includeDeleted_ = false;
  // The dataset's own cursor while another order is walked.
  std::unique_ptr<TVirtualCursor> savedCursor_;
  platform::TRecordBuffer buffer_ = nullptr;  // the dataset's record buffer layout
  std::unique_ptr<uint8_t[]> tableRecord_;    // a record image, for a physical walk
  const uint8_t* record_ = nullptr;
  int64_t recNo_ = 0;
  int64_t runLength_ = 1;
  int64_t windowRecords_ = 0;  // records in the window from record_ on (a physical walk)
  int64_t recordCount_ = 0;    // a bare table's count when the walk began
};

}  // namespace dbf
