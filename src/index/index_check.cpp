// Walks every tag of an index file and compares it with the table.
#include "index/index_check.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "index/index_file.h"
#include "platform/db/date_time.h"
#include "platform/os/exceptions.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbf {

namespace {

// Date keys hold a little-endian double Julian day number; this is true only when that day falls
// within the calendar the platform recognises.
bool IsCalendarDay(const uint8_t* key) {
  return platform::IsCalendarJulianDay(GetLEDouble(key));
}

// A record's key equals an entry's. Writers mark an empty date by different values (0, or a
// sentinel far beyond the calendar): any key outside the calendar stands for an empty date.
bool KeysMatch(const TIndexKeyFormat& format, const uint8_t* recordKey, const uint8_t* entryKey) {
  if (format.Compare(recordKey, entryKey) == 0) return true;
  // Only date keys get this second chance: a record key of 0 and an entry key far outside the
  // calendar both count as an empty date and so match, while any key inside the calendar must
  // compare equal.
  return format.kind == kkDate && !IsCalendarDay(recordKey) && !IsCalendarDay(entryKey);
}

}  // namespace

// maxProblems_ caps the problems stored per tag; the file is held by reference and must outlive
// the check.
TIndexIntegrityCheck::TIndexIntegrityCheck(TIndexFile& file, int maxProblems)
    : file_(file), maxProblems_(maxProblems) {}

void TIndexIntegrityCheck::Report(int tag, int32_t page, int32_t recNo, const std::string& text) {
  // The counter rises even past the cap, so WalkNode can see it exceed maxProblems_ and stop
  // descending, and CheckTag still sees a nonzero count when nothing more is stored.
  if (++problemsInTag_ > maxProblems_) return;
  result_.problems.push_back({file_.Tag(tag).name, page, recNo, text});
}

TIndexCheckResult TIndexIntegrityCheck::Run() {
  // Reset first, so Run can be called again on the same object.
  result_ = {};
  // When locks are needed, other processes may have changed the headers since they were read, so
  // they are reloaded before any page is judged.
  if (file_.LocksNeeded()) file_.ReloadHeaders();
  pages_ = file_.PagesInFile();
  // Which tag owns each 512-byte page (-1: the file header, -2: free).
  std::vector<int32_t> pageOwner(size_t(std::max<int64_t>(pages_, 0)), -2);
  // File header pages are marked -1 before any tag claims pages, so a tree node lying on them is
  // reported as reached twice; numbers outside the file are ignored.
  for (const int32_t p : file_.FileHeaderPages()) {
    if (p >= 0 && p < pages_) pageOwner[size_t(p)] = -1;
  }
  // Tag header pages are claimed before any tree is walked, so a node lying on one is blamed on
  // the tree, not on the header.
  for (int tag = 0; tag < file_.TagCount(); ++tag) {
    if (file_.HasNamedTags()) {
      ClaimPages(tag, file_.Tag(tag).headerPageNo, pageOwner, file_.TagHeaderPages());
    }
  }
  // pageOwner is shared by all tags, so a page used by two tags is reported while walking the
  // later one.
  for (int tag = 0; tag < file_.TagCount(); ++tag) CheckTag(tag, pageOwner);
  // Changes its last writer kept in memory may be missing from every tag, even when each one
  // looks sound and holds every record it walks.
  if (file_.Incomplete()) {
    result_.problems.push_back(
        {std::string(), 0, 0,
         "the file is marked as not completely written when its last writer stopped (header byte " +
             std::to_string(file_.IncompleteMarkOffset()) + "): it may miss changes"});
  }

  // New nodes are appended at the next free page: it must lie beyond every page in use. (CDX
  // files count none: new nodes go at the end of the file.)
  if (file_.IsCdx()) return result_;
  // MDX files keep the next free page in the file header; otherwise the first tag's header page
  // count serves, and a file without tags counts 0.
  int32_t nextFree = file_.IsMdx() ? int32_t(GetLE32(file_.HeaderBuffer() + kMdxPageCount))
                                   : (file_.TagCount() ? file_.Tag(0).Header().PageCount() : 0);
  // Only tag-owned pages (>= 0) at or past nextFree are faults: for nextFree 10, pages_ 12 and
  // page 11 owned by tag 0, page 11 is reported.
  for (int64_t p = std::max<int64_t>(nextFree, 0); p < pages_; ++p) {
    if (pageOwner[size_t(p)] >= 0) {
      result_.problems.push_back(
          {file_.TagCount() ? file_.Tag(pageOwner[size_t(p)]).name : std::string(), int32_t(p), 0,
           "the header's next free page " + std::to_string(nextFree) + " would overwrite page " +
               std::to_string(p) + ", which is in use"});
      // One finding is enough: later pages would repeat it.
      break;
    }
  }
  return result_;
}

