// TIndexFile: an NDX file (one index), an MDX file (up to 47 named tags), a FoxPro CDX file
// (named tags) or a compact IDX file (one index) of a table, on the paged-file base with 512-byte
// page units counted from the start of the file. It reads and validates the file header, the tag
// table and the tag headers, compiles every key expression against the table, and searches, inserts
// and deletes keys in each tag's B-tree. Every header and node is checked before use; a file that
// breaks the format raises EDbfError naming the file. A tag whose expression the engine cannot
// compute stays readable but takes no keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/index_header.h"
#include "index/index_keys.h"
#include "index/index_page.h"
#include "index/index_tag.h"
#include "index/mdx_header_layout.h"
#include "index/node_cache.h"
#include "tablefile/paged_file.h"
#include "tablefile/record_change_listener.h"

namespace dbf {

class TDbfFile;
class TDbfParser;
class TIndexTree;

// ivFoxCdx: a FoxPro compound index (.cdx); ivFoxIdx: a compact single-index file (.idx).
enum TIndexVersion : uint8_t { ivDBase3, ivDBase4, ivDBase7, ivFoxCdx, ivFoxIdx };

enum TIndexOption : uint8_t {
  ixPrimary = 0x01,
  ixUnique = 0x02,
  ixDescending = 0x04,
  ixCaseInsensitive = 0x08,
  ixExpression = 0x10,
  ixNonMaintained = 0x20,
};
using TIndexOptions = uint8_t;

// One index of the file: the NDX file's only index, or one MDX tag.
class TIndexTagSlot {
 public:
  TIndexTagSlot();
  ~TIndexTagSlot();

  std::string name;          // tag name (MDX, CDX), the file's name (NDX, IDX)
  int32_t headerPageNo = 0;  // MDX, CDX: page of the tag header block; NDX, IDX: 0
  TNodeGeometry geometry;
  TIndexKeyFormat keyFormat;
  TKeyUniqueness uniqueness = TKeyUniqueness::AllowDuplicates;
  std::unique_ptr<TDbfParser> parser;
  std::string forExpression;  // MDX tags: the FOR condition, empty for none
  std::unique_ptr<TDbfParser> forParser;
  // Why the key expression cannot be computed here; empty when it can.
  std::string unusableReason;
  // Rises whenever the tag's root or nodes change other than through `tree` (a new root, a
  // bulk build, a header read again), so the tree knows its kept nodes are no longer current.
  uint64_t changeStamp = 0;
  // The tree key changes and searches go through, kept with its nodes between them.
  std::unique_ptr<TIndexTree> tree;

  TIndexHeader Header() { return TIndexHeader(header_); }
  bool Usable() const { return parser != nullptr && unusableReason.empty(); }

 private:
  friend class TIndexFile;
  uint8_t* header_ = nullptr;  // NDX: the file header; MDX: block_
  std::vector<uint8_t> block_;
  // CDX and IDX: the tag header as stored (1024 bytes: cdxBlock_, or an IDX file's header),
  // which block_ gives in the layout above.
  uint8_t* cdxHeader_ = nullptr;
  std::vector<uint8_t> cdxBlock_;
  // CDX: the change counter rose while nodes are kept in memory; it is written at the flush.
  bool cdxCounterPending_ = false;
};

class TIndexFile : public TPagedFile, public TRecordChangeListener {
 public:
  static constexpr int kMaxTags = 47;
  static constexpr int kPageUnit = 512;
  // Deeper than any real tree (47 levels of 2 keys would index 2^47 records): a longer path
  // is a cycle of child pointers.
  static constexpr int kMaxDepth = 48;

  explicit TIndexFile(TDbfFile* table);
  ~TIndexFile() override;

  // Opens the file (name and mode set before). An existing file's headers are read, checked
  // and its expressions compiled; a new file gets an empty header (NDX: and no index until
  // CreateIndex).
  void Open();
  void Close();
  bool IsOpened() const { return opened_; }

  using TProgress = std::function<void(int64_t done, int64_t total)>;

