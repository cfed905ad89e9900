// B-tree search, insertion and deletion on the node layouts of NDX and MDX files.
#include "index/index_tree.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "index/index_file.h"

namespace dbf {

TIndexTree::TIndexTree(TIndexFile& file, TIndexTagSlot& slot) : file_(file), slot_(slot) {}
TIndexTree::~TIndexTree() = default;

int TIndexTree::Compare(const uint8_t* a, const uint8_t* b) const {
  return slot_.keyFormat.Compare(a, b);
}

// Marks the kept nodes as matching the file when an operation ends without an exception; one
// that ends with an exception may have left a node changed only in memory.
class TIndexTree::TPathKeeper {
 public:
  explicit TPathKeeper(TIndexTree& tree) : tree_(tree), exceptions_(std::uncaught_exceptions()) {}
  ~TPathKeeper() {
    if (std::uncaught_exceptions() != exceptions_) return;
    tree_.pathCurrent_ = true;
    tree_.seenStamp_ = tree_.slot_.changeStamp;
  }
  TPathKeeper(const TPathKeeper&) = delete;
  TPathKeeper& operator=(const TPathKeeper&) = delete;

 private:
  TIndexTree& tree_;
  int exceptions_;
};

void TIndexTree::StartOperation() {
  file_.RequireComplete();
  reuse_ = pathCurrent_ && seenStamp_ == slot_.changeStamp && file_.CachesNodes();
  pathCurrent_ = false;
  TrimPath(0);
  // A sound tree reads each node at most once per walk.
  loadBudget_ = file_.PagesInFile() + TIndexFile::kMaxDepth + 1;
}

void TIndexTree::TrimPath(size_t depth) {
  if (kept_.size() < path_.size()) kept_.resize(path_.size());
  for (size_t d = depth; d < path_.size(); ++d) {
    if (path_[d].page) kept_[d] = std::move(path_[d].page);
  }
  if (path_.size() > depth) path_.resize(depth);
}

int TIndexTree::SearchNode(const TIndexPage& page, const uint8_t* key, bool afterEqual) const {
  int lo = 0;
  int hi = page.NumEntries();
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = Compare(key, page.KeyDataOfEntry(mid));
    if (c < 0 || (c == 0 && !afterEqual)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

void TIndexTree::LoadLevel(size_t depth, int32_t pageNo) {
  if (depth >= size_t(TIndexFile::kMaxDepth)) {
    file_.RaiseCorrupt("tag " + slot_.name + ": the path from the root is deeper than " +
                       std::to_string(TIndexFile::kMaxDepth) + " levels (a cycle of nodes)");
  }
  if (--loadBudget_ < 0) {
    file_.RaiseCorrupt("tag " + slot_.name + ": page " + std::to_string(pageNo) +
                       " is reached twice");
  }
  for (size_t d = 0; d < depth && d < path_.size(); ++d) {
    if (path_[d].page->PageNo() == pageNo) {
      file_.RaiseCorrupt("tag " + slot_.name + ": page " + std::to_string(pageNo) +
                         " is its own descendant");
    }
  }
  TrimPath(depth + 1);
  if (path_.size() <= depth) path_.resize(depth + 1);
  Level& level = path_[depth];
  if (!level.page && depth < kept_.size() && kept_[depth]) level.page = std::move(kept_[depth]);
  if (!level.page) level.page = file_.NewPage(slot_);
  if (!reuse_ || level.page->PageNo() != pageNo) file_.ReadNode(pageNo, *level.page);
  level.inner = level.page->IsInnerNode();
  level.entry = 0;
}

void TIndexTree::Descend(const uint8_t* key, bool afterEqual) {
  StartOperation();
  LoadLevel(0, slot_.Header().RootPage());
  for (size_t depth = 0;; ++depth) {
    Level& level = path_[depth];
    level.entry = SearchNode(*level.page, key, afterEqual);
    if (!level.inner) return;
    LoadLevel(depth + 1, level.page->LowerPageNoOfEntry(level.entry));
  }
}

void TIndexTree::DescendFirst() {
  StartOperation();
  LoadLevel(0, slot_.Header().RootPage());
  for (size_t depth = 0; path_[depth].inner; ++depth) {
    LoadLevel(depth + 1, path_[depth].page->LowerPageNoOfEntry(0));
  }
}

bool TIndexTree::StepToNextLeaf() {
  for (size_t d = path_.size() - 1; d-- > 0;) {
    Level& level = path_[d];
    if (level.entry < level.page->NumEntries()) {
      ++level.entry;
      size_t depth = d;
      do {
        LoadLevel(depth + 1, path_[depth].page->LowerPageNoOfEntry(path_[depth].entry));
        ++depth;
      } while (path_[depth].inner);
      return true;
    }
  }
  return false;
}

bool TIndexTree::Locate(const uint8_t* key, int32_t recNo) {
  Descend(key, false);
  for (;;) {
    Level& leaf = path_.back();
    if (leaf.entry >= leaf.page->NumEntries()) {
      if (!StepToNextLeaf()) return false;
      continue;
    }
    if (Compare(key, leaf.page->KeyDataOfEntry(leaf.entry)) != 0) return false;
    if (recNo < 0 || leaf.page->RecNoOfEntry(leaf.entry) == recNo) return true;
    ++leaf.entry;
  }
}

bool TIndexTree::Find(const uint8_t* key, int32_t recNo, int32_t* foundRecNo) {
  TPathKeeper keeper(*this);
  if (!Locate(key, recNo)) return false;
  if (foundRecNo) *foundRecNo = path_.back().page->RecNoOfEntry(path_.back().entry);
  return true;
}

void TIndexTree::ForEach(const std::function<bool(const uint8_t* key, int32_t recNo)>& visit) {
  DescendFirst();
  do {
    Level& leaf = path_.back();
    for (int i = 0; i < leaf.page->NumEntries(); ++i) {
      if (!visit(leaf.page->KeyDataOfEntry(i), leaf.page->RecNoOfEntry(i))) return;
    }
  } while (StepToNextLeaf());
}

const uint8_t* TIndexTree::MaxKey(const Level& level) const {
  // An inner node keeps its largest key in the bytes of its rightmost pointer entry.
  const int n = level.page->NumEntries();
  return level.page->KeyDataOfEntry(level.inner ? n : n - 1);
}

int32_t TIndexTree::MaxRecNo(const Level& level) const {
  // Formats whose inner entries hold a record number (CDX) keep the one of the largest key.
  const int n = level.page->NumEntries();
  return level.page->RecNoOfEntry(level.inner ? n : n - 1);
}

void TIndexTree::Insert(const uint8_t* key, int32_t recNo) {
  TPathKeeper keeper(*this);
  // Down to the leaf first, changing nothing. Only when the leaf cannot take the entry are
  // nodes split: the leaf and the full ones right above it, from the highest of them down, so
  // each split finds room in its parent and no node is split that need not be.
  Descend(key, true);
  size_t depth = path_.size() - 1;
  bool leafTakes = path_[depth].page->LeafTakes(path_[depth].entry, key, recNo);
  if (!leafTakes) {
    while (depth > 0 && path_[depth - 1].page->IsFull(true)) --depth;
  }
  for (;;) {
    Level& level = path_[depth];
    const int n = level.page->NumEntries();
    const int pos = SearchNode(*level.page, key, true);
    if (!level.inner && !leafTakes) leafTakes = level.page->LeafTakes(pos, key, recNo);
    if (level.inner ? level.page->IsFull(true) : !leafTakes) {
      if (depth == 0) {
        AddRootLevel();
        depth = 1;
      }
      Split(depth, key, recNo);
      // Choose again between the two halves in the parent, which has room now.
      --depth;
      Level& parent = path_[depth];
      parent.entry = SearchNode(*parent.page, key, true);
      LoadLevel(depth + 1, parent.page->LowerPageNoOfEntry(parent.entry));
      ++depth;
      continue;
    }
    if (level.inner) {
      level.entry = pos;
      LoadLevel(depth + 1, level.page->LowerPageNoOfEntry(pos));
      ++depth;
      continue;
    }
    level.entry = pos;
    level.page->InsertGap(pos, false);
    level.page->SetEntry(pos, recNo, 0, key, false);
    file_.WriteNode(*level.page, int(depth));
    if (pos == n && depth > 0) PropagateMax(depth);
    return;
  }
}

void TIndexTree::AddRootLevel() {
  // Every level moves one down: kept nodes no longer stand at their depth.
  reuse_ = false;
  kept_.clear();
  Level root;
  root.page = file_.NewPage(slot_);
  root.page->SetPageNo(file_.GetNewPageNo(slot_));
  root.inner = true;
  root.entry = 0;
  root.page->SetNumEntries(0);
  root.page->SetEntry(0, MaxRecNo(path_[0]), path_[0].page->PageNo(), MaxKey(path_[0]), true);
  file_.WriteNode(*root.page, 0);
  slot_.Header().SetRootPage(root.page->PageNo());
  file_.StoreTagHeader(slot_);
  path_.insert(path_.begin(), std::move(root));
}

void TIndexTree::Split(size_t depth, const uint8_t* key, int32_t recNo) {
  Level& level = path_[depth];
  TIndexPage& left = *level.page;
  const bool inner = level.inner;
  const int n = left.NumEntries();
  int leftCount = n / 2 + ((inner && n % 2) ? 1 : 0);
  int rightCount = n - leftCount;
  // Lean toward the side the new key goes to.
  const int pos = SearchNode(left, key, true);
  // Packed leaves split where their bytes halve.
  const int packedSplit = inner ? 0 : left.LeafSplitPoint(pos, key, recNo);
  if (packedSplit > 0) {
    leftCount = packedSplit;
    rightCount = n - packedSplit;
  } else if (rightCount > leftCount && pos > leftCount) {
    ++leftCount;
    --rightCount;
  } else if (rightCount < leftCount && pos < leftCount) {
    --leftCount;
    ++rightCount;
  }

  std::unique_ptr<TIndexPage> right = file_.NewPage(slot_);
  right->SetPageNo(file_.GetNewPageNo(slot_));
  const int entrySize = slot_.geometry.entrySize;
  // An inner node's rightmost pointer travels with the right half.
  std::memcpy(right->GetEntry(0), left.GetEntry(leftCount),
              size_t(rightCount + (inner ? 1 : 0)) * size_t(entrySize));
  right->SetNumEntries(rightCount);
  right->ClearUnused(inner);
  // The left half's last entry is its largest key; in an inner node it becomes the rightmost
  // pointer.
  std::vector<uint8_t> upKey(left.KeyDataOfEntry(leftCount - 1),
                             left.KeyDataOfEntry(leftCount - 1) + slot_.geometry.keyLength);
  const int32_t upRecNo = left.RecNoOfEntry(leftCount - 1);
  // Chained levels: the new node goes between the old one and its right neighbour.
  const int32_t oldRight = left.RightSibling();
  if (left.KeepsSiblings()) {
    right->SetSiblings(left.PageNo(), oldRight);
    left.SetSiblings(left.LeftSibling(), right->PageNo());
  }

  // The new page first, then the parent that points to it, and only then the old node loses
  // its right half: after every write each key is found (the moved ones, for a moment, on
  // both pages), so a write that fails or a process killed in between loses none.
  file_.WriteNode(*right, int(depth));
  Level& parent = path_[depth - 1];
  const int i = parent.entry;
  parent.page->InsertGap(i, true);
  parent.page->SetEntry(i, upRecNo, left.PageNo(), upKey.data(), true);
  parent.page->SetEntry(i + 1, 0, right->PageNo(), nullptr, true);
  file_.WriteNode(*parent.page, int(depth) - 1);
  left.SetNumEntries(inner ? leftCount - 1 : leftCount);
  left.ClearUnused(inner);
  file_.WriteNode(left, int(depth));
  if (left.KeepsSiblings() && oldRight >= 0)
    SetNeighbourLink(oldRight, true, right->PageNo(), depth);
}

void TIndexTree::SetNeighbourLink(int32_t pageNo, bool left, int32_t target, size_t depth) {
  std::unique_ptr<TIndexPage> neighbour = file_.NewPage(slot_);
  file_.ReadNode(pageNo, *neighbour);
  if (left) {
    neighbour->SetSiblings(target, neighbour->RightSibling());
  } else {
    neighbour->SetSiblings(neighbour->LeftSibling(), target);
  }
  file_.WriteNode(*neighbour, int(depth));
  // The kept copy of that node, if any, no longer matches it.
  for (auto& kept : kept_) {
    if (kept && kept->PageNo() == pageNo) kept->SetPageNo(-1);
  }
}

void TIndexTree::Unchain(size_t depth) {
  TIndexPage& page = *path_[depth].page;
  if (!page.KeepsSiblings()) return;
  const int32_t left = page.LeftSibling();
  const int32_t right = page.RightSibling();
  if (left >= 0) SetNeighbourLink(left, false, right, depth);
  if (right >= 0) SetNeighbourLink(right, true, left, depth);
}

void TIndexTree::PropagateMax(size_t depth) {
  const int keyLength = slot_.geometry.keyLength;
  for (size_t d = depth; d > 0; --d) {
    const uint8_t* maxKey = MaxKey(path_[d]);
    Level& parent = path_[d - 1];
    std::memcpy(parent.page->GetEntry(parent.entry) + slot_.geometry.entryHeaderSize, maxKey,
                size_t(keyLength));
    if (parent.page->KeepsSiblings()) {
      parent.page->SetEntry(parent.entry, MaxRecNo(path_[d]),
                            parent.page->LowerPageNoOfEntry(parent.entry), maxKey, true);
    }
    file_.WriteNode(*parent.page, int(d) - 1);
    // A keyed entry bounds its child; only the rightmost pointer carries the maximum further.
    if (parent.entry < parent.page->NumEntries()) return;
  }
}

void TIndexTree::UnlinkEmpty(size_t depth) {
  // The tree keeps its last leaf: when every ancestor has this one child, nothing is unlinked.
  bool onlyChild = true;
  for (size_t d = 0; d < depth; ++d) onlyChild = onlyChild && path_[d].page->NumEntries() == 0;
  if (onlyChild) return;

  Level& parent = path_[depth - 1];
  const int i = parent.entry;
  const int k = parent.page->NumEntries();
  Unchain(depth);
  if (i < k) {
    parent.page->RemoveEntry(i, true);
    file_.WriteNode(*parent.page, int(depth) - 1);
  } else if (k == 0) {
    // The parent loses its only child: it goes too.
    UnlinkEmpty(depth - 1);
  } else {
    // The rightmost child goes: the last keyed entry becomes the rightmost pointer.
    parent.page->SetNumEntries(k - 1);
    parent.page->ClearUnused(true);
    parent.entry = k - 1;
    file_.WriteNode(*parent.page, int(depth) - 1);
    PropagateMax(depth - 1);
  }
}

bool TIndexTree::Delete(const uint8_t* key, int32_t recNo) {
  TPathKeeper keeper(*this);
  if (!Locate(key, recNo)) return false;
  const size_t depth = path_.size() - 1;
  Level& leaf = path_[depth];
  const int j = leaf.entry;
  const bool wasLast = j == leaf.page->NumEntries() - 1;
  leaf.page->RemoveEntry(j, false);
  file_.WriteNode(*leaf.page, int(depth));
  if (depth > 0) {
    if (leaf.page->NumEntries() == 0) {
      UnlinkEmpty(depth);
    } else if (wasLast) {
      PropagateMax(depth);
    }
  }
  return true;
}

// ---- walking

bool TIndexTree::OnEntry() const {
  if (path_.empty()) return false;
  const Level& leaf = path_.back();
  return leaf.entry >= 0 && leaf.entry < leaf.page->NumEntries();
}

const uint8_t* TIndexTree::CurrentKey() const {
  return path_.back().page->KeyDataOfEntry(path_.back().entry);
}

int32_t TIndexTree::CurrentRecNo() const {
  return path_.back().page->RecNoOfEntry(path_.back().entry);
}

void TIndexTree::DescendLastFrom(size_t depth) {
  for (;;) {
    Level& level = path_[depth];
    if (!level.inner) {
      level.entry = level.page->NumEntries() - 1;
      return;
    }
    level.entry = level.page->NumEntries();  // the rightmost pointer
    LoadLevel(depth + 1, level.page->LowerPageNoOfEntry(level.entry));
    ++depth;
  }
}

bool TIndexTree::StepToPrevLeaf() {
  for (size_t d = path_.size() - 1; d-- > 0;) {
    Level& level = path_[d];
    if (level.entry > 0) {
      --level.entry;
      LoadLevel(d + 1, level.page->LowerPageNoOfEntry(level.entry));
      DescendLastFrom(d + 1);
      return true;
    }
  }
  return false;
}

bool TIndexTree::SeekFirst() {
  DescendFirst();
  while (!OnEntry()) {
    if (!StepToNextLeaf()) return false;
  }
  return true;
}

bool TIndexTree::SeekLast() {
  StartOperation();
  LoadLevel(0, slot_.Header().RootPage());
  DescendLastFrom(0);
  while (!OnEntry()) {
    if (!StepToPrevLeaf()) return false;
  }
  return true;
}

bool TIndexTree::Seek(const uint8_t* key, bool afterEqual) {
  Descend(key, afterEqual);
  while (!OnEntry()) {
    if (!StepToNextLeaf()) return false;
  }
  return true;
}

bool TIndexTree::StepNext() {
  if (path_.empty()) return false;
  ++path_.back().entry;
  while (!OnEntry()) {
    if (!StepToNextLeaf()) {
      path_.back().entry = path_.back().page->NumEntries();
      return false;
    }
  }
  return true;
}

bool TIndexTree::StepPrev() {
  if (path_.empty()) return false;
  --path_.back().entry;
  while (!OnEntry()) {
    if (!StepToPrevLeaf()) {
      path_.back().entry = -1;
      return false;
    }
  }
  return true;
}

bool TIndexTree::SeekPath(const std::vector<std::pair<int32_t, int>>& trace) {
  if (trace.empty() || trace[0].first != slot_.Header().RootPage()) return false;
  StartOperation();
  for (size_t depth = 0; depth < trace.size(); ++depth) {
    LoadLevel(depth, trace[depth].first);
    Level& level = path_[depth];
    level.entry = trace[depth].second;
    const bool leaf = depth + 1 == trace.size();
    if (level.inner == leaf || level.entry < 0) return false;
    if (leaf) return level.entry < level.page->NumEntries();
    if (level.entry > level.page->NumEntries() ||
        level.page->LowerPageNoOfEntry(level.entry) != trace[depth + 1].first) {
      return false;
    }
  }
  return false;
}

int64_t TIndexTree::EstimatedPosition(int64_t* count) const {
  const int64_t fanOut = slot_.geometry.keysPerPage;
  int64_t weight = 1;
  int64_t position = 0;
  for (size_t d = path_.size(); d-- > 0;) {
    position += int64_t(std::max(path_[d].entry, 0)) * weight;
    if (d > 0) weight *= fanOut;
  }
  if (count) {
    const int root = path_.empty() ? 0 : path_[0].page->NumEntries() + (path_[0].inner ? 1 : 0);
    *count = int64_t(root) * weight;
  }
  return position;
}

bool TIndexTree::SeekPosition(int64_t position) {
  StartOperation();
  LoadLevel(0, slot_.Header().RootPage());
  const int64_t fanOut = slot_.geometry.keysPerPage;
  // The weight of one entry of the root: nodes below it treated as full.
  int64_t weight = 1;
  {
    // Depth is found by walking down the leftmost path once.
    size_t depth = 0;
    while (path_[depth].inner) {
      LoadLevel(depth + 1, path_[depth].page->LowerPageNoOfEntry(0));
      ++depth;
      weight *= fanOut;
    }
    path_.resize(1);
  }
  for (size_t depth = 0;; ++depth) {
    Level& level = path_[depth];
    const int last = level.inner ? level.page->NumEntries() : level.page->NumEntries() - 1;
    const int64_t wanted = std::max<int64_t>(0, position / weight);
    level.entry = int(std::min<int64_t>(wanted, std::max(last, 0)));
    position = wanted > last ? weight - 1 : position % weight;
    if (!level.inner) break;
    LoadLevel(depth + 1, level.page->LowerPageNoOfEntry(level.entry));
    weight = std::max<int64_t>(1, weight / fanOut);
  }
  while (!OnEntry()) {
    if (!StepToNextLeaf()) return SeekLast();
  }
  return true;
}

}  // namespace dbf
