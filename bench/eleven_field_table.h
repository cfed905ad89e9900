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

}  // namespace bench