  // Adds an index: the NDX file's one index, or an MDX tag (with an optional FOR condition)
  // that takes the place of a tag of the same name. It holds the key of every record of the
  // table (fillFromTable) or none. Its tree and its header are written before the file's
  // header counts it, so a failure or a crash before that leaves the file without it (an MDX
  // file with the tag it was to replace). Needs exclusive access.
  void CreateIndex(const std::string& expression, const std::string& tagName, TIndexOptions options,
                   const std::string& forExpression = std::string(), bool fillFromTable = false,
                   const TProgress& progress = nullptr);
  // Refuses a key expression or FOR condition longer than its slot in an index header.
  static void CheckIndexTexts(const std::string& expression, const std::string& forExpression);
  // Removes an MDX tag from the tag table (its pages stay in the file, unreferenced). Needs
  // exclusive access; an unknown name changes nothing.
  void DeleteIndex(const std::string& tagName);
  // Fills one tag (or, tag < 0, every tag) afresh from every record of the table: the keys are
  // sorted in memory and the tree is written bottom up. Needs exclusive access (table and
  // file). The whole file, and any tag of a file found marked, is rebuilt as a new file (see
  // RebuildFile); one tag of several in an unmarked file gets a new tree past the end of it.
  void RebuildIndex(int tag,
                    const std::function<void(int64_t done, int64_t total)>& progress = nullptr);
  // Fills one tag (tag < 0: every tag) in place: each new tree on pages past the end of the
  // file, the old ones left there. For a file nobody reads yet (a pack's new copy).
  void RebuildTrees(int tag, const TProgress& progress = nullptr);
  // A pack's new file for the table `packed` (renumbered[n]: the packed number of record n, 0
  // when packed away), written under `temporary` as RebuildFile writes one. A tag's entries
  // are taken in order from its tree here when they are exactly what the packed records give
  // (every record's key, each once, in order), and sorted from the records otherwise. False,
  // with nothing written, for the files it does not write (CDX, a file kept read-only).
  bool WritePackedCopy(TDbfFile& packed, const std::vector<int32_t>& renumbered,
                       const std::string& temporary, const TProgress& progress);

  // ---- record changes of the table (index_maintenance.cpp). A record belongs in a tag when
  // the tag's FOR condition holds for it; a deleted record leaves the distinct (primary) tags.
  void CheckKeyViolation(int64_t recNo, const uint8_t* record) override;
  void RecordAppended(int64_t recNo, const uint8_t* record) override;
  void RecordUpdated(int64_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) override;
  void RecordDeleted(int64_t recNo, const uint8_t* record) override;
  void AppendRolledBack(int64_t recNo, const uint8_t* record) override;
  // Runs of a bulk append: each tag's keys of the run sorted, then inserted in key order, so
  // each insert follows the path the one before took. Distinct tags check each record as it
  // is posted instead.
  bool TakesAppendRuns() const override;
  void RecordsAppended(int64_t firstRecNo, int64_t count, const uint8_t* records,
                       int32_t recordSize) override;
  bool RecordBelongsInTag(int tag, const uint8_t* record, int32_t recNo);
  // The first tag whose key the engine cannot compute, or -1.
  int FirstUnusableTag() const;

  bool IsMdx() const { return version_ == ivDBase4 || version_ == ivDBase7; }
  bool IsCdx() const { return version_ == ivFoxCdx || version_ == ivFoxIdx; }
  // Files of named tags (MDX, CDX), against files of one index named as the file.
  bool HasNamedTags() const { return IsMdx() || version_ == ivFoxCdx; }
  TIndexVersion IndexVersion() const { return version_; }
  TDbfFile* Table() const { return table_; }
  int TagCount() const { return int(tags_.size()); }
  // Tags the file can hold: 47 in a dBase IV tag table, 31 in one of dBase 7 written here.
  int MaxTags() const;
  TIndexTagSlot& Tag(int i) { return *tags_[size_t(i)]; }
  // Case-insensitive; -1 when absent. An NDX file is always its index 0.
  int IndexOf(const std::string& name) const;
  // MDX header byte 31: the language driver the keys were ordered under.
  uint8_t LanguageId() const;
  // Answers of the locale check at Open (an MDX whose collation does not fit its table): the
  // owner asked to leave the file unused (its tags are not read, the table discards it), or to
  // use it without ever changing a key in it.
  bool CloseRequested() const { return closeRequested_; }
  bool ReadOnlyRequested() const { return readOnlyRequested_; }

