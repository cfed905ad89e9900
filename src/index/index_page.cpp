// Node entry layouts of NDX and MDX files.
#include "index/index_page.h"

#include <algorithm>
#include <cstring>

#include "tablefile/byte_order.h"

namespace dbf {

TIndexPage::TIndexPage(const TNodeGeometry& geometry)
    : geometry_(geometry), buffer_(size_t(geometry.nodeSize), 0) {}

int TIndexPage::NumEntries() const {
  // The entry count is the node's first four bytes, little-endian, in both layouts.
  return int32_t(GetLE32(buffer_.data()));
}
void TIndexPage::SetNumEntries(int count) {
  PutLE32(buffer_.data(), uint32_t(count));
}

int TIndexPage::Capacity() const {
  // With a 512-byte node, a 4-byte page header and 16-byte entries, (512 - 4) / 16 gives 31; any
  // leftover bytes after the last whole entry stay unused.
  return (geometry_.nodeSize - geometry_.pageHeaderSize) / geometry_.entrySize;
}

bool TIndexPage::IsFull(bool inner) const {
  const int n = NumEntries();
  // An inner node holds one more pointer than keys, so it counts as full one key earlier than a
  // leaf.
  return inner ? n >= geometry_.keysPerPage - 1 : n >= geometry_.keysPerPage;
}

void TIndexPage::InsertGap(int n, bool inner) {
  inner_ = inner;
  // An inner node's extra pointer entry is counted, so it moves up too; this needs one free entry
  // slot after the used ones.
  const int count = NumEntries() + (inner ? 1 : 0);
  uint8_t* from = GetEntry(n);
  std::memmove(from + geometry_.entrySize, from, size_t(count - n) * size_t(geometry_.entrySize));
  std::memset(from, 0, size_t(geometry_.entrySize));
  SetNumEntries(NumEntries() + 1);
}

void TIndexPage::RemoveEntry(int n, bool inner) {
  inner_ = inner;
  const int count = NumEntries() + (inner ? 1 : 0);
  uint8_t* at = GetEntry(n);
  std::memmove(at, at + geometry_.entrySize, size_t(count - n - 1) * size_t(geometry_.entrySize));
  SetNumEntries(NumEntries() - 1);
  // The entry freed at the end is zeroed here.
  ClearUnused(inner);
}

void TIndexPage::ClearUnused(bool inner) {
  inner_ = inner;
  // The clamp keeps the zeroing inside the buffer even when the stored count is negative or too
  // large.
  const int used = std::clamp(NumEntries() + (inner ? 1 : 0), 0, Capacity());
  uint8_t* end = GetEntry(used);
  std::memset(end, 0, size_t(buffer_.data() + buffer_.size() - end));
}

bool TNdxPage::IsInnerNode() const {
  // A leaf's first dword is written as 0 by SetEntry, so a non-zero one marks an inner node.
  return GetLE32(GetEntry(0)) != 0;
}
int32_t TNdxPage::RecNoOfEntry(int n) const {
  return int32_t(GetLE32(GetEntry(n) + 4));
}
int32_t TNdxPage::LowerPageNoOfEntry(int n) const {
  return int32_t(GetLE32(GetEntry(n)));
}

void TNdxPage::SetEntry(int n, int32_t recNo, int32_t childPage, const uint8_t* key, bool inner) {
  uint8_t* entry = GetEntry(n);
  PutLE32(entry, uint32_t(inner ? childPage : 0));
  PutLE32(entry + 4, uint32_t(inner ? 0 : recNo));
  // A null key leaves the key bytes as they are, as for a rightmost pointer entry.
  if (key) std::memcpy(entry + 8, key, size_t(geometry_.keyLength));
}

bool TMdxPage::IsInnerNode() const {
  const int n = NumEntries();
  // The bounds keep the read inside the node before the dword after the last key is tested.
  return n >= 0 && n < geometry_.keysPerPage && n < Capacity() && GetLE32(GetEntry(n)) != 0;
}
int32_t TMdxPage::RecNoOfEntry(int n) const {
  return int32_t(GetLE32(GetEntry(n)));
}
int32_t TMdxPage::LowerPageNoOfEntry(int n) const {
  return int32_t(GetLE32(GetEntry(n)));
}

void TMdxPage::SetEntry(int n, int32_t recNo, int32_t childPage, const uint8_t* key, bool inner) {
  uint8_t* entry = GetEntry(n);
  PutLE32(entry, uint32_t(inner ? childPage : recNo));
  if (key) std::memcpy(entry + 4, key, size_t(geometry_.keyLength));
}

}  // namespace dbf
