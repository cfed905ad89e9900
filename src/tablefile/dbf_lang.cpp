// The language driver table and its look-ups, and text translation between code pages.
#include "tablefile/dbf_lang.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"

namespace dbf {
namespace {

constexpr uint32_t SubName(const char (&s)[3]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8;
}
constexpr uint32_t SubName(const char (&s)[4]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16;
}

struct LanguageRow {
  uint8_t id;
  uint16_t codePage;
  uint32_t locale;
  uint32_t subName;
};

// Ids not listed have code page 0, locale 0 and no sub-name.
constexpr LanguageRow kLanguageRows[] = {
    {0x00, 0, 0x10000, kSubNameEmptyName},
    {0x01, 437, 0x0409, SubName("US0")},
    {0x02, 850, 0x0809, SubName("UK0")},
    {0x03, 1252, 0x0809, SubName("UK0")},
    {0x04, 10000, 0x0809, SubName("UK0")},
    {0x08, 865, 0x0406, SubName("DA0")},
    {0x09, 437, 0x0413, SubName("NL0")},
    {0x0A, 850, 0x0413, SubName("NL0")},
    {0x0B, 437, 0x040B, SubName("FI0")},
    {0x0C, 850, 0x040B, SubName("FI0")},
    {0x0D, 437, 0x040C, SubName("FR0")},
    {0x0E, 850, 0x040C, SubName("FR0")},
    {0x0F, 437, 0x0407, SubName("DE0")},
    {0x10, 850, 0x0407, SubName("DE0")},
    {0x11, 437, 0x0410, SubName("IT0")},
    {0x12, 850, 0x0410, SubName("IT1")},
    {0x13, 932, 0x0411, SubName("JP0")},
    {0x14, 850, 0x040A, SubName("ES0")},
    {0x15, 437, 0x041D, SubName("SV0")},
    {0x16, 850, 0x041D, SubName("SV1")},
    {0x17, 865, 0x0414, SubName("NO0")},
    {0x18, 437, 0x040A, SubName("ES1")},
    {0x19, 437, 0x0809, SubName("UK0")},
    {0x1A, 850, 0x0809, SubName("UK0")},
    {0x1B, 437, 0x0409, SubName("US0")},
    {0x1C, 863, 0x0C0C, SubName("CF1")},
    {0x1D, 850, 0x0C0C, SubName("CF1")},
    {0x1F, 852, 0x0405, SubName("CZ0")},
    {0x20, 867, 0x0405, SubName("CZ0")},
    {0x22, 852, 0x040E, SubName("HDC")},
    {0x23, 852, 0x0415, SubName("PO0")},
    {0x24, 860, 0x0416, SubName("PT0")},
    {0x25, 850, 0x0416, SubName("PT0")},
    {0x26, 866, 0x0419, SubName("RU0")},
    {0x37, 850, 0x0409, SubName("US0")},
    {0x4D, 936, 0x0804, SubName("CN0")},
    {0x4E, 949, 0x0412, SubName("KO0")},
    {0x4F, 950, 0x0404, SubName("TW0")},
    {0x50, 874, 0x041E, SubName("TH0")},
    {0x56, 932, 0x0411, SubName("JP1")},
    {0x57, 1252, 0x0000, SubName("US0")},
    {0x58, 1252, 0x0809, SubName("WE0")},
    {0x59, 1252, 0x040A, SubName("ES0")},
    {0x5E, 437, 0x0407, SubName("DE")},
    {0x5F, 437, 0x0414, SubName("NO")},
    {0x60, 850, 0x0414, SubName("NO")},
    {0x61, 1252, 0x0407, SubName("DE")},
    {0x62, 1252, 0x0414, SubName("NO")},
    {0x64, 852, 0x0405, SubName("CZ0")},
    {0x65, 866, 0x0419, SubName("RU0")},
    {0x66, 865, 0x0414, SubName("NO")},
    {0x67, 861, 0x040F, SubName("IC0")},
    {0x68, 895, 0x0405, SubName("CZ0")},
    {0x69, 620, 0x0415, SubName("PO1")},
    {0x6A, 737, 0x0408, SubName("GR0")},
    {0x6B, 857, 0x041F, SubName("TR0")},
    {0x78, 950, 0x0C04, SubName("CH0")},
    {0x79, 949, 0x0412, SubName("KO0")},
    {0x7A, 936, 0x21004, SubName("CS0")},
    {0x7B, 932, 0x0411, SubName("JP0")},
    {0x7C, 874, 0x041E, SubName("TH0")},
    {0x7D, 1255, 0x040D, SubName("REW")},
    {0x7E, 1256, 0x0401, SubName("AR0")},
    {0x85, 862, 0x040D, SubName("REW")},
    {0x86, 437, 0x0408, SubName("GR0")},
    {0x87, 852, 0x041B, SubName("SL0")},
    {0x88, 857, 0x041F, SubName("TR0")},
    {0x8E, 868, 0x0402, kSubNameBulgarian},
    {0x96, 10007, 0x0419, SubName("RU0")},
    {0x97, 10029, 0x0405, SubName("CZ0")},
    {0x98, 10006, 0x0408, SubName("GR0")},
    {0x9B, 1250, 0x0405, 0},
    {0x9C, 850, 0x0405, 0},
    {0xC8, 1250, 0x0405, SubName("CZ0")},
    {0xC9, 1251, 0x0419, SubName("RU0")},
    {0xCA, 1254, 0x041F, SubName("TR0")},
    {0xCB, 1253, 0x0408, SubName("GR0")},
};

// The three parallel tables indexed by id.
struct LanguageTables {
  std::array<uint16_t, 256> codePage{};
  std::array<uint32_t, 256> locale{};
  std::array<uint32_t, 256> subName{};
};

constexpr LanguageTables MakeTables() {
  LanguageTables t;
  for (const auto& row : kLanguageRows) {
    t.codePage[row.id] = row.codePage;
    t.locale[row.id] = row.locale;
    t.subName[row.id] = row.subName;
  }
  return t;
}

constexpr LanguageTables kTables = MakeTables();

constexpr char kBulgarianName[] = "BGDB868";
constexpr char kHebrewName[] = "DBHEBREW";

// The code page at the start of text: "WIN" (1252), "REW" or "HEB" (1255), or decimal digits.
// Sets length to the characters it took; 0 when text starts with none of these.
int ParseCodePagePrefix(std::string_view text, size_t& length) {
  length = 0;
  std::string_view word = text.substr(0, 3);
  if (word == "WIN") return length = 3, 1252;
  if (word == "REW" || word == "HEB") return length = 3, 1255;
  int value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    if (length == 5) return length = 0, 0;  // no code page has six digits
    value = value * 10 + (text[length] - '0');
    ++length;
  }
  return value;
}

uint32_t KeyOf(std::string_view chars) {
  uint32_t key = 0;
  for (size_t i = 0; i < chars.size() && i < 3; ++i) key |= uint32_t(uint8_t(chars[i])) << (8 * i);
  return key;
}

std::string SubNameText(uint32_t subName) {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    char c = char((subName >> (8 * i)) & 0xFF);
    if (c == '\0') break;
    s += c;
  }
  return s;
}

