// Language drivers: the table of dBase and FoxPro language driver ids with their Windows code
// pages and locales, the look-ups between ids, code pages, locales and dBase 7 driver names, and
// the translation of text between code pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbf {

// Sub-name values that stand for something other than up to three characters.
constexpr uint32_t kSubNameEmptyName = 0x10000;  // id 0x00: no language driver name
constexpr uint32_t kSubNameBulgarian = 0x20000;  // id 0x8E: the fixed name "BGDB868"

// Which column of the language table a key is compared with.
enum class LanguageKeyTable { Locale, SubName };

uint16_t LangIdToCodePage(uint8_t id);
uint32_t LangIdToLocale(uint8_t id);
// Sub-name of an id: up to three characters, the first in the low byte (0 for none), or one
// of the values above.
uint32_t LangIdToSubName(uint8_t id);
// dBase ids are 0x00 and 0x05..0x5D; the rest belong to FoxPro.
bool IsDBaseLanguageId(uint8_t id);

// The id whose code page is codePage (0: any) and whose key column holds key; of several, the
// highest of each group, the dBase one unless preferFoxPro and a FoxPro one exists. 0 for none.
// Locale keys are compared with the low 16 bits of the table's locales.
uint8_t FindLanguageId(int codePage, uint32_t key, LanguageKeyTable table, bool preferFoxPro);
// By the low 16 bits of a locale id, falling back to any code page when none matches.
uint8_t FindLanguageIdByLocale(int codePage, uint32_t locale, bool preferFoxPro);

// Id of a dBase 7 language driver name ("DBWINUS0", "DB866RU0", "FOXDE437", "DBHEBREW",
// "BGDB868"; letters in any case). 0 when the name does not parse or matches no id, so a
// table with a foreign name still opens, with the default code page.
uint8_t LanguageIdFromName(std::string_view name);
// The dBase 7 language driver name for a new table: built from the id FindLanguageIdByLocale
// finds, with that id's own code page, in a form LanguageIdFromName reads back to an id of the
// same code page. Empty when no id matches.
std::string LanguageNameFor(int codePage, uint32_t locale, bool foxPro);

// Translates text between Windows code pages. Equal code pages, or a code page that is not
// installed, copy the bytes. Bytes that cannot be decoded become U+FFFD (or the target's '?'
// when the target cannot hold it); characters the target lacks become '?'. Any length.
// Assigns the translation to out and returns its length.
size_t TranslateText(int fromCodePage, int toCodePage, const char* src, size_t n, std::string& out);
std::string TranslateText(int fromCodePage, int toCodePage, std::string_view src);
// Translates into a fixed buffer of destCapacity bytes (src and dest may be the same buffer):
// a longer translation is cut at a character boundary. Returns the bytes written. Between two
// single-byte code pages the length never changes, so destCapacity = n always suffices.
size_t TranslateText(int fromCodePage, int toCodePage, const char* src, char* dest, size_t n,
                     size_t destCapacity);
// Same-length translation in place; false (buffer untouched) when either code page is
// multi-byte, since the text could change length.
bool TranslateTextInPlace(int fromCodePage, int toCodePage, char* text, size_t n);

}  // namespace dbf
