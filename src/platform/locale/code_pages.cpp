// Windows code pages on ICU. Single-byte code pages are turned into 256-entry tables once, so
// that the common conversions (DOS and Windows pages to each other and to UTF-8) run without
// ICU converters and without allocation; multi-byte pages go through cached ICU converters.
#include "platform/locale/code_pages.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/locale/locales.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kSubstitute = '?';

// The length of the run of ASCII bytes text begins with. Nearly every text the engine converts
// is ASCII throughout, or mostly: eight bytes are looked at at once.
size_t AsciiRun(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t at = 0;
  for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

// Upper halves (0x80..0xAF) of DOS code pages ICU does not carry; 0xB0..0xFF are those of
// code page 437 (box drawing, Greek and mathematical signs), as in the original pages.
// 620: Mazovia, the Polish DOS page FoxPro uses.
constexpr char16_t kMazoviaHigh[48] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x0105, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x0107, 0x00C4, 0x0104,  // 88
    0x0118, 0x0119, 0x0142, 0x00F4, 0x00F6, 0x0106, 0x00FB, 0x00F9,  // 90
    0x015A, 0x00D6, 0x00DC, 0x00A2, 0x0141, 0x00A5, 0x015B, 0x0192,  // 98
    0x0179, 0x017B, 0x00F3, 0x00D3, 0x0144, 0x0143, 0x017A, 0x017C,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
};
// 867 (dBase) and 895 (FoxPro): Kamenicky, the Czech and Slovak DOS page. ICU's "ibm-867" is
// an unrelated Hebrew page, so it must not be used for 867.
constexpr char16_t kKamenickyHigh[48] = {
    0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D,  // 80
    0x011B, 0x011A, 0x0139, 0x00CD, 0x013E, 0x013A, 0x00C4, 0x00C1,  // 88
    0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,  // 90
    0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0148, 0x0147, 0x016E, 0x00D4,  // A0
    0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB,  // A8
};

struct CodePageDef {
  int codePage;
  const char* icuName;      // nullptr: our own table
  const char16_t* ownHigh;  // 0x80..0xAF of our own table, the rest from code page 437
};

// Code page 868 (the Bulgarian dBase driver BGDB868) is left out on purpose: its layout is not
// documented well enough, and ICU's "ibm-868" is Urdu, which would garble such tables.
constexpr CodePageDef kCodePages[] = {
    {437, "ibm-437", nullptr},          {620, nullptr, kMazoviaHigh},
    {737, "ibm-737", nullptr},          {775, "ibm-775", nullptr},
    {850, "ibm-850", nullptr},          {852, "ibm-852", nullptr},
    {855, "ibm-855", nullptr},          {857, "ibm-857", nullptr},
    {858, "ibm-858", nullptr},          {860, "ibm-860", nullptr},
    {861, "ibm-861", nullptr},          {862, "ibm-862", nullptr},
    {863, "ibm-863", nullptr},          {864, "ibm-864", nullptr},
    {865, "ibm-865", nullptr},          {866, "ibm-866", nullptr},
    {867, nullptr, kKamenickyHigh},     {869, "ibm-869", nullptr},
    {874, "windows-874", nullptr},      {895, nullptr, kKamenickyHigh},
    {932, "windows-932", nullptr},      {936, "windows-936", nullptr},
    {949, "windows-949", nullptr},      {950, "windows-950", nullptr},
    {1250, "windows-1250", nullptr},    {1251, "windows-1251", nullptr},
    {1252, "windows-1252", nullptr},    {1253, "windows-1253", nullptr},
    {1254, "windows-1254", nullptr},    {1255, "windows-1255", nullptr},
    {1256, "windows-1256", nullptr},    {1257, "windows-1257", nullptr},
    {1258, "windows-1258", nullptr},    {10000, "macos-0_2-10.2", nullptr},
    {10006, "macos-6_2-10.4", nullptr}, {10007, "x-mac-cyrillic", nullptr},
    {10029, "macos-29-10.2", nullptr},  {10081, "macos-35-10.2", nullptr},
    {20866, "KOI8-R", nullptr},         {21866, "KOI8-U", nullptr},
    {28591, "ISO-8859-1", nullptr},     {28592, "ISO-8859-2", nullptr},
    {28593, "ISO-8859-3", nullptr},     {28594, "ISO-8859-4", nullptr},
    {28595, "ISO-8859-5", nullptr},     {28596, "ISO-8859-6", nullptr},
    {28597, "ISO-8859-7", nullptr},     {28598, "ISO-8859-8", nullptr},
    {28599, "ISO-8859-9", nullptr},     {28605, "ISO-8859-15", nullptr},
};

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Every byte decodes to one UTF-16 unit (U+FFFD when the page leaves it undefined); encoding
// looks characters up in a sorted reverse table.
class SingleBytePage {
 public:
  char16_t toUnicode[256];
  Utf8ByteTable utf8;

