// TIndexPage: one B-tree node in memory, with the format's entry layout.
//   NDX node, 512 bytes: entry count (int32), then entries of child page (4), record
//     number (4) and key; an inner node's first entry has a child page.
//   MDX node, 1024 bytes: entry count (int32), 4 unused bytes, then entries of one dword
//     (record number in a leaf, child page in an inner node) and key; an inner node has a
//     non-zero dword in the entry after its last key.
// An inner node with n keys holds n + 1 child pointers: entry i points to the child whose
// largest key is entry i's key, entry n (key bytes not compared) to the rightmost child.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace dbf {

// Node layout of one index.
struct TNodeGeometry {
  int nodeSize = 0;         // 512 NDX, 1024 MDX
  int pageHeaderSize = 0;   // bytes before entry 0: 4 NDX, 8 MDX
  int entryHeaderSize = 0;  // bytes before the key: 8 NDX, 4 MDX
  int keyLength = 0;
  int entrySize = 0;
  int keysPerPage = 0;
};

class TIndexPage {
 public:
  explicit TIndexPage(const TNodeGeometry& geometry);
  virtual ~TIndexPage() = default;
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  uint8_t* Buffer() { return buffer_.data(); }
  const TNodeGeometry& Geometry() const { return geometry_; }
  int32_t PageNo() const { return pageNo_; }
  void SetPageNo(int32_t pageNo) { pageNo_ = pageNo; }

  int NumEntries() const;
  void SetNumEntries(int count);
  uint8_t* GetEntry(int n) {
    return buffer_.data() + geometry_.pageHeaderSize + n * geometry_.entrySize;
  }
  const uint8_t* GetEntry(int n) const {
    return buffer_.data() + geometry_.pageHeaderSize + n * geometry_.entrySize;
  }
  const uint8_t* KeyDataOfEntry(int n) const { return GetEntry(n) + geometry_.entryHeaderSize; }
  // Entries that fit in the node at all (the inner node's extra pointer included).
  int Capacity() const;

  virtual bool IsInnerNode() const = 0;
  virtual int32_t RecNoOfEntry(int n) const = 0;
  virtual int32_t LowerPageNoOfEntry(int n) const = 0;
  // Writes entry n: in a leaf the record number, in an inner node the child page.
  virtual void SetEntry(int n, int32_t recNo, int32_t childPage, const uint8_t* key,
                        bool inner) = 0;
  // Whether the node must be split before it takes another entry (an inner node: another
  // child). Fixed layouts count entries; packed ones (CDX) measure their bytes.
  virtual bool IsFull(bool inner) const;
  // Whether a leaf takes the entry (key, recNo) at pos without a split: fixed layouts while
  // they are not full, packed ones (CDX) while the entries fit with it.
  virtual bool LeafTakes(int /*pos*/, const uint8_t* /*key*/, int32_t /*recNo*/) const {
    return !IsFull(false);
  }
  // The entries a leaf that does not take (key, recNo) at pos keeps on the left when it is
  // split, the new entry going left when pos is below it; 0 to halve the entries by count.
  virtual int LeafSplitPoint(int /*pos*/, const uint8_t* /*key*/, int32_t /*recNo*/) const {
    return 0;
  }
  // Nodes of formats that chain each level's nodes (CDX) name their left and right neighbours
  // (page numbers, -1 for none); the tree keeps them right on every split and unlink.
  virtual bool KeepsSiblings() const { return false; }
  virtual int32_t LeftSibling() const { return -1; }
  virtual int32_t RightSibling() const { return -1; }
  virtual void SetSiblings(int32_t /*left*/, int32_t /*right*/) {}

  // Opens a gap at n (moving entries n.. up by one, an inner node's extra pointer included).
  void InsertGap(int n, bool inner);
  // Removes entry n, moving the following ones (and an inner node's extra pointer) down.
  void RemoveEntry(int n, bool inner);
  // Zeroes every byte after the used entries, so a leaf's next dword reads 0 (MDX leaves are
  // told from inner nodes by it) and no stale entry survives.
  void ClearUnused(bool inner);

 protected:
  TNodeGeometry geometry_;
  std::vector<uint8_t> buffer_;
  int32_t pageNo_ = -1;
  // Whether the entries were last laid out as an inner node's (formats that cannot tell from
  // the bytes, CDX, keep it so).
  bool inner_ = false;
};

class TNdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  bool IsInnerNode() const override;
  int32_t RecNoOfEntry(int n) const override;
  int32_t LowerPageNoOfEntry(int n) const override;
  void SetEntry(int n, int32_t recNo, int32_t childPage, const uint8_t* key, bool inner) override;
};

class TMdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  bool IsInnerNode() const override;
  int32_t RecNoOfEntry(int n) const override;
  int32_t LowerPageNoOfEntry(int n) const override;
  void SetEntry(int n, int32_t recNo, int32_t childPage, const uint8_t* key, bool inner) override;
};

}  // namespace dbf
