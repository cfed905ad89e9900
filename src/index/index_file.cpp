// NDX and MDX files: headers, tag table, expressions, and the key operations of each tag.
#include "index/index_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "expr/dbf_parser.h"
#include "index/cdx_header_layout.h"
#include "index/cdx_page.h"
#include "index/index_tree.h"
#include "platform/locale/locales.h"
#include "platform/os/exceptions.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"

namespace dbf {

namespace {

// The locale the language-driver table gives a driver that has none.
constexpr uint32_t kLocaleNotFound = 0x10000;

// Tag entries of new files. A dBase 7 entry needs 43 bytes (names of up to 32 characters), so
// its files get 48-byte entries: 32 slots, the first of them no tag, so 31 tags.
constexpr int kMdx4TagEntrySize = 32;
constexpr int kMdx7TagEntrySize = 48;
// Header value of a file whose changes are not all written.
constexpr uint8_t kIncompleteMark = 1;

TNodeGeometry GeometryOf(bool mdx) {
  TNodeGeometry g;
  g.nodeSize = mdx ? kMdxNodeSize : kNdxNodeSize;
  g.pageHeaderSize = mdx ? 8 : 4;
  g.entryHeaderSize = mdx ? 4 : 8;
  return g;
}

std::string BaseName(const std::string& fileName) {
  return std::filesystem::path(fileName).filename().string();
}

void PutDate(uint8_t* p) {
  const platform::TSystemTime now = platform::GetLocalTime();
  p[0] = uint8_t(now.Year - 1900);
  p[1] = uint8_t(now.Month);
  p[2] = uint8_t(now.Day);
}

}  // namespace

TIndexTagSlot::TIndexTagSlot() = default;
TIndexTagSlot::~TIndexTagSlot() = default;

// Holds the tag's header page locked while one change or one search runs in a shared file,
// after reading the tag header again: another process may have moved the root or split nodes
// meanwhile, and a search that ran beside a split could meet a node that points to a page not
// yet written. A search holds the lock shared, so searches of several readers run at once and
// only a change waits for them (and they for it). A search inside a hold of the lock (see
// ReadUnderTagLock) runs under that hold: locking the range again and unlocking it after would
// give up the outer hold with it.
class TIndexFile::TTagChange {
 public:
  TTagChange(TIndexFile& file, TIndexTagSlot& slot,
             platform::LockKind kind = platform::LockKind::Exclusive)
      : file_(file) {
    if (!file_.LocksNeeded()) return;
    const int32_t page = file_.IsMdx() ? slot.headerPageNo : 0;
    if (kind == platform::LockKind::Shared && file_.heldHeaderPage_ == page) return;
    lock_ = TPageLock(file_, page, true, kind);
    if (!lock_.Held()) throw EDbfError(Format(STRING_INDEX_LOCK_FAILED, {file_.FileName()}));
    file_.ReloadTagHeader(slot);
    outerPage_ = file_.heldHeaderPage_;
    file_.heldHeaderPage_ = page;
    ++file_.tagLockHolds_;
  }
  ~TTagChange() {
    if (lock_.Held()) file_.heldHeaderPage_ = outerPage_;
  }
  TTagChange(const TTagChange&) = delete;
  TTagChange& operator=(const TTagChange&) = delete;