  // Builds the tables derived from toUnicode: the encoding and the UTF-8 forms.
  void BuildReverse() {
    utf8.Build(toUnicode);
    reverse_.clear();
    for (int b = 255; b >= 0; --b) {
      if (toUnicode[b] != kReplacement) reverse_.push_back({toUnicode[b], uint8_t(b)});
    }
    // Stable, and built from the top down, so a character defined twice encodes to its
    // lowest byte.
    std::stable_sort(reverse_.begin(), reverse_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
  }
  // The byte for c, or -1.
  int Encode(char16_t c) const {
    if (c < 0x80 && toUnicode[c] == c) return c;
    auto it = std::lower_bound(reverse_.begin(), reverse_.end(), c,
                               [](const auto& e, char16_t v) { return e.first < v; });
    return (it != reverse_.end() && it->first == c) ? it->second : -1;
  }

 private:
  std::vector<std::pair<char16_t, uint8_t>> reverse_;
};

void ToUnicodeReplace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *err = U_ZERO_ERROR;
  const UChar replacement = kReplacement;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

ConverterPtr OpenConverter(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  ConverterPtr c(ucnv_open(name, &err));
  if (U_FAILURE(err)) return nullptr;
  ucnv_setToUCallBack(c.get(), ToUnicodeReplace, nullptr, nullptr, nullptr, &err);
  ucnv_setSubstChars(c.get(), &kSubstitute, 1, &err);
  return c;
}

class Registry {
 public:
  Registry() {
    std::vector<std::pair<const CodePageDef*, std::unique_ptr<SingleBytePage>>> own;
    for (const auto& def : kCodePages) {
      if (def.icuName == nullptr) continue;
      ConverterPtr c = OpenConverter(def.icuName);
      if (!c) continue;
      if (ucnv_getMaxCharSize(c.get()) == 1) {
        singleByte_[def.codePage] = BuildFromIcu(c.get());
      } else {
        multiByteNames_[def.codePage] = def.icuName;
      }
      installed_.push_back(def.codePage);
    }
    if (const SingleBytePage* base = Find(437)) {
      for (const auto& def : kCodePages) {
        if (def.ownHigh == nullptr) continue;
        auto page = std::make_unique<SingleBytePage>(*base);
        std::copy(def.ownHigh, def.ownHigh + 48, page->toUnicode + 0x80);
        page->BuildReverse();
        singleByte_[def.codePage] = std::move(page);
        installed_.push_back(def.codePage);
      }
    }
    // Where ICU's table leaves out a byte Windows defines.
    if (auto it = singleByte_.find(852); it != singleByte_.end()) {
      it->second->toUnicode[0xAA] = 0x00AC;  // NOT SIGN
      it->second->BuildReverse();
    }
    installed_.push_back(kCodePageUtf8);
    std::sort(installed_.begin(), installed_.end());
  }

  const std::vector<int>& Installed() const { return installed_; }
  const SingleBytePage* Find(int codePage) const {
    auto it = singleByte_.find(codePage);
    return it == singleByte_.end() ? nullptr : it->second.get();
  }
  const char* MultiByteName(int codePage) const {
    auto it = multiByteNames_.find(codePage);
    return it == multiByteNames_.end() ? nullptr : it->second;
  }

