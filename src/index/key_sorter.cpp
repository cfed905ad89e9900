// The sort of a tag build: order bytes made once per key, an in-memory sort on them, and past
// the budget sorted runs in a scratch file merged through a heap.
#include "index/key_sorter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"

namespace dbf {

namespace {

constexpr size_t kRecNoBytes = 4;
constexpr size_t kLengthBytes = 2;
constexpr size_t kBcdOrderBytes = 12;
constexpr size_t kScratchBuffer = 256 * 1024;
constexpr size_t kMinReadBuffer = 64 * 1024;
// The table of recent sort keys: a sixth of the sort's budget beside it, at most 4 MB (room for
// the names of a large address book, tens of thousands of distinct ones), at least 4096 keys.
constexpr size_t kMaxRecentKeyTableBytes = 4 << 20;
constexpr size_t kMinRecentKeys = 4096;
constexpr size_t kRecentSortKeyBytes = 96;

uint64_t PrefixOf(const uint8_t* order, size_t length) {
  uint8_t bytes[8] = {};
  std::memcpy(bytes, order, std::min<size_t>(length, 8));
  uint64_t prefix = 0;
  for (uint8_t b : bytes) prefix = prefix << 8 | b;
  return prefix;
}

int CompareOrder(const uint8_t* a, size_t aLength, const uint8_t* b, size_t bLength) {
  const int c = std::memcmp(a, b, std::min(aLength, bLength));
  if (c != 0) return c;
  return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

const uint8_t* BcdZero() {
  static const auto zero = [] {
    std::array<uint8_t, kBcdKeyLength> key;
    EncodeBcdInteger(0, key.data());
    return key;
  }();
  return zero.data();
}

}  // namespace

struct TKeySorter::TItem {
  // The first sixteen order bytes, most significant first: most comparisons end in them (a
  // sort key's first bytes are often the same script's lead byte), without a look into the
  // arena.
  uint64_t prefix, prefix2;
  uint32_t offset;  // of the entry in the arena
};

// One sorted run in the scratch file, read through a buffer of its own.
class TKeySorter::TRunReader {
 public:
  TRunReader(TKeySorter& sorter, TRun run, size_t bufferSize)
      : sorter_(sorter), run_(run), buffer_(bufferSize) {}

  void Rewind() {
    position_ = run_.begin;
    begin_ = end_ = 0;
    Load();
  }
  bool AtEnd() const { return begin_ == end_; }
  const uint8_t* Entry() const { return buffer_.data() + begin_; }
  size_t OrderLength() const { return GetLE16(Entry()); }
  const uint8_t* Order() const { return Entry() + kLengthBytes; }
  void Advance() {
    begin_ += EntrySize();
    Load();
  }

