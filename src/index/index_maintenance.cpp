// How an index file follows the records of its table. Every change works tag by tag and keeps
// a log of what it did, so a failure halfway (a key violation found by a tag later in the
// list, a write that fails) undoes the tags already changed before the error goes on: the
// file is left as it was before the change.
#include <algorithm>
#include <cstring>
#include <vector>

#include "index/index_file.h"
#include "index/index_tree.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbf {

namespace {

// One step of a record change, kept to be undone.
struct TKeyStep {
  int tag;
  bool inserted;  // true: the key was inserted; false: it was deleted
  std::vector<uint8_t> key;
};

}  // namespace

int TIndexFile::FirstUnusableTag() const {
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (!tags_[i]->Usable()) return int(i);
  }
  return -1;
}

bool TIndexFile::RecordBelongsInTag(int tag, const uint8_t* record, int32_t recNo) {
  TIndexTagSlot& slot = Tag(tag);
  // A gap left by an append that failed in another program is no record.
  if (table_ != nullptr && IsRecordGap(record, table_->RecordSize())) return false;
  // A deleted record gives up its key in distinct tags, so it blocks no live record's key.
  if (slot.uniqueness == TKeyUniqueness::RefuseDuplicates && record[0] == kRecordDeleted) {
    return false;
  }
  return RecordInTag(tag, record, recNo);
}

void TIndexFile::RaiseKeyViolation(const TIndexTagSlot& slot, int32_t present,
                                   const uint8_t* key) const {
  std::string text =
      slot.keyFormat.kind == kkCharacter
          ? std::string(reinterpret_cast<const char*>(key),
                        strnlen(reinterpret_cast<const char*>(key), size_t(slot.keyFormat.length)))
          : slot.keyFormat.Text(key);
  while (!text.empty() && uint8_t(text.back()) <= 32) text.pop_back();
  throw EDbfError(Format(STRING_KEY_VIOLATION, {slot.name, present, text}));
}

void TIndexFile::CheckKeyViolation(int64_t recNo, const uint8_t* record) {
  uint8_t key[kMaxKeyLength + 1];
  for (int t = 0; t < TagCount(); ++t) {
    TIndexTagSlot& slot = Tag(t);
    if (slot.uniqueness != TKeyUniqueness::RefuseDuplicates) continue;
    if (!RecordBelongsInTag(t, record, int32_t(recNo))) continue;
    ExtractKey(t, record, key, int32_t(recNo));
    int32_t present = 0;
    // The record's own entry (an edit that keeps its key) is no violation.
    if (FindKey(t, key, -1, &present) && present != recNo) RaiseKeyViolation(slot, present, key);
  }
}

namespace {

// Steps are logged before they run, so the one a failure stopped is undone too: a write that
// failed halfway may have stored the key anyway (the leaf written, its parent not). Each undo
// therefore looks at what the tag holds: a key is deleted where it is there, put back where
// it is not.
void UndoSteps(TIndexFile& file, std::vector<TKeyStep>& steps, int32_t recNo) {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->inserted) {
      file.DeleteKey(it->tag, it->key.data(), recNo);
    } else if (!file.FindKey(it->tag, it->key.data(), recNo)) {
      file.InsertKey(it->tag, it->key.data(), recNo);
    }
  }
}

}  // namespace

void TIndexFile::RecordAppended(int64_t recNo, const uint8_t* record) {
  if (readOnlyRequested_) return;  // the owner chose to use the keys as they are
  std::vector<TKeyStep> steps;
  try {
    for (int t = 0; t < TagCount(); ++t) {
      if (!RecordBelongsInTag(t, record, int32_t(recNo))) continue;
      TKeyStep step{t, true, std::vector<uint8_t>(size_t(Tag(t).keyFormat.length) + 1)};
      ExtractKey(t, record, step.key.data(), int32_t(recNo));
      steps.push_back(std::move(step));
      InsertKey(t, steps.back().key.data(), int32_t(recNo));
    }
  } catch (...) {
    try {
      UndoSteps(*this, steps, int32_t(recNo));
    } catch (...) {
      MarkBehindTable();
      throw EDbfWriteError(STRING_WRITE_INDEX_ERROR);
    }
    throw;
  }
}

bool TIndexFile::TakesAppendRuns() const {
  for (const auto& slot : tags_) {
    if (slot->uniqueness == TKeyUniqueness::RefuseDuplicates) return false;
  }
  return true;
}