  // Byte-to-byte table between two single-byte pages, built on first use and kept.
  const std::array<uint8_t, 256>& PairTable(int from, int to, const SingleBytePage& f,
                                            const SingleBytePage& t) {
    // Field after field of one table uses the same pair: skip the lock for it.
    thread_local int lastFrom = 0;
    thread_local int lastTo = 0;
    thread_local const std::array<uint8_t, 256>* last = nullptr;
    if (last != nullptr && lastFrom == from && lastTo == to) return *last;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = pairs_[(uint64_t(uint32_t(from)) << 32) | uint32_t(to)];
    if (!slot) {
      slot = std::make_unique<std::array<uint8_t, 256>>();
      for (int b = 0; b < 256; ++b) {
        int e = f.toUnicode[b] == kReplacement ? -1 : t.Encode(f.toUnicode[b]);
        (*slot)[b] = e < 0 ? uint8_t(kSubstitute) : uint8_t(e);
      }
    }
    lastFrom = from;
    lastTo = to;
    last = slot.get();
    return *slot;
  }

 private:
  static std::unique_ptr<SingleBytePage> BuildFromIcu(UConverter* c) {
    auto page = std::make_unique<SingleBytePage>();
    // Fallback mappings too: Windows decodes those bytes as well (0xAA of 852 is U+00AC).
    ucnv_setFallback(c, true);
    for (int b = 0; b < 256; ++b) {
      const char byte = char(b);
      UChar out[4];
      UErrorCode err = U_ZERO_ERROR;
      ucnv_reset(c);
      int32_t n = ucnv_toUChars(c, out, 4, &byte, 1, &err);
      char16_t u = (U_SUCCESS(err) && n == 1) ? char16_t(out[0]) : kReplacement;
      // IBM's tables swap 0x1A, 0x1C and 0x7F; Windows keeps the ASCII half as it is.
      if (b < 0x80 && u < 0x80 && u != b) u = char16_t(b);
      page->toUnicode[b] = u;
    }
    page->BuildReverse();
    return page;
  }

  std::vector<int> installed_;
  std::unordered_map<int, std::unique_ptr<SingleBytePage>> singleByte_;
  std::unordered_map<int, const char*> multiByteNames_;
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<std::array<uint8_t, 256>>> pairs_;
};

Registry& Reg() {
  static Registry registry;
  return registry;
}

// ICU converters keep state, so each thread has its own.
UConverter* ThreadConverter(int codePage) {
  thread_local std::unordered_map<int, ConverterPtr> converters;
  auto& slot = converters[codePage];
  if (!slot) {
    const char* name = Reg().MultiByteName(codePage);
    if (name == nullptr) return nullptr;
    slot = OpenConverter(name);
  }
  if (slot) ucnv_reset(slot.get());
  return slot.get();
}

bool IsDoubleByteLead(int codePage, uint8_t b) {
  switch (codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

void AppendUtf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t i = 0;
  U8_APPEND_UNSAFE(buf, i, c);
  out.append(buf, size_t(i));
}

// Next code point of UTF-8 text; ill-formed sequences give U+FFFD (one per maximal bad part).
UChar32 NextUtf8(std::string_view text, size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = int32_t(pos);
  UChar32 c;
  U8_NEXT_OR_FFFD(s, i, int32_t(text.size()), c);
  pos = size_t(i);
  return c;
}

std::atomic<int> pinnedAnsi{0};
std::atomic<int> pinnedOem{0};

}  // namespace

void AppendValidUtf8(std::string_view text, std::string& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Runs of ASCII are copied whole.
    const size_t run = pos + AsciiRun(text.substr(pos));
    out.append(text, pos, run - pos);
    pos = run;
    if (pos < text.size()) AppendUtf8(out, NextUtf8(text, pos));
  }
}