 private:
  TIndexFile& file_;
  TPageLock lock_;
  int32_t outerPage_ = -1;  // the page of a hold this one runs inside, or -1
};

TIndexFile::TIndexFile(TDbfFile* table) : table_(table) {}

TIndexFile::~TIndexFile() {
  try {
    Close();
  } catch (...) {
  }
}

void TIndexFile::RaiseCorrupt(const std::string& detail) const {
  throw EDbfIndexCorrupt(Format(STRING_INDEX_CORRUPT, {FileName(), detail}), FileName());
}

int64_t TIndexFile::PagesInFile() {
  return std::max(RecordCount(), nodeCache_.DirtyEnd(PagesPerNode()));
}

void TIndexFile::Open() {
  if (opened_) return;
  std::string extension =
      platform::AsciiUpper(std::filesystem::path(FileName()).extension().string());
  const bool mdx = extension == ".MDX";
  const bool cdx = extension == ".CDX";
  const bool idx = extension == ".IDX";
  SetPagesAfterHeader(false);
  SetVirtualLocking(false);
  OpenStream();
  const TNodeGeometry g = GeometryOf(mdx);
  SetHeaderSize(mdx ? kMdxHeaderSize : (cdx || idx ? kCdxHeaderSize : kNdxNodeSize));
  SetRecordSize(cdx || idx ? kCdxNodeSize : g.nodeSize);
  SetPageSize(kPageUnit);
  LoadHeader();
  heldHeaderPage_ = -1;
  tags_.clear();
  nodeCache_.Clear();
  incomplete_ = false;
  markStored_ = false;
  closeRequested_ = false;
  readOnlyRequested_ = false;
  cdxDirectoryPages_.clear();
  try {
    if (cdx || idx) {
      version_ = cdx ? ivFoxCdx : ivFoxIdx;
      if (IsNewFile()) {
        InitCdxHeader();
      } else {
        OpenCdx(cdx);
      }
    } else if (!mdx) {
      version_ = ivDBase3;
      if (!IsNewFile()) OpenNdx();
    } else if (IsNewFile()) {
      // A new MDX follows its table: dBase 7 tables get the dBase 7 layout, all others that of
      // dBase IV.
      version_ = table_ && table_->TableVersionOf() >= tvDBase7 ? ivDBase7 : ivDBase4;
      InitMdxHeader();
      collation_ = CollationForLanguage(LanguageId(), table_ ? table_->ActiveCodePage() : 0);
    } else {
      version_ = HeaderBuffer()[kMdxVersion] == 3 ? ivDBase7 : ivDBase4;
      CheckLocale();
      if (!closeRequested_) OpenMdx();
    }
    incomplete_ = !IsNewFile() && HeaderBuffer()[IncompleteMarkOffset()] == kIncompleteMark;
    markStored_ = incomplete_;
  } catch (...) {
    tags_.clear();
    SetHeaderChanged(false);
    CloseStream();
    throw;
  }
  opened_ = true;
}

void TIndexFile::Close() {
  if (!opened_) return;
  Flush();
  tags_.clear();
  nodeCache_.Clear();
  CloseStream();
  opened_ = false;
}

void TIndexFile::Flush() {
  nodeCache_.WriteDirty();
  if (version_ == ivFoxCdx) StoreCdxCounters();
  if (markStored_ && !incomplete_) {
    HeaderBuffer()[IncompleteMarkOffset()] = 0;
    SetHeaderChanged(true);
    markStored_ = false;
  }
  SaveHeader();
}

void TIndexFile::MarkIncomplete() {
  if (markStored_) return;
  // An NDX file being created has no header on disk yet: it is refused until it has one.
  if (!IsMdx() && unpublished_) return;
  // The byte alone: in shared use the rest of the header belongs to whoever holds its lock.
  const uint8_t mark = kIncompleteMark;
  WriteAt(&mark, 1, IncompleteMarkOffset());
  HeaderBuffer()[IncompleteMarkOffset()] = kIncompleteMark;
  markStored_ = true;
}

void TIndexFile::RequireComplete() const {
  if (incomplete_) throw EDbfError(Format(STRING_INDEX_INCOMPLETE, {FileName()}));
}

void TIndexFile::AcquireExclusive() {
  // A shared file keeps no copies; others may have written since any were taken.
  if (IsShared()) nodeCache_.Clear();
  TPagedFile::AcquireExclusive();
}

void TIndexFile::ReleaseExclusive() {
  if (SavedSharedMode() != pmNone) Flush();
  TPagedFile::ReleaseExclusive();
}

uint8_t TIndexFile::LanguageId() const {
  return IsMdx() ? HeaderBuffer()[kMdxLanguageId] : 0;
}

void TIndexFile::CheckLocale() {
  const uint8_t tableId = table_ ? table_->FileLanguageId() : 0;
  const uint8_t indexId = LanguageId();
  const int dataCodePage = table_ ? table_->ActiveCodePage() : 0;
  // The keys were ordered under the index's own driver when it names one, else the table's.
  const uint8_t keysId = indexId != 0 ? indexId : tableId;
  collation_ = CollationForLanguage(keysId, dataCodePage);
  TLocaleError error = leNone;
  if (tableId != 0 && indexId != 0 && indexId != tableId) {
    error = leTableIndexMismatch;
  } else if (keysId != 0 && LangIdToLocale(keysId) == kLocaleNotFound) {
    error = leUnknownLocale;
  } else if (!collation_.IsBinary() && !platform::IsLocaleInstalled(collation_.Lcid())) {
    error = leLocaleNotAvailable;
  }
  if (error == leNone) return;
  TLocaleSolution solution = lsNotOpen;
  if (table_ && table_->OnLocaleError()) table_->OnLocaleError()(error, solution);
  if (solution == lsNotOpen) {
    closeRequested_ = true;
  } else if (solution == lsNoEdit) {
    // Searches still find what the file holds: its keys keep the order they were written in.
    readOnlyRequested_ = true;
  } else if (solution == kLocaleBinary) {
    collation_ = TKeyCollation::Binary();
  } else {
    collation_ = TKeyCollation::Locale(solution & 0xFFFF, dataCodePage);
  }
}

int TIndexFile::TagEntrySize() const {
  return HeaderBuffer()[kMdxTagEntrySize];
}

int TIndexFile::MaxTags() const {
  if (!IsMdx()) return 1;
  // The tag table ends with the 2048-byte header; its first entry is no tag.
  const int entrySize = std::max(TagEntrySize(), 1);
  return std::min(kMaxTags, (kMdxHeaderSize - kMdxTagTable) / entrySize - 1);
}

std::unique_ptr<TIndexTag> TIndexFile::MakeTagAccessor(uint8_t* entry) const {
  if (version_ == ivDBase7) return std::make_unique<TMdx7Tag>(entry);
  return std::make_unique<TMdx4Tag>(entry);
}

void TIndexFile::InitMdxHeader() {
  uint8_t* h = HeaderBuffer();
  std::memset(h, 0, kMdxHeaderSize);
  const bool dbase7 = version_ == ivDBase7;
  const int entrySize = dbase7 ? kMdx7TagEntrySize : kMdx4TagEntrySize;
  h[kMdxVersion] = dbase7 ? 3 : 2;
  PutDate(h + kMdxCreated);
  const std::string dataName = std::filesystem::path(FileName()).stem().string();
  std::memcpy(h + kMdxDataName, dataName.data(), std::min<size_t>(dataName.size(), 15));
  PutLE16(h + kMdxPagesPerBlock, kMdxNodeSize / kPageUnit);
  PutLE16(h + kMdxBlockSize, kMdxNodeSize);
  h[kMdxProduction] = 1;
  h[kMdxTagSlots] = uint8_t((kMdxHeaderSize - kMdxTagTable) / entrySize);
  h[kMdxTagEntrySize] = uint8_t(entrySize);
  h[kMdxLanguageId] = table_ ? table_->FileLanguageId() : 0;
  PutLE32(h + kMdxPageCount, kMdxHeaderPages);
  PutDate(h + kMdxUpdated);
  h[kMdxTagTable + 17] = 1;
  SetHeaderChanged(true);
  SaveHeader();
}

void TIndexFile::OpenNdx() {
  if (PagesInFile() < 1) RaiseCorrupt("the file is shorter than its 512-byte header");
  auto slot = std::make_unique<TIndexTagSlot>();
  slot->name = BaseName(FileName());
  slot->header_ = HeaderBuffer();
  ReadTag(*slot, true);
  tags_.push_back(std::move(slot));
}

void TIndexFile::OpenMdx() {
  if (PagesInFile() < kMdxHeaderPages)
    RaiseCorrupt("the file is shorter than its 2048-byte header");
  const int tagCount = GetLE16(HeaderBuffer() + kMdxTagsInUse);
  const int entrySize = TagEntrySize();
  auto accessor = MakeTagAccessor(HeaderBuffer() + kMdxTagTable);
  if (tagCount > kMaxTags) {
    RaiseCorrupt(Format("%d tags in use (at most 47)", {tagCount}));
  }
  if (tagCount > 0 && (entrySize < accessor->MinimumEntrySize() ||
                       kMdxTagTable + entrySize * (tagCount + 1) > kMdxHeaderSize)) {
    RaiseCorrupt(Format("a tag table of %d entries of %d bytes does not fit the header",
                        {tagCount, entrySize}));
  }
  for (int i = 0; i < tagCount; ++i) {
    accessor->SetEntry(HeaderBuffer() + kMdxTagTable + entrySize * (i + 1));
    auto slot = std::make_unique<TIndexTagSlot>();
    slot->name = accessor->TagName();
    slot->headerPageNo = accessor->HeaderPageNo();
    if (slot->headerPageNo < kMdxHeaderPages ||
        int64_t(slot->headerPageNo) + PagesPerNode() > PagesInFile()) {
      RaiseCorrupt(Format("tag %s: its header page %d is outside the file",
                          {slot->name, slot->headerPageNo}));
    }
    slot->block_.assign(kMdxNodeSize, 0);
    slot->header_ = slot->block_.data();
    if (ReadRecord(slot->headerPageNo, slot->header_) != kMdxNodeSize) {
      RaiseCorrupt(Format("tag %s: its header block is cut short", {slot->name}));
    }
    ReadTag(*slot, false);
    tags_.push_back(std::move(slot));
  }
}

void TIndexFile::ReadTag(TIndexTagSlot& slot, bool ndx, bool hasRoot) {
  TIndexHeader header = slot.Header();
  TNodeGeometry g = GeometryOf(!ndx);
  const int room = g.nodeSize - g.pageHeaderSize;
  // A geometry that overflows the node is recomputed from the key length, as dBase does.
  if (header.KeysPerPage() * header.EntrySize() > room && header.KeyLength() > 0) {
    header.SetKeyLength(std::min(header.KeyLength(), kMaxKeyLength));
    header.SetEntrySize(EntrySizeFor(header.KeyLength(), g.entryHeaderSize));
    header.SetKeysPerPage(room / header.EntrySize());
  }
  g.keyLength = header.KeyLength();
  g.entrySize = header.EntrySize();
  g.keysPerPage = header.KeysPerPage();
  const std::string tag = "tag " + slot.name + ": ";
  if (g.keyLength < 1 || g.keyLength > kMaxKeyLength) {
    RaiseCorrupt(tag + Format("key length %d (must be 1 to 100)", {g.keyLength}));
  }
  if (g.entrySize < g.keyLength + g.entryHeaderSize || g.entrySize > room) {
    RaiseCorrupt(tag + Format("entry size %d for a key of %d bytes", {g.entrySize, g.keyLength}));
  }
  if (g.keysPerPage < 3 || g.keysPerPage * g.entrySize > room) {
    RaiseCorrupt(tag + Format("%d keys per node of %d-byte entries", {g.keysPerPage, g.entrySize}));
  }
  slot.geometry = g;

  TIndexKeyFormat& format = slot.keyFormat;
  const char type = header.KeyType();
  if (ndx) {
    // dBase III marks numeric keys by the key class word (some writers put its 1 in the high
    // byte); later writers by the type byte.
    const bool numeric = header.KeyClass() != 0 || type == 'N' || type == 'F' || type == 'D';
    format.kind = !numeric ? kkCharacter : (type == 'D' ? kkDate : kkNumericDouble);
    format.collation = TKeyCollation::Binary();
  } else {
    switch (type) {
      case 'C':
        format.kind = kkCharacter;
        break;
      case 'N':
      case 'F':
        format.kind = kkNumericBcd;
        break;
      case 'D':
        format.kind = kkDate;
        break;
      default:
        RaiseCorrupt(tag + Format("key type %x", {unsigned(uint8_t(type))}));
    }
    format.collation = collation_;
  }
  const int needed = format.kind == kkCharacter
                         ? 1
                         : (format.kind == kkNumericBcd ? kBcdKeyLength : kDoubleKeyLength);
  if (g.keyLength < needed) {
    RaiseCorrupt(tag + Format("key length %d is too short for its key type", {g.keyLength}));
  }
  format.length = g.keyLength;
  format.textCodePage = table_ ? table_->ActiveCodePage() : 0;
  format.descending = header.Descending();
  slot.uniqueness = header.Uniqueness();
  const int32_t root = header.RootPage();
  if (hasRoot && (root <= 0 || int64_t(root) + PagesPerNode() > PagesInFile())) {
    RaiseCorrupt(tag + Format("its root page %d is outside the file", {root}));
  }
  CompileExpression(slot);
}

void TIndexFile::CompileExpression(TIndexTagSlot& slot) {
  slot.unusableReason.clear();
  slot.parser.reset();
  slot.forParser.reset();
  const std::string expression = slot.Header().Expression();
  if (!table_) {
    slot.unusableReason = "no table to compute its keys from";
    return;
  }
  auto parser = std::make_unique<TDbfParser>(table_);
  try {
    parser->Parse(expression);
  } catch (const platform::Exception& e) {
    slot.unusableReason = Format("expression \"%s\": %s", {expression, e.what()});
    return;
  }
  const ResultKind kind = parser->GetResultKind();
  const bool character = slot.keyFormat.kind == kkCharacter;
  if (IsCdx() && !character && kind == rkDateTime) slot.keyFormat.kind = kkDate;
  const bool numeric =
      kind == rkInteger || kind == rkLargeInt || kind == rkFloat || kind == rkDateTime;
  if (character ? kind != rkString : !numeric) {
    slot.unusableReason = Format("expression \"%s\" gives a %s result for %s keys",
                                 {expression, kind == rkString ? "text" : "non-text",
                                  character ? "character" : "numeric or date"});
    return;
  }
  // dBase III NDX files mark a date key only as numeric: its keys are Julian days all the same,
  // so it reads, prints and is searched as a date key.
  if (slot.keyFormat.kind == kkNumericDouble && kind == rkDateTime) slot.keyFormat.kind = kkDate;
  slot.parser = std::move(parser);

  // A FOR condition limits the tag to the records it holds for.
  slot.forExpression = IsMdx() || IsCdx() ? slot.Header().ForExpression() : std::string();
  if (slot.forExpression.empty()) return;
  auto forParser = std::make_unique<TDbfParser>(table_);
  try {
    forParser->Parse(slot.forExpression);
  } catch (const platform::Exception& e) {
    slot.unusableReason = Format("FOR condition \"%s\": %s", {slot.forExpression, e.what()});
    return;
  }
  if (forParser->GetResultKind() != rkBoolean) {
    slot.unusableReason =
        Format("FOR condition \"%s\" is not a logical expression", {slot.forExpression});
    return;
  }
  slot.forParser = std::move(forParser);
}

bool TIndexFile::RecordInTag(int tag, const uint8_t* record, int32_t recNo) {
  TIndexTagSlot& slot = Tag(tag);
  if (!slot.forParser) return true;
  return slot.forParser->EvaluateRecord(record, recNo)[0] != 0;
}

int TIndexFile::IndexOf(const std::string& name) const {
  if (!HasNamedTags()) return tags_.empty() ? -1 : 0;
  const std::string upper = platform::AsciiUpper(name);
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (platform::AsciiUpper(tags_[i]->name) == upper) return int(i);
  }
  return -1;
}