bool TIndexIntegrityCheck::ClaimPages(int tag, int32_t pageNo, std::vector<int32_t>& pageOwner,
                                      int pages) {
  // A count of 0 means one node's pages.
  if (pages == 0) pages = file_.PagesPerNode();
  for (int i = 0; i < pages; ++i) {
    const int64_t p = int64_t(pageNo) + i;
    // Page 0 and pages past the end are left for ReadNode to report, so the walk goes on to read
    // them.
    if (p <= 0 || p >= pages_) return true;  // ReadNode reports pages outside the file
    // A page owned already means two references, or a cycle back to an ancestor; returning false
    // stops the walk there, so a looping tree ends.
    if (pageOwner[size_t(p)] != -2) {
      const int32_t owner = pageOwner[size_t(p)];
      Report(tag, pageNo, 0,
             "page " + std::to_string(p) + " is reached twice (already used by " +
                 (owner == -1 ? std::string("the file header") : "tag " + file_.Tag(owner).name) +
                 ")");
      return false;
    }
    pageOwner[size_t(p)] = tag;
  }
  return true;
}

bool TIndexIntegrityCheck::AscendingInstead(TIndexTagSlot& slot,
                                            const std::vector<Entry>& entries) {
  // Key order is rechecked as if ascending; true only if no key drops and at least one rises, so
  // keys 1, 2, 3 under a descending flag give true while all-equal keys give false.
  TIndexKeyFormat ascending = slot.keyFormat;
  ascending.descending = false;
  bool anyDifferent = false;
  for (size_t i = 1; i < entries.size(); ++i) {
    const int c = ascending.Compare(entries[i - 1].key.data(), entries[i].key.data());
    if (c > 0) return false;
    anyDifferent = anyDifferent || c < 0;
  }
  return anyDifferent;
}

void TIndexIntegrityCheck::CheckTag(int tag, std::vector<int32_t>& pageOwner) {
  // Per-tag state is reset so problems and leaf depth of the previous tag do not leak in.
  problemsInTag_ = 0;
  leafDepth_ = -1;
  levels_.clear();
  TIndexTagSlot& slot = file_.Tag(tag);
  std::vector<Entry> entries;
  WalkNode(tag, slot.Header().RootPage(), 0, nullptr, nullptr, pageOwner, entries);
  // Sibling links are checked only on a clean walk, since a broken tree gives its levels in a
  // misleading order.
  if (problemsInTag_ == 0) CheckSiblings(tag);
  // A descending flag over ascending keys makes every entry look out of order; those reports are
  // replaced by the single finding below.
  if (slot.keyFormat.descending && problemsInTag_ > 0 && AscendingInstead(slot, entries)) {
    // One clear finding instead of a complaint per entry.
    result_.problems.erase(
        std::remove_if(result_.problems.begin(), result_.problems.end(),
                       [&](const TIndexProblem& p) { return p.tag == slot.name; }),
        result_.problems.end());
    problemsInTag_ = 1;
    result_.problems.push_back(
        {slot.name, 0, 0,
         "the tag is flagged descending (key flags 0x08) but its keys are stored in ascending "
         "order"});
    return;
  }
  // The tree is still walked for an unusable tag, but its entries are not compared with the
  // records.
  if (!slot.Usable()) {
    result_.notes.push_back(
        Format(STRING_INDEX_TAG_UNUSABLE, {slot.name, file_.FileName(), slot.unusableReason}) +
        " (its records are not compared)");
    return;
  }
  // CheckRecords binary-searches entries, which is only sound when the walk found them in order.
  if (problemsInTag_ == 0) CheckRecords(tag, entries);
}

