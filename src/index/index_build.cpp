// Building, clearing and removing indexes of a TIndexFile. A rebuild reads every record once,
// sorts the keys (TKeySorter: in memory, or in runs merged from disk past the memory the
// settings give it) and writes the tree bottom up: full leaves in key order, then each
// level of inner nodes over the one below, the root last. Duplicates a distinct tag refuses
// are found before anything is written, so a failed rebuild leaves the file as it was.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "index/index_file.h"
#include "index/index_tag.h"
#include "index/key_sorter.h"
#include "index/mdx_header_layout.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/engine_settings.h"
#include "tablefile/table_pack.h"

namespace dbf {

namespace {

// Records read from the table at a time while keys are collected.
constexpr int64_t kReadChunkBytes = 1 << 20;
// Nodes written at a time while a tree is laid out.
constexpr size_t kWriteBatchBytes = 256 * 1024;

// The sort memory of one tag when `tags` are collected before any is written.
size_t SortMemoryPerTag(int tags) {
  return DbfGlobals().IndexSortMemory / size_t(std::max(1, tags));
}

}  // namespace

// The entries of one tag in index order, and how many of them go into the tree (a unique tag
// keeps only the first record of each key).
struct TIndexFile::TSortedKeys {
  std::unique_ptr<TKeySorter> sorter;
  int64_t count = 0;
  bool firstOfKeyOnly = false;
  // Without a sorter: the entries already in index order, held in memory (a pack's, taken
  // from the old tree).
  std::vector<uint8_t> keyBytes;
  std::vector<int32_t> recNos;
  size_t next = 0;
  // Where the entry of each record stands in them (-1: none), while they are checked.
  std::vector<int32_t> entryOf;