bool IsValidUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = int32_t(text.size());
  for (int32_t i = 0; i < length;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

int CodePageFromCharsetName(std::string_view charset) {
  std::string key;
  for (char ch : charset) {
    if (ch == '-' || ch == '_') continue;
    key += char(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  }
  if (key == "UTF8") return kCodePageUtf8;
  if (key == "KOI8R") return 20866;
  if (key == "KOI8U") return 21866;
  if (key == "EUCJP" || key == "SJIS" || key == "SHIFTJIS") return 932;
  if (key == "GBK" || key == "GB2312" || key == "EUCCN") return 936;
  if (key == "EUCKR") return 949;
  if (key == "BIG5") return 950;
  auto number = [&](std::string_view prefix) -> int {
    if (key.compare(0, prefix.size(), prefix) != 0 || key.size() == prefix.size()) return 0;
    int v = 0;
    for (size_t i = prefix.size(); i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9' || v > 100000) return 0;
      v = v * 10 + (key[i] - '0');
    }
    return v;
  };
  if (int v = number("ISO8859"); v >= 1 && v <= 15) return 28590 + v;
  if (int v = number("CP"); v != 0) return v;
  if (int v = number("WINDOWS"); v != 0) return v;
  if (int v = number("IBM"); v != 0) return v;
  return 0;
}

int GetACP() {
  if (int pinned = pinnedAnsi.load()) return pinned;
  std::string name = EnvironmentLocaleName();
  size_t dot = name.find('.');
  if (dot != std::string::npos) {
    std::string_view charset = std::string_view(name).substr(dot + 1);
    charset = charset.substr(0, charset.find('@'));
    int cp = CodePageFromCharsetName(charset);
    if (cp != 0 && IsCodePageInstalled(cp)) return cp;
  }
  return AnsiCodePageForLocale(GetUserDefaultLCID());
}

int GetOEMCP() {
  if (int pinned = pinnedOem.load()) return pinned;
  return OemCodePageForLocale(GetUserDefaultLCID());
}

void SetSystemCodePages(int ansiCodePage, int oemCodePage) {
  pinnedAnsi = ansiCodePage;
  pinnedOem = oemCodePage;
}

void Utf8ByteTable::Build(const char16_t (&toUnicode)[256]) {
  for (int b = 0; b < 256; ++b) {
    int32_t length = 0;
    uint8_t encoded[4];
    U8_APPEND_UNSAFE(encoded, length, UChar32(toUnicode[b]));
    std::memcpy(bytes_[b], encoded, size_t(length));
    lengths_[b] = uint8_t(length);
  }
}

void Utf8ByteTable::Append(std::string_view text, std::string& out) const {
  // Most field values are this short; they are converted straight into out.
  if (text.size() <= 2 * sizeof(uint64_t)) {
    AppendShort(text, out);
    return;
  }
  // ASCII text is copied as it is, whatever the page says of its bytes (as ConvertCodePage).
  if (AsciiRun(text) == text.size()) {
    out.append(text);
    return;
  }
  // Converted a piece at a time on the stack and appended, so the string grows to the converted
  // length only: a short value stays in the string's own room, with no allocation. Every form
  // is at most three bytes (the pages map into the BMP); the last copy writes a whole word.
  constexpr size_t kPiece = 64;
  char converted[3 * kPiece + 1];
  if (text.size() > kPiece) {
    size_t length = out.size();
    for (char ch : text) length += lengths_[uint8_t(ch)];
    out.reserve(length);
  }
  for (size_t at = 0; at < text.size(); at += kPiece) {
    const std::string_view piece = text.substr(at, kPiece);
    char* next = converted;
    for (char ch : piece) {
      const uint8_t b = uint8_t(ch);
      std::memcpy(next, bytes_[b], 4);
      next += lengths_[b];
    }
    out.append(converted, size_t(next - converted));
  }
}

void Utf8ByteTable::AppendShort(std::string_view text, std::string& out) const {
  // Whether the text is ASCII: from two words, the first eight bytes and the last eight, when
  // it has eight.
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  uint64_t bits = 0;
  if (text.size() >= sizeof bits) {
    uint64_t head, tail;
    std::memcpy(&head, text.data(), sizeof head);
    std::memcpy(&tail, text.data() + text.size() - sizeof tail, sizeof tail);
    bits = head | tail;
  } else {
    for (char ch : text) bits |= uint8_t(ch);
  }
  if ((bits & kHighBits) == 0) {
    out.append(text);
    return;
  }
  // The converted length first, so out grows once, to the length it keeps (a value that fits
  // the string's own room allocates nothing); a form is copied as a word while the room ahead
  // holds one.
  size_t length = 0;
  for (char ch : text) length += lengths_[uint8_t(ch)];
  const size_t start = out.size();
  out.resize(start + length);
  char* next = out.data() + start;
  char* const end = next + length;
  for (char ch : text) {
    const uint8_t b = uint8_t(ch);
    if (end - next >= 4) {
      std::memcpy(next, bytes_[b], 4);
    } else {
      for (uint8_t i = 0; i < lengths_[b]; ++i) next[i] = bytes_[b][i];
    }
    next += lengths_[b];
  }
}

const Utf8ByteTable* Utf8ByteTableOf(int codePage) {
  const SingleBytePage* page = Reg().Find(codePage);
  return page ? &page->utf8 : nullptr;
}

const char16_t* SingleByteToUnicode(int codePage) {
  const SingleBytePage* page = Reg().Find(codePage);
  return page ? page->toUnicode : nullptr;
}

const std::vector<int>& EnumSystemCodePages() {
  return Reg().Installed();
}

bool IsCodePageInstalled(int codePage) {
  const auto& list = Reg().Installed();
  return std::binary_search(list.begin(), list.end(), codePage);
}

bool IsSingleByteCodePage(int codePage) {
  return Reg().Find(codePage) != nullptr;
}

bool ConvertSingleByteInPlace(char* text, size_t length, int fromCodePage, int toCodePage) {
  Registry& reg = Reg();
  const SingleBytePage* from = reg.Find(fromCodePage);
  const SingleBytePage* to = reg.Find(toCodePage);
  if (!from || !to) return false;
  if (fromCodePage == toCodePage) return true;
  const auto& table = reg.PairTable(fromCodePage, toCodePage, *from, *to);
  for (size_t i = 0; i < length; ++i) text[i] = char(table[uint8_t(text[i])]);
  return true;
}

size_t DecodeToUtf16(std::string_view text, int codePage, char16_t* dest, size_t capacity) {
  if (const SingleBytePage* page = Reg().Find(codePage)) {
    size_t n = std::min(capacity, text.size());
    for (size_t i = 0; i < n; ++i) dest[i] = page->toUnicode[uint8_t(text[i])];
    return text.size();
  }
  if (codePage == kCodePageUtf8) {
    size_t needed = 0;
    for (size_t pos = 0; pos < text.size();) {
      UChar32 c = NextUtf8(text, pos);
      if (U_IS_BMP(c)) {
        if (needed < capacity) dest[needed] = char16_t(c);
        ++needed;
      } else {
        if (needed < capacity) dest[needed] = U16_LEAD(c);
        if (needed + 1 < capacity) dest[needed + 1] = U16_TRAIL(c);
        needed += 2;
      }
    }
    return needed;
  }
  if (UConverter* c = ThreadConverter(codePage)) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(dest), int32_t(capacity), text.data(),
                              int32_t(text.size()), &err);
    return n < 0 ? 0 : size_t(n);
  }
  // Not installed: each byte stands for the code point of the same number.
  size_t n = std::min(capacity, text.size());
  for (size_t i = 0; i < n; ++i) dest[i] = uint8_t(text[i]);
  return text.size();
}

