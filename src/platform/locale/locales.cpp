// Windows locale ids on ICU: ICU knows the LCID numbers (uloc_getLCID and back); collators are
// opened once per locale id and kept, since index keys are compared in tight loops.
#include "platform/locale/locales.h"

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uloc.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/locale/code_pages.h"

namespace platform {
namespace {

// Zero means nothing is pinned, so GetUserDefaultLCID reads the environment instead; it is atomic
// so one thread can pin while others read.
std::atomic<LCID> pinnedLcid{0};

// The low ten bits of an LCID are the primary language, with the sublanguage above them; for
// example 0x0419 & 0x3FF gives 0x19.
uint16_t PrimaryLanguage(LCID lcid) {
  return uint16_t(lcid & 0x3FF);
}

// uloc_getLCID gives 0 for names it cannot map. A nonzero result with no sublanguage bits (0xFC00)
// is widened to a country through likely subtags; if any step fails, or the country form has no
// LCID, the language-only id is returned as it is.
LCID LcidOfIcuName(const char* name) {
  LCID lcid = uloc_getLCID(name);
  if (lcid != 0 && (lcid & 0xFC00) == 0) {
    // A language alone ("ru") becomes its most likely country ("ru_Cyrl_RU", 0x0419).
    char full[ULOC_FULLNAME_CAPACITY];
    // One error code is shared by the three calls that follow. ICU calls do nothing once it holds
    // a failure, so the U_SUCCESS test below covers all of them.
    UErrorCode err = U_ZERO_ERROR;
    uloc_addLikelySubtags(name, full, sizeof full, &err);
    char language[ULOC_LANG_CAPACITY];
    char country[ULOC_COUNTRY_CAPACITY];
    uloc_getLanguage(full, language, sizeof language, &err);
    uloc_getCountry(full, country, sizeof country, &err);
    if (U_SUCCESS(err) && country[0] != '\0') {
      // Only the language and the country are kept and the script is dropped, so "ru_Cyrl_RU" is
      // looked up as "ru_RU".
      std::string withCountry = std::string(language) + "_" + country;
      if (LCID found = uloc_getLCID(withCountry.c_str()); found != 0) lcid = found;
    }
  }
  return lcid;
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// Holds one UCollator per LCID and case mode, opened on first request. Entries are only added and
// each collator sits behind a unique_ptr, so a pointer returned by Get stays valid while the cache
// lives.
class CollatorCache {
 public:
  UCollator* Get(LCID lcid, bool ignoreCase) {
    // The LCID is shifted left by one and the case flag goes in bit 0; a case-insensitive 0x0419
    // gives the key 0x833.
    uint64_t key = (uint64_t(lcid) << 1) | (ignoreCase ? 1 : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    // operator[] inserts an empty slot on first use. The lock is held through ucol_open, so two
    // threads never open the same collator twice.
    auto& slot = collators_[key];
    if (!slot) {
      std::string name = IcuLocaleName(lcid);
      UErrorCode err = U_ZERO_ERROR;
      slot.reset(ucol_open(name.c_str(), &err));
      // If opening by the locale's name fails, an open with an empty name is tried. If that fails
      // too, the slot stays empty, Get returns nullptr, and the next call for this key tries
      // again.
      if (U_FAILURE(err) || !slot) {
        err = U_ZERO_ERROR;
        slot.reset(ucol_open("", &err));
      }
      if (slot) {
        // Ignoring case as NORM_IGNORECASE does: accents still count, case does not.
        ucol_setStrength(slot.get(), ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY);
      }
    }
    // May be nullptr; callers then compare by UTF-16 units.
    return slot.get();
  }

 private:
  std::mutex mutex_;
  std::map<uint64_t, std::unique_ptr<UCollator, CollatorCloser>> collators_;
};

// A function-local static, so it is built on the first call and C++ makes that initialisation
// thread-safe.
CollatorCache& Collators() {
  static CollatorCache cache;
  return cache;
}

// Text decoded into a stack buffer, or onto the heap when it is long.
class DecodedText {
 public:
  // The first decode into the 256-unit stack buffer also reports the full length. Only when that
  // length is larger is a heap buffer of exactly that size filled by a second decode. For example,
  // a 300-byte cp1251 text reports 300, so the heap buffer gets 300 units.
  DecodedText(std::string_view text, int codePage) {
    size_t n = DecodeToUtf16(text, codePage, local_.data(), local_.size());
    if (n <= local_.size()) {
      data_ = local_.data();
    } else {
      heap_.resize(n);
      n = DecodeToUtf16(text, codePage, heap_.data(), heap_.size());
      data_ = heap_.data();
    }
    size_ = n;
  }
  // data_ may point into this object's own local_, so an instance is used where it was
  // constructed.
  const UChar* data() const { return reinterpret_cast<const UChar*>(data_); }
  int32_t size() const { return int32_t(size_); }

 private:
  std::array<char16_t, 256> local_;
  std::u16string heap_;
  const char16_t* data_ = nullptr;
  size_t size_ = 0;
};

bool IsTurkic(LCID lcid) {
  uint16_t lang = PrimaryLanguage(lcid);
  return lang == 0x1F || lang == 0x2C;  // Turkish, Azerbaijani
}

// Byte-to-byte case tables of single-byte code pages, built on first use: a character maps to
// its case partner only when the partner is one character in the same page.
class CaseTables {
 public:
  // The code page goes in the high bits, bit 1 holds turkic and bit 0 holds upper; Turkish
  // upper-casing for 1254 gives the key (1254 << 2) | 3 = 5019.
  const std::array<uint8_t, 256>& Get(int codePage, bool turkic, bool upper) {
    uint64_t key = (uint64_t(uint32_t(codePage)) << 2) | (turkic ? 2 : 0) | (upper ? 1 : 0);
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = tables_[key];
    if (!slot) {
      slot = std::make_unique<std::array<uint8_t, 256>>();
      const char* locale = turkic ? "tr" : "";
      // Every byte starts mapped to itself. A byte is changed only when it decodes to one code
      // point other than U+FFFD, that code point maps to exactly one different unit, and that unit
      // encodes back to a single byte.
      for (int b = 0; b < 256; ++b) {
        (*slot)[b] = uint8_t(b);
        char byte = char(b);
        char16_t u;
        if (DecodeToUtf16(std::string_view(&byte, 1), codePage, &u, 1) != 1 || u == 0xFFFD)
          continue;
        UChar mapped[4];
        UErrorCode err = U_ZERO_ERROR;
        const UChar src = u;
        int32_t n = upper ? u_strToUpper(mapped, 4, &src, 1, locale, &err)
                          : u_strToLower(mapped, 4, &src, 1, locale, &err);
        // n != 1 leaves out one-to-many mappings such as ß upper-casing to "SS", which a byte
        // table cannot express.
        if (U_FAILURE(err) || n != 1 || mapped[0] == src) continue;
        std::string encoded = FromUtf16(std::u16string_view(mapped, 1), codePage);
        // A '?' result is taken as the target's substitute for a partner the page lacks, so the
        // byte keeps itself.
        if (encoded.size() == 1 && encoded[0] != '?') (*slot)[b] = uint8_t(encoded[0]);
      }
    }
    // The returned reference stays valid because the array is held on the heap and entries are
    // only added.
    return *slot;
  }

 private:
  std::mutex mutex_;
  std::map<uint64_t, std::unique_ptr<std::array<uint8_t, 256>>> tables_;
};

CaseTables& Cases() {
  static CaseTables tables;
  return tables;
}

// Only A–Z and a–z change; every other byte is left as it is.
void AsciiCase(char* text, size_t length, bool upper) {
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (upper && c >= 'a' && c <= 'z') text[i] = char(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') text[i] = char(c - 'A' + 'a');
  }
}

// Single-byte pages go through the case table and keep their length. Pages that are not installed
// get ASCII-only changes. Every other page is mapped in UTF-16 by ICU, so the result may be longer
// or shorter than the input.
std::string ChangeCase(std::string_view text, int codePage, LCID lcid, bool upper) {
  std::string out(text);
  if (IsSingleByteCodePage(codePage)) {
    const auto& table = Cases().Get(codePage, IsTurkic(lcid), upper);
    for (char& c : out) c = char(table[uint8_t(c)]);
    return out;
  }
  if (!IsCodePageInstalled(codePage)) {
    // Unknown bytes: only ASCII letters are certain to be letters.
    AsciiCase(out.data(), out.size(), upper);
    return out;
  }
  std::u16string wide = ToUtf16(text, codePage);
  // The buffer starts eight units larger than the input because case mapping can lengthen text. On
  // overflow ICU returns the length it needs, so the second attempt gets exactly that size. If
  // both attempts fail, the text comes back unchanged.
  std::u16string mapped(wide.size() + 8, u'\0');
  const char* locale = IsTurkic(lcid) ? "tr" : "";
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    auto* dest = reinterpret_cast<UChar*>(mapped.data());
    auto* src = reinterpret_cast<const UChar*>(wide.data());
    int32_t n =
        upper ? u_strToUpper(dest, int32_t(mapped.size()), src, int32_t(wide.size()), locale, &err)
              : u_strToLower(dest, int32_t(mapped.size()), src, int32_t(wide.size()), locale, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      mapped.resize(size_t(n));
      continue;
    }
    // On any other ICU failure the text is returned unchanged.
    if (U_FAILURE(err)) return out;
    mapped.resize(size_t(n));
    return FromUtf16(mapped, codePage);
  }
  return out;
}

// The byte length must not change. If ChangeCase alters it, only ASCII letters are changed
// instead. For example, in UTF-8 "ı" (two bytes) upper-cases to "I" (one byte) outside Turkic
// locales, so the whole text falls back to ASCII.
void ChangeCaseInPlace(char* text, size_t length, int codePage, LCID lcid, bool upper) {
  if (IsSingleByteCodePage(codePage)) {
    const auto& table = Cases().Get(codePage, IsTurkic(lcid), upper);
    for (size_t i = 0; i < length; ++i) text[i] = char(table[uint8_t(text[i])]);
    return;
  }
  std::string mapped = ChangeCase(std::string_view(text, length), codePage, lcid, upper);
  if (mapped.size() == length) {
    std::memcpy(text, mapped.data(), length);
  } else {
    AsciiCase(text, length, upper);
  }
}

}  // namespace

// Takes the first non-empty value of LC_ALL, LC_CTYPE and LANG, in POSIX precedence order, and
// gives "C" when none of them is set.
std::string EnvironmentLocaleName() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// The codeset and modifier are cut off, so "de_DE.UTF-8" becomes "de_DE"; with neither present,
// find gives npos and the whole name is kept. An empty name, C, POSIX, and any name ICU cannot map
// all give kLocaleUsEnglish.
LCID LcidFromPosixLocale(std::string_view posixName) {
  std::string name(posixName.substr(0, posixName.find_first_of(".@")));
  if (name.empty() || name == "C" || name == "POSIX") return kLocaleUsEnglish;
  LCID lcid = LcidOfIcuName(name.c_str());
  return lcid == 0 ? kLocaleUsEnglish : lcid;
}

// A pinned value wins. Otherwise the environment is read again on every call, so a changed LANG is
// picked up.
LCID GetUserDefaultLCID() {
  if (LCID pinned = pinnedLcid.load()) return pinned;
  return LcidFromPosixLocale(EnvironmentLocaleName());
}

void SetUserDefaultLCID(LCID lcid) {
  pinnedLcid = lcid;
}

// An id whose low 16 bits are zero carries no language, so it gives an empty name. A failure, or a
// length that leaves no room for the terminator, also gives empty, and ICU's "root" is reported as
// empty too, so callers test only for empty.
std::string IcuLocaleName(LCID lcid) {
  if ((lcid & 0xFFFF) == 0) return "";
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(lcid, name, sizeof name, &err);
  if (U_FAILURE(err) || n <= 0 || n >= int32_t(sizeof name)) return "";
  std::string result(name, size_t(n));
  return result == "root" ? "" : result;
}

// Unlike LcidOfIcuName, this does no likely-subtag widening.
LCID LcidFromIcuLocale(std::string_view icuName) {
  std::string name(icuName);
  return name.empty() ? 0 : uloc_getLCID(name.c_str());
}

// Built once: every locale ICU lists is mapped through LcidOfIcuName, and US English is always
// included. The list is sorted and made unique so IsLocaleInstalled can binary-search it.
const std::vector<LCID>& EnumSystemLocales() {
  static const std::vector<LCID> locales = [] {
    std::vector<LCID> list{kLocaleUsEnglish};
    for (int32_t i = 0, n = uloc_countAvailable(); i < n; ++i) {
      if (LCID lcid = LcidOfIcuName(uloc_getAvailable(i)); lcid != 0) list.push_back(lcid);
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }();
  return locales;
}

bool IsLocaleInstalled(LCID lcid) {
  const auto& list = EnumSystemLocales();
  // The sort-order bits choose a collation of the same language and country.
  return std::binary_search(list.begin(), list.end(), lcid & 0xFFFF) &&
         !IcuLocaleName(lcid).empty();
}

// Returns -1, 0 or 1. lastLcid starts at all ones, so the first call on each thread always asks
// the cache.
int CompareStringA(LCID lcid, bool ignoreCase, std::string_view a, std::string_view b,
                   int codePage) {
  // The last collator used by this thread, so a scan does not take the cache's lock per key.
  thread_local LCID lastLcid = ~LCID(0);
  thread_local bool lastIgnoreCase = false;
  thread_local UCollator* lastCollator = nullptr;
  // A null cached collator forces a new lookup on every call, so a collator that opens later is
  // picked up.
  if (lastCollator == nullptr || lastLcid != lcid || lastIgnoreCase != ignoreCase) {
    lastCollator = Collators().Get(lcid, ignoreCase);
    lastLcid = lcid;
    lastIgnoreCase = ignoreCase;
  }
  DecodedText left(a, codePage);
  DecodedText right(b, codePage);
  // Without a collator the order is the plain order of UTF-16 code units.
  if (lastCollator == nullptr) {
    int c = std::u16string_view(reinterpret_cast<const char16_t*>(left.data()), left.size())
                .compare(std::u16string_view(reinterpret_cast<const char16_t*>(right.data()),
                                             right.size()));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Equality, and any other result, gives 0.
  switch (ucol_strcoll(lastCollator, left.data(), left.size(), right.data(), right.size())) {
    case UCOL_LESS:
      return -1;
    case UCOL_GREATER:
      return 1;
    default:
      return 0;
  }
}

// byteTable_ is non-null only for installed single-byte pages. FindPrimaryWeights then fills
// primary_, the per-byte weights behind Compare's shortcut.
TTextCollator::TTextCollator(LCID lcid, bool ignoreCase, int codePage)
    : collator_(Collators().Get(lcid, ignoreCase)),
      byteTable_(SingleByteToUnicode(codePage)),
      codePage_(codePage) {
  FindPrimaryWeights();
}

// primary_ stays empty, which turns the shortcut off, when there is no collator or no byte table.
// It also stays empty when variable characters are shifted (their primary weight is then
// ignorable), when numeric collation lets digits combine, or when any ICU step fails.
void TTextCollator::FindPrimaryWeights() {
  if (collator_ == nullptr || byteTable_ == nullptr) return;
  UErrorCode err = U_ZERO_ERROR;
  if (ucol_getAttribute(collator_, UCOL_ALTERNATE_HANDLING, &err) != UCOL_NON_IGNORABLE ||
      ucol_getAttribute(collator_, UCOL_NUMERIC_COLLATION, &err) != UCOL_OFF || U_FAILURE(err)) {
    return;
  }
  // A character in a contraction (or a prefix rule) made only of the code page's characters
  // collates with its neighbours: it gets no weight of its own here ("L" and the middle dot
  // of cp866, Czech "c" and "h").
  USet* repertoire = uset_openEmpty();
  // The repertoire is the set of code points of all 256 bytes of the page.
  for (int b = 0; b < 256; ++b) uset_add(repertoire, byteTable_[b]);
  USet* contractions = uset_openEmpty();
  USet* neighbourly = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator_, contractions, nullptr, true, &err);
  UChar text[64];
  for (int32_t i = 0; U_SUCCESS(err) && i < uset_getItemCount(contractions); ++i) {
    UChar32 start, end;
    // uset_getItem returns 0 for a range item and the string's length for a string, so ranges are
    // skipped by allInPage = length > 0. A string longer than 64 units sets err, which ends the
    // loop and abandons the table.
    const int32_t length = uset_getItem(contractions, i, &start, &end, text, 64, &err);
    bool allInPage = length > 0;
    for (int32_t k = 0; k < length; ++k) {
      allInPage = allInPage && uset_contains(repertoire, text[k]);
    }
    // Only contractions made wholly of the page's characters can occur in its text, so only their
    // characters lose a weight of their own.
    for (int32_t k = 0; allInPage && k < length; ++k) uset_add(neighbourly, text[k]);
  }
  uset_close(contractions);
  uset_close(repertoire);
  if (U_FAILURE(err)) {
    uset_close(neighbourly);
    return;
  }
  // The primary weight as comparisons see it (after the locale's reordering of scripts): the
  // sort key of the character alone at primary strength, up to four bytes before its end.
  UCollator* primaryOnly = ucol_clone(collator_, &err);
  if (U_SUCCESS(err)) ucol_setStrength(primaryOnly, UCOL_PRIMARY);
  std::vector<uint32_t> weights(256, 0);
  for (int b = 0; U_SUCCESS(err) && b < 256; ++b) {
    const UChar c = byteTable_[b];
    if (uset_contains(neighbourly, c)) continue;
    // Exactly one collation element with a primary weight (others may carry accents).
    UCollationElements* elements = ucol_openElements(collator_, &c, 1, &err);
    int primaries = 0;
    for (int32_t ce; U_SUCCESS(err) && (ce = ucol_next(elements, &err)) != UCOL_NULLORDER;) {
      // A continuation (0xC0 in its low byte) holds the rest of the element before it.
      if ((uint32_t(ce) & 0xC0) != 0xC0 && (uint32_t(ce) >> 16) != 0) ++primaries;
    }
    ucol_closeElements(elements);
    uint8_t key[8];
    const int32_t length = ucol_getSortKey(primaryOnly, &c, 1, key, sizeof key);
    // Skipped when there is not exactly one primary, when the length is outside 2 to 5 (one to
    // four weight bytes plus the terminator), or when the key does not end in 0. Weight 0 tells
    // Compare to take the full path.
    if (primaries != 1 || length < 2 || length > 5 || key[length - 1] != 0) continue;
    uint32_t weight = 0;
    for (int32_t i = 0; i < 4; ++i) weight = weight << 8 | (i < length - 1 ? key[i] : 0);
    weights[size_t(b)] = weight;
  }
  if (primaryOnly != nullptr) ucol_close(primaryOnly);
  uset_close(neighbourly);
  // The weights are kept only when every step succeeded, so a partial table is never installed.
  if (U_SUCCESS(err)) primary_ = std::move(weights);
}

// One collator exists per LCID, case mode and code page. It is built under the lock on first
// request, so FindPrimaryWeights runs once per key. The entry is only added and held by
// unique_ptr, so the returned reference stays valid.
const TTextCollator& TTextCollator::Get(LCID lcid, bool ignoreCase, int codePage) {
  static std::mutex mutex;
  static std::map<std::tuple<LCID, bool, int>, std::unique_ptr<TTextCollator>> collators;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = collators[{lcid, ignoreCase, codePage}];
  if (!slot) slot = std::make_unique<TTextCollator>(lcid, ignoreCase, codePage);
  return *slot;
}

// Same contract as DecodeToUtf16. With a byte table each byte is one unit, so the need is
// text.size() and at most capacity units are written.
size_t TTextCollator::Decode(std::string_view text, char16_t* dest, size_t capacity) const {
  if (byteTable_ == nullptr) return DecodeToUtf16(text, codePage_, dest, capacity);
  const size_t n = std::min(capacity, text.size());
  for (size_t i = 0; i < n; ++i) dest[i] = byteTable_[uint8_t(text[i])];
  return text.size();
}

// Without a collator this defers to CompareStringA with LCID 0 and case kept. The shortcut works
// because identical leading bytes give identical weights, and a primary difference at the first
// differing byte outranks any later difference. In cp1251, "абв" against "абг" stops at index 2,
// and if the weights of в and г are both nonzero and differ, no text is decoded. A text that is a
// prefix of the other, or equal to it, always goes through full collation.
int TTextCollator::Compare(std::string_view a, std::string_view b) const {
  if (collator_ == nullptr) return CompareStringA(0, false, a, b, codePage_);
  if (!primary_.empty()) {
    // Up to the first differing byte both texts have the same weights; there the primary
    // weights decide when they differ, whatever follows.
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    if (i < n) {
      const uint32_t x = primary_[uint8_t(a[i])];
      const uint32_t y = primary_[uint8_t(b[i])];
      if (x != 0 && y != 0 && x != y) return x < y ? -1 : 1;
    }
  }
  std::array<char16_t, 256> left, right;
  const size_t leftSize = Decode(a, left.data(), left.size());
  const size_t rightSize = Decode(b, right.data(), right.size());
  // If either text needs more than 256 units, both are decoded in full onto the heap.
  if (leftSize > left.size() || rightSize > right.size()) {
    const std::u16string longLeft = ToUtf16(a, codePage_), longRight = ToUtf16(b, codePage_);
    return ucol_strcoll(collator_, reinterpret_cast<const UChar*>(longLeft.data()),
                        int32_t(longLeft.size()), reinterpret_cast<const UChar*>(longRight.data()),
                        int32_t(longRight.size()));
  }
  return ucol_strcoll(collator_, reinterpret_cast<const UChar*>(left.data()), int32_t(leftSize),
                      reinterpret_cast<const UChar*>(right.data()), int32_t(rightSize));
}

// Returns the key length the text needs.
size_t TTextCollator::SortKey(std::string_view text, uint8_t* dest, size_t capacity) const {
  std::array<char16_t, 256> local;
  std::u16string heap;
  const char16_t* units = local.data();
  size_t count = Decode(text, local.data(), local.size());
  if (count > local.size()) {
    heap = ToUtf16(text, codePage_);
    units = heap.data();
    count = heap.size();
  }
  if (collator_ != nullptr) {
    return size_t(ucol_getSortKey(collator_, reinterpret_cast<const UChar*>(units), int32_t(count),
                                  dest, int32_t(std::min<size_t>(capacity, INT32_MAX))));
  }
  // Without a collator texts compare by their UTF-16 units (CompareStringA's fallback): each
  // unit as three bytes of seven bits, none of them 0.
  const size_t length = 3 * count + 1;
  if (length <= capacity) {
    for (size_t i = 0; i < count; ++i) {
      dest[3 * i] = uint8_t(1 + (units[i] >> 14));
      dest[3 * i + 1] = uint8_t(1 + ((units[i] >> 7) & 0x7F));
      dest[3 * i + 2] = uint8_t(1 + (units[i] & 0x7F));
    }
    dest[length - 1] = 0;
  }
  return length;
}

namespace {

// UTF-8 text of up to kStackChars UTF-16 units is mapped on the stack.
constexpr int32_t kStackChars = 256;

// Writes at most capacity bytes and returns the count. memmove allows dest to overlap text.
// Single-byte and uninstalled pages keep their byte length under ChangeCaseInPlace, so a prefix
// copy is enough for them.
size_t ChangeCaseTo(std::string_view text, int codePage, LCID lcid, bool upper, char* dest,
                    size_t capacity) {
  if (IsSingleByteCodePage(codePage) || !IsCodePageInstalled(codePage)) {
    const size_t n = std::min(text.size(), capacity);
    std::memmove(dest, text.data(), n);
    ChangeCaseInPlace(dest, n, codePage, lcid, upper);
    return n;
  }
  UChar wide[kStackChars];
  UChar mapped[kStackChars + 16];
  int32_t wideLength = 0;
  // Only UTF-8 of up to 256 bytes is mapped on the stack. The +2 check below stops before a
  // supplementary character, which needs two units, could overrun wide.
  bool onStack = codePage == kCodePageUtf8 && text.size() <= size_t(kStackChars);
  if (onStack) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (int32_t i = 0; i < int32_t(text.size());) {
      UChar32 c;
      // Ill-formed sequences decode as U+FFFD.
      U8_NEXT_OR_FFFD(bytes, i, int32_t(text.size()), c);
      if (wideLength + 2 > kStackChars) {
        onStack = false;
        break;
      }
      U16_APPEND_UNSAFE(wide, wideLength, c);
    }
  }
  // Other multi-byte pages, and text that does not fit, are mapped whole and cut back to a
  // character boundary within capacity.
  if (!onStack) {
    const std::string changed = ChangeCase(text, codePage, lcid, upper);
    const size_t n = CharacterBoundary(changed, capacity, codePage);
    std::memmove(dest, changed.data(), n);
    return n;
  }
  const char* locale = IsTurkic(lcid) ? "tr" : "";
  UErrorCode err = U_ZERO_ERROR;
  // mapped has 16 spare units for case expansions. If ICU needs more it reports overflow, and the
  // text is copied back without any case change.
  const int32_t mappedLength =
      upper ? u_strToUpper(mapped, kStackChars + 16, wide, wideLength, locale, &err)
            : u_strToLower(mapped, kStackChars + 16, wide, wideLength, locale, &err);
  const UChar* source = U_SUCCESS(err) ? mapped : wide;
  const int32_t sourceLength = U_SUCCESS(err) ? mappedLength : wideLength;
  // Back to UTF-8, whole characters only.
  size_t written = 0;
  for (int32_t i = 0; i < sourceLength;) {
    UChar32 c;
    U16_NEXT(source, i, sourceLength, c);
    // U16_NEXT passes a lone surrogate through as itself; writing U+FFFD in its place keeps the
    // output well-formed UTF-8.
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    uint8_t encoded[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(encoded, length, c);
    // Stops at the first character that does not fit whole, so the output never ends partway
    // through a character.
    if (written + size_t(length) > capacity) break;
    std::memcpy(dest + written, encoded, size_t(length));
    written += size_t(length);
  }
  return written;
}

}  // namespace

size_t UpperCaseTo(std::string_view text, int codePage, LCID lcid, char* dest, size_t capacity) {
  return ChangeCaseTo(text, codePage, lcid, true, dest, capacity);
}

size_t LowerCaseTo(std::string_view text, int codePage, LCID lcid, char* dest, size_t capacity) {
  return ChangeCaseTo(text, codePage, lcid, false, dest, capacity);
}

std::string UpperCase(std::string_view text, int codePage, LCID lcid) {
  return ChangeCase(text, codePage, lcid, true);
}
std::string LowerCase(std::string_view text, int codePage, LCID lcid) {
  return ChangeCase(text, codePage, lcid, false);
}
void UpperCaseInPlace(char* text, size_t length, int codePage, LCID lcid) {
  ChangeCaseInPlace(text, length, codePage, lcid, true);
}
void LowerCaseInPlace(char* text, size_t length, int codePage, LCID lcid) {
  ChangeCaseInPlace(text, length, codePage, lcid, false);
}

// Ignores the locale, so a Turkish i still becomes I.
char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Chosen by primary language, with particular language ids picking the Cyrillic or simplified
// variant, and 1252 for anything not listed. For example, 0x0C1A has primary language 0x1A and is
// listed, so it gives 1251, while 0x041A gives 1250.
int AnsiCodePageForLocale(LCID lcid) {
  const uint16_t langId = uint16_t(lcid & 0xFFFF);
  switch (PrimaryLanguage(lcid)) {
    case 0x01:
    case 0x20:
    case 0x29:  // Arabic, Urdu, Persian
      return 1256;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:  // bg, ru, uk, be, mk
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:  // kk, ky, tt, mn
      return 1251;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return 1250;  // cs, hu, pl, ro, sk, sq, sl
    case 0x1A:      // Croatian, Serbian, Bosnian: Cyrillic variants use 1251
      return (langId == 0x0C1A || langId == 0x201A || langId == 0x1C1A) ? 1251 : 1250;
    case 0x04:  // Chinese: simplified 936, traditional 950
      return (langId == 0x0804 || langId == 0x1004) ? 936 : 950;
    case 0x08:
      return 1253;
    case 0x0D:
      return 1255;
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    case 0x1E:
      return 874;
    case 0x1F:
      return 1254;
    case 0x2C:
      return langId == 0x082C ? 1251 : 1254;  // Azerbaijani
    case 0x43:
      return langId == 0x0843 ? 1251 : 1254;  // Uzbek
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;  // et, lv, lt
    case 0x2A:
      return 1258;
    default:
      return 1252;
  }
}

// US English is tested before the switch because the default case gives 850 to every other
// language whose ANSI page is 1252. For example, 0x0809 has primary language 0x09, reaches the
// default, and gets 850, whereas 0x0409 gets 437.
int OemCodePageForLocale(LCID lcid) {
  const uint16_t langId = uint16_t(lcid & 0xFFFF);
  if (langId == 0x0409) return 437;
  switch (PrimaryLanguage(lcid)) {
    case 0x01:
    case 0x20:
    case 0x29:
      return 720;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x44:
    case 0x50:
      return 866;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return 852;
    case 0x1A:
      return (langId == 0x0C1A || langId == 0x201A || langId == 0x1C1A) ? 855 : 852;
    case 0x04:
      return (langId == 0x0804 || langId == 0x1004) ? 936 : 950;
    case 0x08:
      return 737;
    case 0x0D:
      return 862;
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    case 0x1E:
      return 874;
    case 0x1F:
      return 857;
    case 0x2C:
      return langId == 0x082C ? 866 : 857;
    case 0x43:
      return langId == 0x0843 ? 866 : 857;
    case 0x25:
    case 0x26:
    case 0x27:
      return 775;
    case 0x2A:
      return 1258;
    default:
      return AnsiCodePageForLocale(lcid) == 1252 ? 850 : 437;
  }
}

}  // namespace platform