  // The next entry the tree gets; false when none is left.
  bool Next(TKeySorter::TEntry& entry, size_t keyLength) {
    if (sorter) {
      do {
        if (!sorter->Next(entry)) return false;
      } while (firstOfKeyOnly && entry.sameKey);
      return true;
    }
    if (next >= recNos.size()) return false;
    entry.key = keyBytes.data() + next * keyLength;
    entry.recNo = recNos[next++];
    return true;
  }
};

std::string TIndexFile::SortScratchName() const {
  if (!FileName().empty()) return FileName() + ".sort";
  return (std::filesystem::temp_directory_path() / "dbf-index.sort").string();
}

TIndexFile::TSortedKeys TIndexFile::CollectKeys(
    int tag, const std::function<void(int64_t, int64_t)>& progress, int64_t done, int64_t total,
    size_t sortMemory) {
  TIndexTagSlot& slot = Tag(tag);
  TSortedKeys result;
  result.sorter = std::make_unique<TKeySorter>(slot.keyFormat, sortMemory, SortScratchName());
  TKeySorter& sorter = *result.sorter;
  const int64_t records = table_->RecordCount();
  const int32_t recordSize = table_->RecordSize();
  const int64_t chunkRecords = std::max<int64_t>(1, kReadChunkBytes / recordSize);
  std::vector<uint8_t> chunk(size_t(chunkRecords * recordSize));
  std::vector<uint8_t> key(size_t(slot.keyFormat.length) + 1);
  for (int64_t first = 1; first <= records; first += chunkRecords) {
    const int64_t count = std::min(chunkRecords, records - first + 1);
    const int64_t got =
        table_->ReadAt(chunk.data(), count * recordSize, table_->PageOffset(first)) / recordSize;
    for (int64_t i = 0; i < got; ++i) {
      const uint8_t* record = chunk.data() + i * recordSize;
      const int32_t recNo = int32_t(first + i);
      if (!RecordBelongsInTag(tag, record, recNo)) continue;
      ExtractKey(tag, record, key.data(), recNo);
      sorter.Add(key.data(), recNo);
    }
    if (progress) progress(done + first + count - 1, total);
  }
  // Equal keys stay in record order, as inserting them one by one would leave them.
  sorter.Sort();
  result.count = sorter.Count();
  if (slot.uniqueness == TKeyUniqueness::AllowDuplicates) return result;
  // Unique tags keep the first record of every key; distinct tags refuse a second one. Both
  // are known before anything is written.
  result.firstOfKeyOnly = true;
  TKeySorter::TEntry entry;
  int32_t firstOfKey = 0;
  int64_t kept = 0;
  while (sorter.Next(entry)) {
    if (!entry.sameKey) {
      firstOfKey = entry.recNo;
      ++kept;
    } else if (slot.uniqueness == TKeyUniqueness::RefuseDuplicates) {
      RaiseKeyViolation(slot, firstOfKey, entry.key);
    }
  }
  result.count = kept;
  sorter.Rewind();
  return result;
}

void TIndexFile::WriteTree(TIndexTagSlot& slot, TSortedKeys& keys) {
  if (!keys.sorter) keys.count = int64_t(keys.recNos.size());
  if (IsCdx()) {
    // A CDX leaf holds as many entries as their shared bytes leave room for, so its tree is
    // laid out over the sorted entries held in memory.
    const size_t keyLength = size_t(slot.keyFormat.length);
    std::vector<uint8_t> keyBytes;
    std::vector<int32_t> recNos;
    keyBytes.reserve(size_t(keys.count) * keyLength);
    recNos.reserve(size_t(keys.count));
    TKeySorter::TEntry entry;
    for (int64_t i = 0; i < keys.count; ++i) {
      if (!keys.Next(entry, keyLength)) throw EDbfWriteError(STRING_WRITE_INDEX_ERROR);
      keyBytes.insert(keyBytes.end(), entry.key, entry.key + keyLength);
      recNos.push_back(entry.recNo);
    }
    WriteCdxTree(slot, recNos.size(), [&](size_t i) {
      return std::make_pair(keyBytes.data() + i * keyLength, recNos[i]);
    });
    return;
  }
  const TNodeGeometry& g = slot.geometry;
  const size_t length = size_t(slot.keyFormat.length);
  const size_t nodeBytes = size_t(g.nodeSize);
  std::unique_ptr<TIndexPage> node = NewPage(slot);
  // One level: its nodes' pages and their largest keys, which the level above points to.
  struct Level {
    std::vector<int32_t> pageNos;
    std::vector<uint8_t> maxKeys;  // length bytes each; blank for an empty node
  };
  Level level;
  // Nodes go to the file a batch at a time, so a level of any size needs little memory.
  std::vector<uint8_t> batch;
  int32_t batchPage = 0;
  auto flushBatch = [&] {
    if (batch.empty()) return;
    WriteAt(batch.data(), int64_t(batch.size()), PageOffset(batchPage));
    batch.clear();
  };
  // Adds the node just filled at pageNo to the batch and to the level.
  auto addNode = [&](Level& to, int32_t pageNo, const uint8_t* maxKey) {
    if (batch.empty()) batchPage = pageNo;
    batch.insert(batch.end(), node->Buffer(), node->Buffer() + nodeBytes);
    if (batch.size() >= kWriteBatchBytes) flushBatch();
    to.pageNos.push_back(pageNo);
    const size_t at = to.maxKeys.size();
    to.maxKeys.resize(at + length, 0);
    if (maxKey != nullptr) std::memcpy(to.maxKeys.data() + at, maxKey, length);
  };
  // Splits `count` items into the fewest nodes of at most `capacity`, sizes as even as they go.
  auto nodeSizes = [](int64_t count, int capacity) {
    const int64_t nodes = std::max<int64_t>(1, (count + capacity - 1) / capacity);
    std::vector<int> sizes(size_t(nodes), int(count / nodes));
    for (int64_t i = 0; i < count % nodes; ++i) ++sizes[size_t(i)];
    return sizes;
  };
  // Leaves.
  {
    const std::vector<int> sizes = nodeSizes(keys.count, g.keysPerPage);
    const int32_t firstPage = GetNewPageNo(slot, int32_t(sizes.size()));
    TKeySorter::TEntry entry;
    std::vector<uint8_t> lastKey(length, 0);
    for (size_t n = 0; n < sizes.size(); ++n) {
      std::memset(node->Buffer(), 0, nodeBytes);
      for (int i = 0; i < sizes[n]; ++i) {
        if (!keys.Next(entry, length)) throw EDbfWriteError(STRING_WRITE_INDEX_ERROR);
        node->SetEntry(i, entry.recNo, 0, entry.key, false);
        if (i == sizes[n] - 1) std::memcpy(lastKey.data(), entry.key, length);
      }
      node->SetNumEntries(sizes[n]);
      addNode(level, firstPage + int32_t(n) * PagesPerNode(),
              sizes[n] > 0 ? lastKey.data() : nullptr);
    }
    flushBatch();
  }
  // Inner levels until one node is left: each holds up to keysPerPage children, the last of
  // them in the rightmost pointer.
  while (level.pageNos.size() > 1) {
    const std::vector<int> sizes = nodeSizes(int64_t(level.pageNos.size()), g.keysPerPage);
    const int32_t firstPage = GetNewPageNo(slot, int32_t(sizes.size()));
    Level upper;
    size_t next = 0;
    for (size_t n = 0; n < sizes.size(); ++n) {
      std::memset(node->Buffer(), 0, nodeBytes);
      for (int i = 0; i < sizes[n]; ++i, ++next) {
        node->SetEntry(i, 0, level.pageNos[next], level.maxKeys.data() + next * length, true);
      }
      node->SetNumEntries(sizes[n] - 1);
      addNode(upper, firstPage + int32_t(n) * PagesPerNode(),
              level.maxKeys.data() + (next - 1) * length);
    }
    flushBatch();
    level = std::move(upper);
  }
  slot.Header().SetRootPage(level.pageNos.front());
  StoreTagHeader(slot);
}

void TIndexFile::WriteFirstTree(int tag, bool fill, const TProgress& progress) {
  TSortedKeys keys;
  if (fill) keys = CollectKeys(tag, progress, 0, table_->RecordCount(), SortMemoryPerTag(1));
  WriteTree(Tag(tag), keys);
}

void TIndexFile::RebuildIndex(int tag,
                              const std::function<void(int64_t done, int64_t total)>& progress) {
  RequireExclusive();
  table_->RequireExclusive();
  if (tag >= TagCount()) return;
  if (tag >= 0 && TagCount() == 1) tag = -1;
  const bool onDisk = Mode() != pmMemoryNew && Mode() != pmMemoryExisting;
  // The whole file, or any part of a file found marked (whose every tag is suspect), is written
  // anew beside it: space earlier rebuilds left behind goes with the old file.
  if (onDisk && (tag < 0 || incomplete_)) {
    RebuildFile(progress);
    return;
  }
  RebuildTrees(tag, progress);
}

void TIndexFile::RebuildTrees(int tag, const TProgress& progress) {
  RequireExclusive();
  table_->RequireExclusive();
  if (tag >= TagCount()) return;
  const int first = tag < 0 ? 0 : tag;
  const int last = tag < 0 ? TagCount() - 1 : tag;
  const int64_t records = table_->RecordCount();
  const int64_t total = records * (last - first + 1);
  // Every key first: nothing is written before all tags have been read without a violation.
  std::vector<TSortedKeys> sorted;
  for (int t = first; t <= last; ++t) {
    sorted.push_back(
        CollectKeys(t, progress, (t - first) * records, total, SortMemoryPerTag(last - first + 1)));
  }
  // Each tag gets its new tree on pages past the end of the file and points to it only once
  // it is written; its header page stays where it is. A write that fails midway (a full disk, a
  // killed process) leaves every tag with its old tree or its new one, and the file openable for
  // another rebuild.
  // The file is marked until every new tree is in place: a rebuild killed halfway leaves
  // tags pointing to old trees the table has moved away from.
  MarkIncomplete();
  for (int t = first; t <= last; ++t) WriteTree(Tag(t), sorted[size_t(t - first)]);
  if (first == 0 && last == TagCount() - 1) incomplete_ = false;
  Flush();
}

void TIndexFile::RebuildFile(const TProgress& progress) {
  const int64_t records = table_->RecordCount();
  const int64_t total = records * TagCount();
  std::vector<TSortedKeys> sorted;
  for (int t = 0; t < TagCount(); ++t)
    sorted.push_back(CollectKeys(t, progress, t * records, total, SortMemoryPerTag(TagCount())));
  // The file a link of this name leads to is replaced; the link stays.
  const std::string target = PackTargetName(FileName());
  const std::string temporary = PackTemporaryName(target);
  try {
    WriteRebuiltCopy(temporary, sorted);
    if (!platform::SyncFile(temporary)) throw EDbfWriteError(STRING_WRITE_ERROR, temporary);
  } catch (...) {
    platform::RemoveRegularFile(temporary);
    throw;
  }
  // Until the rename the old file, still marked when it was, is the index; after it the new
  // one, complete. Only this process has the old file open (the table is held alone), so
  // nobody goes on reading it.
  if (!platform::RenameFile(temporary, target)) {
    platform::RemoveRegularFile(temporary);
    throw EDbfWriteError(STRING_WRITE_ERROR, target);
  }
  const std::string folder = std::filesystem::path(target).parent_path().string();
  const bool synced = platform::SyncFolder(folder.empty() ? "." : folder);
  // The old file's handle is closed without storing anything into it: its nodes and header
  // are those of the file replaced.
  nodeCache_.Clear();
  incomplete_ = false;
  markStored_ = false;
  SetHeaderChanged(false);
  Close();
  Open();
  if (!synced) {
    throw EDbfWriteError(STRING_WRITE_ERROR, platform::ExpandFileName(folder),
                         "the folder's entries could not be forced to disk after the rebuilt "
                         "index replaced the old one");
  }
}

void TIndexFile::WriteRebuiltCopy(const std::string& temporary, std::vector<TSortedKeys>& sorted) {
  FreeTemporaryName(temporary);
  TIndexFile copy(table_);
  copy.SetFileName(temporary);
  copy.SetMode(pmExclusiveNew);
  copy.SetCreateOnlyNew(true);
  copy.Open();
  if (IsCdx()) {
    CopyCdxTags(copy, [&](int t, TIndexTagSlot& slot) { copy.WriteTree(slot, sorted[size_t(t)]); });
    copy.Close();
    return;
  }
  CopyHeaderTo(copy);
  // Every tag as defined here, its header page and then its tree laid out from the header
  // pages on, as a new index file gets them.
  for (int t = 0; t < TagCount(); ++t) copy.WriteTree(CopyTagTo(copy, t), sorted[size_t(t)]);
  copy.SetHeaderChanged(true);
  copy.Close();
}

void TIndexFile::CopyHeaderTo(TIndexFile& copy) const {
  copy.version_ = version_;
  copy.collation_ = collation_;
  // The header as this file has it (language driver, tag table, whatever other programs keep
  // there), unmarked: the copy is complete once written, and unseen until then.
  std::copy(HeaderBuffer(), HeaderBuffer() + HeaderSize(), copy.HeaderBuffer());
  copy.HeaderBuffer()[IncompleteMarkOffset()] = 0;
  if (IsMdx()) PutLE32(copy.HeaderBuffer() + kMdxPageCount, kMdxHeaderPages);
}

TIndexTagSlot& TIndexFile::CopyTagTo(TIndexFile& copy, int tag) {
  const TIndexTagSlot& source = Tag(tag);
  auto slot = std::make_unique<TIndexTagSlot>();
  slot->name = source.name;
  if (IsMdx()) {
    slot->block_ = source.block_;
    slot->header_ = slot->block_.data();
    slot->headerPageNo = copy.GetNewPageNo(*slot);
    slot->Header().SetPageCount(kMdxHeaderPages);
  } else {
    slot->header_ = copy.HeaderBuffer();
    slot->Header().SetPageCount(1);
  }
  copy.ReadTag(*slot, !IsMdx(), false);
  copy.tags_.push_back(std::move(slot));
  if (IsMdx()) copy.StoreTagEntry(tag);
  return *copy.tags_.back();
}

bool TIndexFile::WritePackedCopy(TDbfFile& packed, const std::vector<int32_t>& renumbered,
                                 const std::string& temporary, const TProgress& progress) {
  if (IsCdx() || readOnlyRequested_ || table_ == nullptr ||
      int64_t(renumbered.size()) != table_->RecordCount() + 1) {
    return false;
  }
  const int64_t kept = packed.RecordCount();
  const int64_t total = kept * TagCount();
  FreeTemporaryName(temporary);
  TIndexFile copy(&packed);
  copy.SetFileName(temporary);
  copy.SetMode(pmExclusiveNew);
  copy.SetCreateOnlyNew(true);
  copy.Open();
  CopyHeaderTo(copy);
  for (int t = 0; t < TagCount(); ++t) {
    TIndexTagSlot& slot = CopyTagTo(copy, t);
    TSortedKeys keys;
    if (!TreeServesPack(t, kept) || !PackedEntries(t, renumbered, kept, keys) ||
        !copy.EntriesMatchRecords(t, keys, progress, t * kept)) {
      // The packed records' keys, sorted.
      keys = copy.CollectKeys(t, progress, t * kept, total, SortMemoryPerTag(1));
    }
    copy.WriteTree(slot, keys);
  }
  copy.SetHeaderChanged(true);
  copy.Close();
  return true;
}

bool TIndexFile::TreeServesPack(int tag, int64_t kept) const {
  const TIndexTagSlot& slot = *tags_[size_t(tag)];
  // A unique tag holds the first record of each key: packing away that record brings in
  // another, which only the records tell. A marked file's trees may miss records.
  if (incomplete_ || !slot.Usable() || slot.uniqueness == TKeyUniqueness::IgnoreDuplicates) {
    return false;
  }
  // The entries and where each record's entry stands, in the memory a sort would have.
  return uint64_t(kept) * uint64_t(slot.keyFormat.length + 8) <= DbfGlobals().IndexSortMemory;
}

bool TIndexFile::PackedEntries(int tag, const std::vector<int32_t>& renumbered, int64_t kept,
                               TSortedKeys& keys) {
  const TIndexTagSlot& slot = Tag(tag);
  const size_t length = size_t(slot.keyFormat.length);
  std::vector<int32_t>& entryOf = keys.entryOf;
  entryOf.assign(size_t(kept) + 1, -1);
  keys.keyBytes.reserve(size_t(kept) * length);
  keys.recNos.reserve(size_t(kept));
  bool sound = true;
  try {
    ForEachEntry(tag, [&](const uint8_t* key, int32_t oldRecNo) {
      if (oldRecNo < 1 || size_t(oldRecNo) >= renumbered.size()) return sound = false;
      const int32_t recNo = renumbered[size_t(oldRecNo)];
      if (recNo == 0) return true;  // packed away
      if (entryOf[size_t(recNo)] >= 0) return sound = false;
      if (!keys.recNos.empty()) {
        // Index order, equal keys in record order: what sorting the records' keys gives.
        const int c =
            slot.keyFormat.Compare(keys.keyBytes.data() + keys.keyBytes.size() - length, key);
        if (c > 0 || (c == 0 && keys.recNos.back() >= recNo)) return sound = false;
      }
      entryOf[size_t(recNo)] = int32_t(keys.recNos.size());
      keys.keyBytes.insert(keys.keyBytes.end(), key, key + length);
      keys.recNos.push_back(recNo);
      return true;
    });
  } catch (const EDbfError&) {
    return false;  // a tree that cannot be walked is rebuilt from the records
  }
  return sound;
}

bool TIndexFile::EntriesMatchRecords(int tag, TSortedKeys& keys, const TProgress& progress,
                                     int64_t done) {
  const std::vector<int32_t>& entryOf = keys.entryOf;
  const size_t length = size_t(Tag(tag).keyFormat.length);
  const int64_t records = table_->RecordCount();
  const int32_t recordSize = table_->RecordSize();
  const int64_t chunkRecords = std::max<int64_t>(1, kReadChunkBytes / recordSize);
  std::vector<uint8_t> chunk(size_t(chunkRecords * recordSize));
  std::vector<uint8_t> key(length + 1);
  for (int64_t first = 1; first <= records; first += chunkRecords) {
    const int64_t count = std::min(chunkRecords, records - first + 1);
    const int64_t got =
        table_->ReadAt(chunk.data(), count * recordSize, table_->PageOffset(first)) / recordSize;
    if (got != count) return false;
    for (int64_t i = 0; i < got; ++i) {
      const uint8_t* record = chunk.data() + i * recordSize;
      const int32_t recNo = int32_t(first + i);
      const int32_t entry = entryOf[size_t(recNo)];
      if (!RecordBelongsInTag(tag, record, recNo)) {
        if (entry >= 0) return false;
        continue;
      }
      if (entry < 0) return false;
      ExtractKey(tag, record, key.data(), recNo);
      if (std::memcmp(key.data(), keys.keyBytes.data() + size_t(entry) * length, length) != 0) {
        return false;
      }
    }
    if (progress) progress(done + first + count - 1, 0);
  }
  keys.entryOf = std::vector<int32_t>();
  return true;
}

void TIndexFile::StoreTagEntry(int tag) {
  auto accessor = MakeTagAccessor(HeaderBuffer() + kMdxTagTable + TagEntrySize() * (tag + 1));
  accessor->SetHeaderPageNo(Tag(tag).headerPageNo);
}

void TIndexFile::DeleteIndex(const std::string& tagName) {
  RequireExclusive();
  const int i = IndexOf(tagName);
  if (i < 0) return;
  if (version_ == ivFoxCdx) {
    // The name leaves the directory; the tag's pages stay in the file, unreferenced.
    SetCdxDirectoryEntry(Tag(i).name, Tag(i).headerPageNo, true);
    tags_.erase(tags_.begin() + i);
    Flush();
    return;
  }
  if (!IsMdx()) {
    const bool onDisk = Mode() != pmMemoryNew && Mode() != pmMemoryExisting;
    Close();
    if (onDisk) RemoveFile();
    return;
  }
  const int count = TagCount();
  const int entrySize = TagEntrySize();
  uint8_t* table = HeaderBuffer() + kMdxTagTable;
  // Entry 0 of the table is not a tag; tag t is entry t + 1.
  std::memmove(table + entrySize * (i + 1), table + entrySize * (i + 2),
               size_t(entrySize) * size_t(count - 1 - i));
  std::memset(table + entrySize * count, 0, size_t(entrySize));
  tags_.erase(tags_.begin() + i);
  PutLE16(HeaderBuffer() + kMdxTagsInUse, uint16_t(count - 1));
  SetHeaderChanged(true);
  SaveHeader();
}

}  // namespace dbf