void TIndexFile::ReloadTagHeader(TIndexTagSlot& slot) {
  ++slot.changeStamp;
  if (IsCdx()) {
    // Only the root moves while the file is open.
    if (version_ == ivFoxIdx) {
      LoadHeader();
    } else if (ReadAt(slot.cdxHeader_, kCdxHeaderSize, int64_t(slot.headerPageNo) * kCdxNodeSize) !=
               kCdxHeaderSize) {
      RaiseCorrupt("tag " + slot.name + ": its header is cut short");
    }
    slot.Header().SetRootPage(int32_t(GetLE32(slot.cdxHeader_ + kCdxRoot) / kCdxNodeSize));
  } else if (IsMdx()) {
    if (ReadRecord(slot.headerPageNo, slot.header_) != kMdxNodeSize) {
      RaiseCorrupt("tag " + slot.name + ": its header block is cut short");
    }
  } else {
    LoadHeader();
  }
}

void TIndexFile::ReloadHeaders() {
  LoadHeader();
  if (IsMdx() || version_ == ivFoxCdx) {
    for (auto& slot : tags_) ReloadTagHeader(*slot);
  } else if (version_ == ivFoxIdx && !tags_.empty()) {
    ReloadTagHeader(*tags_.front());
  }
}

void TIndexFile::StoreTagHeader(TIndexTagSlot& slot) {
  ++changeCount_;
  ++slot.changeStamp;
  // The header names the root: the nodes it reaches go to the file first, so a write failing
  // in between leaves a header that names the old root or a root that is there.
  nodeCache_.WriteDirty();
  if (IsCdx()) {
    StoreCdxTagHeader(slot);
  } else if (IsMdx()) {
    nodeCache_.Forget(slot.headerPageNo);
    WriteRecord(slot.headerPageNo, slot.header_);
  } else {
    SetHeaderChanged(true);
    SaveHeader();
  }
}