  // ---- keys of one tag. Keys are KeyLength bytes in the tag's key format.
  // The record's key under the tag's expression; the tag must be usable. recNo is what RECNO()
  // answers in the expression (0 for a record that has no number).
  void ExtractKey(int tag, const uint8_t* record, uint8_t* key, int32_t recNo = 0);
  // Whether the record belongs in the tag under its FOR condition (true without one).
  bool RecordInTag(int tag, const uint8_t* record, int32_t recNo = 0);
  // Inserts; equal keys go after the ones present. False when a unique tag already has the
  // key (nothing changes); a distinct (primary) tag raises the key violation instead.
  bool InsertKey(int tag, const uint8_t* key, int32_t recNo);
  // Deletes the entry of exactly this key and record; false when there is none.
  bool DeleteKey(int tag, const uint8_t* key, int32_t recNo);
  // Whether the entry exists (recNo < 0: any record with the key); on success foundRecNo
  // receives the record number of the first entry found. Shared files: under the tag lock,
  // held shared.
  bool FindKey(int tag, const uint8_t* key, int32_t recNo, int32_t* foundRecNo = nullptr);
  // Every entry in key order until the visitor returns false.
  void ForEachEntry(int tag, const std::function<bool(const uint8_t* key, int32_t recNo)>& visit);

  // Rises with every change of any tag, so a walker knows when its path may be stale.
  uint64_t ChangeCount() const { return changeCount_; }

  // ---- nodes, for the B-tree and the integrity check
  std::unique_ptr<TIndexPage> NewPage(const TIndexTagSlot& slot) const;
  // Reads and checks a node: inside the file, entry count and child pointers sound.
  void ReadNode(int32_t pageNo, TIndexPage& page);
  // Writes a node `depth` levels below its tag's root. Nodes kept in memory reach the file
  // new pages first, then from the root down: a parent before the node it no longer sends
  // keys to, so a flush stopped at any write leaves every key the file held findable.
  void WriteNode(TIndexPage& page, int depth);
  // The first of `nodes` consecutive new nodes at the end of the file.
  int32_t GetNewPageNo(TIndexTagSlot& slot, int32_t nodes = 1);
  void StoreTagHeader(TIndexTagSlot& slot);
  // Reads the file header and every tag header again (shared files: others may have changed
  // them).
  void ReloadHeaders();
  // Whether nodes may be kept in memory between operations: only while nobody else can write.
  bool CachesNodes() const;
  // Pages of 512 bytes the file holds, counting nodes changed in memory and not yet written.
  int64_t PagesInFile();
  int PagesPerNode() const { return IsMdx() ? 2 : 1; }
  // Pages of a tag's header: 1024 bytes in MDX and CDX files.
  int TagHeaderPages() const { return IsMdx() || IsCdx() ? 2 : 1; }
  // Pages the file's own header takes: MDX 4, CDX 2 plus the nodes of its tag directory,
  // IDX 2, NDX 1.
  std::vector<int32_t> FileHeaderPages() const;
  // Raises EDbfIndexCorrupt.
  [[noreturn]] void RaiseCorrupt(const std::string& detail) const;
  // Runs `read` holding the tag's lock (shared: other readers hold it beside us, a change waits),
  // after reading the tag's header again (files without locks: just runs it). In shared use the
  // nodes read then hold no other program's change half made, and stay as read until the hold
  // ends: they are kept in memory meanwhile, so a walk or searches of many keys read each node
  // once. REQUIRES: `read` changes nothing and reads no other tag of a shared file.
  void ReadUnderTagLock(int tag, const std::function<void()>& read);
  // Whether the tag's lock is held now in shared use (ReadUnderTagLock, a change), and a number
  // that rises with every hold taken: a position taken under the hold still held is current.
  bool HoldsTagLock(int tag) const;
  uint64_t TagLockHolds() const { return tagLockHolds_; }

  // Writes the nodes changed in memory and the file header.
  void Flush() override;
  // Opening the stream anew drops the node copies: another program may have written
  // meanwhile. Giving exclusive access back writes the changed nodes first.
  void OpenStream() override;
  void AcquireExclusive() override;
  void ReleaseExclusive() override;
  // Forgets the nodes changed in memory since the last flush without writing them: the caller
  // is cutting the file back to what it was then.
  void DropUnwrittenNodes() { nodeCache_.Clear(); }

