// Offsets in the header of a .dbf table: the fixed header, the field descriptors and the dBase 7
// field property area, for every part of the table file that reads or writes them.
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

// dBase 7 continues with the language driver name.
inline constexpr int kHdr7LanguageName = 32;
inline constexpr int kLanguageNameSize = 32;

// Field descriptors follow the fixed header, one per field, ended by 0x0D.
// dBase III/IV and FoxPro: 32 bytes before the first 32-byte descriptor.
inline constexpr int kFixedHeaderSize3 = 32;
inline constexpr int kDescriptorSize3 = 32;
inline constexpr int kDesc3NameSize = 11;  // zero-padded
inline constexpr int kDesc3Type = 11;
inline constexpr int kDesc3Offset = 12;  // FoxPro: the field's offset in the record, LE32
inline constexpr int kDesc3Length = 16;
inline constexpr int kDesc3Decimals = 17;  // FoxPro C fields: the high byte of the length
inline constexpr int kDesc3Flags = 18;     // FoxPro field flags (below)
inline constexpr uint8_t kFoxNullableFlag = 0x02;
inline constexpr uint8_t kFoxSystemBinaryFlags = 0x05;  // hidden system field of binary bytes
// dBase 7: 68 bytes before the first 48-byte descriptor; each descriptor keeps its field's next
// autoincrement value (LE32) at offset 42.
inline constexpr int kFixedHeaderSize7 = 68;
inline constexpr int kDescriptorSize7 = 48;
inline constexpr int kDesc7NameSize = 32;
inline constexpr int kDesc7Type = 32;
inline constexpr int kDesc7Length = 33;
inline constexpr int kDesc7Decimals = 34;
inline constexpr int kDesc7AutoIncNext = 42;

// dBase 7 field property area after the terminator: a 16-byte header (entry count LE16 at 0,
// offset of the first entry LE16 at 2), 15-byte entries (field number LE16 at 2, property
// type at 4, data offset LE16 at 11 and length LE16 at 13, both counted from the area's start),
// then the data.
inline constexpr int kPropertyHeaderSize = 16;
inline constexpr int kPropertyEntrySize = 15;
inline constexpr int kPropEntryField = 2;
inline constexpr int kPropEntryType = 4;
inline constexpr int kPropEntryDataOffset = 11;
inline constexpr int kPropEntryDataLength = 13;
inline constexpr int kPropertyRequired = 1;
inline constexpr int kPropertyDefault = 2;

}  // namespace dbf
