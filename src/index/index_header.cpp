// Index header fields at their offsets.
#include "index/index_header.h"

#include <algorithm>
#include <cstring>

#include "tablefile/byte_order.h"

namespace dbf {

// The int32 fields reinterpret the stored little-endian unsigned value, so bytes FF FF FF FF read
// back as -1; the setters store the same bit pattern.
int32_t TIndexHeader::RootPage() const {
  return int32_t(GetLE32(bytes_ + 0));
}
void TIndexHeader::SetRootPage(int32_t page) {
  PutLE32(bytes_ + 0, uint32_t(page));
}
int32_t TIndexHeader::PageCount() const {
  return int32_t(GetLE32(bytes_ + 4));
}
void TIndexHeader::SetPageCount(int32_t count) {
  PutLE32(bytes_ + 4, uint32_t(count));
}
// The 16-bit fields read as unsigned values from 0 to 65535, and the setters keep only the low 16
// bits of what they are given.
int TIndexHeader::KeyLength() const {
  return GetLE16(bytes_ + 12);
}
void TIndexHeader::SetKeyLength(int length) {
  PutLE16(bytes_ + 12, uint16_t(length));
}
int TIndexHeader::KeysPerPage() const {
  return GetLE16(bytes_ + 14);
}
void TIndexHeader::SetKeysPerPage(int count) {
  PutLE16(bytes_ + 14, uint16_t(count));
}
int TIndexHeader::KeyClass() const {
  return GetLE16(bytes_ + 16);
}
void TIndexHeader::SetKeyClass(int keyClass) {
  PutLE16(bytes_ + 16, uint16_t(keyClass));
}
int TIndexHeader::EntrySize() const {
  return GetLE16(bytes_ + 18);
}
void TIndexHeader::SetEntrySize(int size) {
  PutLE16(bytes_ + 18, uint16_t(size));
}

namespace {

// Texts of the header: NUL-terminated, read up to the NUL or one past the longest written.
std::string ReadText(const uint8_t* at, size_t longest) {
  const char* text = reinterpret_cast<const char*>(at);
  // A field with no NUL yields longest + 1 characters. For the 219-character fields that is 220,
  // one more than WriteText ever stores.
  return std::string(text, strnlen(text, longest + 1));
}

void WriteText(uint8_t* at, size_t longest, const std::string& text) {
  // Clearing longest + 1 bytes first ensures a terminating NUL and wipes any tail left by a longer
  // previous text. Text longer than longest is cut.
  std::memset(at, 0, longest + 1);
  std::memcpy(at, text.data(), std::min(text.size(), longest));
}

}  // namespace

std::string TIndexHeader::Expression() const {
  return ReadText(bytes_ + kIndexExpressionOffset, kIndexExpressionLength);
}

void TIndexHeader::SetExpression(const std::string& text) {
  WriteText(bytes_ + kIndexExpressionOffset, kIndexExpressionLength, text);
}

std::string TIndexHeader::ForExpression() const {
  return ReadText(bytes_ + kIndexForOffset, kIndexForLength);
}

void TIndexHeader::SetForExpression(const std::string& text) {
  WriteText(bytes_ + kIndexForOffset, kIndexForLength, text);
  // Byte 245 records whether a FOR condition follows: 1 for non-empty text, 0 for empty.
  bytes_[kIndexForFlagOffset] = text.empty() ? 0 : 1;
}

TKeyUniqueness TIndexHeader::Uniqueness() const {
  // The distinct bit is tested first, so when both flag bits are set it wins and duplicates are
  // refused.
  if (KeyFlags() & kKeyFlagDistinct) return TKeyUniqueness::RefuseDuplicates;
  // Only bit 0 of the unique byte is tested, so both 0x01 and 0x21 count.
  if ((KeyFlags() & kKeyFlagUnique) || (UniqueFlag() & 0x01)) {
    return TKeyUniqueness::IgnoreDuplicates;
  }
  return TKeyUniqueness::AllowDuplicates;
}

int EntrySizeFor(int keyLength, int entryHeaderSize) {
  // Adding 3 before the integer division rounds up to a multiple of 4. Key 10 with header 8 gives
  // 21 / 4 * 4 = 20, and key 12 with header 8 gives 23 / 4 * 4 = 20.
  return (keyLength + entryHeaderSize + 3) / 4 * 4;
}

}  // namespace dbf
