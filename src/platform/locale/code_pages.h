// Windows code pages on ICU: the system's ANSI and OEM code pages, the installed list, and
// conversion of whole texts between code pages. Code page numbers stay the Windows numbers
// (437, 866, 1251, ..., 65001 for UTF-8); ICU converters do the work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr int kCodePageUtf8 = 65001;

// The system ANSI code page: the user's locale's (LC_ALL, LC_CTYPE, LANG); a UTF-8 locale gives
// 65001. Programs and tests may pin it with SetSystemCodePages.
int GetACP();
// The OEM code page Windows pairs with the locale's language (Russian 866, US English 437,
// Western European 850, ...).
int GetOEMCP();
// Pins both system code pages (tests, or a program that knows better than the locale); 0 for
// either follows the locale again.
void SetSystemCodePages(int ansiCodePage, int oemCodePage);

// Code pages ICU can convert, plus 65001.
const std::vector<int>& EnumSystemCodePages();
bool IsCodePageInstalled(int codePage);
// Single-byte code pages keep byte counts under conversion between each other.
bool IsSingleByteCodePage(int codePage);

// Converts a whole text. Bytes that cannot be decoded become U+FFFD (then the target's
// substitute when the target cannot hold it); characters the target lacks become its
// substitute character. Never fails for an installed pair; an unknown code page converts
// nothing and returns the text unchanged.
std::string ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage);
// The same, appending to out (no allocation when out has room).
void ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage, std::string& out);

// Converts between two single-byte code pages byte for byte, in place and without allocating;
// false (text untouched) when either code page is not an installed single-byte one.
bool ConvertSingleByteInPlace(char* text, size_t length, int fromCodePage, int toCodePage);

// Every byte of a single-byte code page as UTF-8, so a text converts a byte at a time without
// look-ups (the path of every text value read on a UTF-8 system).
class Utf8ByteTable {
 public:
  // Fills the table from the code points of the 256 bytes (U+FFFD for bytes the page lacks).
  void Build(const char16_t (&toUnicode)[256]);
  // Appends text converted to UTF-8, as ConvertCodePage(text, codePage, 65001) converts it.
  void Append(std::string_view text, std::string& out) const;

 private:
  // Append for a text of at most 16 bytes.
  void AppendShort(std::string_view text, std::string& out) const;
  // Four bytes an entry, so a byte's UTF-8 form is copied as one word.
  char bytes_[256][4] = {};
  uint8_t lengths_[256] = {};
};
// The table of an installed single-byte code page, kept for the life of the process; nullptr
// for other code pages.
const Utf8ByteTable* Utf8ByteTableOf(int codePage);
// The code points of an installed single-byte code page's 256 bytes, as DecodeToUtf16 gives
// them, kept for the life of the process; nullptr for other code pages.
const char16_t* SingleByteToUnicode(int codePage);

// Appends text that should be UTF-8 with every ill-formed sequence replaced by U+FFFD, so a
// text in a wrong code page never reaches a UTF-8 consumer (JSON, a terminal) as invalid bytes.
void AppendValidUtf8(std::string_view text, std::string& out);
// Whether text is well-formed UTF-8 (without allocating).
bool IsValidUtf8(std::string_view text);

// Decoding to UTF-16 and back, for collation and case mapping. A code page that is not
// installed is read as ISO 8859-1 (each byte its own code point) so nothing is lost.
std::u16string ToUtf16(std::string_view text, int codePage);
std::string FromUtf16(std::u16string_view text, int codePage);
// Decodes into a caller's buffer of `capacity` units without allocating (hot paths such as key
// comparison); returns the number of units the whole text needs, which may exceed capacity, in
// which case only the first `capacity` units were written.
size_t DecodeToUtf16(std::string_view text, int codePage, char16_t* dest, size_t capacity);

// The Windows code page of a POSIX character-set name ("UTF-8" 65001, "CP1251" 1251,
// "KOI8-R" 20866, "ISO-8859-1" 28591, ...); 0 when unknown.
int CodePageFromCharsetName(std::string_view charset);

// Length in bytes of the longest prefix of text (at most maxBytes) that ends on a character
// boundary of the code page (for cutting text to a field's size).
size_t CharacterBoundary(std::string_view text, size_t maxBytes, int codePage);

}  // namespace platform
