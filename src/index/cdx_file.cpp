// FoxPro index files in TIndexFile: a compound CDX (a tag directory over named tags) or a
// compact IDX (one index). Each tag header is given to the rest of the engine in the layout of
// TIndexHeader; nodes are decoded and encoded by TCdxPage.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "expr/dbf_parser.h"
#include "index/cdx_header_layout.h"
#include "index/cdx_page.h"
#include "index/index_file.h"
#include "index/index_tree.h"
#include "platform/os/exceptions.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbf {

namespace {

std::string TrimmedName(const uint8_t* key, int length) {
  std::string name(reinterpret_cast<const char*>(key), size_t(length));
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

bool IsLetter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The collation a tag's text keys were made in, empty for machine (byte) order. Visual FoxPro
// names it in the tag header; other collations store sort weights in place of the text, which
// this engine does not compute. Any other word in the header's reserved bytes counts as such
// a name too: a tag is read as machine order only when nothing there says otherwise.
std::string CdxCollationName(const uint8_t* header) {
  const uint8_t* field = header + kCdxCollation;
  std::string name;
  bool printable = true;
  for (int i = 0; i < kCdxCollationLength && field[i] != 0; ++i) {
    printable = printable && field[i] >= 0x20 && field[i] < 0x7F;
    name += char(field[i]);
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (!name.empty() && name != "MACHINE") return printable ? name : "unknown";
  for (int i = kCdxReserved; i < kCdxOrder;) {
    int end = i;
    while (end < kCdxOrder && IsLetter(header[end])) ++end;
    const std::string word(reinterpret_cast<const char*>(header + i), size_t(end - i));
    if (word.size() >= 3 && word != "MACHINE") return word;
    i = end + 1;
  }
  return std::string();
}

void BumpCounter(uint8_t* counter) {
  PutBE32(counter, GetBE32(counter) + 1);
}

}  // namespace

std::vector<int32_t> TIndexFile::FileHeaderPages() const {
  std::vector<int32_t> pages;
  const int count = IsMdx() ? kMdxHeaderPages : (IsCdx() ? kCdxHeaderPages : 1);
  for (int p = 0; p < count; ++p) pages.push_back(p);
  pages.insert(pages.end(), cdxDirectoryPages_.begin(), cdxDirectoryPages_.end());
  return pages;
}

void TIndexFile::InitCdxHeader() {
  uint8_t* h = HeaderBuffer();
  std::memset(h, 0, kCdxHeaderSize);
  if (version_ == ivFoxIdx) return;
  // The directory's root, an empty leaf, follows the header.
  PutLE32(h + kCdxRoot, kCdxHeaderSize);
  PutLE16(h + kCdxKeyLength, kCdxTagNameLength);
  h[kCdxOptions] = kCdxOptionCompact | kCdxOptionCompound | 0x80;
  h[kCdxSignature] = 1;
  PutLE16(h + kCdxExprTotal, 1);
  PutLE16(h + kCdxForPoolLength, 1);
  PutLE16(h + kCdxKeyPoolLength, 1);
  TCdxPage root(CdxGeometry(kCdxTagNameLength), false);
  root.SetNumEntries(0);
  root.ClearUnused(false);
  uint8_t raw[kCdxNodeSize];
  root.Encode(raw, true);
  SetHeaderChanged(true);
  SaveHeader();
  WriteAt(raw, kCdxNodeSize, kCdxHeaderSize);
  cdxDirectoryPages_ = {kCdxHeaderPages};
}

void TIndexFile::OpenCdx(bool compound) {
  cdxDirectoryPages_.clear();
  if (PagesInFile() < kCdxHeaderPages) {
    RaiseCorrupt("the file is shorter than its 1024-byte header");
  }
  if ((HeaderBuffer()[kCdxOptions] & kCdxOptionCompact) == 0) {
    RaiseCorrupt(
        Format("options %x: not a compact index", {unsigned(HeaderBuffer()[kCdxOptions])}));
  }
  if (!compound) {
    auto slot = std::make_unique<TIndexTagSlot>();
    slot->name = std::filesystem::path(FileName()).filename().string();
    slot->cdxHeader_ = HeaderBuffer();
    ReadCdxTag(*slot);
    tags_.push_back(std::move(slot));
    return;
  }
  for (const auto& [name, offset] : ReadCdxDirectory()) {
    auto slot = std::make_unique<TIndexTagSlot>();
    slot->name = name;
    slot->headerPageNo = offset / kCdxNodeSize;
    slot->cdxBlock_.assign(kCdxHeaderSize, 0);
    slot->cdxHeader_ = slot->cdxBlock_.data();
    if (ReadAt(slot->cdxHeader_, kCdxHeaderSize, offset) != kCdxHeaderSize) {
      RaiseCorrupt(Format("tag %s: its header is cut short", {name}));
    }
    if ((slot->cdxHeader_[kCdxOptions] & kCdxOptionCompact) == 0) {
      RaiseCorrupt(Format("tag %s: options %x: not a compact index",
                          {name, unsigned(slot->cdxHeader_[kCdxOptions])}));
    }
    ReadCdxTag(*slot);
    tags_.push_back(std::move(slot));
  }
}

std::vector<std::pair<std::string, int32_t>> TIndexFile::ReadCdxDirectory() {
  const uint8_t* h = HeaderBuffer();
  const int keyLength = GetLE16(h + kCdxKeyLength);
  if (keyLength < 1 || keyLength > kMaxKeyLength) {
    RaiseCorrupt(Format("its tag directory has names of %d bytes", {keyLength}));
  }
  const uint32_t root = GetLE32(h + kCdxRoot);
  if (root % kCdxNodeSize != 0) RaiseCorrupt(Format("its tag directory's root is at %u", {root}));
  const TNodeGeometry g = CdxGeometry(keyLength);
  TCdxPage page(g, false);
  std::vector<std::pair<std::string, int32_t>> tags;
  std::set<int32_t> seen;
  const int64_t fileBytes = PagesInFile() * kPageUnit;
  // Depth first, children in order, so the tags come in the order of their names.
  std::vector<std::pair<int32_t, int>> stack{{int32_t(root / kCdxNodeSize), 0}};
  while (!stack.empty()) {
    const auto [pageNo, depth] = stack.back();
    stack.pop_back();
    if (depth > kMaxDepth || !seen.insert(pageNo).second) {
      RaiseCorrupt(Format("its tag directory reaches page %d twice", {pageNo}));
    }
    ReadNode(pageNo, page);
    cdxDirectoryPages_.push_back(pageNo);
    const int n = page.NumEntries();
    if (page.IsInnerNode()) {
      for (int i = n; i >= 0; --i) stack.push_back({page.LowerPageNoOfEntry(i), depth + 1});
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const std::string name = TrimmedName(page.KeyDataOfEntry(i), keyLength);
      const int64_t offset = uint32_t(page.RecNoOfEntry(i));
      if (name.empty() || offset % kCdxNodeSize != 0 || offset < kCdxHeaderSize ||
          offset + kCdxHeaderSize > fileBytes) {
        RaiseCorrupt(
            Format("tag \"%s\": its header at %d is outside the file", {name, int(offset)}));
      }
      tags.emplace_back(name, int32_t(offset));
    }
  }
  if (int(tags.size()) > kMaxTags * 4) RaiseCorrupt(Format("%d tags", {int(tags.size())}));
  return tags;
}

void TIndexFile::ReadCdxTag(TIndexTagSlot& slot, bool hasRoot) {
  const uint8_t* raw = slot.cdxHeader_;
  const std::string tag = "tag " + slot.name + ": ";
  const int keyLength = GetLE16(raw + kCdxKeyLength);
  if (keyLength < 1 || keyLength > kMaxKeyLength) {
    RaiseCorrupt(tag + Format("key length %d (this engine reads 1 to 100)", {keyLength}));
  }
  const uint32_t root = GetLE32(raw + kCdxRoot);
  if (hasRoot && (root % kCdxNodeSize != 0 || root < uint32_t(kCdxHeaderSize) ||
                  int64_t(root / kCdxNodeSize) + 1 > PagesInFile())) {
    RaiseCorrupt(tag + Format("its root at offset %u is outside the file", {root}));
  }
  // The pool holds the key expression and the FOR condition, each ended by a NUL.
  const char* pool = reinterpret_cast<const char*>(raw + kCdxExpressionPool);
  const size_t keyEnd = strnlen(pool, kCdxPoolSize);
  const std::string expression(pool, keyEnd);
  std::string forExpression;
  if ((raw[kCdxOptions] & kCdxOptionFor) != 0 && keyEnd + 1 < size_t(kCdxPoolSize)) {
    forExpression.assign(pool + keyEnd + 1, strnlen(pool + keyEnd + 1, kCdxPoolSize - keyEnd - 1));
  }
  // The file does not say whether keys are text, numbers or dates: the expression does.
  char keyType = 'C';
  if (table_) {
    try {
      TDbfParser probe(table_);
      probe.Parse(expression);
      const ResultKind kind = probe.GetResultKind();
      if (kind == rkDateTime) keyType = 'D';
      if (kind == rkInteger || kind == rkLargeInt || kind == rkFloat) keyType = 'N';
    } catch (const platform::Exception&) {
      // The tag is read as text and named unusable when its expression is compiled.
    }
  }
  slot.block_.assign(kMdxNodeSize, 0);
  slot.header_ = slot.block_.data();
  TIndexHeader header = slot.Header();
  const TNodeGeometry g = CdxGeometry(keyLength);
  header.SetRootPage(int32_t(root / kCdxNodeSize));
  header.SetKeyLength(keyLength);
  header.SetKeysPerPage(g.keysPerPage);
  header.SetEntrySize(g.entrySize);
  header.SetKeyType(keyType);
  header.SetKeyClass(keyType == 'C' ? 0 : 1);
  const bool descending = GetLE16(raw + kCdxOrder) == 1;
  const bool unique = (raw[kCdxOptions] & kCdxOptionUnique) != 0;
  header.SetKeyFlags(uint8_t((descending ? kKeyFlagDescending : 0) |
                             (keyType == 'C' ? kKeyFlagCharacter : 0) |
                             (unique ? kKeyFlagUnique : 0)));
  header.SetUniqueFlag(unique ? 0x01 : 0x00);
  header.SetExpression(expression);
  header.SetForExpression(forExpression);
  slot.geometry = g;
  TIndexKeyFormat& format = slot.keyFormat;
  format.kind = keyType == 'C' ? kkCharacter : (keyType == 'D' ? kkDate : kkNumericDouble);
  format.length = keyLength;
  format.descending = descending;
  format.collation = TKeyCollation::Binary();
  format.textCodePage = table_ ? table_->ActiveCodePage() : 0;
  slot.uniqueness = unique ? TKeyUniqueness::IgnoreDuplicates : TKeyUniqueness::AllowDuplicates;
  CompileExpression(slot);
  if (keyType != 'C' && keyLength != kDoubleKeyLength && slot.unusableReason.empty()) {
    slot.parser.reset();
    slot.unusableReason = Format("number and date keys of %d bytes are not read", {keyLength});
  }
  if (expression.size() > size_t(kIndexExpressionLength) ||
      forExpression.size() > size_t(kIndexForLength)) {
    slot.parser.reset();
    slot.unusableReason = "its expression is longer than this engine keeps";
  }
  // Number and date keys are bytes in order whatever the collation; text keys in another one
  // cannot be compared with keys computed here, so the tag is neither searched nor kept.
  const std::string collation = CdxCollationName(raw);
  if (keyType == 'C' && !collation.empty()) {
    slot.parser.reset();
    slot.unusableReason = Format(
        "its keys are in FoxPro's %s collation, which this engine does not compute; the tag is "
        "not used, and the table is not changed while it has the tag",
        {collation});
  }
}

void TIndexFile::CountCdxChange(TIndexTagSlot& slot) {
  // An IDX file's header is its one tag's; a CDX file's own header counts every change too.
  uint8_t* tagCounter = slot.cdxHeader_ + kCdxVersion;
  BumpCounter(tagCounter);
  if (CachesNodes()) {
    // Nobody else has the file: the counters go with the next flush.
    if (version_ == ivFoxCdx) {
      BumpCounter(HeaderBuffer() + kCdxVersion);
      slot.cdxCounterPending_ = true;
    }
    SetHeaderChanged(true);
    return;
  }
  if (version_ == ivFoxIdx) {
    WriteAt(tagCounter, 4, kCdxVersion);
    return;
  }
  // Shared: the tag header was read afresh under the lock this change holds; the file's header
  // is read here, under the same lock.
  WriteAt(tagCounter, 4, int64_t(slot.headerPageNo) * kCdxNodeSize + kCdxVersion);
  uint8_t fileCounter[4];
  if (ReadAt(fileCounter, 4, kCdxVersion) != 4) RaiseCorrupt("its header is cut short");
  BumpCounter(fileCounter);
  WriteAt(fileCounter, 4, kCdxVersion);
  std::memcpy(HeaderBuffer() + kCdxVersion, fileCounter, 4);
}

void TIndexFile::StoreCdxCounters() {
  for (auto& slot : tags_) {
    if (!slot->cdxCounterPending_) continue;
    WriteAt(slot->cdxHeader_ + kCdxVersion, 4,
            int64_t(slot->headerPageNo) * kCdxNodeSize + kCdxVersion);
    slot->cdxCounterPending_ = false;
  }
}

void TIndexFile::StoreCdxTagHeader(TIndexTagSlot& slot) {
  uint8_t* raw = slot.cdxHeader_;
  PutLE32(raw + kCdxRoot, uint32_t(slot.Header().RootPage()) * kCdxNodeSize);
  if (version_ == ivFoxIdx) {
    SetHeaderChanged(true);
    SaveHeader();
    return;
  }
  for (int p = 0; p < kCdxHeaderPages; ++p) nodeCache_.Forget(slot.headerPageNo + p);
  WriteAt(raw, kCdxHeaderSize, int64_t(slot.headerPageNo) * kCdxNodeSize);
}

void TIndexFile::ReadCdxNode(int32_t pageNo, TIndexPage& page) {
  uint8_t raw[kCdxNodeSize];
  const bool caching = CachesNodes();
  if (!caching || !nodeCache_.Get(pageNo, raw, kCdxNodeSize)) {
    if (ReadRecord(pageNo, raw) != kCdxNodeSize) {
      RaiseCorrupt(Format("page %d is cut short", {pageNo}));
    }
    if (caching) nodeCache_.Put(pageNo, raw, kCdxNodeSize, false);
  }
  std::string problem;
  if (!static_cast<TCdxPage&>(page).Decode(raw, problem)) {
    RaiseCorrupt(Format("page %d: %s", {pageNo, problem}));
  }
}

void TIndexFile::WriteCdxNode(TIndexPage& page, int depth) {
  uint8_t raw[kCdxNodeSize];
  if (!static_cast<TCdxPage&>(page).Encode(raw, depth == 0)) {
    RaiseCorrupt(Format("page %d: its entries do not fit in a node", {page.PageNo()}));
  }
  if (CachesNodes() && !directoryWriteThrough_) {
    MarkIncomplete();
    const bool newPage = int64_t(page.PageNo()) + 1 > RecordCount();
    nodeCache_.Put(page.PageNo(), raw, kCdxNodeSize, true, newPage ? 0 : depth + 1);
  } else {
    nodeCache_.Forget(page.PageNo());
    WriteRecord(page.PageNo(), raw);
  }
}

void TIndexFile::WriteCdxTree(TIndexTagSlot& slot, size_t count, const TEntryAt& entryAt) {
  const TNodeGeometry& g = slot.geometry;
  const int k = g.keyLength;
  const bool numbers = slot.keyFormat.kind != kkCharacter;
  const uint8_t pad = numbers ? 0 : ' ';
  // Leaves are filled until one more entry would not fit, less a key's bytes: the first key
  // of a split's right half is no longer shared with the one before it.
  const int room = kCdxNodeSize - kCdxLeafHeader - k;
  std::vector<size_t> leafEnds;
  {
    std::vector<uint8_t> previous(size_t(std::max(k, 8))), current(previous.size());
    int keyBytes = 0;
    uint32_t maxRecNo = 0;
    size_t inLeaf = 0;
    for (size_t i = 0; i < count; ++i) {
      const auto [key, recNo] = entryAt(i);
      if (numbers) {
        CdxSortableFromDouble(GetLEDouble(key), current.data());
      } else {
        std::memcpy(current.data(), key, size_t(k));
      }
      const TCdxKeyShare share =
          CdxKeyShare(current.data(), inLeaf > 0 ? previous.data() : nullptr, k, pad);
      const int dup = share.shared;
      const int trail = share.trailing;
      const uint32_t newMax = std::max(maxRecNo, uint32_t(recNo));
      const int bytes =
          keyBytes + (k - dup - trail) + int(inLeaf + 1) * CdxBytesPerEntry(k, newMax);
      if (inLeaf > 0 && (bytes > room || inLeaf >= size_t(kCdxMaxLeafEntries))) {
        leafEnds.push_back(i);
        inLeaf = 0;
        keyBytes = k - trail;
        maxRecNo = uint32_t(recNo);
      } else {
        keyBytes += k - dup - trail;
        maxRecNo = newMax;
      }
      ++inLeaf;
      previous.swap(current);
    }
    leafEnds.push_back(count);
  }
  struct Child {
    int32_t pageNo;
    const uint8_t* maxKey;
    int32_t maxRecNo;
  };
  std::vector<Child> level;
  std::vector<uint8_t> levelBytes;
  TCdxPage node(g, numbers);
  const std::vector<uint8_t> blank(size_t(k), 0);
  // Writes one level of nodes on consecutive new pages, each chained to its neighbours.
  auto writeLevel = [&](size_t nodes, bool leaves, const std::function<void(size_t)>& fill) {
    const int32_t firstPage = GetNewPageNo(slot, int32_t(nodes));
    levelBytes.assign(nodes * size_t(kCdxNodeSize), 0);
    for (size_t n = 0; n < nodes; ++n) {
      fill(n);
      if (node.NumEntries() == 0) node.ClearUnused(!leaves);
      node.SetSiblings(n == 0 ? -1 : firstPage + int32_t(n) - 1,
                       n + 1 == nodes ? -1 : firstPage + int32_t(n) + 1);
      if (!node.Encode(levelBytes.data() + n * kCdxNodeSize, nodes == 1)) {
        RaiseCorrupt(Format("tag %s: a node of its new tree does not fit", {slot.name}));
      }
    }
    WriteAt(levelBytes.data(), int64_t(levelBytes.size()), PageOffset(firstPage));
    return firstPage;
  };
  {
    size_t begin = 0;
    std::vector<Child> leaves;
    const int32_t first = writeLevel(leafEnds.size(), true, [&](size_t n) {
      const size_t end = leafEnds[n];
      for (size_t i = begin; i < end; ++i) {
        const auto [key, recNo] = entryAt(i);
        node.SetEntry(int(i - begin), recNo, 0, key, false);
      }
      node.SetNumEntries(int(end - begin));
      if (end > begin) {
        const auto [key, recNo] = entryAt(end - 1);
        leaves.push_back(Child{0, key, recNo});
      } else {
        leaves.push_back(Child{0, blank.data(), 0});
      }
      begin = end;
    });
    for (size_t n = 0; n < leaves.size(); ++n) leaves[n].pageNo = first + int32_t(n);
    level.swap(leaves);
  }
  const int fanOut = (kCdxNodeSize - kCdxInteriorHeader) / (k + 8);
  while (level.size() > 1) {
    const size_t nodes = (level.size() + size_t(fanOut) - 1) / size_t(fanOut);
    std::vector<Child> upper;
    size_t next = 0;
    const int32_t first = writeLevel(nodes, false, [&](size_t n) {
      // As even as they go: the first nodes take one more child.
      const size_t take = level.size() / nodes + (n < level.size() % nodes ? 1 : 0);
      for (size_t i = 0; i < take; ++i, ++next) {
        node.SetEntry(int(i), level[next].maxRecNo, level[next].pageNo, level[next].maxKey, true);
      }
      node.SetNumEntries(int(take) - 1);
      upper.push_back(Child{0, level[next - 1].maxKey, level[next - 1].maxRecNo});
    });
    for (size_t n = 0; n < upper.size(); ++n) upper[n].pageNo = first + int32_t(n);
    level.swap(upper);
  }
  slot.Header().SetRootPage(level.front().pageNo);
  // A tree built anew for a tag that was there (a rebuild, a pack's copy) is a change of it.
  if (&slot != unpublished_) {
    BumpCounter(slot.cdxHeader_ + kCdxVersion);
    if (version_ == ivFoxCdx) BumpCounter(HeaderBuffer() + kCdxVersion);
    SetHeaderChanged(true);
  }
  StoreTagHeader(slot);
}

std::unique_ptr<TIndexTagSlot> TIndexFile::CdxDirectorySlot() {
  auto slot = std::make_unique<TIndexTagSlot>();
  slot->name = "(tag directory)";
  slot->cdxHeader_ = HeaderBuffer();
  slot->headerPageNo = 0;
  slot->block_.assign(kMdxNodeSize, 0);
  slot->header_ = slot->block_.data();
  slot->Header().SetRootPage(int32_t(GetLE32(HeaderBuffer() + kCdxRoot) / kCdxNodeSize));
  const int keyLength = GetLE16(HeaderBuffer() + kCdxKeyLength);
  if (keyLength < 1 || keyLength > kMaxKeyLength) {
    RaiseCorrupt(Format("its tag directory has names of %d bytes", {keyLength}));
  }
  slot->geometry = CdxGeometry(keyLength);
  slot->keyFormat.kind = kkCharacter;
  slot->keyFormat.length = keyLength;
  slot->keyFormat.collation = TKeyCollation::Binary();
  return slot;
}

void TIndexFile::SetCdxDirectoryEntry(const std::string& name, int32_t headerPageNo, bool remove) {
  std::unique_ptr<TIndexTagSlot> directory = CdxDirectorySlot();
  std::vector<uint8_t> key(size_t(directory->keyFormat.length), ' ');
  const std::string upper = platform::AsciiUpper(name);
  std::memcpy(key.data(), upper.data(), std::min(upper.size(), key.size()));
  TIndexTree tree(*this, *directory);
  const int32_t offset = headerPageNo * kCdxNodeSize;
  // The directory's nodes go to the file at once, even while others are kept in memory: a tag
  // is in the file from the moment its name is, and no mark is needed for it.
  directoryWriteThrough_ = true;
  try {
    if (remove) {
      tree.Delete(key.data(), offset);
    } else {
      // A tag of that name gives its place to the new one: the new entry first (after it, as
      // equal keys go), then the old one goes, so the name is never missing.
      int32_t present = 0;
      const bool replacing = tree.Find(key.data(), -1, &present);
      tree.Insert(key.data(), offset);
      if (replacing) tree.Delete(key.data(), present);
    }
  } catch (...) {
    directoryWriteThrough_ = false;
    throw;
  }
  directoryWriteThrough_ = false;
  BumpCounter(HeaderBuffer() + kCdxVersion);
  WriteAt(HeaderBuffer() + kCdxVersion, 4, kCdxVersion);
  ReadCdxDirectory();
}

void TIndexFile::CreateCdxIndex(const std::string& expression, const std::string& tagName,
                                TIndexOptions options, const std::string& forExpression, bool fill,
                                const TProgress& progress, ResultKind kind, int resultLength) {
  // FoxPro's unique tags keep the first record of a key; none refuses the second.
  if (options & ixPrimary) throw EDbfError(STRING_CDX_DISTINCT);
  const bool compound = version_ == ivFoxCdx;
  auto slot = std::make_unique<TIndexTagSlot>();
  slot->name = compound ? platform::AsciiUpper(tagName).substr(0, kCdxTagNameLength)
                        : std::filesystem::path(FileName()).filename().string();
  const int replaced = compound ? IndexOf(slot->name) : -1;
  if (!compound && !tags_.empty()) throw EDbfError(STRING_TOO_MANY_INDEXES);
  if (compound) {
    slot->cdxBlock_.assign(kCdxHeaderSize, 0);
    slot->cdxHeader_ = slot->cdxBlock_.data();
  } else {
    slot->cdxHeader_ = HeaderBuffer();
  }
  uint8_t* raw = slot->cdxHeader_;
  std::memset(raw, 0, kCdxHeaderSize);
  const int keyLength = kind == rkString ? resultLength : kDoubleKeyLength;
  PutLE16(raw + kCdxKeyLength, uint16_t(keyLength));
  const bool unique = (options & (ixUnique | ixPrimary)) != 0;
  raw[kCdxOptions] =
      uint8_t(kCdxOptionCompact | (compound ? kCdxOptionCompound : 0) |
              (unique ? kCdxOptionUnique : 0) | (forExpression.empty() ? 0 : kCdxOptionFor));
  raw[kCdxSignature] = 1;
  PutLE16(raw + kCdxOrder, (options & ixDescending) ? 1 : 0);
  const size_t keyPool = expression.size() + 1;
  const size_t forPool = forExpression.size() + 1;
  if (keyPool + forPool > size_t(kCdxPoolSize)) {
    throw EDbfError(Format(
        STRING_INDEX_TEXT_TOO_LONG,
        {"Index expression", expression, kCdxPoolSize - int(forPool) - 1, int(expression.size())}));
  }
  PutLE16(raw + kCdxExprTotal, uint16_t(keyPool));
  PutLE16(raw + kCdxForPoolLength, uint16_t(forPool));
  PutLE16(raw + kCdxKeyPoolLength, uint16_t(keyPool));
  std::memcpy(raw + kCdxExpressionPool, expression.data(), expression.size());
  std::memcpy(raw + kCdxExpressionPool + keyPool, forExpression.data(), forExpression.size());
  const std::vector<uint8_t> headerBefore(HeaderBuffer(), HeaderBuffer() + HeaderSize());
  if (compound) {
    // The header's pages are the file's from now on: what is allocated next comes after them.
    slot->headerPageNo = GetNewPageNo(*slot, kCdxHeaderPages);
    WriteAt(raw, kCdxHeaderSize, int64_t(slot->headerPageNo) * kCdxNodeSize);
  }
  ReadCdxTag(*slot, false);
  if (!slot->Usable()) {
    throw EDbfError(
        Format(STRING_INDEX_TAG_UNUSABLE, {slot->name, FileName(), slot->unusableReason}));
  }
  // The tree, then the tag header that names its root, and only then the directory entry that
  // makes the tag part of the file: a failure or a kill before that leaves the file as it was.
  tags_.push_back(std::move(slot));
  TIndexTagSlot& added = *tags_.back();
  try {
    unpublished_ = &added;
    WriteFirstTree(TagCount() - 1, fill, progress);
    unpublished_ = nullptr;
    if (compound) SetCdxDirectoryEntry(added.name, added.headerPageNo, false);
  } catch (...) {
    unpublished_ = nullptr;
    tags_.pop_back();
    std::copy(headerBefore.begin(), headerBefore.end(), HeaderBuffer());
    throw;
  }
  if (replaced >= 0) {
    tags_[size_t(replaced)] = std::move(tags_.back());
    tags_.pop_back();
  }
}

void TIndexFile::CopyCdxTags(TIndexFile& copy,
                             const std::function<void(int tag, TIndexTagSlot& slot)>& writeTree) {
  copy.version_ = version_;
  if (version_ == ivFoxCdx) {
    // The directory's header as this file has it, over an empty directory of the copy's own.
    const uint32_t root = GetLE32(copy.HeaderBuffer() + kCdxRoot);
    std::copy(HeaderBuffer(), HeaderBuffer() + kCdxHeaderSize, copy.HeaderBuffer());
    PutLE32(copy.HeaderBuffer() + kCdxRoot, root);
  } else {
    std::copy(HeaderBuffer(), HeaderBuffer() + kCdxHeaderSize, copy.HeaderBuffer());
  }
  copy.HeaderBuffer()[IncompleteMarkOffset()] = 0;
  copy.SetHeaderChanged(true);
  copy.SaveHeader();
  for (int t = 0; t < TagCount(); ++t) {
    const TIndexTagSlot& source = Tag(t);
    auto slot = std::make_unique<TIndexTagSlot>();
    slot->name = source.name;
    if (version_ == ivFoxCdx) {
      slot->cdxBlock_.assign(source.cdxHeader_, source.cdxHeader_ + kCdxHeaderSize);
      slot->cdxHeader_ = slot->cdxBlock_.data();
      slot->headerPageNo = copy.GetNewPageNo(*slot, kCdxHeaderPages);
      copy.WriteAt(slot->cdxHeader_, kCdxHeaderSize, int64_t(slot->headerPageNo) * kCdxNodeSize);
    } else {
      slot->cdxHeader_ = copy.HeaderBuffer();
    }
    copy.ReadCdxTag(*slot, false);
    copy.tags_.push_back(std::move(slot));
    writeTree(t, *copy.tags_.back());
    if (version_ == ivFoxCdx) {
      copy.SetCdxDirectoryEntry(copy.tags_.back()->name, copy.tags_.back()->headerPageNo, false);
    }
  }
  copy.SetHeaderChanged(true);
}

}  // namespace dbf
