// TNodeCache: copies of an index file's nodes kept between operations while no other program
// can change the file (exclusive modes), so searches and inserts find the upper levels of a
// tree, and the leaves they used lately, without reading them again. A node changed in memory
// is marked dirty and reaches the file when the owner writes the dirty nodes (on flush and
// close, before giving exclusive access back) or when the cache runs past its byte budget,
// which writes every dirty node and starts empty again. The owner ranks each dirty node, and
// they are written lowest rank first, so that a write failing or a process killed halfway
// leaves what the file held findable.
//
// The cache has no lock: it belongs to one index file and is used on the thread using that
// file. Its copies are right only while no other program can change the file, so the owner
// keeps it only in exclusive modes (and, in shared use, for the span of a read holding a tag's
// lock, dropping the copies when it ends), clears it on every open and before taking exclusive
// access (copies made under shared access may be stale), and writes the dirty nodes before
// giving exclusive access back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace dbf {

class TNodeCache {
 public:
  // Stores one node in the file. REQUIRES: it does not use the cache it writes for.
  using TWriter = std::function<void(int32_t pageNo, const uint8_t* node)>;

  TNodeCache(int64_t budgetBytes, TWriter writer)
      : budgetBytes_(budgetBytes), writer_(std::move(writer)) {}

  // Copies the node into buffer; false when it is not held (or held with another size).
  // REQUIRES: buffer holds nodeSize bytes.
  bool Get(int32_t pageNo, uint8_t* buffer, int nodeSize) const;
  // Keeps a copy of the node: as read from the file, or changed (dirty) and not yet written.
  // A node changed again before it is written keeps the lowest rank it was given.
  // REQUIRES: nodeSize > 0, buffer holds nodeSize bytes; not called from the writer.
  void Put(int32_t pageNo, const uint8_t* buffer, int nodeSize, bool dirty, int rank = 0);
  // Writes every dirty node, by rank, then in page order. A failed write leaves that node and
  // the ones after it dirty.
  void WriteDirty();
  // Drops every copy, dirty ones unwritten (their pages are being discarded).
  // REQUIRES: not called from the writer (nor Forget).
  void Clear();
  void Forget(int32_t pageNo);
  bool Empty() const { return slots_.empty(); }
  // One past the last page of the dirty nodes (pageUnits pages each), 0 when none is dirty: the
  // file will reach that far once they are written.
  int64_t DirtyEnd(int pagesPerNode) const;

 private:
  struct Slot {
    size_t offset;
    bool dirty;
    int rank;
  };
  // A slot's node lies inside bytes_, at a multiple of the node size.
  bool SlotFits(const Slot& slot) const {
    return nodeSize_ > 0 && slot.offset % size_t(nodeSize_) == 0 &&
           slot.offset + size_t(nodeSize_) <= bytes_.size();
  }

  int64_t budgetBytes_;
  TWriter writer_;
  int nodeSize_ = 0;
  int32_t highestDirty_ = -1;
  std::unordered_map<int32_t, Slot> slots_;
  std::vector<uint8_t> bytes_;
  std::vector<size_t> freeOffsets_;
  bool writing_ = false;  // WriteDirty is calling the writer
};

}  // namespace dbf