int32_t TIndexFile::GetNewPageNo(TIndexTagSlot& slot, int32_t nodes) {
  TPageLock headerLock;
  if (LocksNeeded() && heldHeaderPage_ != 0) {
    headerLock = TPageLock(*this, 0, true);
    if (!headerLock.Held()) throw EDbfError(Format(STRING_INDEX_LOCK_FAILED, {FileName()}));
    LoadHeader();
  }
  // Never hand out a page the file already holds, whatever a damaged counter says.
  const int64_t inFile = PagesInFile();
  int64_t page;
  if (IsCdx()) {
    // The file's size is its counter: in shared use the new pages are written (zeros) under
    // the lock, so nobody else is handed them.
    page = std::max<int64_t>(inFile, kCdxHeaderPages);
    if (LocksNeeded()) {
      const std::vector<uint8_t> zeros(size_t(nodes) * kCdxNodeSize, 0);
      WriteAt(zeros.data(), int64_t(zeros.size()), page * kCdxNodeSize);
    }
    headerLock.Unlock();
    if (page + nodes > 0x7FFFF0) RaiseCorrupt("no node offsets are left");
    return int32_t(page);
  } else if (IsMdx()) {
    page = std::max<int64_t>(int32_t(GetLE32(HeaderBuffer() + kMdxPageCount)), inFile);
    page = std::max<int64_t>(page, kMdxHeaderPages);
    PutLE32(HeaderBuffer() + kMdxPageCount, uint32_t(page + int64_t(nodes) * PagesPerNode()));
    // The tag's own count only tells other readers how much it has grown.
    TIndexHeader header = slot.Header();
    header.SetPageCount(int32_t(header.PageCount() + int64_t(nodes) * PagesPerNode()));
  } else {
    TIndexHeader header = slot.Header();
    page = std::max<int64_t>({int64_t(header.PageCount()), inFile, 1});
    header.SetPageCount(int32_t(page + nodes));
  }
  SetHeaderChanged(true);
  // An NDX file's header is its index: one being created is written once its tree is.
  if (IsMdx() || &slot != unpublished_) SaveHeader();
  headerLock.Unlock();
  if (page + int64_t(nodes) * PagesPerNode() > 0x7FFFFFF0) {
    RaiseCorrupt("no page numbers are left");
  }
  return int32_t(page);
}

