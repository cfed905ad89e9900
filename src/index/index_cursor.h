// TIndexCursor: walks a table in the order of one index tag, within an optional key range
// (both ends inclusive, in index order). The position is a leaf entry, kept as its key and
// record number: when the file has changed since the last step (or is shared, so another
// program may have changed it) the entry is found again from the root before the next step.
// Entries that point past the table's end (left by another program's failed append, or by a
// truncated table) are stepped over; only positioning on such a record reports it.
// A walk (Next after Next, or Prev after Prev) only goes on in key order and meets each record
// once per key, as a sound tag gives them: a key out of order or a record indexed twice ends
// it with "index corrupt" instead of going round for ever. In shared use a step or search that
// meets what looks like damage is done again under the tag's lock before it is believed, since
// another program may have been changing the nodes read. Under a hold of the tag's lock
// (TIndexFile::ReadUnderTagLock) nothing is read again between steps: nobody can change the tag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/dbf_cursor.h"

namespace dbf {

class TIndexFile;
class TIndexTree;

class TIndexCursor : public TVirtualCursor {
 public:
  TIndexCursor(TIndexFile* file, int tag);
  ~TIndexCursor() override;

  int32_t PhysicalRecNo() override;
  // Estimated positions for a scroll bar: 64-bit estimates scaled below 2147483647.
  int32_t SequenceNo() override;
  int32_t SequenceCount() override;
  // Goes to the record's entry (its key computed from the record as it is now); a record
  // number outside the table leaves the position unchanged.
  void SetPhysicalRecNo(int32_t recNo) override;
  void SetSequenceNo(int32_t sequenceNo) override;
  bool Next() override;
  bool Prev() override;
  void First() override;
  void Last() override;

  // Keys in the tag's key form (KeyLength bytes).
  void SetRange(const std::vector<uint8_t>& low, const std::vector<uint8_t>& high);
  void CancelRange();
  bool HasRange() const { return low_.has_value(); }
  // Whether a key (KeyLength bytes) lies within the range; always without one.
  bool KeyInRange(const uint8_t* key) const { return InRange(key); }
  enum class TSearch { Exact, EqualOrGreater, Greater };
  // Positions on the first entry found; false (position unchanged) when none is.
  bool SearchKey(const std::vector<uint8_t>& key, TSearch kind);
  // A key typed by a user, in the tag's key form: text padded with spaces, a number, a date
  // as YYYYMMDD.
  std::vector<uint8_t> KeyFromText(const std::string& text) const;
  const uint8_t* CurrentKey() const { return key_.data(); }
  TIndexFile& IndexFile() const { return *file_; }
  int Tag() const { return tag_; }

 private:
  enum class TWhere { Before, On, After };
  enum class TWalk { None, Forward, Backward };
  // Runs a step or a search; in shared use, again under the tag's lock when it finds the
  // index corrupt.
  template <class Step>
  auto Guarded(const Step& step) -> decltype(step());
  bool StepForward();
  bool StepBackward();
  bool Resync();
  bool InRange(const uint8_t* key) const;
  bool Usable(int32_t recNo);
  void TakeCurrent();
  // From the tree's current entry, steps (forward or back) to the first usable entry in range;
  // as the next entry of a walk when walking, else as a new position.
  bool Settle(bool forward, bool onEntry, bool walking);
  // Turns the walk to a direction, starting it from the current entry.
  void BeginWalk(TWalk direction);
  // The tree's current entry as the walk's next one: under a new key, under the key of the
  // last one, or (under that key) the entry of a record the walk has shown already.
  enum class TStep { NewKey, SameKey, Shown };
  TStep CheckStep(bool forward);
  void AddToRun(int32_t recNo);
  bool InRun(int32_t recNo) const;
  void ClearRun();
  int64_t Scale(int64_t count) const;

  TIndexFile* file_;
  int tag_;
  std::unique_ptr<TIndexTree> tree_;
  TWhere where_ = TWhere::Before;
  std::vector<uint8_t> key_;
  std::vector<uint8_t> searchKey_;  // the key of the last SearchKey, padded to the tag's length
  int32_t recNo_ = -1;
  uint64_t seenChanges_ = 0;
  // The hold of the tag's lock the position was taken under (shared use): while it lasts, the
  // path needs no reading again.
  uint64_t seenHold_ = 0;
  bool pathValid_ = false;
  // The current entry's path from the root, each level's page and entry.
  std::vector<std::pair<int32_t, int>> trace_;
  std::optional<std::vector<uint8_t>> low_, high_;
  TWalk walk_ = TWalk::None;
  // The records the walk met under the current key: a bit per record number, and the numbers
  // whose bits are set, to clear them when the key changes.
  std::vector<uint64_t> runSeen_;
  std::vector<int32_t> runRecNos_;
};

}  // namespace dbf
