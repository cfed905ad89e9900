// Offsets in the header of a .dbf table that more than one part of the table file uses.
#pragma once

#include <cstdint>

namespace dbf {

// The first 32 bytes (all versions).
inline constexpr int kHdrVersion = 0;
inline constexpr int kHdrYear = 1;  // date of last update: year - 1900, month, day
inline constexpr int kHdrMonth = 2;
inline constexpr int kHdrDay = 3;
inline constexpr int kHdrRecordCount = 4;  // LE32
inline constexpr int kHdrHeaderSize = 8;   // LE16
inline constexpr int kHdrRecordSize = 10;  // LE16
// 1 while a count kept in memory (exclusive use) has not been stored: a byte dBase reserves
// (multi-user area) and readers ignore. The header write that stores the count clears it.
inline constexpr int kHdrCountUnstored = 24;
inline constexpr int kHdrMdxFlag = 28;  // dBase: production .mdx; FoxPro: flags (below)
inline constexpr uint8_t kFoxStructuralCdxFlag = 0x01;  // FoxPro byte 28: a structural .cdx
inline constexpr int kHdrLanguageId = 29;
inline constexpr int kMainHeaderSize = 32;

// dBase 7: 68 bytes before the first 48-byte field descriptor; each descriptor keeps its
// field's next autoincrement value (LE32) at offset 42.
inline constexpr int kFixedHeaderSize7 = 68;
inline constexpr int kDescriptorSize7 = 48;
inline constexpr int kDesc7AutoIncNext = 42;

}  // namespace dbf