TIndexTree& TIndexFile::TreeOf(TIndexTagSlot& slot) {
  if (!slot.tree) slot.tree = std::make_unique<TIndexTree>(*this, slot);
  return *slot.tree;
}

std::unique_ptr<TIndexPage> TIndexFile::NewPage(const TIndexTagSlot& slot) const {
  if (IsCdx()) return std::make_unique<TCdxPage>(slot.geometry, slot.keyFormat.kind != kkCharacter);
  if (IsMdx()) return std::make_unique<TMdxPage>(slot.geometry);
  return std::make_unique<TNdxPage>(slot.geometry);
}

void TIndexFile::ReadNode(int32_t pageNo, TIndexPage& page) {
  const int64_t pages = PagesInFile();
  if (pageNo <= 0 || (IsMdx() && pageNo < kMdxHeaderPages) ||
      (IsCdx() && pageNo < kCdxHeaderPages) || int64_t(pageNo) + PagesPerNode() > pages) {
    RaiseCorrupt(Format("page %d is outside the file (%d pages)", {pageNo, int(pages)}));
  }
  const TNodeGeometry& g = page.Geometry();
  const bool caching = CachesNodes() || readHolds_ > 0;
  // A CDX node is decoded from its compact form on every read (its raw bytes are cached).
  bool cached = false;
  if (IsCdx()) {
    ReadCdxNode(pageNo, page);
  } else {
    cached = caching && nodeCache_.Get(pageNo, page.Buffer(), g.nodeSize);
    if (!cached && ReadRecord(pageNo, page.Buffer()) != g.nodeSize) {
      RaiseCorrupt(Format("page %d is cut short", {pageNo}));
    }
  }
  page.SetPageNo(pageNo);
  const int n = page.NumEntries();
  if (n < 0 || n > g.keysPerPage) {
    RaiseCorrupt(Format("page %d holds %d entries (at most %d)", {pageNo, n, g.keysPerPage}));
  }
  // A cached node passed these checks when it was read, or was written here; while the cache
  // is kept nobody else changes the file, so its children are not looked at again.
  if (page.IsInnerNode() && !cached) {
    if (n + 1 > page.Capacity()) {
      RaiseCorrupt(Format("inner page %d has no room for its rightmost pointer", {pageNo}));
    }
    // The file's size was taken before the node was read: in shared use another program may
    // have added the child and then this node meanwhile.
    int64_t childPages = pages;
    for (int i = 0; i <= n; ++i) {
      const int32_t child = page.LowerPageNoOfEntry(i);
      if (int64_t(child) + PagesPerNode() > childPages) childPages = PagesInFile();
      if (child <= 0 || (IsMdx() && child < kMdxHeaderPages) ||
          (IsCdx() && child < kCdxHeaderPages) || int64_t(child) + PagesPerNode() > childPages) {
        RaiseCorrupt(Format("page %d points to page %d, outside the file", {pageNo, child}));
      }
    }
  }
  // Kept only once checked, so a damaged node is refused again on every read.
  if (caching && !cached && !IsCdx()) nodeCache_.Put(pageNo, page.Buffer(), g.nodeSize, false);
}

