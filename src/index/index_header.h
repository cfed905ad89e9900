// TIndexHeader: typed access to the header of one index: the whole first page of an NDX file,
// or the 1024-byte header block of an MDX tag. Both formats share the layout:
//   0 root page (int32)        4 page count (int32)       8 key flags
//   9 key type ('C' 'N' 'F' 'D')                          10 marker (NDX: 00 58)
//  12 key length (uint16)     14 keys per node (uint16)   16 key class (NDX: 1 = numeric)
//  18 entry size (uint16)     20 version (2)              23 unique flag (0x01, 0x21)
//  24 key expression, NUL-terminated, at most 219 characters
// MDX tag headers add: 245 1 when a FOR condition follows, 762 the FOR condition, NUL-terminated.
#pragma once

#include <cstdint>
#include <string>

namespace dbf {

enum class TKeyUniqueness : uint8_t { AllowDuplicates, IgnoreDuplicates, RefuseDuplicates };

// Key flag bits (byte 8).
constexpr uint8_t kKeyFlagDescending = 0x08;
constexpr uint8_t kKeyFlagCharacter = 0x10;
constexpr uint8_t kKeyFlagDistinct = 0x20;
constexpr uint8_t kKeyFlagUnique = 0x40;

constexpr int kIndexExpressionOffset = 24;
constexpr int kIndexExpressionLength = 219;
constexpr int kIndexForFlagOffset = 245;
constexpr int kIndexForOffset = 762;
constexpr int kIndexForLength = 219;

class TIndexHeader {
 public:
  explicit TIndexHeader(uint8_t* bytes) : bytes_(bytes) {}

  int32_t RootPage() const;
  void SetRootPage(int32_t page);
  int32_t PageCount() const;
  void SetPageCount(int32_t count);
  uint8_t KeyFlags() const { return bytes_[8]; }
  void SetKeyFlags(uint8_t flags) { bytes_[8] = flags; }
  char KeyType() const { return char(bytes_[9]); }
  void SetKeyType(char type) { bytes_[9] = uint8_t(type); }
  int KeyLength() const;
  void SetKeyLength(int length);
  int KeysPerPage() const;
  void SetKeysPerPage(int count);
  int KeyClass() const;
  void SetKeyClass(int keyClass);
  int EntrySize() const;
  void SetEntrySize(int size);
  uint8_t UniqueFlag() const { return bytes_[23]; }
  void SetUniqueFlag(uint8_t flag) { bytes_[23] = flag; }
  // Up to the first NUL, at most 220 characters.
  std::string Expression() const;
  void SetExpression(const std::string& text);
  // MDX tags only: the FOR condition (empty for none).
  std::string ForExpression() const;
  void SetForExpression(const std::string& text);

  bool Descending() const { return (KeyFlags() & kKeyFlagDescending) != 0; }
  // Unique by the flags (0x40) or, as dBase III writers mark it, by the unique byte.
  TKeyUniqueness Uniqueness() const;

  uint8_t* Bytes() { return bytes_; }

 private:
  uint8_t* bytes_;
};

// Entry size for a key length: the key plus the entry header, rounded up to 4 bytes.
int EntrySizeFor(int keyLength, int entryHeaderSize);

}  // namespace dbf