 private:
  size_t EntrySize() const { return kLengthBytes + OrderLength() + sorter_.StoredKeyBytes(); }
  // Makes the next whole entry lie in the buffer, reading more when it is cut.
  void Load() {
    const size_t held = end_ - begin_;
    if (held >= kLengthBytes && held >= EntrySize()) return;
    std::memmove(buffer_.data(), buffer_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
    const int64_t want = std::min<int64_t>(int64_t(buffer_.size() - end_), run_.end - position_);
    if (want > 0) {
      sorter_.ReadScratch(buffer_.data() + end_, want, position_);
      position_ += want;
      end_ += size_t(want);
    }
    if (end_ != 0 && (end_ < kLengthBytes || end_ < EntrySize())) {
      throw EDbfWriteError(STRING_WRITE_ERROR, sorter_.scratchName_,
                           "a sorted run of the index build came back cut");
    }
  }

  TKeySorter& sorter_;
  TRun run_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0, end_ = 0;
  int64_t position_ = 0;
};

TKeySorter::TKeySorter(const TIndexKeyFormat& format, size_t memoryBudget, std::string scratchName)
    : format_(format),
      budget_(std::max<size_t>(memoryBudget, 64 * 1024)),
      scratchName_(std::move(scratchName)),
      keyInOrderBytes_(format.kind == kkCharacter) {
  // Reserved, not touched: the pages count only once entries fill them, and neither vector
  // grows by reallocation (which would hold the old and the new block at once).
  arena_.reserve(budget_ / 5 * 3);
  items_.reserve(budget_ / 5 * 2 / sizeof(TItem));
  orderBytes_.resize(size_t(format.length) * 2 + 64);
}

TKeySorter::~TKeySorter() = default;

size_t TKeySorter::StoredKeyBytes() const {
  return keyInOrderBytes_ ? 0 : size_t(format_.length);
}

size_t TKeySorter::SortKeyOf(const platform::TTextCollator& collator, const uint8_t* key) {
  const size_t length = size_t(format_.length);
  // Keys repeat (names, towns): a key met lately takes its sort key from a table of recent
  // ones, indexed by a hash of its bytes.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ key[i]) * 16777619u;
  if (recentText_.empty()) {
    const size_t tableBytes = std::min(kMaxRecentKeyTableBytes, budget_ / 6);
    const size_t slots =
        std::max(kMinRecentKeys, tableBytes / (length + kRecentSortKeyBytes + sizeof(uint16_t)));
    recentText_.assign(slots * length, 0);
    recentSortKey_.assign(slots * kRecentSortKeyBytes, 0);
    recentLength_.assign(slots, 0);
  }
  const size_t slot = hash % recentLength_.size();
  uint8_t* text = recentText_.data() + slot * length;
  uint8_t* sortKey = recentSortKey_.data() + slot * kRecentSortKeyBytes;
  if (recentLength_[slot] != 0 && std::memcmp(text, key, length) == 0) {
    if (orderBytes_.size() < recentLength_[slot] + length + kRecNoBytes) {
      orderBytes_.resize(recentLength_[slot] + length + kRecNoBytes);
    }
    std::memcpy(orderBytes_.data(), sortKey, recentLength_[slot]);
    return recentLength_[slot];
  }
  const std::string_view view(reinterpret_cast<const char*>(key), length);
  size_t n = collator.SortKey(view, orderBytes_.data(), orderBytes_.size());
  if (n + length + kRecNoBytes > orderBytes_.size()) {
    orderBytes_.resize(n + length + kRecNoBytes);
    n = collator.SortKey(view, orderBytes_.data(), orderBytes_.size());
  }
  if (n <= kRecentSortKeyBytes) {
    std::memcpy(text, key, length);
    std::memcpy(sortKey, orderBytes_.data(), n);
    recentLength_[slot] = uint16_t(n);
  } else {
    recentLength_[slot] = 0;
  }
  return n;
}

size_t TKeySorter::Encode(const uint8_t* key, int32_t recNo) {
  const size_t length = size_t(format_.length);
  size_t keyPart = 0;
  switch (format_.kind) {
    case kkCharacter: {
      const platform::TTextCollator* collator = format_.collation.TextCollator();
      if (collator != nullptr) keyPart = SortKeyOf(*collator, key);
      std::memcpy(orderBytes_.data() + keyPart, key, length);
      keyPart += length;
      break;
    }
    case kkNumericBcd: {
      // Sign class, then exponent and digits; a negative number's complemented, so larger
      // magnitudes come first. Zero in any spelling is one key.
      uint8_t* out = orderBytes_.data();
      std::memset(out, 0, kBcdOrderBytes);
      const int sign = CompareBcdKeys(key, BcdZero());
      out[0] = uint8_t(sign + 1);
      if (sign != 0) {
        out[1] = key[0];
        std::memcpy(out + 2, key + 2, kBcdKeyLength - 2);
        if (sign < 0) {
          for (size_t i = 1; i < kBcdOrderBytes; ++i) out[i] = uint8_t(~out[i]);
        }
      }
      keyPart = kBcdOrderBytes;
      break;
    }
    default: {
      // IEEE order made unsigned: negatives complemented, positives with the sign bit set;
      // -0 is 0 and every NaN one value after every number, as CompareDoubleKeys has them.
      double value = GetLEDouble(key);
      uint64_t bits;
      if (std::isnan(value)) {
        bits = ~uint64_t(0);
      } else {
        if (value == 0) value = 0;
        bits = std::bit_cast<uint64_t>(value);
        bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
      }
      for (int i = 0; i < 8; ++i) orderBytes_[size_t(i)] = uint8_t(bits >> (56 - 8 * i));
      keyPart = 8;
      break;
    }
  }
  if (format_.descending) {
    for (size_t i = 0; i < keyPart; ++i) orderBytes_[i] = uint8_t(~orderBytes_[i]);
  }
  PutBE32(orderBytes_.data() + keyPart, uint32_t(recNo));
  return keyPart;
}

std::vector<uint8_t> TKeySorter::OrderBytes(const uint8_t* key, int32_t recNo) const {
  TKeySorter& self = const_cast<TKeySorter&>(*this);
  const size_t keyPart = self.Encode(key, recNo);
  return std::vector<uint8_t>(orderBytes_.begin(), orderBytes_.begin() + keyPart + kRecNoBytes);
}

void TKeySorter::Add(const uint8_t* key, int32_t recNo) {
  const size_t orderLength = Encode(key, recNo) + kRecNoBytes;
  const size_t entrySize = kLengthBytes + orderLength + StoredKeyBytes();
  if (arena_.size() + entrySize > arena_.capacity() || items_.size() == items_.capacity()) {
    if (items_.empty()) {
      // A single entry larger than the budget's share: room for it after all.
      arena_.reserve(arena_.size() + entrySize);
      items_.reserve(1);
    } else {
      SpillRun();
    }
  }
  const size_t offset = arena_.size();
  uint8_t length[kLengthBytes];
  PutLE16(length, uint16_t(orderLength));
  arena_.insert(arena_.end(), length, length + kLengthBytes);
  arena_.insert(arena_.end(), orderBytes_.data(), orderBytes_.data() + orderLength);
  if (!keyInOrderBytes_) arena_.insert(arena_.end(), key, key + StoredKeyBytes());
  items_.push_back(TItem{PrefixOf(orderBytes_.data(), orderLength),
                         orderLength > 8 ? PrefixOf(orderBytes_.data() + 8, orderLength - 8) : 0,
                         uint32_t(offset)});
  ++count_;
}

void TKeySorter::SortMemory() {
  const uint8_t* arena = arena_.data();
  std::sort(items_.begin(), items_.end(), [arena](const TItem& a, const TItem& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (a.prefix2 != b.prefix2) return a.prefix2 < b.prefix2;
    const uint8_t* x = arena + a.offset;
    const uint8_t* y = arena + b.offset;
    return CompareOrder(x + kLengthBytes, GetLE16(x), y + kLengthBytes, GetLE16(y)) < 0;
  });
}

void TKeySorter::OpenScratch() {
  for (int n = 0; !scratch_; ++n) {
    const std::string name = scratchName_ + "." + std::to_string(n);
    try {
      scratch_ = platform::OpenFileStream(name, platform::FileAccess::ReadWrite,
                                          platform::FileShare::DenyWrite,
                                          platform::FileCreation::CreateNew);
    } catch (const std::exception& e) {
      if (n < 100 && platform::FileExists(name)) continue;
      throw EDbfWriteError(Format(STRING_CANNOT_OPEN_FILE, {name, e.what()}), name);
    }
    // Unlinked at once: the runs live as long as the handle, and a killed build leaves no
    // file behind.
    platform::RemoveRegularFile(name);
    scratchName_ = name;
  }
}

void TKeySorter::ReadScratch(uint8_t* data, int64_t length, int64_t position) {
  if (scratch_->Seek(position, platform::SeekOrigin::Beginning) != position ||
      scratch_->Read(data, length) != length) {
    throw EDbfWriteError(STRING_WRITE_ERROR, scratchName_,
                         "a sorted run of the index build could not be read back");
  }
}

void TKeySorter::SpillRun() {
  if (items_.empty()) return;
  if (!scratch_) OpenScratch();
  SortMemory();
  TRun run{scratchSize_, scratchSize_};
  std::vector<uint8_t> buffer;
  buffer.reserve(kScratchBuffer);
  auto flush = [&] {
    if (buffer.empty()) return;
    if (scratch_->Seek(run.end, platform::SeekOrigin::Beginning) != run.end ||
        scratch_->Write(buffer.data(), int64_t(buffer.size())) != int64_t(buffer.size())) {
      throw EDbfWriteError(STRING_WRITE_ERROR, scratchName_);
    }
    run.end += int64_t(buffer.size());
    buffer.clear();
  };
  for (const TItem& item : items_) {
    const uint8_t* entry = arena_.data() + item.offset;
    const size_t size = kLengthBytes + GetLE16(entry) + StoredKeyBytes();
    if (buffer.size() + size > kScratchBuffer) flush();
    buffer.insert(buffer.end(), entry, entry + size);
  }
  flush();
  scratchSize_ = run.end;
  runs_.push_back(run);
  arena_.clear();
  items_.clear();
}

void TKeySorter::Sort() {
  if (runs_.empty()) {
    SortMemory();
  } else {
    SpillRun();
    // The memory of the last run goes before the readers take theirs.
    std::vector<uint8_t>().swap(arena_);
    std::vector<TItem>().swap(items_);
    const size_t bufferSize = std::max(kMinReadBuffer, budget_ / 2 / runs_.size());
    for (const TRun& run : runs_) {
      readers_.push_back(std::make_unique<TRunReader>(*this, run, bufferSize));
    }
  }
  Rewind();
}

void TKeySorter::Rewind() {
  next_ = 0;
  hasPrevious_ = false;
  pending_ = -1;
  heap_.clear();
  for (size_t r = 0; r < readers_.size(); ++r) {
    readers_[r]->Rewind();
    if (!readers_[r]->AtEnd()) heap_.push_back(int(r));
  }
  std::make_heap(heap_.begin(), heap_.end(), HeapOrder());
}

std::function<bool(int, int)> TKeySorter::HeapOrder() const {
  // A max-heap on "comes later", so the front is the reader whose entry comes first.
  return [this](int a, int b) {
    const TRunReader& x = *readers_[size_t(a)];
    const TRunReader& y = *readers_[size_t(b)];
    return CompareOrder(x.Order(), x.OrderLength(), y.Order(), y.OrderLength()) > 0;
  };
}

void TKeySorter::Deliver(const uint8_t* order, size_t orderLength, const uint8_t* storedKey,
                         TEntry& entry) {
  const size_t keyPart = orderLength - kRecNoBytes;
  const size_t length = size_t(format_.length);
  entry.recNo = int32_t(GetBE32(order + keyPart));
  entry.sameKey = hasPrevious_ && previous_.size() == keyPart &&
                  std::memcmp(previous_.data(), order, keyPart) == 0;
  previous_.assign(order, order + keyPart);
  hasPrevious_ = true;
  if (!keyInOrderBytes_) {
    entry.key = storedKey;
  } else if (!format_.descending) {
    entry.key = order + keyPart - length;
  } else {
    keyBuffer_.resize(length);
    for (size_t i = 0; i < length; ++i) keyBuffer_[i] = uint8_t(~order[keyPart - length + i]);
    entry.key = keyBuffer_.data();
  }
}

bool TKeySorter::Next(TEntry& entry) {
  if (readers_.empty()) {
    if (next_ >= items_.size()) return false;
    const uint8_t* stored = arena_.data() + items_[next_++].offset;
    const size_t orderLength = GetLE16(stored);
    Deliver(stored + kLengthBytes, orderLength, stored + kLengthBytes + orderLength, entry);
    return true;
  }
  const auto order = HeapOrder();
  if (pending_ >= 0) {
    // The entry handed out last is left behind only now: the caller had its bytes till here.
    readers_[size_t(pending_)]->Advance();
    if (!readers_[size_t(pending_)]->AtEnd()) {
      heap_.push_back(pending_);
      std::push_heap(heap_.begin(), heap_.end(), order);
    }
    pending_ = -1;
  }
  if (heap_.empty()) return false;
  std::pop_heap(heap_.begin(), heap_.end(), order);
  pending_ = heap_.back();
  heap_.pop_back();
  const TRunReader& reader = *readers_[size_t(pending_)];
  Deliver(reader.Order(), reader.OrderLength(), reader.Order() + reader.OrderLength(), entry);
  return true;
}

}  // namespace dbf