void TIndexFile::WriteNode(TIndexPage& page, int depth) {
  ++changeCount_;
  if (IsCdx()) {
    WriteCdxNode(page, depth);
    return;
  }
  // Files nobody else reads get the node at the next flush; shared ones at once.
  if (CachesNodes()) {
    // Nothing in the file points to a page past its end yet: those go first. The others
    // go root first; every change of the tree's height writes the nodes out (the tag header
    // names the new root), so depths of one flush count from the same root.
    MarkIncomplete();
    const bool newPage = int64_t(page.PageNo()) + PagesPerNode() > RecordCount();
    nodeCache_.Put(page.PageNo(), page.Buffer(), page.Geometry().nodeSize, true,
                   newPage ? 0 : depth + 1);
  } else {
    WriteRecord(page.PageNo(), page.Buffer());
  }
}

void TIndexFile::OpenStream() {
  nodeCache_.Clear();
  TPagedFile::OpenStream();
}

bool TIndexFile::CachesNodes() const {
  return Mode() == pmExclusiveNew || Mode() == pmExclusiveExisting;
}

void TIndexFile::ExtractKey(int tag, const uint8_t* record, uint8_t* key, int32_t recNo) {
  TIndexTagSlot& slot = Tag(tag);
  if (!slot.Usable()) {
    throw EDbfError(
        Format(STRING_INDEX_TAG_UNUSABLE, {slot.name, FileName(), slot.unusableReason}));
  }
  const char* value = slot.parser->EvaluateRecord(record, recNo);
  slot.keyFormat.BuildKey(slot.parser->GetResultKind(), value, slot.parser->ResultLength(), key);
}

