// The physical cursor: steps through record numbers 1..count of a table file.
#include "index/dbf_cursor.h"

#include <algorithm>
#include <limits>

#include "tablefile/dbf_file.h"

namespace dbf {

TDbfCursor::TDbfCursor(TDbfFile* file) : TVirtualCursor(file), table_(file) {}

int32_t TDbfCursor::Count() {
  // Record numbers are 32-bit signed; a larger file is browsed as far as they reach, keeping
  // one number free for "after the last record".
  return int32_t(std::min<int64_t>(table_->RecordCount(), std::numeric_limits<int32_t>::max() - 1));
}

int32_t TDbfCursor::SequenceCount() {
  return Count();
}

bool TDbfCursor::Next() {
  // RecordExists re-reads the count only when a number passes the count last seen, so a walk
  // through a shared table asks for the file size once at its end, not at every step.
  if (recNo_ >= std::numeric_limits<int32_t>::max() - 1 || !table_->RecordExists(recNo_)) {
    recNo_ = Count() + 1;
    return false;
  }
  ++recNo_;
  return table_->RecordExists(recNo_);
}

bool TDbfCursor::Prev() {
  // A position beyond the end (a bookmark of a record that is gone) steps back onto the last
  // record, not onto a number that names no record.
  if (recNo_ > 1 && !table_->RecordExists(recNo_ - 1)) recNo_ = Count() + 1;
  if (recNo_ < 1) {
    recNo_ = 0;
  } else {
    --recNo_;
  }
  return recNo_ > 0;
}

void TDbfCursor::Last() {
  const int32_t count = Count();
  recNo_ = count == 0 ? 0 : count + 1;
}

}  // namespace dbf
