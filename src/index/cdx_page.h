// TCdxPage: one node of a FoxPro compound (.cdx) or compact (.idx) index, decoded into the
// fixed entry layout the B-tree works on and encoded back when written. On disk a node is 512
// bytes (offsets of nodes are byte offsets; here they are page numbers of 512 bytes):
//   0 attributes (LE16: 1 root, 2 leaf)   2 entry count (LE16)
//   4 left sibling, 8 right sibling (LE32 byte offsets, 0xFFFFFFFF for none)
//   interior: from 12, entries of key, record number (BE32), child offset (BE32); the key of
//     each entry is its child's largest key.
//   leaf: 12 free bytes (LE16), 14 record number mask (LE32), 18 duplicate count mask,
//     19 trailing count mask, 20..22 the bits of record number, duplicate count and trailing
//     count, 23 bytes per entry; from 24 the packed entries, and the keys' remaining bytes
//     stored from the end of the node backwards.
// In memory an entry is record number (LE32), child page (LE32) and the whole key. An interior
// node of m children holds m - 1 keyed entries and the last child in the entry after them (its
// key bytes holding the subtree's largest key), as in the other formats. Number and date keys
// are kept in memory as little-endian doubles and stored in the byte-sortable form.
#pragma once

#include <cstdint>
#include <string>

#include "index/index_page.h"

namespace dbf {

inline constexpr int kCdxNodeSize = 512;
inline constexpr int kCdxLeafHeader = 24;
inline constexpr int kCdxInteriorHeader = 12;
// Entries a leaf can hold at most: one byte each, every key fully shared with the one before.
inline constexpr int kCdxMaxLeafEntries = kCdxNodeSize - kCdxLeafHeader;
inline constexpr uint32_t kCdxNoSibling = 0xFFFFFFFF;

// How a leaf stores a key (its stored form, keyLength bytes) after the one before it (null for
// the first of a leaf): `shared` leading bytes taken from that key, `trailing` pad bytes (spaces
// of text keys, zeros of number keys) dropped, the rest stored.
struct TCdxKeyShare {
  int shared = 0;
  int trailing = 0;
};
TCdxKeyShare CdxKeyShare(const uint8_t* key, const uint8_t* previous, int keyLength, uint8_t pad);

// Bytes of a leaf's packed entry for keys of keyLength bytes and records up to maxRecNo.
int CdxBytesPerEntry(int keyLength, uint32_t maxRecNo);

// The in-memory node layout of a tag with keys of keyLength bytes.
TNodeGeometry CdxGeometry(int keyLength);

// An 8-byte number or date key in the order its bytes sort: a double stored big-endian with
// its sign bit set when positive, every bit inverted when negative.
void CdxSortableFromDouble(double value, uint8_t* key);
double CdxDoubleFromSortable(const uint8_t* key);

class TCdxPage : public TIndexPage {
 public:
  // numberKeys: keys are doubles in memory, stored in the sortable form.
  TCdxPage(const TNodeGeometry& geometry, bool numberKeys);

  bool IsInnerNode() const override { return inner_; }
  int32_t RecNoOfEntry(int n) const override;
  int32_t LowerPageNoOfEntry(int n) const override;
  void SetEntry(int n, int32_t recNo, int32_t childPage, const uint8_t* key, bool inner) override;
  bool IsFull(bool inner) const override;
  bool LeafTakes(int pos, const uint8_t* key, int32_t recNo) const override;
  // The most even split by packed bytes of which both halves fit, the new entry in its half.
  int LeafSplitPoint(int pos, const uint8_t* key, int32_t recNo) const override;
  bool KeepsSiblings() const override { return true; }
  int32_t LeftSibling() const override { return left_; }
  int32_t RightSibling() const override { return right_; }
  void SetSiblings(int32_t left, int32_t right) override {
    left_ = left;
    right_ = right;
  }

  // Reads a 512-byte node; false with the reason when it breaks the format.
  bool Decode(const uint8_t* raw, std::string& problem);
  // Writes the node into 512 bytes; false when its entries do not fit.
  bool Encode(uint8_t* raw, bool root) const;
  // Bytes a leaf's entries take encoded (after the 24-byte header), with bytesPerEntry per
  // packed entry (0: the fewest that hold them).
  int LeafBytes(int count, int bytesPerEntry) const;

 private:
  void StoredKey(int n, uint8_t* out) const;
  void StoredForm(const uint8_t* key, uint8_t* out) const;
  // The leaf's entries with (key, recNo) put in at pos, as each packs after the one before it:
  // sizes and record numbers of the n + 1 entries, for measuring runs of them.
  struct TPackedRun;
  TPackedRun PackedWith(int pos, const uint8_t* key, int32_t recNo) const;
  // Visits those entries in order: visit(i, recNo, bytes stored as a node's first entry,
  // bytes stored after the entry before it).
  template <typename Visit>
  void ForEachPacked(int pos, const uint8_t* key, int32_t recNo, Visit&& visit) const;
  void LoadKey(int n, const uint8_t* stored);

  bool numberKeys_;
  int32_t left_ = -1;
  int32_t right_ = -1;
};

}  // namespace dbf