bool TIndexFile::InsertKey(int tag, const uint8_t* key, int32_t recNo) {
  TIndexTagSlot& slot = Tag(tag);
  TTagChange change(*this, slot);
  TIndexTree& tree = TreeOf(slot);
  if (slot.uniqueness != TKeyUniqueness::AllowDuplicates) {
    int32_t present = 0;
    if (tree.Find(key, -1, &present)) {
      if (slot.uniqueness == TKeyUniqueness::IgnoreDuplicates) return false;
      RaiseKeyViolation(slot, present, key);
    }
  }
  tree.Insert(key, recNo);
  if (IsCdx()) CountCdxChange(slot);
  return true;
}

bool TIndexFile::DeleteKey(int tag, const uint8_t* key, int32_t recNo) {
  TIndexTagSlot& slot = Tag(tag);
  TTagChange change(*this, slot);
  if (!TreeOf(slot).Delete(key, recNo)) return false;
  if (IsCdx()) CountCdxChange(slot);
  return true;
}

bool TIndexFile::FindKey(int tag, const uint8_t* key, int32_t recNo, int32_t* foundRecNo) {
  TIndexTagSlot& slot = Tag(tag);
  TTagChange search(*this, slot, platform::LockKind::Shared);
  return TreeOf(slot).Find(key, recNo, foundRecNo);
}

void TIndexFile::ReadUnderTagLock(int tag, const std::function<void()>& read) {
  TTagChange lock(*this, Tag(tag), platform::LockKind::Shared);
  if (!LocksNeeded()) return read();
  // The copies are right only while the lock is held: the outermost hold drops them (a shared
  // file keeps no changed nodes in memory, so nothing is lost).
  struct Hold {
    TIndexFile& file;
    explicit Hold(TIndexFile& f) : file(f) { ++file.readHolds_; }
    ~Hold() {
      if (--file.readHolds_ == 0) file.nodeCache_.Clear();
    }
  } hold(*this);
  read();
}

bool TIndexFile::HoldsTagLock(int tag) const {
  return LocksNeeded() && heldHeaderPage_ >= 0 &&
         heldHeaderPage_ == (IsMdx() ? tags_[size_t(tag)]->headerPageNo : 0);
}

void TIndexFile::ForEachEntry(int tag,
                              const std::function<bool(const uint8_t* key, int32_t recNo)>& visit) {
  TIndexTagSlot& slot = Tag(tag);
  if (LocksNeeded()) ReloadTagHeader(slot);
  TIndexTree tree(*this, slot);
  tree.ForEach(visit);
}

void TIndexFile::CheckIndexTexts(const std::string& expression, const std::string& forExpression) {
  // The header keeps each text in a slot of fixed size: a longer one would be cut, and the
  // tag would compute other keys than the ones it was made with.
  const auto check = [](const char* what, const std::string& text, int room) {
    if (int(text.size()) > room) {
      throw EDbfError(Format(STRING_INDEX_TEXT_TOO_LONG, {what, text, room, int(text.size())}));
    }
  };
  check("Index expression", expression, kIndexExpressionLength);
  check("FOR condition", forExpression, kIndexForLength);
}