  // ---- the mark of a file behind its table: a header byte (mdx_header_layout.h),
  // 1 while changes to the file (nodes kept in memory, a rebuild) are not all written. It is
  // stored before the first such change and cleared by the flush that completes them, so a
  // process killed in between leaves a file that says it cannot be trusted.
  // Whether the file held the mark when it was opened (or since): its tags may miss keys.
  bool Incomplete() const { return incomplete_; }
  int IncompleteMarkOffset() const {
    return IsMdx() ? kMdxIncompleteMark : (IsCdx() ? kCdxIncompleteMark : kNdxIncompleteMark);
  }
  // Stores the mark, unless it is there already.
  void MarkIncomplete();
  // A key change that failed and could not be undone: the file holds keys of records the table
  // does not (or lacks some); it is marked, and refused from now on.
  void MarkBehindTable() noexcept;
  // Raises STRING_INDEX_INCOMPLETE while the file was found marked and not rebuilt since.
  void RequireComplete() const;

 private:
  class TTagChange;
  friend class TTagChange;

  void OpenNdx();
  void OpenMdx();
  // ---- CDX and IDX files (cdx_file.cpp)
  void OpenCdx(bool compound);
  // A new CDX file: its header and an empty tag directory (a new IDX gets its header from
  // CreateIndex).
  void InitCdxHeader();
  // Reads the tag names and header offsets of a CDX file's tag directory.
  std::vector<std::pair<std::string, int32_t>> ReadCdxDirectory();
  // Gives block_ the stored CDX tag header in the layout of TIndexHeader and sets the tag's
  // key format and geometry.
  void ReadCdxTag(TIndexTagSlot& slot, bool hasRoot = true);
  void StoreCdxTagHeader(TIndexTagSlot& slot);
  // A new CDX tag (or an IDX file's index): its header, its tree, and only then its name in
  // the tag directory (replacing the entry of a tag of that name).
  void CreateCdxIndex(const std::string& expression, const std::string& tagName,
                      TIndexOptions options, const std::string& forExpression, bool fill,
                      const TProgress& progress, ResultKind kind, int resultLength);
  // The tag directory as a tag of its own (tag names as keys, header offsets as records), for
  // the tree code to change.
  std::unique_ptr<TIndexTagSlot> CdxDirectorySlot();
  // Enters (or, remove, takes out) a tag's name in the tag directory.
  void SetCdxDirectoryEntry(const std::string& name, int32_t headerPageNo, bool remove);
  // A change of a tag's keys: its change counter and the file's rise (FoxPro programs that
  // share the file go by them), written at once in shared use, else at the next flush.
  void CountCdxChange(TIndexTagSlot& slot);
  void StoreCdxCounters();
  void ReadCdxNode(int32_t pageNo, TIndexPage& page);
  void WriteCdxNode(TIndexPage& page, int depth);
  // Chooses the collation of an existing MDX's character keys from its header byte 31 and
  // the table's language driver, asking the table's OnLocaleError when they do not fit.
  void CheckLocale();
  void InitMdxHeader();
  // A tag being created has no root yet (hasRoot false): its root page is not checked.
  void ReadTag(TIndexTagSlot& slot, bool ndx, bool hasRoot = true);
  void CompileExpression(TIndexTagSlot& slot);
  void ReloadTagHeader(TIndexTagSlot& slot);
  TIndexTree& TreeOf(TIndexTagSlot& slot);
  [[noreturn]] void RaiseKeyViolation(const TIndexTagSlot& slot, int32_t present,
                                      const uint8_t* key) const;
  struct TSortedKeys;
  // CDX: a tree of `count` entries in index order (entryAt gives the i-th key and record)
  // written bottom up, leaves packed as full as they go; then the tag header names its root.
  using TEntryAt = std::function<std::pair<const uint8_t*, int32_t>(size_t i)>;
  void WriteCdxTree(TIndexTagSlot& slot, size_t count, const TEntryAt& entryAt);
  // The tags of this file defined afresh in the new file `copy` (a rebuild's), each tree
  // written by writeTree, then entered in the copy's tag directory.
  void CopyCdxTags(TIndexFile& copy,
                   const std::function<void(int tag, TIndexTagSlot& slot)>& writeTree);
  std::string SortScratchName() const;
  TSortedKeys CollectKeys(int tag, const std::function<void(int64_t, int64_t)>& progress,
                          int64_t done, int64_t total, size_t sortMemory);
  void WriteTree(TIndexTagSlot& slot, TSortedKeys& keys);
  // Writes the file anew under a temporary name beside it (header and tag definitions as they
  // are, every tree laid out afresh after the header pages, forced to disk), renames it over
  // the file, forces the folder to disk and opens the file again. A failure or a kill at any
  // point leaves the old file (marked, when it was) or the complete new one; a temporary file
  // left by a killed rebuild is replaced, a link of that name refused.
  void RebuildFile(const TProgress& progress);
  // The new file of RebuildFile, from the sorted keys of every tag.
  void WriteRebuiltCopy(const std::string& temporary, std::vector<TSortedKeys>& sorted);
  // The new file's header as this file's, unmarked.
  void CopyHeaderTo(TIndexFile& copy) const;
  // Defines tag `tag` of this file in the new file `copy` (its header page, MDX: its entry in
  // the tag table), without a tree yet.
  TIndexTagSlot& CopyTagTo(TIndexFile& copy, int tag);
  // Whether a pack may take the tag's entries from its tree: the file is not marked, the tag
  // keeps every record's key, and its entries fit the sort memory.
  bool TreeServesPack(int tag, int64_t kept) const;
  // A pack: every entry of the tag whose record stays, renumbered, in the tree's order, and
  // where each packed record's entry stands. False when the tree cannot give what sorting the
  // records' keys would: an entry twice or out of order, a tree that cannot be walked.
  bool PackedEntries(int tag, const std::vector<int32_t>& renumbered, int64_t kept,
                     TSortedKeys& keys);
  // Whether every record of this file's table belongs in the tag exactly where `keys` has an
  // entry for it, with the entry's key.
  bool EntriesMatchRecords(int tag, TSortedKeys& keys, const TProgress& progress, int64_t done);
  // The tree of the tag being created: the keys of every record (fill) or none.
  void WriteFirstTree(int tag, bool fill, const TProgress& progress);
  void StoreTagEntry(int tag);
  void FillNewHeader(TIndexTagSlot& slot, const std::string& expression, TIndexOptions options,
                     ResultKind kind, int resultLength);
  std::unique_ptr<TIndexTag> MakeTagAccessor(uint8_t* entry) const;
  int TagEntrySize() const;

