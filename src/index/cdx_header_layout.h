// Offsets in the 1024-byte headers of FoxPro indexes: each CDX tag's header, the CDX file's
// own header (the header of its tag directory, a compact index of tag names), and the header
// of a compact IDX file. Integers little-endian; root and free list are byte offsets.
#pragma once

#include <cstdint>

namespace dbf {

inline constexpr int kCdxHeaderSize = 1024;
inline constexpr int kCdxHeaderPages = 2;
inline constexpr int kCdxRoot = 0;      // LE32 offset of the root node
inline constexpr int kCdxFreeList = 4;  // LE32 offset of the first free node, 0 for none
// BE32 change counter: FoxPro programs sharing the file see another's change by it.
inline constexpr int kCdxVersion = 8;
inline constexpr int kCdxKeyLength = 12;  // LE16
inline constexpr int kCdxOptions = 14;
inline constexpr int kCdxSignature = 15;
// Visual FoxPro's collation of text keys: a NUL-padded name ("MACHINE" or nothing for byte
// order), then a 4-byte collation version. Bytes 16..501 are reserved otherwise.
inline constexpr int kCdxCollation = 92;
inline constexpr int kCdxCollationLength = 26;
inline constexpr int kCdxReserved = 16;
inline constexpr int kCdxOrder = 502;           // LE16: 0 ascending, 1 descending
inline constexpr int kCdxExprTotal = 504;       // LE16: the key expression's pool length again
inline constexpr int kCdxForPoolLength = 506;   // LE16, its NUL counted (1 for none)
inline constexpr int kCdxKeyPoolLength = 510;   // LE16, its NUL counted
inline constexpr int kCdxExpressionPool = 512;  // key expression, NUL, FOR condition, NUL
inline constexpr int kCdxPoolSize = 512;

// Option bits (byte 14).
inline constexpr uint8_t kCdxOptionUnique = 0x01;
inline constexpr uint8_t kCdxOptionFor = 0x08;
inline constexpr uint8_t kCdxOptionCompact = 0x20;
inline constexpr uint8_t kCdxOptionCompound = 0x40;

// Tag names in the directory: keys of 10 bytes.
inline constexpr int kCdxTagNameLength = 10;

}  // namespace dbf