std::string CodePageText(int codePage) {
  return codePage == 1252 ? std::string("WIN") : std::to_string(codePage);
}

}  // namespace

uint16_t LangIdToCodePage(uint8_t id) {
  return kTables.codePage[id];
}
uint32_t LangIdToLocale(uint8_t id) {
  return kTables.locale[id];
}
uint32_t LangIdToSubName(uint8_t id) {
  return kTables.subName[id];
}
bool IsDBaseLanguageId(uint8_t id) {
  return id == 0x00 || (id >= 0x05 && id <= 0x5D);
}

uint8_t FindLanguageId(int codePage, uint32_t key, LanguageKeyTable table, bool preferFoxPro) {
  const auto& column = table == LanguageKeyTable::Locale ? kTables.locale : kTables.subName;
  uint8_t dbaseResult = 0;
  uint8_t foxResult = 0;
  // Locales are compared without their sort-order bits, as the key is: otherwise id 0x7A
  // (locale 0x21004) could never be found, and a table of that id would get no name.
  const uint32_t mask = table == LanguageKeyTable::Locale ? 0xFFFF : 0xFFFFFFFF;
  for (int id = 0; id < 256; ++id) {
    if ((codePage == 0 || kTables.codePage[id] == codePage) && (column[id] & mask) == key) {
      (IsDBaseLanguageId(uint8_t(id)) ? dbaseResult : foxResult) = uint8_t(id);
    }
  }
  if (dbaseResult != 0 && (!preferFoxPro || foxResult == 0)) return dbaseResult;
  return foxResult;
}

