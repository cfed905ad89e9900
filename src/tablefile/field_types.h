// The table of native field types: one row per type letter saying which table versions store
// it, its size rule, how its bytes hold a value (text, binary number, memo block, text of
// varying length), the dataset type it presents, its blank bytes and the pair of functions that
// decode and encode it. Field definitions, the record codec, blank records, dump and the tool
// all read their facts about a letter from here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/db/field_type.h"
#include "tablefile/byte_order.h"
#include "tablefile/number_text.h"
#include "tablefile/table_version.h"

namespace dbf {

class TDbfFieldDef;

// How a field's bytes hold its value.
enum class FieldStorage : uint8_t {
  Text,       // characters, blank-padded (C, N, F, L, D)
  Binary,     // a binary number or time stamp; blank is zero bytes (I, +, O, @, T, Y, FoxPro B)
  MemoBlock,  // the number of a memo-file block: 4 bytes, or 10 digits (M, G, W, dBase B)
  VarLength,  // fixed room, the used length in the last byte when the field is not full (V, Q)
  Flags,      // the _NullFlags bookkeeping field (0)
};

// How a value is written out as text (dump, the tool).
enum class FieldValueKind : uint8_t {
  Text,
  Number,  // number stored as text, shown as stored
  Integer,
  Float,
  Logical,
  Date,
  DateTime,
  Currency,
  Memo,   // text in the memo file
  Blob,   // bytes in the memo file
  Bytes,  // bytes in the record
  Flags,
};

// Table versions as bits, for the versions a letter belongs to.
enum : uint8_t { kInDBase3 = 1, kInDBase4 = 2, kInFoxPro = 4, kInDBase7 = 8, kInAll = 15 };
uint8_t VersionBit(TableVersion version);

// What decoding and encoding need of the table beyond the field itself.
struct FieldCodecContext {
  TableVersion version = tvDBase4;
  TDateTimeHandling dateTimeHandling = dtBDETimeStamp;
  int32_t nullFlagsOffset = -1;  // offset of _NullFlags in the record, -1 without one
};

// Decodes the field of `def` from a whole record into dest (in the form of the requested type;
// see field_values.cpp); true when the field has a value.
using FieldDecoder = bool (*)(const FieldCodecContext&, const TDbfFieldDef&, platform::TFieldType,
                              const uint8_t* record, void* dest);
// Encodes a value (nullptr: none) into the field's bytes of a whole record; raises EDbfError
// before writing anything when the value does not fit. False when nothing was written (a
// requested type the letter does not take).
using FieldEncoder = bool (*)(const FieldCodecContext&, const TDbfFieldDef&, platform::TFieldType,
                              const void* source, uint8_t* record);

struct FieldTypeRow {
  char letter;
  uint8_t versions;   // tables that store the letter with this meaning
  uint8_t creatable;  // levels a new table may be given it in
  FieldStorage storage;
  FieldValueKind kind;
  platform::TFieldType datasetType;  // for N and F decided by size and decimals; Y by a setting
  // Size in bytes: fixed when minSize == maxSize; -1 leaves the size as given.
  int32_t minSize, maxSize;
  int32_t foxMinSize, foxMaxSize;  // the same in FoxPro tables
  int8_t precision;  // fixed decimal count; -1: free up to size - 2 (N, F); -2: as given
  FieldDecoder decode;
  FieldEncoder encode;
};

// The row of a letter as read in a table of the given version, or nullptr for a letter the
// engine does not know there. Lower-case letters are looked up upper-cased.
const FieldTypeRow* FindFieldType(char letter, TableVersion version);
// Whether a field of the letter keeps the high byte of its size in its descriptor's decimal-count
// byte, where its size may exceed a byte: FoxPro character fields, up to 65535 bytes.
bool SizeSpillsIntoDecimals(char letter, TableVersion version);
// Every row, for listings (the letters a level can create).
const FieldTypeRow* FieldTypeRows(size_t& count);

// The letter a new field of a dataset type is stored as in a table of the version; '\0' when
// the version cannot store the type.
char LetterForDatasetType(platform::TFieldType type, TableVersion version);

// The dataset type a letter presents for a field of that size and decimal count.
platform::TFieldType PresentedFieldType(const FieldTypeRow& row, int32_t size, int32_t precision);

// The length of stored text without its trailing blanks (spaces, and the NULs some writers pad
// with): the one rule by which text fields are trimmed. Every text field of every record a scan
// or a dump visits comes through here, so it looks at eight bytes at a time from the end, read
// little-endian so that a later byte of the text is a higher byte of the word.
inline size_t StoredTextLength(const char* text, size_t n) {
  // A byte is blank when it is 0x20 or 0x00: no bit but 0x20 set.
  constexpr uint64_t kNotBlankBits = 0xDFDFDFDFDFDFDFDFull;
  while (n >= 8) {
    const uint64_t bits = GetLE64(text + n - 8) & kNotBlankBits;
    if (bits != 0) return n - 8 + size_t(63 - std::countl_zero(bits)) / 8 + 1;
    n -= 8;
  }
  while (n > 0 && (uint8_t(text[n - 1]) & 0xDF) == 0) --n;
  return n;
}

// Fills a field's bytes with its blank form in a new record (spaces, zero bytes, or an empty
// text of varying length).
void FillBlankField(const FieldTypeRow& row, const TDbfFieldDef& def, uint8_t* record);

}  // namespace dbf
