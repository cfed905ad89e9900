#include "tablefile/field_descriptors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tablefile/byte_order.h"

namespace dbf {
namespace {

// A descriptor as the loader reads it becomes a definition, which the writer stores again: what
// the reader then finds is the descriptor it started from, with the name as the file keeps it.
TEST(FieldDescriptors, EveryKindRoundTripsThroughWriterAndReader) {
  struct Case {
    const char* title;
    TableVersion version;
    TFieldDescriptor given;
    std::string storedName;  // as read back: upper-cased, cut to the version's longest name
  } cases[] = {
      {"dBase III character", tvDBase3, {"NAME", 'C', 10, 0, 0, false}, "NAME"},
      {"dBase III long name", tvDBase3, {"CUSTOMERNAME1", 'C', 5, 0, 0, false}, "CUSTOMERNA"},
      {"dBase IV numeric with decimals", tvDBase4, {"PRICE", 'N', 10, 2, 0, false}, "PRICE"},
      {"dBase IV memo", tvDBase4, {"NOTES", 'M', 10, 0, 0, false}, "NOTES"},
      {"dBase 7 autoincrement", tvDBase7, {"ID", '+', 4, 0, 70001, false}, "ID"},
      {"dBase 7 long name",
       tvDBase7,
       {"A_FIELD_NAME_OF_FORTY_CHARACTERS_IN_ALL", 'I', 4, 0, 0, false},
       "A_FIELD_NAME_OF_FORTY_CHARACTER"},
      {"FoxPro wide character", tvFoxPro, {"TEXT", 'C', 300, 0, 0, false}, "TEXT"},
      {"FoxPro widest character", tvFoxPro, {"ALL", 'C', 65535, 0, 0, false}, "ALL"},
      {"FoxPro date-time", tvFoxPro, {"WHEN", 'T', 8, 0, 0, false}, "WHEN"},
      {"FoxPro null flags", tvFoxPro, {"_NULLFLAGS", '0', 1, 0, 0, false}, "_NULLFLAGS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TDbfFieldDefs defs;
    defs.SetDbfVersion(c.version);
    TDbfFieldDef& def = *defs.AddDefinition();
    DefineField(c.given, 7, def);
    ASSERT_NE(def.Row(), nullptr);
    // Whatever the buffer held before, every byte of the descriptor is written.
    std::vector<uint8_t> bytes(size_t(DescriptorSize(c.version)), 0xAA);
    WriteFieldDescriptor(def, 7, c.version, bytes.data());
    const TFieldDescriptor read = ReadFieldDescriptor(bytes.data(), c.version);
    EXPECT_EQ(read.name, c.storedName);
    EXPECT_EQ(read.type, c.given.type);
    EXPECT_EQ(read.length, c.given.length);
    EXPECT_EQ(read.decimals, c.given.decimals);
    EXPECT_EQ(read.autoIncNext, c.given.autoIncNext);
    EXPECT_FALSE(read.nullable);
    for (size_t k = c.storedName.size(); k < bytes.size(); ++k)
      EXPECT_NE(bytes[k], 0xAA) << "byte " << k << " left unwritten";
  }
}

// A FoxPro field flagged nullable has a null bit; the null-flags field itself, flagged the same
// way by some writers, has none.
TEST(FieldDescriptors, FoxProNullableFlagIsReadForEveryFieldButTheNullFlags) {
  struct Case {
    const char* name;
    TableVersion version;
    uint8_t flags;
    bool nullable;
  } cases[] = {
      {"AMOUNT", tvFoxPro, 0x02, true},
      {"AMOUNT", tvFoxPro, 0x00, false},
      {"_NULLFLAGS", tvFoxPro, 0x07, false},
      {"AMOUNT", tvDBase4, 0x02, false},  // byte 18 means nothing outside FoxPro
  };
  for (const Case& c : cases) {
    uint8_t bytes[32] = {};
    std::memcpy(bytes, c.name, std::strlen(c.name));
    bytes[11] = 'N';
    bytes[16] = 8;
    bytes[18] = c.flags;
    EXPECT_EQ(ReadFieldDescriptor(bytes, c.version).nullable, c.nullable)
        << c.name << " flags " << int(c.flags);
  }
}

// The dBase 7 property area of a damaged header: entries naming no field are skipped, entries
// and default data beyond the header are left out.
TEST(FieldDescriptors, PropertyAreaReadsOnlyWhatTheHeaderHolds) {
  constexpr int kArea = 4;  // the area starts a few bytes into the header
  auto entryAt = [](std::vector<uint8_t>& header, int index, int fieldNo, int type, int dataOffset,
                    int dataLength) {
    uint8_t* entry = header.data() + kArea + 16 + 15 * index;
    PutLE16(entry + 2, uint16_t(fieldNo));
    entry[4] = uint8_t(type);
    PutLE16(entry + 11, uint16_t(dataOffset));
    PutLE16(entry + 13, uint16_t(dataLength));
  };
  struct Result {
    bool firstRequired, secondRequired, secondHasDefault;
    std::string secondDefault;
  };
  struct Case {
    const char* title;
    int entryCount;
    int headerSize;
    void (*fill)(std::vector<uint8_t>&, decltype(entryAt)&);
    Result expected;
  } cases[] = {
      {"entries naming field 0 and field 3 of 2 are skipped",
       3,
       200,
       [](std::vector<uint8_t>& h, decltype(entryAt)& at) {
         at(h, 0, 0, 1, 0, 0);
         at(h, 1, 3, 1, 0, 0);
         at(h, 2, 2, 1, 0, 0);
       },
       {false, true, false, ""}},
      {"entries past the header's end are cut",
       3,
       kArea + 16 + 15 + 10,
       [](std::vector<uint8_t>& h, decltype(entryAt)& at) { at(h, 0, 1, 1, 0, 0); },
       {true, false, false, ""}},
      {"a default whose data lies beyond the header is ignored",
       1,
       100,
       [](std::vector<uint8_t>& h, decltype(entryAt)& at) { at(h, 0, 2, 2, 200, 4); },
       {false, false, false, ""}},
      {"a default cut by the header's end keeps what the header holds",
       1,
       kArea + 40,
       [](std::vector<uint8_t>& h, decltype(entryAt)& at) {
         at(h, 0, 2, 2, 38, 4);
         h[kArea + 38] = 'a';
         h[kArea + 39] = 'b';
         h[kArea + 40] = 'c';  // beyond the header: not part of the default
         h[kArea + 41] = 'd';
       },
       {false, false, true, std::string("ab\0\0", 4)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<uint8_t> header(size_t(std::max(c.headerSize, kArea + 16 + 15 * 3)), 0);
    PutLE16(header.data() + kArea, uint16_t(c.entryCount));
    PutLE16(header.data() + kArea + 2, 16);
    c.fill(header, entryAt);
    header.resize(size_t(c.headerSize));
    TDbfFieldDefs defs;
    defs.SetDbfVersion(tvDBase7);
    for (const char* name : {"A", "B"}) {
      TDbfFieldDef* def = defs.AddDefinition();
      def->SetFieldName(name);
      def->SetNativeFieldType('C');
      def->SetSize(4);
    }
    ReadFieldProperties(header.data(), int64_t(header.size()), kArea, defs);
    EXPECT_EQ(defs[0]->Required(), c.expected.firstRequired);
    EXPECT_FALSE(defs[0]->HasDefault());
    EXPECT_EQ(defs[1]->Required(), c.expected.secondRequired);
    ASSERT_EQ(defs[1]->HasDefault(), c.expected.secondHasDefault);
    if (c.expected.secondHasDefault) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(defs[1]->DefaultBuffer()), 4),
                c.expected.secondDefault);
    }
  }
}

}  // namespace
}  // namespace dbf