void TIndexIntegrityCheck::WalkNode(int tag, int32_t pageNo, int depth, const uint8_t* low,
                                    const uint8_t* high, std::vector<int32_t>& pageOwner,
                                    std::vector<Entry>& entries) {
  if (problemsInTag_ > maxProblems_) return;
  // The depth limit also ends runaway recursion in a tree whose cycles ClaimPages did not catch.
  if (depth > TIndexFile::kMaxDepth) {
    Report(tag, pageNo, 0,
           "the tree is deeper than " + std::to_string(TIndexFile::kMaxDepth) + " levels");
    return;
  }
  if (!ClaimPages(tag, pageNo, pageOwner)) return;
  TIndexTagSlot& slot = file_.Tag(tag);
  std::unique_ptr<TIndexPage> page = file_.NewPage(slot);
  // A node that cannot be read is reported and its subtree skipped; other branches are still
  // walked.
  try {
    file_.ReadNode(pageNo, *page);
  } catch (const EDbfError& e) {
    Report(tag, pageNo, 0, e.what());
    return;
  }
  const TIndexKeyFormat& format = slot.keyFormat;
  const int n = page->NumEntries();
  const bool inner = page->IsInnerNode();
  // Nodes at each depth are pushed in walk order, left to right, which is the order CheckSiblings
  // expects the links to follow.
  if (page->KeepsSiblings()) {
    if (levels_.size() <= size_t(depth)) levels_.resize(size_t(depth) + 1);
    levels_[size_t(depth)].push_back({pageNo, page->LeftSibling(), page->RightSibling()});
  }
  for (int i = 0; i < n; ++i) {
    const uint8_t* key = page->KeyDataOfEntry(i);
    if (i > 0 && format.Compare(page->KeyDataOfEntry(i - 1), key) > 0) {
      Report(tag, pageNo, 0,
             "entry " + std::to_string(i) + " ('" + format.Text(key) + "') is out of order");
    }
    // Both bounds are inclusive, since equal keys may continue across a parent boundary.
    if ((low && format.Compare(low, key) > 0) || (high && format.Compare(key, high) > 0)) {
      Report(tag, pageNo, 0,
             "entry " + std::to_string(i) + " ('" + format.Text(key) +
                 "') lies outside the bounds its parent sets");
    }
  }
  if (!inner) {
    // The first leaf reached fixes the depth all later leaves must share.
    if (leafDepth_ < 0) leafDepth_ = depth;
    if (depth != leafDepth_) {
      Report(
          tag, pageNo, 0,
          "leaf at depth " + std::to_string(depth) + ", others at " + std::to_string(leafDepth_));
    }
    // An empty leaf is allowed only as the root of an empty tree.
    if (n == 0 && depth > 0) Report(tag, pageNo, 0, "empty leaf linked below a parent");
    // Without a table, INT32_MAX means only record numbers below 1 fail.
    const int64_t records = file_.Table() ? file_.Table()->RecordCount() : INT32_MAX;
    for (int i = 0; i < n; ++i) {
      const int32_t recNo = page->RecNoOfEntry(i);
      if (recNo <= 0 || recNo > records) {
        Report(tag, pageNo, recNo,
               "entry " + std::to_string(i) + " names record " + std::to_string(recNo) +
                   ", which the table does not have");
      }
      const uint8_t* key = page->KeyDataOfEntry(i);
      // Entries are collected even when their record number is bad; CheckRecords skips those.
      entries.push_back({std::vector<uint8_t>(key, key + format.length), recNo});
    }
    return;
  }
  // Child i holds keys from key i-1 (equal keys may continue across the boundary) to key i.
  std::vector<uint8_t> keys(page->Buffer(), page->Buffer() + page->Geometry().nodeSize);
  std::vector<int32_t> children;
  // n entries give n + 1 children, the last being the rightmost pointer.
  for (int i = 0; i <= n; ++i) children.push_back(page->LowerPageNoOfEntry(i));
  page.reset();
  const int headerSize = slot.geometry.pageHeaderSize;
  const int entrySize = slot.geometry.entrySize;
  const int keyOffset = slot.geometry.entryHeaderSize;
  auto keyAt = [&](int i) { return keys.data() + headerSize + i * entrySize + keyOffset; };
  // With keys B and D, the children get bounds (low, B), (B, D) and (D, high).
  for (int i = 0; i <= n; ++i) {
    WalkNode(tag, children[size_t(i)], depth + 1, i == 0 ? low : keyAt(i - 1),
             i < n ? keyAt(i) : high, pageOwner, entries);
  }
}