void TIndexFile::RecordsAppended(int64_t firstRecNo, int64_t count, const uint8_t* records,
                                 int32_t recordSize) {
  if (readOnlyRequested_) return;  // the owner chose to use the keys as they are
  struct TRunKeys {
    int tag;
    size_t stride;
    std::vector<uint8_t> keys;  // stride bytes each, in record order
    std::vector<int32_t> recNos;
    std::vector<uint32_t> order;  // into keys, in key order
    size_t inserted = 0;          // of order, begun
  };
  std::vector<TRunKeys> runs;
  try {
    for (int t = 0; t < TagCount(); ++t) {
      const TIndexKeyFormat& format = Tag(t).keyFormat;
      TRunKeys& run = runs.emplace_back();
      run.tag = t;
      run.stride = size_t(format.length) + 1;
      run.keys.resize(size_t(count) * run.stride);
      for (int64_t i = 0; i < count; ++i) {
        const uint8_t* record = records + i * recordSize;
        const int32_t recNo = int32_t(firstRecNo + i);
        if (!RecordBelongsInTag(t, record, recNo)) continue;
        ExtractKey(t, record, run.keys.data() + run.recNos.size() * run.stride, recNo);
        run.order.push_back(uint32_t(run.recNos.size()));
        run.recNos.push_back(recNo);
      }
      // Equal keys stay in record order, as appending them one by one leaves them.
      std::stable_sort(run.order.begin(), run.order.end(), [&](uint32_t a, uint32_t b) {
        return format.Compare(run.keys.data() + a * run.stride, run.keys.data() + b * run.stride) <
               0;
      });
      for (const uint32_t i : run.order) {
        // Counted before it runs: a write that failed halfway may have stored the key anyway.
        ++run.inserted;
        InsertKey(t, run.keys.data() + i * run.stride, run.recNos[i]);
      }
    }
  } catch (...) {
    try {
      for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        while (run->inserted > 0) {
          const uint32_t i = run->order[--run->inserted];
          DeleteKey(run->tag, run->keys.data() + i * run->stride, run->recNos[i]);
        }
      }
    } catch (...) {
      MarkBehindTable();
      throw EDbfWriteError(STRING_WRITE_INDEX_ERROR);
    }
    throw;
  }
}

void TIndexFile::AppendRolledBack(int64_t recNo, const uint8_t* record) {
  if (readOnlyRequested_) return;  // the owner chose to use the keys as they are
  uint8_t key[kMaxKeyLength + 1];
  for (int t = 0; t < TagCount(); ++t) {
    if (!RecordBelongsInTag(t, record, int32_t(recNo))) continue;
    ExtractKey(t, record, key, int32_t(recNo));
    try {
      DeleteKey(t, key, int32_t(recNo));
    } catch (...) {
      MarkBehindTable();
      throw;
    }
  }
}

void TIndexFile::RecordUpdated(int64_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) {
  if (readOnlyRequested_) return;  // the owner chose to use the keys as they are
  std::vector<TKeyStep> steps;
  try {
    for (int t = 0; t < TagCount(); ++t) {
      const int length = Tag(t).keyFormat.length;
      const bool wasIn = RecordBelongsInTag(t, oldRecord, int32_t(recNo));
      const bool isIn = RecordBelongsInTag(t, newRecord, int32_t(recNo));
      if (!wasIn && !isIn) continue;
      std::vector<uint8_t> oldKey(size_t(length) + 1), newKey(size_t(length) + 1);
      if (wasIn) ExtractKey(t, oldRecord, oldKey.data(), int32_t(recNo));
      if (isIn) ExtractKey(t, newRecord, newKey.data(), int32_t(recNo));
      // Equal bytes leave the entry; keys equal only under the collation still get the new
      // bytes.
      if (wasIn && isIn && std::memcmp(oldKey.data(), newKey.data(), size_t(length)) == 0) {
        continue;
      }
      if (wasIn) {
        steps.push_back(TKeyStep{t, false, std::move(oldKey)});
        DeleteKey(t, steps.back().key.data(), int32_t(recNo));
      }
      if (isIn) {
        steps.push_back(TKeyStep{t, true, std::move(newKey)});
        InsertKey(t, steps.back().key.data(), int32_t(recNo));
      }
    }
  } catch (...) {
    try {
      UndoSteps(*this, steps, int32_t(recNo));
    } catch (...) {
      MarkBehindTable();
      throw EDbfWriteError(STRING_WRITE_INDEX_ERROR);
    }
    throw;
  }
}

void TIndexFile::MarkBehindTable() noexcept {
  // This process stops using the file too; when even the mark cannot be written, the error the
  // caller hears says the indexes are probably corrupted.
  incomplete_ = true;
  try {
    MarkIncomplete();
  } catch (...) {
  }
}

void TIndexFile::RecordDeleted(int64_t /*recNo*/, const uint8_t* /*record*/) {
  // The deletion reaches the file as an update of the record (flag ' ' to '*'), which moves
  // the key out of the distinct tags; nothing is done twice here.
}

}  // namespace dbf
