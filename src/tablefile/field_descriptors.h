// Field descriptors of a .dbf header: the 32-byte ones of dBase III/IV and FoxPro, the 48-byte
// ones of dBase 7, and the dBase 7 field property area (required flags, default values) after
// the terminator. The offsets are in dbf_header_layout.h; TDbfFile places the descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tablefile/dbf_fields.h"
#include "tablefile/table_version.h"

namespace dbf {

int DescriptorSize(TableVersion version);
// The header bytes before the first descriptor.
int FixedHeaderSize(TableVersion version);
int MaxNameLength(TableVersion version);
// A field name as a descriptor of the version keeps it: cut to its longest name.
std::string CutName(const std::string& name, TableVersion version);

// One descriptor as read: a FoxPro wide character field's size is put together from its length
// and decimal-count bytes.
struct TFieldDescriptor {
  std::string name;  // upper-cased
  char type = '\0';
  int32_t length = 0;
  int32_t decimals = 0;
  uint32_t autoIncNext = 0;  // dBase 7
  bool nullable = false;     // FoxPro: the field has a null bit in _NullFlags
};

// Reads the descriptor at `desc`, DescriptorSize(version) bytes.
TFieldDescriptor ReadFieldDescriptor(const uint8_t* desc, TableVersion version);
// Gives `def` the name, type, size, decimals and autoincrement value of the descriptor, for a
// field starting at `offset` in the record.
void DefineField(const TFieldDescriptor& desc, int32_t offset, TDbfFieldDef& def);
// A type letter for a message: the letter itself, or \xNN for a byte that is no letter.
std::string TypeLetterText(char type);

// Writes the descriptor of `def`, starting at `offset` in the record, into `out`
// (DescriptorSize(version) bytes, all of them written).
void WriteFieldDescriptor(const TDbfFieldDef& def, int32_t offset, TableVersion version,
                          uint8_t* out);

// The dBase 7 field property area for new fields; empty when no field has a property.
std::vector<uint8_t> FieldPropertyArea(const std::vector<TDbfFieldDef*>& fields);
// Reads the property area at `areaOffset` of the header into the fields it names; entries and
// data beyond the header are left out, as are entries naming no field.
void ReadFieldProperties(const uint8_t* header, int64_t headerSize, int64_t areaOffset,
                         TDbfFieldDefs& fields);

}  // namespace dbf