void TIndexFile::CreateIndex(const std::string& expression, const std::string& tagName,
                             TIndexOptions options, const std::string& forExpression,
                             bool fillFromTable, const TProgress& progress) {
  RequireExclusive();
  if (fillFromTable) table_->RequireExclusive();
  if (!forExpression.empty()) {
    if (!IsMdx() && !IsCdx()) throw EDbfError(STRING_NDX_FOR_CONDITION);
    TDbfParser probe(table_);
    probe.Parse(forExpression);
    if (probe.GetResultKind() != rkBoolean) {
      throw EDbfError(Format(STRING_FOR_NOT_LOGICAL, {forExpression}));
    }
  }
  CheckIndexTexts(expression, forExpression);
  ResultKind kind;
  int resultLength;
  {
    TDbfParser probe(table_);
    probe.Parse(expression);
    kind = probe.GetResultKind();
    resultLength = probe.ResultLength();
  }
  const bool supported = (kind == rkString && resultLength > 0) || kind == rkInteger ||
                         kind == rkLargeInt || kind == rkFloat || kind == rkDateTime;
  if (!supported) throw EDbfError(STRING_INVALID_INDEX_TYPE);
  if (IsCdx()) {
    CreateCdxIndex(expression, tagName, options, forExpression, fillFromTable, progress, kind,
                   resultLength);
    return;
  }

  auto slot = std::make_unique<TIndexTagSlot>();
  const char keyType = kind == rkString ? 'C' : (kind == rkDateTime ? 'D' : 'N');
  if (IsMdx()) {
    slot->block_.assign(kMdxNodeSize, 0);
    slot->header_ = slot->block_.data();
    slot->name = platform::AsciiUpper(tagName).substr(
        0, size_t(MakeTagAccessor(HeaderBuffer())->NameLength()));
  } else {
    slot->header_ = HeaderBuffer();
    std::memset(slot->header_, 0, kNdxNodeSize);
    slot->name = BaseName(FileName());
  }
  // An MDX tag of the same name gives its entry in the tag table to the new one.
  const int replaced = IsMdx() ? IndexOf(slot->name) : -1;
  if (replaced < 0 && ((!IsMdx() && !tags_.empty()) || int(tags_.size()) >= MaxTags())) {
    throw EDbfError(STRING_TOO_MANY_INDEXES);
  }
  FillNewHeader(*slot, expression, options, kind, resultLength);
  TIndexHeader header = slot->Header();
  if (!forExpression.empty()) {
    header.SetForExpression(forExpression);
  }
  if (IsMdx()) {
    slot->headerPageNo = GetNewPageNo(*slot);
    // The tag's own count starts at the header's pages when its root is made.
    header.SetPageCount(kMdxHeaderPages);
  } else {
    header.SetPageCount(1);
  }
  // Key format and expressions as an opened tag has them, before it has a tree.
  ReadTag(*slot, !IsMdx(), false);

  // The tree goes on pages past the end of the file, then the tag's header that names its
  // root (an NDX file's header, which is the whole index, only now), and only then does the
  // MDX header count the tag: a failed write or a killed process before that leaves the file
  // as it was, without a tag of no keys or one whose tree is not there.
  const std::vector<uint8_t> headerBefore(HeaderBuffer(), HeaderBuffer() + HeaderSize());
  tags_.push_back(std::move(slot));
  TIndexTagSlot& added = *tags_.back();
  try {
    unpublished_ = &added;
    WriteFirstTree(TagCount() - 1, fillFromTable, progress);
    unpublished_ = nullptr;
    if (IsMdx()) {
      const int entry = replaced >= 0 ? replaced : TagCount() - 1;
      auto accessor = MakeTagAccessor(HeaderBuffer() + kMdxTagTable + TagEntrySize() * (entry + 1));
      accessor->SetTagName(tagName);
      accessor->SetCreationFields((options & ixExpression) ? 0x00 : 0x10, keyType);
      accessor->SetHeaderPageNo(added.headerPageNo);
      if (replaced < 0) PutLE16(HeaderBuffer() + kMdxTagsInUse, uint16_t(TagCount()));
      SetHeaderChanged(true);
      SaveHeader();
    }
  } catch (...) {
    unpublished_ = nullptr;
    tags_.pop_back();
    if (IsMdx()) std::copy(headerBefore.begin(), headerBefore.end(), HeaderBuffer());
    throw;
  }
  if (replaced >= 0) {
    tags_[size_t(replaced)] = std::move(tags_.back());
    tags_.pop_back();
  }
}

void TIndexFile::FillNewHeader(TIndexTagSlot& slot, const std::string& expression,
                               TIndexOptions options, ResultKind kind, int resultLength) {
  TIndexHeader header = slot.Header();
  const bool mdx = IsMdx();
  const char keyType = kind == rkString ? 'C' : (kind == rkDateTime ? 'D' : 'N');
  uint8_t flags = 0;
  if (options & ixDescending) flags |= kKeyFlagDescending;
  if (keyType == 'C') flags |= kKeyFlagCharacter;
  if (options & ixPrimary) {
    flags |= kKeyFlagUnique | kKeyFlagDistinct;
  } else if (options & ixUnique) {
    flags |= kKeyFlagUnique;
  }
  header.SetKeyFlags(flags);
  header.SetKeyType(keyType);
  const int keyLength =
      keyType == 'C' ? resultLength : (keyType == 'N' && mdx ? kBcdKeyLength : kDoubleKeyLength);
  const TNodeGeometry g = GeometryOf(mdx);
  header.SetKeyLength(keyLength);
  header.SetEntrySize(EntrySizeFor(keyLength, g.entryHeaderSize));
  header.SetKeysPerPage((g.nodeSize - g.pageHeaderSize) / header.EntrySize());
  header.SetKeyClass(keyType == 'C' ? 0 : (keyType == 'D' || !mdx ? 1 : 0));
  if (!mdx) {
    header.Bytes()[10] = 0x00;
    header.Bytes()[11] = 0x58;
  }
  PutLE16(header.Bytes() + 20, 2);
  header.SetUniqueFlag((options & ixPrimary) ? 0x21 : ((options & ixUnique) ? 0x01 : 0x00));
  header.SetExpression(expression);
  header.Bytes()[246] = 1;
  TNodeGeometry geometry = g;
  geometry.keyLength = keyLength;
  geometry.entrySize = header.EntrySize();
  geometry.keysPerPage = header.KeysPerPage();
  slot.geometry = geometry;
}

}  // namespace dbf
