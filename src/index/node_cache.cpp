// Node copies of one index file.
#include "index/node_cache.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace dbf {

// A node size other than the cache's current one counts as a miss, so a caller never gets a copy
// of the wrong length; the lookup changes neither the slot's dirty mark nor its rank.
bool TNodeCache::Get(int32_t pageNo, uint8_t* buffer, int nodeSize) const {
  if (nodeSize != nodeSize_) return false;
  const auto found = slots_.find(pageNo);
  if (found == slots_.end()) return false;
  assert(SlotFits(found->second));
  std::memcpy(buffer, bytes_.data() + found->second.offset, size_t(nodeSize));
  return true;
}

void TNodeCache::Put(int32_t pageNo, const uint8_t* buffer, int nodeSize, bool dirty, int rank) {
  assert(nodeSize > 0 && !writing_);
  if (nodeSize != nodeSize_) {
    // One file has one node size; nodes of another size start the cache over.
    WriteDirty();
    Clear();
    nodeSize_ = nodeSize;
  }
  auto found = slots_.find(pageNo);
  if (found == slots_.end()) {
    size_t offset;
    // Offsets freed by Forget are reused before bytes_ grows, so the budget check below runs only
    // when the buffer must get bigger.
    if (!freeOffsets_.empty()) {
      offset = freeOffsets_.back();
      freeOffsets_.pop_back();
    } else {
      // Example: a budget of 4096 with 1024-byte nodes holds four nodes; a fifth would make 5120,
      // so every dirty node is written, the cache empties and the new node lands at offset 0.
      // Clear zeroes nodeSize_, hence it is set again.
      if (int64_t(bytes_.size()) + nodeSize > budgetBytes_) {
        WriteDirty();
        Clear();
        nodeSize_ = nodeSize;
      }
      offset = bytes_.size();
      bytes_.resize(bytes_.size() + size_t(nodeSize));
    }
    found = slots_.emplace(pageNo, Slot{offset, false, 0}).first;
  }
  assert(SlotFits(found->second));
  std::memcpy(bytes_.data() + found->second.offset, buffer, size_t(nodeSize));
  if (dirty) {
    Slot& slot = found->second;
    // A clean put on a dirty slot overwrites the bytes but keeps it dirty. Dirty with rank 2, then
    // rank 1, keeps 1; a clean slot made dirty takes the rank given.
    slot.rank = slot.dirty ? std::min(slot.rank, rank) : rank;
    slot.dirty = true;
    highestDirty_ = std::max(highestDirty_, pageNo);
  }
}

void TNodeCache::WriteDirty() {
  if (highestDirty_ < 0) return;
  std::vector<std::pair<int, int32_t>> pages;
  for (const auto& [pageNo, slot] : slots_) {
    if (slot.dirty) pages.emplace_back(slot.rank, pageNo);
  }
  // Equal ranks in page order, so the file grows front to back.
  std::sort(pages.begin(), pages.end());
  // The writer gets pointers into bytes_: nothing may change the cache while it runs.
  assert(!writing_);
  // The guard clears writing_ even when the writer throws; nodes not yet reached stay dirty and
  // highestDirty_ is left set, so a later WriteDirty tries them again.
  struct Writing {
    bool& flag;
    explicit Writing(bool& value) : flag(value) { flag = true; }
    ~Writing() { flag = false; }
  } writing(writing_);
  for (const auto& [rank, pageNo] : pages) {
    Slot& slot = slots_.at(pageNo);
    writer_(pageNo, bytes_.data() + slot.offset);
    slot.dirty = false;
  }
  highestDirty_ = -1;
}

void TNodeCache::Clear() {
  assert(!writing_);
  slots_.clear();
  bytes_.clear();
  freeOffsets_.clear();
  nodeSize_ = 0;
  highestDirty_ = -1;
}

void TNodeCache::Forget(int32_t pageNo) {
  assert(!writing_);
  const auto found = slots_.find(pageNo);
  if (found == slots_.end()) return;
  // The freed bytes stay in bytes_ for the next new page; a dirty node forgotten here is never
  // written.
  freeOffsets_.push_back(found->second.offset);
  slots_.erase(found);
}

int64_t TNodeCache::DirtyEnd(int pagesPerNode) const {
  // Example: highest dirty page 10 with two pages per node gives 12.
  return highestDirty_ < 0 ? 0 : int64_t(highestDirty_) + pagesPerNode;
}

}  // namespace dbf