uint8_t FindLanguageIdByLocale(int codePage, uint32_t locale, bool preferFoxPro) {
  const uint32_t key = locale & 0xFFFF;
  uint8_t id = FindLanguageId(codePage, key, LanguageKeyTable::Locale, preferFoxPro);
  if (id == 0) id = FindLanguageId(0, key, LanguageKeyTable::Locale, preferFoxPro);
  return id;
}

uint8_t LanguageIdFromName(std::string_view rawName) {
  // Names are stored NUL-padded, and BDE writes some in lower case ("db852hdc").
  std::string name = platform::AsciiUpper(rawName.substr(0, rawName.find('\0')));
  if (name == kBulgarianName) return 0x8E;
  size_t codePageLength = 0;
  if (name.compare(0, 3, "FOX") == 0) {
    // FOX, a two-letter sub-name, then the code page: "FOXDE437", "FOXNOWIN".
    if (name.size() < 6) return 0;
    int codePage = ParseCodePagePrefix(std::string_view(name).substr(5), codePageLength);
    if (codePage == 0) return 0;
    return FindLanguageId(codePage, KeyOf(std::string_view(name).substr(3, 2)),
                          LanguageKeyTable::SubName, true);
  }
  // Two letters (DB), the code page, then up to three characters of sub-name: "DBWINUS0",
  // "DB866RU0", "DB1251RU0", "DBHEBREW".
  if (name.size() < 3) return 0;
  std::string_view rest = std::string_view(name).substr(2);
  int codePage = ParseCodePagePrefix(rest, codePageLength);
  if (codePage == 0) return 0;
  return FindLanguageId(codePage, KeyOf(rest.substr(codePageLength)), LanguageKeyTable::SubName,
                        false);
}

std::string LanguageNameFor(int codePage, uint32_t locale, bool foxPro) {
  const uint8_t id = FindLanguageIdByLocale(codePage, locale, foxPro);
  const uint32_t subName = kTables.subName[id];
  // The name carries the id's own code page: the one asked for may have matched nothing and
  // the id been found for the locale alone, or be 0 (any).
  const int idCodePage = kTables.codePage[id];
  if (subName == kSubNameEmptyName || idCodePage == 0) return "";
  if (subName == kSubNameBulgarian) return kBulgarianName;
  const std::string sub = SubNameText(subName);
  if (idCodePage == 1255 && sub == "REW") return kHebrewName;
  // FoxPro names hold exactly two sub-name letters; other sub-names take the dBase form, which
  // reads back to an id of the same code page and locale.
  if (foxPro && sub.size() == 2) return "FOX" + sub + CodePageText(idCodePage);
  return "DB" + CodePageText(idCodePage) + sub;
}

size_t TranslateText(int fromCodePage, int toCodePage, const char* src, size_t n,
                     std::string& out) {
  out.clear();
  if (n > 0) platform::ConvertCodePage(std::string_view(src, n), fromCodePage, toCodePage, out);
  return out.size();
}

std::string TranslateText(int fromCodePage, int toCodePage, std::string_view src) {
  std::string out;
  platform::ConvertCodePage(src, fromCodePage, toCodePage, out);
  return out;
}

bool TranslateTextInPlace(int fromCodePage, int toCodePage, char* text, size_t n) {
  if (fromCodePage == toCodePage || !platform::IsCodePageInstalled(fromCodePage) ||
      !platform::IsCodePageInstalled(toCodePage))
    return true;  // copying onto itself
  if (!platform::IsSingleByteCodePage(fromCodePage) || !platform::IsSingleByteCodePage(toCodePage))
    return false;
  return platform::ConvertSingleByteInPlace(text, n, fromCodePage, toCodePage);
}

size_t TranslateText(int fromCodePage, int toCodePage, const char* src, char* dest, size_t n,
                     size_t destCapacity) {
  if (n <= destCapacity && src == dest && TranslateTextInPlace(fromCodePage, toCodePage, dest, n))
    return n;
  std::string out;
  TranslateText(fromCodePage, toCodePage, src, n, out);
  size_t length = platform::CharacterBoundary(out, destCapacity, toCodePage);
  std::memmove(dest, out.data(), length);
  return length;
}

}  // namespace dbf
