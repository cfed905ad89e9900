// The compact node format of FoxPro indexes: decoding into the fixed entry layout and back.
#include "index/cdx_page.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/index_header.h"
#include "index/index_keys.h"
#include "tablefile/byte_order.h"

namespace dbf {

namespace {

// Room for entries: a leaf's packed entries and keys, an interior node's entries.
constexpr int kLeafRoom = kCdxNodeSize - kCdxLeafHeader;
constexpr int kInteriorRoom = kCdxNodeSize - kCdxInteriorHeader;
constexpr uint16_t kAttrRoot = 1;
constexpr uint16_t kAttrLeaf = 2;
constexpr int kMaxRecNoBits = 32;  // the record number mask is a dword

// Returns how many bits hold value, at least 1 so that zero still takes a bit. For 10 (binary
// 1010) the loop stops at 4 because 10 >> 4 is 0.
int BitsFor(uint64_t value) {
  int bits = 1;
  while (bits < 64 && (value >> bits) != 0) ++bits;
  return bits;
}

// The packed entry of a leaf: record number, duplicate count and trailing count bits.
struct TLeafBits {
  int recNoBits = 0;
  int countBits = 0;  // duplicate and trailing count alike
  int bytes = 0;
};

// Duplicate and trailing counts each get the bits of keyLength, because either can reach the whole
// key. For keyLength 10 and maxRecNo 1000: counts take 4 bits each, the record number 10 bits, 18
// bits round up to 3 bytes, and the record number then gets 24 - 8 = 16 bits.
TLeafBits LeafBitsFor(int keyLength, uint32_t maxRecNo) {
  TLeafBits b;
  b.countBits = BitsFor(uint64_t(keyLength));
  const int needed = std::min(BitsFor(maxRecNo), kMaxRecNoBits) + 2 * b.countBits;
  b.bytes = (needed + 7) / 8;
  // Spare bits go to the record number, as FoxPro's own files have it.
  b.recNoBits = std::min(b.bytes * 8 - 2 * b.countBits, kMaxRecNoBits);
  return b;
}

// Sized for the largest positive record number, so it is the widest entry any leaf of this key
// length can need. For keyLength 10 that is 31 + 8 bits, so 5 bytes.
int WorstBytesPerEntry(int keyLength) {
  return LeafBitsFor(keyLength, 0x7FFFFFFF).bytes;
}

}  // namespace

// Trailing pad is counted first, and sharing stops where the pad begins, so shared + trailing
// never exceeds keyLength. "AB  " after "AC  " gives trailing 2, shared 1, and one stored byte. An
// all-pad key has trailing keyLength and shares nothing.
TCdxKeyShare CdxKeyShare(const uint8_t* key, const uint8_t* previous, int keyLength, uint8_t pad) {
  TCdxKeyShare share;
  while (share.trailing < keyLength && key[keyLength - 1 - share.trailing] == pad) {
    ++share.trailing;
  }
  if (previous) {
    while (share.shared < keyLength - share.trailing &&
           key[share.shared] == previous[share.shared]) {
      ++share.shared;
    }
  }
  return share;
}

int CdxBytesPerEntry(int keyLength, uint32_t maxRecNo) {
  return LeafBitsFor(keyLength, maxRecNo).bytes;
}

TNodeGeometry CdxGeometry(int keyLength) {
  TNodeGeometry g;
  g.pageHeaderSize = 4;
  g.entryHeaderSize = 8;
  g.keyLength = keyLength;
  g.entrySize = EntrySizeFor(keyLength, g.entryHeaderSize);
  g.keysPerPage = kCdxMaxLeafEntries;
  // One more entry than a leaf can hold: an interior node's last child.
  g.nodeSize = g.pageHeaderSize + (kCdxMaxLeafEntries + 1) * g.entrySize;
  return g;
}

void CdxSortableFromDouble(double value, uint8_t* key) {
  // -0 compares equal to 0, so this stores +0 and both zeros get one byte pattern.
  if (value == 0) value = 0;  // -0 sorts as 0
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // 1.0 (0x3FF0000000000000) becomes 0xBFF0000000000000. -1.0 (0xBFF0000000000000) becomes
  // 0x400FFFFFFFFFFFFF, which sorts below it. Zero becomes 0x8000000000000000, between the two.
  bits = (bits >> 63) != 0 ? ~bits : bits | (uint64_t(1) << 63);
  PutBE64(key, bits);
}

double CdxDoubleFromSortable(const uint8_t* key) {
  uint64_t bits = GetBE64(key);
  // Undoes CdxSortableFromDouble: a set top bit marks a positive value, which only loses that bit;
  // any other pattern was inverted as a whole.
  bits = (bits >> 63) != 0 ? bits & ~(uint64_t(1) << 63) : ~bits;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

TCdxPage::TCdxPage(const TNodeGeometry& geometry, bool numberKeys)
    : TIndexPage(geometry), numberKeys_(numberKeys) {}

int32_t TCdxPage::RecNoOfEntry(int n) const {
  return int32_t(GetLE32(GetEntry(n)));
}

int32_t TCdxPage::LowerPageNoOfEntry(int n) const {
  return int32_t(GetLE32(GetEntry(n) + 4));
}

void TCdxPage::SetEntry(int n, int32_t recNo, int32_t childPage, const uint8_t* key, bool inner) {
  inner_ = inner;
  uint8_t* entry = GetEntry(n);
  // Leaves always get child 0. In memory the record number is at 0, the child at 4 and the key at
  // 8.
  PutLE32(entry + 4, uint32_t(inner ? childPage : 0));
  // An interior entry keeps the record of its child's largest key with that key.
  if (key || !inner) PutLE32(entry, uint32_t(recNo));
  if (key) std::memcpy(entry + 8, key, size_t(geometry_.keyLength));
}

void TCdxPage::StoredForm(const uint8_t* key, uint8_t* out) const {
  if (numberKeys_) {
    CdxSortableFromDouble(GetLEDouble(key), out);
    // Only the first 8 bytes carry the number; the rest of a longer key is zeroed, which is the
    // pad CdxKeyShare drops for number keys.
    std::memset(out + 8, 0, size_t(std::max(geometry_.keyLength - 8, 0)));
  } else {
    std::memcpy(out, key, size_t(geometry_.keyLength));
  }
}

void TCdxPage::StoredKey(int n, uint8_t* out) const {
  StoredForm(KeyDataOfEntry(n), out);
}

void TCdxPage::LoadKey(int n, const uint8_t* stored) {
  uint8_t* key = GetEntry(n) + geometry_.entryHeaderSize;
  if (numberKeys_) {
    PutLEDouble(key, CdxDoubleFromSortable(stored));
    std::memset(key + 8, 0, size_t(std::max(geometry_.keyLength - 8, 0)));
  } else {
    std::memcpy(key, stored, size_t(geometry_.keyLength));
  }
}

bool TCdxPage::Decode(const uint8_t* raw, std::string& problem) {
  const int k = geometry_.keyLength;
  const uint16_t attributes = GetLE16(raw);
  const int count = GetLE16(raw + 2);
  const uint32_t left = GetLE32(raw + 4);
  const uint32_t right = GetLE32(raw + 8);
  // Turns a byte offset into a page number of 512 bytes, -1 for no sibling. It refuses offsets
  // that are not on a node boundary or that lie past 0x7FFFFE00.
  auto pageOf = [&](uint32_t offset, int32_t& page) {
    if (offset == kCdxNoSibling) {
      page = -1;
      return true;
    }
    if (offset % kCdxNodeSize != 0 || offset > 0x7FFFFE00u) return false;
    page = int32_t(offset / kCdxNodeSize);
    return true;
  };
  if (!pageOf(left, left_) || !pageOf(right, right_)) {
    problem = "a sibling pointer is no node offset";
    return false;
  }
  // Cleared so that no bytes from an earlier node survive in entries this node does not set.
  std::memset(buffer_.data(), 0, buffer_.size());
  inner_ = (attributes & kAttrLeaf) == 0;
  if (inner_) {
    // An interior node must have at least one child. Its entries of key, record number and child
    // must fit after the 12-byte header.
    if (count < 1 || count * (k + 8) > kInteriorRoom) {
      problem = "an interior node of " + std::to_string(count) + " entries";
      return false;
    }
    for (int i = 0; i < count; ++i) {
      const uint8_t* e = raw + kCdxInteriorHeader + i * (k + 8);
      const uint32_t child = GetBE32(e + k + 4);
      if (child % kCdxNodeSize != 0 || child == 0 || child > 0x7FFFFE00u) {
        problem = "entry " + std::to_string(i) + " points to offset " + std::to_string(child) +
                  ", which is no node";
        return false;
      }
      // On disk the record number and child offset are big-endian after the key; in memory they
      // are little-endian, with the child as a page number.
      PutLE32(GetEntry(i), GetBE32(e + k));
      PutLE32(GetEntry(i) + 4, child / kCdxNodeSize);
      LoadKey(i, e);
    }
    // The last entry read is the last child, held after the keyed entries, so only count - 1 of
    // them are counted.
    SetNumEntries(count - 1);
    return true;
  }
  const uint32_t recNoMask = GetLE32(raw + 14);
  const uint8_t dupMask = raw[18];
  const uint8_t trailMask = raw[19];
  const int recNoBits = raw[20];
  const int dupBits = raw[21];
  const int trailBits = raw[22];
  const int bytes = raw[23];
  // The packed entry is assembled into 64 bits, so it may be 1 to 8 bytes. Its three fields must
  // fit in those bytes.
  if (bytes < 1 || bytes > 8 || recNoBits > kMaxRecNoBits || dupBits > 8 || trailBits > 8 ||
      recNoBits + dupBits + trailBits > bytes * 8) {
    problem = "its packed entries are " + std::to_string(bytes) + " bytes of " +
              std::to_string(recNoBits) + ", " + std::to_string(dupBits) + " and " +
              std::to_string(trailBits) + " bits";
    return false;
  }
  if (count * bytes > kLeafRoom) {
    problem = "a leaf of " + std::to_string(count) + " entries";
    return false;
  }
  std::vector<uint8_t> previous(size_t(k), 0);
  std::vector<uint8_t> current(size_t(k), 0);
  const uint8_t pad = numberKeys_ ? 0 : ' ';
  // Keys are read backwards from the node's end. A key reaching below the end of the packed
  // entries (the check below) is refused.
  int keyEnd = kCdxNodeSize;
  const int entriesEnd = kCdxLeafHeader + count * bytes;
  for (int i = 0; i < count; ++i) {
    uint64_t packed = 0;
    // Little-endian: the last byte is shifted in first. With 3 bytes, 16 record bits and 4
    // duplicate bits, the duplicate count is bits 16..19 and the trailing count is bits 20..23.
    for (int b = bytes; b-- > 0;) packed = (packed << 8) | raw[kCdxLeafHeader + i * bytes + b];
    const uint32_t recNo = uint32_t(packed) & recNoMask;
    const int dup = int((packed >> recNoBits) & dupMask);
    const int trail = int((packed >> (recNoBits + dupBits)) & trailMask);
    const int stored = k - dup - trail;
    // The first entry of a leaf has no key before it, so a duplicate count there is refused.
    if (stored < 0 || (i == 0 && dup > 0) || keyEnd - stored < entriesEnd) {
      problem = "entry " + std::to_string(i) + " has a key of " + std::to_string(dup) +
                " shared, " + std::to_string(trail) + " trailing and " +
                std::to_string(std::max(stored, 0)) + " stored bytes that do not fit";
      return false;
    }
    keyEnd -= stored;
    std::memcpy(current.data(), previous.data(), size_t(dup));
    std::memcpy(current.data() + dup, raw + keyEnd, size_t(stored));
    // Dropped trailing bytes come back as pad: spaces for text keys, zeros for number keys.
    std::memset(current.data() + dup + stored, pad, size_t(trail));
    PutLE32(GetEntry(i), recNo);
    LoadKey(i, current.data());
    previous.swap(current);
  }
  SetNumEntries(count);
  return true;
}

// Sharing is measured on stored forms, since a leaf shares the sortable bytes and not the
// in-memory doubles. With bytesPerEntry 0 the width comes from the largest record number present.
int TCdxPage::LeafBytes(int count, int bytesPerEntry) const {
  const int k = geometry_.keyLength;
  std::vector<uint8_t> previous(static_cast<size_t>(k)), current(static_cast<size_t>(k));
  const uint8_t pad = numberKeys_ ? 0 : ' ';
  uint32_t maxRecNo = 0;
  int keyBytes = 0;
  for (int i = 0; i < count; ++i) {
    StoredKey(i, current.data());
    const TCdxKeyShare share =
        CdxKeyShare(current.data(), i > 0 ? previous.data() : nullptr, k, pad);
    keyBytes += k - share.shared - share.trailing;
    maxRecNo = std::max(maxRecNo, uint32_t(RecNoOfEntry(i)));
    previous.swap(current);
  }
  const int bytes = bytesPerEntry > 0 ? bytesPerEntry : LeafBitsFor(k, maxRecNo).bytes;
  return keyBytes + count * bytes;
}

bool TCdxPage::IsFull(bool inner) const {
  const int n = NumEntries();
  const int k = geometry_.keyLength;
  // An interior node must take one more child; a leaf one more entry of any record number,
  // and after a split each half (one of them with its first key no longer shared) must fit.
  // (Inserts ask LeafTakes, which measures the entry they bring.)
  if (inner) return (n + 2) * (k + 8) > kInteriorRoom;
  const int worst = WorstBytesPerEntry(k);
  // The worst width is assumed for every entry. One k + worst covers the new entry stored whole,
  // the other covers the key that loses its sharing at the split.
  return n >= kCdxMaxLeafEntries || LeafBytes(n, worst) + 2 * (k + worst) > kLeafRoom;
}

struct TCdxPage::TPackedRun {
  std::vector<int> afterPrevious;  // key bytes an entry stores after the one before it
  std::vector<int> first;          // key bytes it stores as the first of a node
  std::vector<uint32_t> recNos;

  // Bytes entries [begin, end) take packed in one leaf.
  int Bytes(int keyLength, int begin, int end) const {
    // The run's first entry starts a node, so none of its key is shared. All entries take the
    // width that the run's largest record number needs.
    int keyBytes = first[size_t(begin)];
    uint32_t maxRecNo = recNos[size_t(begin)];
    for (int i = begin + 1; i < end; ++i) {
      keyBytes += afterPrevious[size_t(i)];
      maxRecNo = std::max(maxRecNo, recNos[size_t(i)]);
    }
    return keyBytes + (end - begin) * LeafBitsFor(keyLength, maxRecNo).bytes;
  }
};

template <typename Visit>
void TCdxPage::ForEachPacked(int pos, const uint8_t* key, int32_t recNo, Visit&& visit) const {
  const int k = geometry_.keyLength;
  // This walks the node as it would be with the new entry at pos. With 4 entries and pos 2,
  // indexes 0 and 1 read entries 0 and 1, index 2 is the new key, and 3 and 4 read entries 2 and
  // 3.
  const int n = NumEntries() + 1;
  const uint8_t pad = numberKeys_ ? 0 : ' ';
  // Fixed arrays whose pointers are swapped keep this free of allocation. The 8 spare bytes suit
  // StoredForm, which writes 8 bytes for number keys.
  std::array<uint8_t, kMaxKeyLength + 8> one;
  std::array<uint8_t, kMaxKeyLength + 8> other;
  uint8_t* previous = one.data();
  uint8_t* current = other.data();
  for (int i = 0; i < n; ++i) {
    uint32_t entryRecNo;
    if (i == pos) {
      StoredForm(key, current);
      entryRecNo = uint32_t(recNo);
    } else {
      const int from = i < pos ? i : i - 1;
      StoredKey(from, current);
      entryRecNo = uint32_t(RecNoOfEntry(from));
    }
    const TCdxKeyShare share = CdxKeyShare(current, i > 0 ? previous : nullptr, k, pad);
    // "first" is the key without its trailing pad, because a node's first entry shares nothing.
    visit(i, entryRecNo, k - share.trailing, k - share.shared - share.trailing);
    std::swap(previous, current);
  }
}

TCdxPage::TPackedRun TCdxPage::PackedWith(int pos, const uint8_t* key, int32_t recNo) const {
  TPackedRun run;
  const size_t n = size_t(NumEntries()) + 1;
  run.afterPrevious.resize(n);
  run.first.resize(n);
  run.recNos.resize(n);
  ForEachPacked(pos, key, recNo, [&](int i, uint32_t entryRecNo, int first, int afterPrevious) {
    run.first[size_t(i)] = first;
    run.afterPrevious[size_t(i)] = afterPrevious;
    run.recNos[size_t(i)] = entryRecNo;
  });
  return run;
}

bool TCdxPage::LeafTakes(int pos, const uint8_t* key, int32_t recNo) const {
  const int n = NumEntries() + 1;
  // The check on the count comes first, so a node already at 488 entries is refused before its
  // keys are walked.
  if (n > kCdxMaxLeafEntries) return false;
  // Measured on every insert: nothing is allocated.
  int keyBytes = 0;
  uint32_t maxRecNo = 0;
  ForEachPacked(pos, key, recNo, [&](int i, uint32_t entryRecNo, int first, int afterPrevious) {
    keyBytes += i == 0 ? first : afterPrevious;
    maxRecNo = std::max(maxRecNo, entryRecNo);
  });
  return keyBytes + n * LeafBitsFor(geometry_.keyLength, maxRecNo).bytes <= kLeafRoom;
}

int TCdxPage::LeafSplitPoint(int pos, const uint8_t* key, int32_t recNo) const {
  const int n = NumEntries();
  const int k = geometry_.keyLength;
  const TPackedRun run = PackedWith(pos, key, recNo);
  int best = 0;
  int bestDifference = 0;
  // leftCount of the node's entries stay; the new one goes left when pos is below it.
  for (int leftCount = 1; leftCount < n; ++leftCount) {
    // Here split indexes the run that holds the new entry. With pos 1 and leftCount 2 the new
    // entry falls left, so split is 3.
    const int split = leftCount + (pos < leftCount ? 1 : 0);
    const int left = run.Bytes(k, 0, split);
    // The right half starts a new node, so Bytes counts its first key whole and not as shared.
    const int right = run.Bytes(k, split, n + 1);
    if (left > kLeafRoom || right > kLeafRoom || split > kCdxMaxLeafEntries ||
        n + 1 - split > kCdxMaxLeafEntries) {
      continue;
    }
    const int difference = std::abs(left - right);
    // The first split that fits is taken, and after it only a strictly smaller difference. When no
    // split fits both halves, 0 is returned, since leftCount starts at 1.
    if (best == 0 || difference < bestDifference) {
      best = leftCount;
      bestDifference = difference;
    }
  }
  return best;
}

bool TCdxPage::Encode(uint8_t* raw, bool root) const {
  const int k = geometry_.keyLength;
  // Everything is zeroed first, so the free gap between packed entries and keys is written as
  // zeros.
  std::memset(raw, 0, kCdxNodeSize);
  const int n = NumEntries();
  PutLE16(raw, uint16_t((root ? kAttrRoot : 0) | (inner_ ? 0 : kAttrLeaf)));
  PutLE32(raw + 4, left_ < 0 ? kCdxNoSibling : uint32_t(left_) * kCdxNodeSize);
  PutLE32(raw + 8, right_ < 0 ? kCdxNoSibling : uint32_t(right_) * kCdxNodeSize);
  // At least 8 bytes, because StoredForm writes a number key's 8 bytes even when keyLength is
  // shorter.
  std::vector<uint8_t> key(size_t(std::max(k, 8)));
  if (inner_) {
    // The extra entry written is the last child, which Decode reads back as the entry after the
    // counted ones.
    const int count = n + 1;
    if (count * (k + 8) > kInteriorRoom) return false;
    PutLE16(raw + 2, uint16_t(count));
    for (int i = 0; i < count; ++i) {
      uint8_t* e = raw + kCdxInteriorHeader + i * (k + 8);
      StoredKey(i, key.data());
      std::memcpy(e, key.data(), size_t(k));
      PutBE32(e + k, uint32_t(RecNoOfEntry(i)));
      PutBE32(e + k + 4, uint32_t(LowerPageNoOfEntry(i)) * kCdxNodeSize);
    }
    return true;
  }
  uint32_t maxRecNo = 0;
  for (int i = 0; i < n; ++i) maxRecNo = std::max(maxRecNo, uint32_t(RecNoOfEntry(i)));
  // The width is set by this node's largest record number, so it may differ between leaves of one
  // tag.
  const TLeafBits bits = LeafBitsFor(k, maxRecNo);
  std::vector<uint8_t> previous(static_cast<size_t>(k));
  const uint8_t pad = numberKeys_ ? 0 : ' ';
  int keyEnd = kCdxNodeSize;
  for (int i = 0; i < n; ++i) {
    StoredKey(i, key.data());
    const TCdxKeyShare share = CdxKeyShare(key.data(), i > 0 ? previous.data() : nullptr, k, pad);
    const int dup = share.shared;
    const int trail = share.trailing;
    const int stored = k - dup - trail;
    keyEnd -= stored;
    // Refuses when the keys, growing down from the end, would overwrite this entry's packed bytes.
    if (keyEnd < kCdxLeafHeader + (i + 1) * bits.bytes) return false;
    std::memcpy(raw + keyEnd, key.data() + dup, size_t(stored));
    const uint64_t packed = uint64_t(uint32_t(RecNoOfEntry(i))) |
                            (uint64_t(dup) << bits.recNoBits) |
                            (uint64_t(trail) << (bits.recNoBits + bits.countBits));
    for (int b = 0; b < bits.bytes; ++b) {
      raw[kCdxLeafHeader + i * bits.bytes + b] = uint8_t(packed >> (8 * b));
    }
    // Copied rather than swapped, since key is reused as the buffer for the next entry.
    std::memcpy(previous.data(), key.data(), size_t(k));
  }
  PutLE16(raw + 2, uint16_t(n));
  // The free byte count is the gap left between the last packed entry and the lowest key byte.
  PutLE16(raw + 12, uint16_t(keyEnd - kCdxLeafHeader - n * bits.bytes));
  // A 32-bit record field is special-cased, because shifting 1 by 32 is undefined.
  PutLE32(raw + 14, bits.recNoBits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits.recNoBits) - 1);
  // Duplicate and trailing counts both use countBits, so their masks and bit widths are written
  // alike.
  raw[18] = uint8_t((1u << bits.countBits) - 1);
  raw[19] = uint8_t((1u << bits.countBits) - 1);
  raw[20] = uint8_t(bits.recNoBits);
  raw[21] = uint8_t(bits.countBits);
  raw[22] = uint8_t(bits.countBits);
  raw[23] = uint8_t(bits.bytes);
  return true;
}

}  // namespace dbf
