/*
 * Converts between a .dbf header's field descriptors and the engine's field definitions, and
 * between the dBase 7 property area and the fields' required flags and default values. The table
 * version chooses the descriptor layout, the name length and whether FoxPro extras apply.
 * ReadFieldDescriptor decodes raw bytes into a TFieldDescriptor, which DefineField then copies
 * into a TDbfFieldDef. WriteFieldDescriptor goes the other way, from a definition to bytes.
 * FieldPropertyArea builds the property area, and ReadFieldProperties applies one back to fields,
 * staying within headerSize. On both paths, a FoxPro type whose size can pass 255 keeps its high
 * byte in the decimals byte.
 */
#include "tablefile/field_descriptors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/locale/locales.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_header_layout.h"
#include "tablefile/field_types.h"

namespace dbf {

namespace {

constexpr int kMaxNameLength3 = 10;
constexpr int kMaxNameLength7 = 31;

// Uses >=, so any version ordered after tvDBase7 also gets the dBase 7 layout.
bool IsDBase7(TableVersion version) {
  return version >= tvDBase7;
}

}  // namespace

int DescriptorSize(TableVersion version) {
  return IsDBase7(version) ? kDescriptorSize7 : kDescriptorSize3;
}

int FixedHeaderSize(TableVersion version) {
  return IsDBase7(version) ? kFixedHeaderSize7 : kFixedHeaderSize3;
}

int MaxNameLength(TableVersion version) {
  return IsDBase7(version) ? kMaxNameLength7 : kMaxNameLength3;
}

std::string CutName(const std::string& name, TableVersion version) {
  return name.substr(0, size_t(MaxNameLength(version)));
}

TFieldDescriptor ReadFieldDescriptor(const uint8_t* desc, TableVersion version) {
  TFieldDescriptor field;
  const int nameSize = IsDBase7(version) ? kDesc7NameSize : kDesc3NameSize;
  // The name ends at the first NUL, or takes the whole name area when it holds no NUL.
  const auto* nameEnd = static_cast<const uint8_t*>(std::memchr(desc, 0, size_t(nameSize)));
  field.name = platform::AsciiUpper(std::string(
      reinterpret_cast<const char*>(desc), nameEnd ? size_t(nameEnd - desc) : size_t(nameSize)));
  if (IsDBase7(version)) {
    field.type = char(desc[kDesc7Type]);
    field.length = desc[kDesc7Length];
    field.decimals = desc[kDesc7Decimals];
    field.autoIncNext = GetLE32(desc + kDesc7AutoIncNext);
  } else {
    field.type = char(desc[kDesc3Type]);
    field.length = desc[kDesc3Length];
    field.decimals = desc[kDesc3Decimals];
    // Only FoxPro descriptors carry the nullable flag. The _NULLFLAGS field itself is excluded,
    // and the name is compared in upper case because it was upper-cased above.
    field.nullable = version == tvFoxPro && (desc[kDesc3Flags] & kFoxNullableFlag) != 0 &&
                     field.name != "_NULLFLAGS";
  }
  // For example, a FoxPro C descriptor with length byte 44 and decimals byte 1 gives a size of
  // 1*256+44 = 300 and decimals 0.
  if (SizeSpillsIntoDecimals(field.type, version)) {
    field.length = field.decimals * 256 + field.length;
    field.decimals = 0;
  }
  return field;
}

void DefineField(const TFieldDescriptor& desc, int32_t offset, TDbfFieldDef& def) {
  def.SetFieldName(desc.name);
  def.SetOffset(offset);
  def.SetSize(desc.length);
  def.SetPrecision(desc.decimals);
  def.SetAutoIncNext(desc.autoIncNext);
  def.SetNativeFieldType(desc.type);
}

std::string TypeLetterText(char type) {
  char letter[8];
  if (type >= 0x20 && type < 0x7F)
    std::snprintf(letter, sizeof letter, "%c", type);
  else
    std::snprintf(letter, sizeof letter, "\\x%02X", unsigned(uint8_t(type)));
  return letter;
}

void WriteFieldDescriptor(const TDbfFieldDef& def, int32_t offset, TableVersion version,
                          uint8_t* out) {
  std::memset(out, 0, size_t(DescriptorSize(version)));
  int32_t length = def.Size();
  int32_t decimals = def.Precision();
  if (SizeSpillsIntoDecimals(def.NativeFieldType(), version)) {
    // This reverses the read: a size of 300 is stored as decimals byte 1 and length byte 44.
    decimals = length >> 8;
    length &= 0xFF;
  }
  const std::string name =
      def.NativeFieldType() == '0' ? std::string("_NullFlags") : CutName(def.FieldName(), version);
  std::memcpy(out, name.data(), name.size());
  if (IsDBase7(version)) {
    out[kDesc7Type] = uint8_t(def.NativeFieldType());
    out[kDesc7Length] = uint8_t(length);
    out[kDesc7Decimals] = uint8_t(decimals);
    PutLE32(out + kDesc7AutoIncNext, def.AutoIncNext());
  } else {
    out[kDesc3Type] = uint8_t(def.NativeFieldType());
    out[kDesc3Length] = uint8_t(length);
    out[kDesc3Decimals] = uint8_t(decimals);
    if (version == tvFoxPro) {
      // FoxPro records the field's offset within the record. Other level-3 versions leave these
      // bytes zero from the memset.
      PutLE32(out + kDesc3Offset, uint32_t(offset));
      if (def.NativeFieldType() == '0') out[kDesc3Flags] = kFoxSystemBinaryFlags;
    }
  }
}

std::vector<uint8_t> FieldPropertyArea(const std::vector<TDbfFieldDef*>& fields) {
  // One entry per required field and per default value, then the default values.
  struct Entry {
    int fieldNo;
    int type;
  };
  std::vector<Entry> entries;
  int dataSize = 0;
  // Field numbers are 1-based positions in `fields`, and one field can give both a required entry
  // and a default entry.
  for (size_t k = 0; k < fields.size(); ++k) {
    const TDbfFieldDef& def = *fields[k];
    if (def.Required()) entries.push_back({int(k) + 1, kPropertyRequired});
    if (def.HasDefault() && def.DefaultBuffer() && def.Size() > 0) {
      entries.push_back({int(k) + 1, kPropertyDefault});
      dataSize += def.Size();
    }
  }
  if (entries.empty()) return {};
  // For example, a required first field and a second field with an 8-byte default give 2 entries.
  // The area is then kPropertyHeaderSize + 2*kPropertyEntrySize + 8 bytes long.
  const int dataStart = kPropertyHeaderSize + kPropertyEntrySize * int(entries.size());
  std::vector<uint8_t> area(size_t(dataStart + dataSize), 0);
  PutLE16(area.data(), uint16_t(entries.size()));
  // The offset of the first entry, relative to the area; ReadFieldProperties adds it to
  // areaOffset.
  PutLE16(area.data() + 2, uint16_t(kPropertyHeaderSize));
  int dataOffset = dataStart;
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* entry = area.data() + kPropertyHeaderSize + kPropertyEntrySize * int(i);
    PutLE16(entry + kPropEntryField, uint16_t(entries[i].fieldNo));
    entry[kPropEntryType] = uint8_t(entries[i].type);
    // Required entries carry no data, so their offset and length words stay zero.
    if (entries[i].type != kPropertyDefault) continue;
    const TDbfFieldDef& def = *fields[size_t(entries[i].fieldNo) - 1];
    PutLE16(entry + kPropEntryDataOffset, uint16_t(dataOffset));
    PutLE16(entry + kPropEntryDataLength, uint16_t(def.Size()));
    std::memcpy(area.data() + dataOffset, def.DefaultBuffer(), size_t(def.Size()));
    dataOffset += def.Size();
  }
  return area;
}

