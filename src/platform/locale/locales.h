// Windows locale ids (LCIDs) on ICU: the user's default locale id, the installed-locale list,
// comparison in the manner of CompareStringA and locale-aware case mapping of text in a given
// code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct UCollator;  // ICU's

namespace platform {

using LCID = uint32_t;
constexpr LCID kLocaleUsEnglish = 0x0409;

// The user's locale id from LC_ALL/LC_CTYPE/LANG (0x0409 when the locale is C or POSIX).
LCID GetUserDefaultLCID();
void SetUserDefaultLCID(LCID lcid);  // pins it (tests, programs); 0 follows the environment again

// The locale name the environment sets (LC_ALL, else LC_CTYPE, else LANG), e.g. "ru_RU.UTF-8".
std::string EnvironmentLocaleName();
// Locale id of a POSIX locale name ("ru_RU.UTF-8" 0x0419, "de" 0x0407); 0x0409 for C and POSIX
// and for names ICU does not know.
LCID LcidFromPosixLocale(std::string_view posixName);

// The ANSI and OEM code pages Windows pairs with a locale's language (0x0419: 1251 and 866).
int AnsiCodePageForLocale(LCID lcid);
int OemCodePageForLocale(LCID lcid);

// ICU locale name for a locale id ("ru_RU" for 0x0419; the sort-order bits are honoured where
// ICU has a matching collation); empty when unknown. And back: 0 when unknown.
std::string IcuLocaleName(LCID lcid);
LCID LcidFromIcuLocale(std::string_view icuName);

// Locale ids ICU has data for (the installed-locale list).
const std::vector<LCID>& EnumSystemLocales();
bool IsLocaleInstalled(LCID lcid);

// Compares two texts in codePage by the collation of lcid; returns <0, 0, >0 as CompareStringA
// returns 1, 2, 3. ignoreCase compares as NORM_IGNORECASE does. Allocates nothing for texts up
// to a few hundred bytes (index keys).
int CompareStringA(LCID lcid, bool ignoreCase, std::string_view a, std::string_view b,
                   int codePage);

// One locale's collation of texts stored in one code page, with what a comparison needs found
// once: the collator and the code page's byte table. Compare answers as CompareStringA does;
// SortKey writes a key whose byte order (memcmp) is the order Compare gives, so a sort can
// compute it once per text instead of collating inside every comparison. Neither allocates for
// texts up to a few hundred bytes. Instances live as long as the process; they are safe to use
// from several threads at once.
class TTextCollator {
 public:
  static const TTextCollator& Get(LCID lcid, bool ignoreCase, int codePage);

  int Compare(std::string_view a, std::string_view b) const;
  // The sort key of text: bytes ending in one 0 byte and holding no other, so a key is never a
  // prefix of another. Written into dest when it fits; returns its length either way.
  size_t SortKey(std::string_view text, uint8_t* dest, size_t capacity) const;
  // Each byte's primary weight (see primary_), or nullptr where the code page's characters do
  // not collate one by one: where two texts first differ in bytes of different nonzero
  // weights, those weights order them and Compare would answer the same.
  const uint32_t* PrimaryWeights() const { return primary_.empty() ? nullptr : primary_.data(); }

  TTextCollator(LCID lcid, bool ignoreCase, int codePage);
  TTextCollator(const TTextCollator&) = delete;
  TTextCollator& operator=(const TTextCollator&) = delete;

 private:
  size_t Decode(std::string_view text, char16_t* dest, size_t capacity) const;
  void FindPrimaryWeights();

  ::UCollator* collator_ = nullptr;      // owned by the process-wide cache of collators
  const char16_t* byteTable_ = nullptr;  // the code page's 256 code points, when single-byte
  int codePage_ = 0;
  // Where the code page's characters collate one by one (no contractions among them, spaces
  // and punctuation not ignored, digits not read as numbers), each byte's primary weight, 0
  // for a byte without exactly one: two texts that first differ in bytes of different
  // primary weights order as those weights, with no collating. Empty otherwise.
  std::vector<uint32_t> primary_;
};

// Upper and lower casing of text stored in codePage, with the rules of lcid's language. For a
// single-byte code page the length is kept (in place variants); characters without a mapping
// in the code page stay as they are.
std::string UpperCase(std::string_view text, int codePage, LCID lcid);
std::string LowerCase(std::string_view text, int codePage, LCID lcid);
// Case maps text into dest (at most capacity bytes, cut at a character boundary; dest may be
// text itself) and returns the bytes written. Allocates nothing for single-byte code pages and
// for UTF-8 texts of up to 256 characters, so hot loops (filters, index keys) can use it.
size_t UpperCaseTo(std::string_view text, int codePage, LCID lcid, char* dest, size_t capacity);
size_t LowerCaseTo(std::string_view text, int codePage, LCID lcid, char* dest, size_t capacity);
void UpperCaseInPlace(char* text, size_t length, int codePage, LCID lcid);  // single-byte only
void LowerCaseInPlace(char* text, size_t length, int codePage, LCID lcid);  // single-byte only

// Identifiers (field names, tag names, words of expressions) are upper-cased the same way on
// every machine: ASCII letters only, whatever the user's locale.
std::string AsciiUpper(std::string_view text);
char AsciiUpper(char c);

}  // namespace platform