std::u16string ToUtf16(std::string_view text, int codePage) {
  std::u16string out(text.size(), u'\0');
  size_t needed = DecodeToUtf16(text, codePage, out.data(), out.size());
  if (needed > out.size()) {
    out.resize(needed);
    needed = DecodeToUtf16(text, codePage, out.data(), out.size());
  }
  out.resize(needed);
  return out;
}

namespace {

void AppendFromUtf16(std::u16string_view text, int codePage, std::string& out) {
  if (const SingleBytePage* page = Reg().Find(codePage)) {
    for (size_t i = 0; i < text.size(); ++i) {
      char16_t u = text[i];
      if (U16_IS_LEAD(u) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) ++i;
      int e = page->Encode(u);
      out.push_back(e < 0 ? kSubstitute : char(e));
    }
    return;
  }
  if (codePage == kCodePageUtf8) {
    for (size_t i = 0; i < text.size();) {
      UChar32 c;
      U16_NEXT(text.data(), i, text.size(), c);
      AppendUtf8(out, U_IS_SURROGATE(c) ? UChar32(kReplacement) : c);
    }
    return;
  }
  if (UConverter* c = ThreadConverter(codePage)) {
    size_t start = out.size();
    size_t room = size_t(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(c)));
    out.resize(start + room);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n =
        ucnv_fromUChars(c, out.data() + start, int32_t(room),
                        reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &err);
    out.resize(start + (U_FAILURE(err) || n < 0 ? 0 : size_t(n)));
    return;
  }
  for (char16_t u : text) out.push_back(u <= 0xFF ? char(u) : kSubstitute);
}

}  // namespace

