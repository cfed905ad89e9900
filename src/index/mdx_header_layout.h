// Offsets in the headers of index files that more than one part of the index file uses: the
// 2048-byte file header of an .mdx file (its first four 512-byte pages) and the first page of
// an .ndx file. The header of each index (root, key length, expression) is TIndexHeader's.
#pragma once

#include <cstdint>

namespace dbf {

// Nodes: one 512-byte page in an NDX file, a block of two pages in an MDX file.
inline constexpr int kNdxNodeSize = 512;
inline constexpr int kMdxNodeSize = 1024;

// The MDX file header: pages 0..3.
inline constexpr int kMdxHeaderPages = 4;
inline constexpr int kMdxHeaderSize = 2048;
inline constexpr int kMdxVersion = 0;         // 2 dBase IV, 3 dBase 7
inline constexpr int kMdxCreated = 1;         // date created: year - 1900, month, day
inline constexpr int kMdxDataName = 4;        // the table's name, at most 15 characters
inline constexpr int kMdxPagesPerBlock = 20;  // LE16
inline constexpr int kMdxBlockSize = 22;      // LE16, bytes
inline constexpr int kMdxProduction = 24;     // 1: the table's production index
inline constexpr int kMdxTagSlots = 25;       // entries the tag table has room for
inline constexpr int kMdxTagEntrySize = 26;
inline constexpr int kMdxTagsInUse = 28;  // LE16
inline constexpr int kMdxLanguageId = 31;
inline constexpr int kMdxPageCount = 32;  // LE32: the next free page
inline constexpr int kMdxUpdated = 44;    // date of last update
inline constexpr int kMdxTagTable = 512;  // its first entry is no tag

// The mark of a file whose changes are not all written (1): a byte the formats leave unused.
inline constexpr int kMdxIncompleteMark = 47;
inline constexpr int kNdxIncompleteMark = 22;
// CDX and IDX files: a byte of the header's reserved area (16..501).
inline constexpr int kCdxIncompleteMark = 16;

}  // namespace dbf
