// The index cursor over TIndexTree's walking operations.
#include "index/index_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "index/index_file.h"
#include "index/index_tree.h"
#include "platform/db/date_time.h"
#include "platform/os/exceptions.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbf {

namespace {

constexpr int64_t kMaxSequence = 2147483646;

}  // namespace

TIndexCursor::TIndexCursor(TIndexFile* file, int tag)
    : TVirtualCursor(file),
      file_(file),
      tag_(tag),
      tree_(std::make_unique<TIndexTree>(*file, file->Tag(tag))),
      key_(size_t(file->Tag(tag).keyFormat.length) + 1, 0) {}

TIndexCursor::~TIndexCursor() = default;

bool TIndexCursor::InRange(const uint8_t* key) const {
  const TIndexKeyFormat& format = file_->Tag(tag_).keyFormat;
  if (low_ && format.Compare(key, low_->data()) < 0) return false;
  if (high_ && format.Compare(key, high_->data()) > 0) return false;
  return true;
}

bool TIndexCursor::Usable(int32_t recNo) {
  return recNo > 0 && file_->Table()->RecordExists(recNo);
}

template <class Step>
auto TIndexCursor::Guarded(const Step& step) -> decltype(step()) {
  if (!file_->LocksNeeded()) return step();
  try {
    return step();
  } catch (const EDbfIndexCorrupt&) {
    // Another program may have been changing the nodes read (a split writes three, one after
    // the other): read them again while no change can run, and believe what that finds.
  }
  decltype(step()) result{};
  file_->ReadUnderTagLock(tag_, [&] { result = step(); });
  return result;
}

void TIndexCursor::TakeCurrent() {
  std::memcpy(key_.data(), tree_->CurrentKey(), key_.size() - 1);
  recNo_ = tree_->CurrentRecNo();
  where_ = TWhere::On;
  seenChanges_ = file_->ChangeCount();
  seenHold_ = file_->TagLockHolds();
  pathValid_ = true;
  tree_->GetPathTrace(trace_);
}

bool TIndexCursor::Settle(bool forward, bool onEntry, bool walking) {
  while (onEntry) {
    const uint8_t* key = tree_->CurrentKey();
    if (!InRange(key)) break;
    if (Usable(tree_->CurrentRecNo())) {
      const TStep step = walking ? CheckStep(forward) : TStep::NewKey;
      if (step != TStep::Shown) {
        TakeCurrent();
        if (!walking) walk_ = TWalk::None;
        if (step == TStep::NewKey) ClearRun();
        if (walking) AddToRun(recNo_);
        return true;
      }
    }
    onEntry = forward ? tree_->StepNext() : tree_->StepPrev();
  }
  where_ = forward ? TWhere::After : TWhere::Before;
  pathValid_ = false;
  return false;
}

void TIndexCursor::BeginWalk(TWalk direction) {
  if (walk_ == direction) return;
  walk_ = direction;
  ClearRun();
  if (where_ == TWhere::On) AddToRun(recNo_);
}

TIndexCursor::TStep TIndexCursor::CheckStep(bool forward) {
  if (where_ != TWhere::On) return TStep::NewKey;
  const TIndexTagSlot& slot = file_->Tag(tag_);
  const uint8_t* key = tree_->CurrentKey();
  const int32_t recNo = tree_->CurrentRecNo();
  const int order = slot.keyFormat.Compare(key, key_.data());
  if (forward ? order < 0 : order > 0) {
    std::vector<std::pair<int32_t, int>> at;
    tree_->GetPathTrace(at);
    file_->RaiseCorrupt(
        Format("tag %s: page %d, entry %d ('%s', record %d) is out of order",
               {slot.name, at.back().first, at.back().second, slot.keyFormat.Text(key), recNo}));
  }
  if (order != 0) return TStep::NewKey;
  if (InRun(recNo)) {
    // Met again under the same key. When finding its entry from the root goes the way the walk
    // came, that is its one entry, met again where another program's change moved it (a key
    // inserted before it, the record moved away and back): it was shown already. Otherwise
    // the tag holds a second entry for it, or reaches a node twice, and the walk would go
    // round.
    std::vector<std::pair<int32_t, int>> reached, found;
    tree_->GetPathTrace(reached);
    const std::vector<uint8_t> met(key, key + slot.keyFormat.length);
    const bool located = tree_->SeekEntry(met.data(), recNo);
    if (located) tree_->GetPathTrace(found);
    if (!located || found != reached) {
      file_->RaiseCorrupt(Format("tag %s: record %d is met twice under '%s'",
                                 {slot.name, recNo, slot.keyFormat.Text(met.data())}));
    }
    return TStep::Shown;
  }
  return TStep::SameKey;
}

