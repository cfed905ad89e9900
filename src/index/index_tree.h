// TIndexTree: the B-tree of one index tag, worked on through the path of nodes from the root
// to one leaf. Keys are found by binary search in every node; equal keys keep the order they
// were inserted in. An insert whose leaf cannot take the entry splits it and the full nodes
// right above it, top down, so a split always finds room in its parent; deleting the last
// entry of a node unlinks the node from its parent (its page is not reused, nodes are never
// merged), and a node's new largest key is carried up.
// A tree kept for one tag between operations keeps its path's nodes too: while the file is
// opened exclusively and nothing but this tree has changed the tag since, a node the next
// search passes through again is taken as it is, without being read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "index/index_page.h"

namespace dbf {

class TIndexFile;
class TIndexTagSlot;

class TIndexTree {
 public:
  TIndexTree(TIndexFile& file, TIndexTagSlot& slot);
  ~TIndexTree();

  // Inserts after every equal key. The caller has settled uniqueness.
  void Insert(const uint8_t* key, int32_t recNo);
  // Removes the entry of this key and record; false when there is none.
  bool Delete(const uint8_t* key, int32_t recNo);
  // The first entry with this key (recNo < 0) or this key and record; its record number.
  bool Find(const uint8_t* key, int32_t recNo, int32_t* foundRecNo);
  // Every entry in key order until visit returns false.
  void ForEach(const std::function<bool(const uint8_t* key, int32_t recNo)>& visit);

  // ---- a position on one leaf entry, for walking in both directions. Each answers whether
  // the path now ends on an entry.
  bool SeekFirst();
  bool SeekLast();
  // The first entry whose key is >= key (afterEqual: > key).
  bool Seek(const uint8_t* key, bool afterEqual);
  // Exactly the entry (key, recNo).
  bool SeekEntry(const uint8_t* key, int32_t recNo) { return Locate(key, recNo); }
  // The path a trace was taken of, its nodes read again: whether it still runs from the root
  // through the same entries of the same nodes to an entry of the leaf.
  bool SeekPath(const std::vector<std::pair<int32_t, int>>& trace);
  bool StepNext();
  bool StepPrev();
  const uint8_t* CurrentKey() const;
  int32_t CurrentRecNo() const;
  // The path from the root, each level's page and entry: where the current entry lies, and
  // which way it was reached.
  void GetPathTrace(std::vector<std::pair<int32_t, int>>& trace) const {
    trace.clear();
    for (const Level& level : path_) trace.emplace_back(level.page->PageNo(), level.entry);
  }
  // Where the current entry lies if every node were full: entry numbers weighted by the
  // entries a node below could hold; count receives the positions of the whole tree.
  int64_t EstimatedPosition(int64_t* count) const;
  // The entry at an estimated position (clamped into the tree).
  bool SeekPosition(int64_t position);

 private:
  struct Level {
    std::unique_ptr<TIndexPage> page;
    int entry = 0;
    bool inner = false;
  };

  class TPathKeeper;

  int Compare(const uint8_t* a, const uint8_t* b) const;
  // First keyed entry whose key is >= key (afterEqual: > key); NumEntries when none.
  int SearchNode(const TIndexPage& page, const uint8_t* key, bool afterEqual) const;
  void LoadLevel(size_t depth, int32_t pageNo);
  void Descend(const uint8_t* key, bool afterEqual);
  void DescendFirst();
  // Moves the path to the first entry of the next leaf; false after the last leaf.
  bool StepToNextLeaf();
  bool StepToPrevLeaf();
  void DescendLastFrom(size_t depth);
  bool OnEntry() const;
  // Positions the leaf on the entry (key, recNo), scanning equal keys across leaves.
  bool Locate(const uint8_t* key, int32_t recNo);
  void AddRootLevel();
  void Split(size_t depth, const uint8_t* key, int32_t recNo);
  // The node at depth has a new largest key: write it into the ancestors that hold it.
  void PropagateMax(size_t depth);
  void UnlinkEmpty(size_t depth);
  const uint8_t* MaxKey(const Level& level) const;
  int32_t MaxRecNo(const Level& level) const;
  // Chained levels (CDX): sets the left (or right) neighbour pointer of the node at pageNo,
  // depth levels below the root, to target.
  void SetNeighbourLink(int32_t pageNo, bool left, int32_t target, size_t depth);
  // Takes the node at depth out of its level's chain before it is unlinked.
  void Unchain(size_t depth);
  void StartOperation();
  // Keeps the nodes of levels from `depth` on for a later operation and shortens the path.
  void TrimPath(size_t depth);

  TIndexFile& file_;
  TIndexTagSlot& slot_;
  std::vector<Level> path_;
  int64_t loadBudget_ = 0;  // node reads left before a walk counts as looping
  // Node objects of earlier operations by depth, holding the node last loaded there.
  std::vector<std::unique_ptr<TIndexPage>> kept_;
  // Whether the kept nodes match the file: set when an operation ends normally, for the tag
  // changes counted by slot_.changeStamp at that moment.
  bool pathCurrent_ = false;
  uint64_t seenStamp_ = 0;
  bool reuse_ = false;  // this operation may take kept nodes without reading them
};

}  // namespace dbf
