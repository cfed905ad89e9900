// Decoding and encoding of field values in record images: the null flags, then the letter's
// decode/encode pair from the field type table (field_types.cpp).
#include <cstring>

#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/field_types.h"

namespace dbf {

using namespace platform;

// Gathers what the field codecs need from the table; without a _NullFlags field the offset is -1.
FieldCodecContext TDbfFile::CodecContext() const {
  FieldCodecContext context;
  context.version = version_;
  context.dateTimeHandling = dateTimeHandling_;
  context.nullFlagsOffset = nullFlagsField_ ? nullFlagsField_->Offset() : -1;
  return context;
}

// A field's flag is bit NullPosition % 8 of byte NullPosition / 8 in _NullFlags, so position 10 is
// bit 0x04 of the second byte; fields without a position, or tables without the field, are left
// alone.
void TDbfFile::SetNullFlag(uint8_t* record, const TDbfFieldDef& def, bool isNull) const {
  if (!nullFlagsField_ || def.NullPosition() < 0) return;
  uint8_t& flags = record[nullFlagsField_->Offset() + def.NullPosition() / 8];
  const uint8_t bit = uint8_t(1u << (def.NullPosition() % 8));
  flags = isNull ? uint8_t(flags | bit) : uint8_t(flags & ~bit);
}

bool TDbfFile::IsNullFlagSet(const uint8_t* record, const TDbfFieldDef& def) const {
  if (!nullFlagsField_ || def.NullPosition() < 0) return false;
  const uint8_t flags = record[nullFlagsField_->Offset() + def.NullPosition() / 8];
  return (flags & (1u << (def.NullPosition() % 8))) != 0;
}

bool TDbfFile::DecodeFieldValue(const TDbfFieldDef& def, TFieldType type, const uint8_t* record,
                                void* dest) const {
  if (record == nullptr || def.Row() == nullptr) return false;
  // A set null flag is no value, whatever the field's bytes hold.
  if (IsNullFlagSet(record, def)) {
    // A string destination is still given an empty text, so a caller that reads it regardless
    // finds no stale characters.
    if (dest && type == ftString) *static_cast<char*>(dest) = '\0';
    return false;
  }
  return def.Row()->decode(codec_, def, type, record, dest);
}

void TDbfFile::SetFieldValue(int fieldIndex, TFieldType type, const void* source, uint8_t* record) {
  SetFieldValueByDef(*fieldDefs_[fieldIndex], type, source, record);
}

void TDbfFile::SetFieldValueByDef(const TDbfFieldDef& def, TFieldType type, const void* source,
                                  uint8_t* record) {
  if (def.Row() == nullptr) return;
  // The encoder refuses a value before it writes a byte; the null flag follows what it wrote.
  if (def.Row()->encode(codec_, def, type, source, record)) {
    SetNullFlag(record, def, source == nullptr);
  }
}

void TDbfFile::BuildBlankRecord() {
  const int size = RecordSize();
  // Spaces are the blank for text fields, and one extra byte holds a terminating zero after the
  // record.
  blankRecord_.assign(size_t(size) + 1, ' ');
  blankRecord_[size_t(size)] = 0;
  uint8_t* record = blankRecord_.data();
  if (nullFlagsField_) {
    // Every flag starts set, so each nullable field of a new record is null until a default or a
    // value clears it.
    std::memset(record + nullFlagsField_->Offset(), 0xFF, size_t(nullFlagsField_->Size()));
  }
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TDbfFieldDef& def = *fieldDefs_[i];
    if (def.Row()) FillBlankField(*def.Row(), def, record);
    // A default overwrites the blank form and counts as a value, so its null flag is cleared.
    if (def.HasDefault() && def.DefaultBuffer()) {
      std::memcpy(record + def.Offset(), def.DefaultBuffer(), size_t(def.Size()));
      SetNullFlag(record, def, false);
    }
  }
}

void TDbfFile::InitNewRecord(uint8_t* record) {
  // The blank record is built on first use and again whenever the record size no longer matches
  // it.
  if (blankRecord_.size() != size_t(RecordSize()) + 1) BuildBlankRecord();
  std::memcpy(record, blankRecord_.data(), size_t(RecordSize()));
}

}  // namespace dbf