std::string FromUtf16(std::u16string_view text, int codePage) {
  std::string out;
  AppendFromUtf16(text, codePage, out);
  return out;
}

void ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage, std::string& out) {
  // Most text is ASCII, which every code page we convert keeps as it is (and an unknown code
  // page copies anyway): no look-ups for it.
  if (AsciiRun(text) == text.size()) {
    out.append(text);
    return;
  }
  if (fromCodePage == toCodePage || !IsCodePageInstalled(fromCodePage) ||
      !IsCodePageInstalled(toCodePage)) {
    out.append(text);
    return;
  }
  Registry& reg = Reg();
  const SingleBytePage* from = reg.Find(fromCodePage);
  const SingleBytePage* to = reg.Find(toCodePage);
  if (from && to) {
    const auto& table = reg.PairTable(fromCodePage, toCodePage, *from, *to);
    size_t start = out.size();
    out.resize(start + text.size());
    for (size_t i = 0; i < text.size(); ++i) out[start + i] = char(table[uint8_t(text[i])]);
    return;
  }
  if (from && toCodePage == kCodePageUtf8) {
    from->utf8.Append(text, out);
    return;
  }
  if (to && fromCodePage == kCodePageUtf8) {
    out.reserve(out.size() + text.size());
    for (size_t pos = 0; pos < text.size();) {
      UChar32 c = NextUtf8(text, pos);
      int e = (c > 0xFFFF || c == kReplacement) ? -1 : to->Encode(char16_t(c));
      out.push_back(e < 0 ? kSubstitute : char(e));
    }
    return;
  }
  AppendFromUtf16(ToUtf16(text, fromCodePage), toCodePage, out);
}

std::string ConvertCodePage(std::string_view text, int fromCodePage, int toCodePage) {
  std::string out;
  ConvertCodePage(text, fromCodePage, toCodePage, out);
  return out;
}

size_t CharacterBoundary(std::string_view text, size_t maxBytes, int codePage) {
  if (text.size() <= maxBytes) return text.size();
  if (codePage == kCodePageUtf8) {
    // Step back over at most three continuation bytes to the start of the cut character.
    size_t p = maxBytes;
    for (int step = 0; step < 3 && p > 0 && (uint8_t(text[p]) & 0xC0) == 0x80; ++step) --p;
    return (uint8_t(text[p]) & 0xC0) == 0x80 ? maxBytes : p;
  }
  if (IsDoubleByteLead(codePage, 0x81) && !IsSingleByteCodePage(codePage)) {
    size_t i = 0;
    while (i < maxBytes) {
      size_t len = IsDoubleByteLead(codePage, uint8_t(text[i])) ? 2 : 1;
      if (i + len > maxBytes) break;
      i += len;
    }
    return i;
  }
  return maxBytes;
}

}  // namespace platform