void TIndexCursor::AddToRun(int32_t recNo) {
  const size_t word = size_t(recNo) / 64;
  if (word >= runSeen_.size()) runSeen_.resize(word + 1);
  runSeen_[word] |= uint64_t(1) << (recNo % 64);
  runRecNos_.push_back(recNo);
}

bool TIndexCursor::InRun(int32_t recNo) const {
  const size_t word = size_t(recNo) / 64;
  return word < runSeen_.size() && (runSeen_[word] >> (recNo % 64) & 1) != 0;
}

void TIndexCursor::ClearRun() {
  for (const int32_t recNo : runRecNos_) runSeen_[size_t(recNo) / 64] = 0;
  runRecNos_.clear();
}

// Puts the tree's path back on the current entry when it may be stale; false when the entry
// is gone (the path then ends on the entry that followed it, or nowhere).
bool TIndexCursor::Resync() {
  if (pathValid_ && seenChanges_ == file_->ChangeCount() &&
      (!file_->LocksNeeded() || (file_->HoldsTagLock(tag_) && seenHold_ == file_->TagLockHolds())))
    return true;
  if (file_->LocksNeeded()) {
    if (!file_->HoldsTagLock(tag_)) file_->ReloadHeaders();
    // The entry's path, read again, that still leads to it is where the walk goes on, as in
    // exclusive use: no search from the root steps over a key out of order.
    if (where_ == TWhere::On && tree_->SeekPath(trace_) && tree_->CurrentRecNo() == recNo_ &&
        std::memcmp(tree_->CurrentKey(), key_.data(), key_.size() - 1) == 0) {
      pathValid_ = true;
      seenChanges_ = file_->ChangeCount();
      return true;
    }
  }
  pathValid_ = true;
  seenChanges_ = file_->ChangeCount();
  return tree_->SeekEntry(key_.data(), recNo_);
}

void TIndexCursor::First() {
  where_ = TWhere::Before;
  pathValid_ = false;
  walk_ = TWalk::None;
}

void TIndexCursor::Last() {
  where_ = TWhere::After;
  pathValid_ = false;
  walk_ = TWalk::None;
}

bool TIndexCursor::Next() {
  return Guarded([this] { return StepForward(); });
}

bool TIndexCursor::StepForward() {
  if (file_->LocksNeeded() && where_ != TWhere::On && !file_->HoldsTagLock(tag_))
    file_->ReloadHeaders();
  BeginWalk(TWalk::Forward);
  switch (where_) {
    case TWhere::After:
      return false;
    case TWhere::Before:
      return Settle(true, low_ ? tree_->Seek(low_->data(), false) : tree_->SeekFirst(), true);
    case TWhere::On:
      if (!Resync()) {
        // The entry went: go on from the first entry after where it stood.
        const TIndexKeyFormat& format = file_->Tag(tag_).keyFormat;
        const bool found = tree_->Seek(key_.data(), false) && [&] {
          // Equal keys of records before ours stay behind.
          while (format.Compare(tree_->CurrentKey(), key_.data()) == 0 &&
                 tree_->CurrentRecNo() != recNo_) {
            if (!tree_->StepNext()) return false;
          }
          return true;
        }();
        return Settle(true, found, true);
      }
      return Settle(true, tree_->StepNext(), true);
  }
  return false;
}

bool TIndexCursor::Prev() {
  return Guarded([this] { return StepBackward(); });
}

bool TIndexCursor::StepBackward() {
  if (file_->LocksNeeded() && where_ != TWhere::On && !file_->HoldsTagLock(tag_))
    file_->ReloadHeaders();
  BeginWalk(TWalk::Backward);
  switch (where_) {
    case TWhere::Before:
      return false;
    case TWhere::After:
      if (high_) {
        const bool found = tree_->Seek(high_->data(), true);
        return Settle(false, found ? tree_->StepPrev() : tree_->SeekLast(), true);
      }
      return Settle(false, tree_->SeekLast(), true);
    case TWhere::On:
      if (!Resync()) {
        const bool found = tree_->Seek(key_.data(), false);
        return Settle(false, found ? tree_->StepPrev() : tree_->SeekLast(), true);
      }
      return Settle(false, tree_->StepPrev(), true);
  }
  return false;
}

int32_t TIndexCursor::PhysicalRecNo() {
  return where_ == TWhere::On ? recNo_ : -1;
}

void TIndexCursor::SetPhysicalRecNo(int32_t recNo) {
  if (where_ == TWhere::On && recNo == recNo_) return;
  TDbfFile& table = *file_->Table();
  if (recNo <= 0 || !table.RecordExists(recNo)) return;
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  if (table.ReadRecord(recNo, record.data()) < table.RecordSize()) {
    throw EDbfError(Format(STRING_RECORD_NOT_FOUND, {recNo, table.FileName()}));
  }
  std::vector<uint8_t> key(key_.size(), 0);
  file_->ExtractKey(tag_, record.data(), key.data(), recNo);
  Guarded([&] {
    if (file_->LocksNeeded()) file_->ReloadHeaders();
    if (tree_->SeekEntry(key.data(), recNo)) {
      TakeCurrent();
      walk_ = TWalk::None;
      return true;
    }
    // Not in the tag (a FOR condition, a deleted record of a distinct tag): the nearest entry.
    return Settle(true, tree_->Seek(key.data(), false), false);
  });
}