  TDbfFile* table_;
  TIndexVersion version_ = ivDBase3;
  std::vector<std::unique_ptr<TIndexTagSlot>> tags_;
  bool opened_ = false;
  bool closeRequested_ = false;
  bool readOnlyRequested_ = false;
  // The collation of character keys the locale check chose (existing MDX files).
  TKeyCollation collation_;
  int32_t heldHeaderPage_ = -1;  // header page locked for a change, or -1
  uint64_t tagLockHolds_ = 0;
  int readHolds_ = 0;  // ReadUnderTagLock calls running in shared use
  // The index CreateIndex is making, not yet in the file's header: an NDX file's header is
  // its index, so it is not written while the tree is.
  const TIndexTagSlot* unpublished_ = nullptr;
  uint64_t changeCount_ = 0;
  // CDX: the nodes of the tag directory.
  std::vector<int32_t> cdxDirectoryPages_;
  // CDX: nodes are written at once, not kept in memory (changes of the tag directory).
  bool directoryWriteThrough_ = false;
  // The file was found marked at open: searches refuse it until a rebuild.
  bool incomplete_ = false;
  // The mark is in the file: the flush that writes every change (and, for a file found
  // marked, follows a rebuild of every tag) clears it.
  bool markStored_ = false;
  static constexpr int64_t kNodeCacheBytes = 32 << 20;
  TNodeCache nodeCache_{kNodeCacheBytes,
                        [this](int32_t pageNo, const uint8_t* node) { WriteRecord(pageNo, node); }};
};

}  // namespace dbf
