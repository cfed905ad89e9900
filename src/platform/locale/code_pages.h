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
// Pins both system code pages (tests, or a program that knows better than the locale).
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

// Decoding to UTF-16 and back, for collation and case mapping.
std::u16string ToUtf16(std::string_view text, int codePage);
std::string FromUtf16(std::u16string_view text, int codePage);

// Length in bytes of the longest prefix of text (at most maxBytes) that ends on a character
// boundary of the code page (for cutting text to a field's size).
size_t CharacterBoundary(std::string_view text, size_t maxBytes, int codePage);

}  // namespace platform
