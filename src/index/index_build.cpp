// Building, clearing and removing indexes of a TIndexFile. A rebuild reads every record once,
// sorts the keys in memory and writes the tree bottom up: full leaves in key order, then each
// level of inner nodes over the one below, the root last. Duplicates a distinct tag refuses
// are found before anything is written, so a failed rebuild leaves the file as it was.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <numeric>

#include "index/index_file.h"
#include "index/index_tag.h"
#include "index/mdx_header_layout.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/table_pack.h"

namespace dbf {

namespace {

// Records read from the table at a time while keys are collected.
constexpr int64_t kReadChunkBytes = 1 << 20;

}  // namespace

// The entries of one tag in index order: key i is keys[order[i] * length].
struct TIndexFile::TSortedKeys {
  int length = 0;
  std::vector<uint8_t> keys;
  std::vector<int32_t> recNos;
  std::vector<uint32_t> order;
};

TIndexFile::TSortedKeys TIndexFile::CollectKeys(
    int tag, const std::function<void(int64_t, int64_t)>& progress, int64_t done, int64_t total) {
  TIndexTagSlot& slot = Tag(tag);
  TSortedKeys result;
  result.length = slot.keyFormat.length;
  const size_t length = size_t(result.length);
  const int64_t records = table_->RecordCount();
  const int32_t recordSize = table_->RecordSize();
  const int64_t chunkRecords = std::max<int64_t>(1, kReadChunkBytes / recordSize);
  std::vector<uint8_t> chunk(size_t(chunkRecords * recordSize));
  std::vector<uint8_t> key(length + 1);
  result.keys.reserve(size_t(records) * length);
  result.recNos.reserve(size_t(records));
  for (int64_t first = 1; first <= records; first += chunkRecords) {
    const int64_t count = std::min(chunkRecords, records - first + 1);
    const int64_t got =
        table_->ReadAt(chunk.data(), count * recordSize, table_->PageOffset(first)) / recordSize;
    for (int64_t i = 0; i < got; ++i) {
      const uint8_t* record = chunk.data() + i * recordSize;
      const int32_t recNo = int32_t(first + i);
      if (!RecordBelongsInTag(tag, record, recNo)) continue;
      ExtractKey(tag, record, key.data(), recNo);
      result.keys.insert(result.keys.end(), key.begin(), key.begin() + result.length);
      result.recNos.push_back(recNo);
    }
    if (progress) progress(done + first + count - 1, total);
  }
  result.order.resize(result.recNos.size());
  std::iota(result.order.begin(), result.order.end(), 0u);
  const TIndexKeyFormat& format = slot.keyFormat;
  const uint8_t* keys = result.keys.data();
  // Stable: equal keys stay in record order, as inserting them one by one would leave them.
  std::stable_sort(result.order.begin(), result.order.end(), [&](uint32_t a, uint32_t b) {
    return format.Compare(keys + a * length, keys + b * length) < 0;
  });
  if (slot.uniqueness == TKeyUniqueness::AllowDuplicates) return result;
  // Unique tags keep the first record of every key; distinct tags refuse a second one.
  std::vector<uint32_t> kept;
  kept.reserve(result.order.size());
  for (uint32_t i : result.order) {
    if (!kept.empty() && format.Compare(keys + kept.back() * length, keys + i * length) == 0) {
      if (slot.uniqueness == TKeyUniqueness::RefuseDuplicates) {
        RaiseKeyViolation(slot, result.recNos[kept.back()], keys + i * length);
      }
      continue;
    }
    kept.push_back(i);
  }
  result.order.swap(kept);
  return result;
}

void TIndexFile::WriteTree(TIndexTagSlot& slot, const TSortedKeys& keys) {
  if (IsCdx()) {
    WriteCdxTree(slot, keys.order.size(), [&](size_t i) {
      const uint32_t k = keys.order[i];
      return std::make_pair(keys.keys.data() + size_t(k) * size_t(keys.length), keys.recNos[k]);
    });
    return;
  }
  const TNodeGeometry& g = slot.geometry;
  const size_t length = size_t(keys.length);
  const int64_t nodeBytes = g.nodeSize;
  std::unique_ptr<TIndexPage> node = NewPage(slot);
  // One level: its nodes' pages and their largest keys, which the level above points to.
  struct Child {
    int32_t pageNo;
    const uint8_t* maxKey;
  };
  std::vector<Child> level;
  std::vector<uint8_t> levelBytes;
  // Splits `count` items into the fewest nodes of at most `capacity`, sizes as even as they go.
  auto nodeSizes = [](int64_t count, int capacity) {
    const int64_t nodes = std::max<int64_t>(1, (count + capacity - 1) / capacity);
    std::vector<int> sizes(size_t(nodes), int(count / nodes));
    for (int64_t i = 0; i < count % nodes; ++i) ++sizes[size_t(i)];
    return sizes;
  };
  // Leaves.
  {
    const std::vector<int> sizes = nodeSizes(int64_t(keys.order.size()), g.keysPerPage);
    const int32_t firstPage = GetNewPageNo(slot, int32_t(sizes.size()));
    levelBytes.assign(sizes.size() * size_t(nodeBytes), 0);
    size_t next = 0;
    for (size_t n = 0; n < sizes.size(); ++n) {
      std::memset(node->Buffer(), 0, size_t(nodeBytes));
      for (int i = 0; i < sizes[n]; ++i, ++next) {
        const uint32_t k = keys.order[next];
        node->SetEntry(i, keys.recNos[k], 0, keys.keys.data() + k * length, false);
      }
      node->SetNumEntries(sizes[n]);
      std::memcpy(levelBytes.data() + n * size_t(nodeBytes), node->Buffer(), size_t(nodeBytes));
      const int32_t pageNo = firstPage + int32_t(n) * PagesPerNode();
      const uint8_t* maxKey =
          sizes[n] > 0 ? keys.keys.data() + keys.order[next - 1] * length : nullptr;
      level.push_back(Child{pageNo, maxKey});
    }
    WriteAt(levelBytes.data(), int64_t(levelBytes.size()), PageOffset(firstPage));
  }
  std::vector<uint8_t> blank(length, 0);
  // Inner levels until one node is left: each holds up to keysPerPage children, the last of
  // them in the rightmost pointer.
  while (level.size() > 1) {
    const std::vector<int> sizes = nodeSizes(int64_t(level.size()), g.keysPerPage);
    const int32_t firstPage = GetNewPageNo(slot, int32_t(sizes.size()));
    levelBytes.assign(sizes.size() * size_t(nodeBytes), 0);
    std::vector<Child> upper;
    size_t next = 0;
    for (size_t n = 0; n < sizes.size(); ++n) {
      std::memset(node->Buffer(), 0, size_t(nodeBytes));
      for (int i = 0; i < sizes[n]; ++i, ++next) {
        const uint8_t* maxKey = level[next].maxKey ? level[next].maxKey : blank.data();
        node->SetEntry(i, 0, level[next].pageNo, maxKey, true);
      }
      node->SetNumEntries(sizes[n] - 1);
      std::memcpy(levelBytes.data() + n * size_t(nodeBytes), node->Buffer(), size_t(nodeBytes));
      upper.push_back(Child{firstPage + int32_t(n) * PagesPerNode(), level[next - 1].maxKey});
    }
    WriteAt(levelBytes.data(), int64_t(levelBytes.size()), PageOffset(firstPage));
    level.swap(upper);
  }
  slot.Header().SetRootPage(level.front().pageNo);
  StoreTagHeader(slot);
}

void TIndexFile::WriteFirstTree(int tag, bool fill, const TProgress& progress) {
  TSortedKeys keys;
  keys.length = Tag(tag).keyFormat.length;
  if (fill) keys = CollectKeys(tag, progress, 0, table_->RecordCount());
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
    sorted.push_back(CollectKeys(t, progress, (t - first) * records, total));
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
    sorted.push_back(CollectKeys(t, progress, t * records, total));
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

void TIndexFile::WriteRebuiltCopy(const std::string& temporary,
                                  const std::vector<TSortedKeys>& sorted) {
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
  copy.version_ = version_;
  copy.collation_ = collation_;
  // The header as this file has it (language driver, tag table, whatever other programs keep
  // there), unmarked: the copy is complete once written, and unseen until then.
  std::copy(HeaderBuffer(), HeaderBuffer() + HeaderSize(), copy.HeaderBuffer());
  copy.HeaderBuffer()[IncompleteMarkOffset()] = 0;
  if (IsMdx()) PutLE32(copy.HeaderBuffer() + kMdxPageCount, kMdxHeaderPages);
  // Every tag as defined here, its header page and then its tree laid out from the header
  // pages on, as a new index file gets them.
  for (int t = 0; t < TagCount(); ++t) {
    const TIndexTagSlot& source = Tag(t);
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
    if (IsMdx()) copy.StoreTagEntry(t);
    copy.WriteTree(*copy.tags_.back(), sorted[size_t(t)]);
  }
  copy.SetHeaderChanged(true);
  copy.Close();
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