void ReadFieldProperties(const uint8_t* header, int64_t headerSize, int64_t areaOffset,
                         TDbfFieldDefs& fields) {
  // Reads nothing when the area's own header does not end before headerSize.
  if (areaOffset + kPropertyHeaderSize >= headerSize) return;
  const uint8_t* area = header + areaOffset;
  const int entryCount = GetLE16(area);
  const int64_t firstEntry = areaOffset + GetLE16(area + 2);
  for (int i = 0; i < entryCount; ++i) {
    const int64_t entryOffset = firstEntry + int64_t(kPropertyEntrySize) * i;
    if (entryOffset + kPropertyEntrySize > headerSize) break;  // entries beyond the header: cut
    const uint8_t* entry = header + entryOffset;
    const int fieldNo = GetLE16(entry + kPropEntryField);
    if (fieldNo == 0 || fieldNo > fields.Count()) continue;
    TDbfFieldDef* def = fields[fieldNo - 1];
    const int type = entry[kPropEntryType];
    if (type == kPropertyRequired) {
      def->SetRequired(true);
    } else if (type == kPropertyDefault) {
      // Data offsets are relative to the area's start, matching how FieldPropertyArea writes them.
      const int64_t dataOffset = areaOffset + GetLE16(entry + kPropEntryDataOffset);
      int64_t dataLength = GetLE16(entry + kPropEntryDataLength);
      if (dataOffset >= headerSize) continue;  // data outside the header: ignored
      // The length is clipped first to the end of the header and then to the field size. For
      // example, a 10-byte field with 4 stored bytes gets those 4 bytes plus 6 zero bytes from the
      // memset.
      dataLength = std::min(dataLength, headerSize - dataOffset);
      def->AllocDefaultBuffer();
      // The buffer is allocated even for a field of size zero or less, but such a field never has
      // HasDefault set.
      if (def->Size() <= 0) continue;
      std::memset(def->DefaultBuffer(), 0, size_t(def->Size()));
      std::memcpy(def->DefaultBuffer(), header + dataOffset,
                  size_t(std::min<int64_t>(dataLength, def->Size())));
      def->SetHasDefault(true);
    }
  }
}

}  // namespace dbf