int64_t TIndexCursor::Scale(int64_t count) const {
  return count > kMaxSequence ? (count + kMaxSequence - 1) / kMaxSequence : 1;
}

int32_t TIndexCursor::SequenceCount() {
  return Guarded([this] {
    if (file_->LocksNeeded()) file_->ReloadHeaders();
    int64_t count = 0;
    tree_->SeekFirst();
    tree_->EstimatedPosition(&count);
    pathValid_ = false;
    return int32_t(std::min(count / Scale(count), kMaxSequence));
  });
}

int32_t TIndexCursor::SequenceNo() {
  if (where_ == TWhere::Before) return 0;
  if (where_ == TWhere::After) return int32_t(kMaxSequence + 1);
  return Guarded([this] {
    if (!Resync()) return int32_t(0);
    int64_t count = 0;
    const int64_t position = tree_->EstimatedPosition(&count);
    return int32_t(std::min(position / Scale(count) + 1, kMaxSequence));
  });
}

void TIndexCursor::SetSequenceNo(int32_t sequenceNo) {
  Guarded([&] {
    if (file_->LocksNeeded()) file_->ReloadHeaders();
    int64_t count = 0;
    tree_->SeekFirst();
    tree_->EstimatedPosition(&count);
    const int64_t position = (int64_t(std::max(sequenceNo, 1)) - 1) * Scale(count);
    if (!tree_->SeekPosition(position)) {
      First();
      return false;
    }
    return Settle(true, true, false) || Settle(false, tree_->SeekLast(), false);
  });
}

void TIndexCursor::SetRange(const std::vector<uint8_t>& low, const std::vector<uint8_t>& high) {
  low_ = low;
  high_ = high;
  low_->resize(key_.size(), 0);
  high_->resize(key_.size(), 0);
  if (where_ == TWhere::On && !InRange(key_.data())) First();
}

void TIndexCursor::CancelRange() {
  low_.reset();
  high_.reset();
}

bool TIndexCursor::SearchKey(const std::vector<uint8_t>& searched, TSearch kind) {
  // The key cut or padded with zeros to the tag's, in room kept from the search before.
  searchKey_.assign(key_.size(), 0);
  std::copy_n(searched.begin(), std::min(searched.size(), key_.size()), searchKey_.begin());
  const std::vector<uint8_t>& key = searchKey_;
  return Guarded([&] {
    if (file_->LocksNeeded() && !file_->HoldsTagLock(tag_)) file_->ReloadHeaders();
    const TIndexKeyFormat& format = file_->Tag(tag_).keyFormat;
    bool found = tree_->Seek(key.data(), kind == TSearch::Greater);
    while (found && !Usable(tree_->CurrentRecNo())) found = tree_->StepNext();
    if (found && !InRange(tree_->CurrentKey())) found = false;
    if (found && kind == TSearch::Exact && format.Compare(tree_->CurrentKey(), key.data()) != 0) {
      found = false;
    }
    if (!found) {
      pathValid_ = false;
      return false;
    }
    TakeCurrent();
    walk_ = TWalk::None;
    return true;
  });
}

std::vector<uint8_t> TIndexCursor::KeyFromText(const std::string& text) const {
  const TIndexTagSlot& slot = file_->Tag(tag_);
  std::vector<uint8_t> key(key_.size(), 0);
  switch (slot.keyFormat.kind) {
    case kkCharacter:
      slot.keyFormat.BuildKey(rkString, text.data(), int(text.size()), key.data());
      break;
    case kkDate: {
      // YYYYMMDD as the expression engine's date (days since 1899-12-30).
      int y = 0, m = 0, d = 0;
      if (text.size() != 8 || std::sscanf(text.c_str(), "%4d%2d%2d", &y, &m, &d) != 3) {
        throw EDbfError(Format(STRING_INVALID_DATE_KEY, {text}));
      }
      const double days =
          double(platform::DaysFromCivil(y, m, d) - platform::DaysFromCivil(1899, 12, 30));
      slot.keyFormat.BuildKey(rkDateTime, reinterpret_cast<const char*>(&days), sizeof days,
                              key.data());
      break;
    }
    default: {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (end == text.c_str()) throw EDbfError(Format(STRING_INVALID_NUMBER_KEY, {text}));
      slot.keyFormat.BuildKey(rkFloat, reinterpret_cast<const char*>(&value), sizeof value,
                              key.data());
    }
  }
  return key;
}

}  // namespace dbf