void TIndexIntegrityCheck::CheckSiblings(int tag) {
  // Each node's links must name its neighbours at the same depth, -1 at both ends: with nodes 5,
  // 9, 7 in order, node 9 must link to 5 and 7.
  for (const std::vector<LevelNode>& level : levels_) {
    for (size_t i = 0; i < level.size(); ++i) {
      const int32_t left = i == 0 ? -1 : level[i - 1].page;
      const int32_t right = i + 1 == level.size() ? -1 : level[i + 1].page;
      if (level[i].left != left || level[i].right != right) {
        Report(tag, level[i].page, 0,
               "its neighbours are pages " + std::to_string(level[i].left) + " and " +
                   std::to_string(level[i].right) + ", not " + std::to_string(left) + " and " +
                   std::to_string(right) + " (-1: none)");
      }
    }
  }
}

void TIndexIntegrityCheck::CheckRecords(int tag, const std::vector<Entry>& entries) {
  TDbfFile* table = file_.Table();
  TIndexTagSlot& slot = file_.Tag(tag);
  const TIndexKeyFormat& format = slot.keyFormat;
  // Capped like the physical cursor, keeping record numbers within 32 bits.
  const int32_t count = int32_t(std::min<int64_t>(table->RecordCount(), INT32_MAX - 1));
  const bool distinct = slot.uniqueness == TKeyUniqueness::RefuseDuplicates;
  const bool unique = slot.uniqueness != TKeyUniqueness::AllowDuplicates;

  // The keys the records have now; records whose key a distinct tag does not keep get none.
  std::vector<std::vector<uint8_t>> recordKeys(size_t(count) + 1);
  std::vector<uint8_t> record(size_t(table->RecordSize()));
  for (int32_t r = 1; r <= count; ++r) {
    // An unreadable record gets no key, so its absence from the tag is not reported.
    if (table->ReadRecord(r, record.data()) < table->RecordSize()) {
      Report(tag, 0, r, "the record cannot be read");
      continue;
    }
    // A gap left by an append that failed in another program is no record to index.
    if (IsRecordGap(record.data(), table->RecordSize())) continue;
    // Deleted records are left out only for distinct tags; other tags still index them.
    if (distinct && record[0] == kRecordDeleted) continue;
    if (!file_.RecordInTag(tag, record.data(), int32_t(r))) continue;
    recordKeys[size_t(r)].resize(size_t(format.length));
    file_.ExtractKey(tag, record.data(), recordKeys[size_t(r)].data(), int32_t(r));
  }

  // Every entry: a record that has exactly that key, and no record twice.
  std::vector<int> seen(size_t(count) + 1, 0);
  for (const Entry& e : entries) {
    // Numbers outside the table were already reported during the walk.
    if (e.recNo <= 0 || e.recNo > count) continue;  // reported by the walk
    if (++seen[size_t(e.recNo)] == 2) {
      Report(tag, 0, e.recNo, "the record is indexed more than once");
    }
    const std::vector<uint8_t>& key = recordKeys[size_t(e.recNo)];
    if (key.empty()) {
      Report(tag, 0, e.recNo, "a record flagged deleted is indexed in a distinct tag");
    } else if (!KeysMatch(format, key.data(), e.key.data())) {
      Report(tag, 0, e.recNo,
             "indexed under '" + format.Text(e.key.data()) + "', but its key is '" +
                 format.Text(key.data()) + "'");
    }
  }
  for (size_t i = 1; i < entries.size(); ++i) {
    // Entries are in index order, so duplicate keys sit next to each other.
    if (unique && format.Compare(entries[i - 1].key.data(), entries[i].key.data()) == 0) {
      Report(tag, 0, entries[i].recNo,
             "key '" + format.Text(entries[i].key.data()) + "' appears twice in a unique tag");
    }
  }
  // Every record: present, or (unique tags) its key held by another record.
  for (int32_t r = 1; r <= count; ++r) {
    const std::vector<uint8_t>& key = recordKeys[size_t(r)];
    // Records without a key are not expected; records already seen are present.
    if (key.empty() || seen[size_t(r)] > 0) continue;
    bool keyPresent = false;
    if (unique) {
      // For a unique tag a record whose key another record holds is legitimately absent;
      // lower_bound finds that key in the sorted entries.
      auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                 [&](const Entry& e, const std::vector<uint8_t>& k) {
                                   return format.Compare(e.key.data(), k.data()) < 0;
                                 });
      keyPresent = it != entries.end() && format.Compare(it->key.data(), key.data()) == 0;
    }
    if (!keyPresent) {
      Report(tag, 0, r, "the record is missing (its key is '" + format.Text(key.data()) + "')");
    }
  }
}

}  // namespace dbf
