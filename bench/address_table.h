// The address book's table for the benchmarks: eleven C(10) fields, a last name in the second
// (names of two to four syllables, about 30,000 distinct ones, in no order), written in bulk.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "platform/locale/code_pages.h"

namespace bench {

constexpr int kFieldCount = 11;
constexpr int kFieldWidth = 10;
constexpr int kLastName = 1;  // the second field, as in the address book
inline const char* const kFieldNames[kFieldCount] = {"FIRSTNAME", "LASTNAME", "STREET",    "ZIP",
                                                     "TOWN",      "COUNTRY",  "TELEPHONE", "FAX",
                                                     "MOBILE",    "EMAIL",    "WWW"};

using Key = std::array<char, kFieldWidth>;

// Last names of two to four syllables, so names repeat (about 30,000 distinct ones) and
// arrive in no order.
// Cyrillic names (cp866) for the Russian table: the same syllables transliterated.
class Names {
 public:
  explicit Names(uint32_t seed, bool cyrillic = false) : random_(seed), cyrillic_(cyrillic) {}
  Key Next() {
    static const char* const syllables[] = {"an",  "ber", "cas",  "dor", "el",   "fin", "gar",
                                            "hol", "is",  "jo",   "kel", "lin",  "mor", "ne",
                                            "ol",  "pet", "quin", "ros", "sten", "tor", "ul",
                                            "van", "wil", "xa",   "yor", "zim",  "bre", "cha"};
    static const char* const cyrillic[] = {"ан",  "бер", "кас", "дор", "ел",  "фин", "гар",
                                           "хол", "ис",  "ё",   "кел", "лин", "мор", "не",
                                           "ол",  "пет", "кви", "рос", "сте", "тор", "ул",
                                           "ван", "вил", "ща",  "йор", "зим", "бре", "ча"};
    constexpr int count = int(sizeof syllables / sizeof syllables[0]);
    static_assert(count == int(sizeof cyrillic / sizeof cyrillic[0]));
    std::string name;
    const int parts = 2 + int(random_() % 3);
    for (int i = 0; i < parts; ++i) {
      const int s = int(random_() % count);
      name += cyrillic_ ? cyrillic[s] : syllables[s];
    }
    if (cyrillic_) {
      // Capital first letter: the first two UTF-8 bytes of a small Cyrillic letter.
      const std::u16string wide = platform::ToUtf16(name, platform::kCodePageUtf8);
      std::u16string capital = wide;
      if (capital[0] >= u'\u0430' && capital[0] <= u'\u044f')
        capital[0] = char16_t(capital[0] - 0x20);
      if (capital[0] == u'\u0451') capital[0] = u'\u0401';
      name = platform::FromUtf16(capital, 866);
    } else {
      name[0] = char(name[0] - 'a' + 'A');
    }
    Key key;
    key.fill(' ');
    std::memcpy(key.data(), name.data(), std::min<size_t>(name.size(), kFieldWidth));
    return key;
  }

 private:
  std::mt19937 random_;
  bool cyrillic_;
};

// One record image: deletion flag, then the eleven fields.
inline std::string Record(int n, const Key& lastName) {
  std::string record(1 + kFieldCount * kFieldWidth, ' ');
  for (int f = 0; f < kFieldCount; ++f) {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%c%d", 'a' + f, n);
    std::memcpy(&record[size_t(1 + f * kFieldWidth)], text, size_t(std::min(length, kFieldWidth)));
  }
  std::memcpy(&record[size_t(1 + kLastName * kFieldWidth)], lastName.data(), kFieldWidth);
  return record;
}

// The address table: record n holds "a<n>", "b<n>", ... in its fields, and a last name of
// Names(1) in LASTNAME.
inline void CreateAddressTable(const std::string& file, int records) {
  Names names(1);
  bench::WriteTextTable(file, std::vector<std::string>(kFieldNames, kFieldNames + kFieldCount),
                        kFieldWidth, records, [&](int n) { return Record(n, names.Next()); });
}

}  // namespace bench
