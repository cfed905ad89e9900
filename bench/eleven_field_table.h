// The benchmarks' table: eleven C(10) fields F1..F11, written once in bulk. The structure comes
// from the dataset itself; the records are written straight into the file.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_tables.h"
#include "dataset/dbf.h"

namespace bench {

constexpr int kFieldCount = 11;
constexpr int kFieldWidth = 10;

// `records` records in the language of languageId (0x57: Windows-1252, 0xC9: Windows-1251,
// 0x26: Russian cp866, collated); the values are ASCII for 1252 and Cyrillic letters for 1251
// and cp866. With deleteEvery > 0 every
// deleteEvery-th record carries the deletion flag.
inline void WriteElevenFieldTable(const std::string& name, int records, uint8_t languageId,
                                  int deleteEvery = 0) {
  {
    dbf::TDbf dbf;
    dbf.SetTableName(name);
    dbf.SetFileLanguageId(languageId);
    for (int i = 0; i < kFieldCount; ++i) {
      char fieldName[8];
      std::snprintf(fieldName, sizeof fieldName, "F%d", i + 1);
      dbf.FieldDefs().Add(fieldName, platform::ftString, kFieldWidth);
    }
    dbf.CreateTable();
  }
  const char letters = languageId == 0xC9 ? char(0xC0) : (languageId == 0x26 ? char(0x80) : 'A');
  FillCreatedTable(name, records, [&](int r, std::string& chunk) {
    chunk += deleteEvery > 0 && r % deleteEvery == deleteEvery - 1 ? '*' : ' ';
    for (int f = 0; f < kFieldCount; ++f) {
      char value[32];
      std::snprintf(value, sizeof value, "%c%c%08d", char(letters + f), char(letters + r % 26),
                    r % 100000000);
      chunk.append(value, kFieldWidth);
    }
  });
}

// An address table as the Russian address book keeps it: eleven C(10) fields in DOS Cyrillic
// (language driver 0x26, code page 866), names, streets, towns and countries in Cyrillic
// letters, zip and telephone numbers in digits, e-mail and web addresses in ASCII, most values
// shorter than their field.
inline void WriteCp866AddressTable(const std::string& name, int records) {
  {
    dbf::TDbf dbf;
    dbf.SetTableName(name);
    dbf.SetFileLanguageId(0x26);
    for (const char* field : {"FIRSTNAME", "LASTNAME", "STREET", "ZIP", "TOWN", "COUNTRY",
                              "TELEPHONE", "FAX", "MOBILE", "EMAIL", "WWW"})
      dbf.FieldDefs().Add(field, platform::ftString, kFieldWidth);
    dbf.CreateTable();
  }
  // Cyrillic in code page 866: capitals from 0x80, small letters from 0xA0 (0xA0..0xAF) and
  // 0xE0 (0xE0..0xEF).
  const auto word = [](uint32_t seed, int length, std::string& chunk) {
    chunk += char(0x80 + seed % 32);
    for (int i = 1; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t letter = seed >> 16 & 31;
      chunk += char(letter < 16 ? 0xA0 + letter : 0xE0 + letter - 16);
    }
  };
  const auto pad = [](std::string& chunk, size_t start) { chunk.resize(start + kFieldWidth, ' '); };
  FillCreatedTable(name, records, [&](int r, std::string& chunk) {
    chunk += ' ';
    const uint32_t h = uint32_t(r) * 2654435761u;
    for (int f = 0; f < kFieldCount; ++f) {
      const size_t start = chunk.size();
      char text[16];
      switch (f) {
        case 0:
        case 1:
        case 4:
        case 5:
          word(h + uint32_t(f), 4 + int(h >> (f * 3) & 5), chunk);
          break;
        case 2:
          word(h + 7, 6, chunk);
          chunk += ' ';
          chunk += char('1' + r % 9);
          break;
        case 3:
          std::snprintf(text, sizeof text, "%06u", h % 1000000);
          chunk += text;
          break;
        case 6:
        case 7:
        case 8:
          std::snprintf(text, sizeof text, "495%07u", h % 10000000 + uint32_t(f));
          chunk.append(text, kFieldWidth);
          break;
        default:
          std::snprintf(text, sizeof text, f == 9 ? "u%u@x.ru" : "w%u.ru", h % 100);
          chunk += text;
          break;
      }
      pad(chunk, start);
    }
  });
}

}  // namespace bench
