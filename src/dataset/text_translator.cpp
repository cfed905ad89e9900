// TDbfTextTranslator: code-page detection at open and the built-in text translation.
#include "dataset/text_translator.h"

#include <cstring>

#include "tablefile/dbf_lang.h"
#include "tablefile/engine_settings.h"

namespace dbf {

using namespace platform;

namespace {

// Length of the longest prefix of a UTF-8 text that holds only whole characters: a final
// lead byte whose continuation bytes are missing is dropped.
size_t WholeUtf8Length(const char* text, size_t length) {
  size_t start = length;
  int continuation = 0;
  while (start > 0 && continuation < 4 && (uint8_t(text[start - 1]) & 0xC0) == 0x80) {
    --start;
    ++continuation;
  }
  if (start == 0) return continuation == 0 ? 0 : length;  // only continuation bytes: leave it
  const uint8_t lead = uint8_t(text[start - 1]);
  size_t need = 1;
  if (lead >= 0xF0) {
    need = 4;
  } else if (lead >= 0xE0) {
    need = 3;
  } else if (lead >= 0xC0) {
    need = 2;
  }
  if (need == 1) return length;  // ASCII (or stray bytes) end the text: nothing to drop
  return size_t(continuation) + 1 < need ? start - 1 : length;
}

}  // namespace

void TDbfTextTranslator::Detect(int tableCodePage) {
  ansiCodePage_ = GetACP();
  tableCodePage_ = tableCodePage;
  tableOpen_ = true;
  if (tableCodePage == ansiCodePage_) {
    mode_ = cpmNoneNeeded;
  } else if (tableCodePage == GetOEMCP()) {
    mode_ = cpmOemAnsi;
  } else if (DbfGlobals().CodePageInstalled(tableCodePage)) {
    mode_ = cpmInstalled;
  } else {
    mode_ = cpmUnavailable;
  }
}

void TDbfTextTranslator::UseCodePage(int tableCodePage, CodePageMode mode) {
  tableCodePage_ = tableCodePage;
  mode_ = mode;
}

void TDbfTextTranslator::Settle(bool builtIn) {
  multiByteTable_ = !IsSingleByteCodePage(tableCodePage_);
  builtIn_ = builtIn;
  // A single-byte table read on a UTF-8 system converts through a byte table.
  readUtf8Table_ = mode_ != cpmNoneNeeded && ansiCodePage_ == kCodePageUtf8
                       ? Utf8ByteTableOf(tableCodePage_)
                       : nullptr;
}

void TDbfTextTranslator::AppendConverted(std::string_view src, bool toOem, std::string& out) const {
  int fromCodePage = ansiCodePage_;
  int toCodePage = fromCodePage;
  if (mode_ != cpmNoneNeeded && tableOpen_) {
    if (toOem) {
      toCodePage = tableCodePage_;
    } else {
      fromCodePage = tableCodePage_;
    }
  }
  if (fromCodePage != toCodePage) {
    ConvertCodePage(src, fromCodePage, toCodePage, out);
  } else if (fromCodePage == kCodePageUtf8 && !IsValidUtf8(src)) {
    // Text said to be UTF-8 may hold other bytes (a table without a language driver read on a
    // UTF-8 system): they become U+FFFD, never invalid UTF-8.
    AppendValidUtf8(src, out);
  } else {
    out.append(src);
  }
}

int TDbfTextTranslator::Translate(const char* src, char* dst, bool toOem) {
  // No translation grows a text beyond the four bytes a character dst has room for.
  translateScratch_.clear();
  Append(std::string_view(src, std::strlen(src)), toOem, translateScratch_);
  std::memcpy(dst, translateScratch_.data(), translateScratch_.size());
  dst[translateScratch_.size()] = '\0';
  return int(translateScratch_.size());
}

std::string TDbfTextTranslator::TranslateContents(const uint8_t* data, size_t length, bool toOem,
                                                  const TReplacement& replacement) const {
  const char* text = reinterpret_cast<const char*>(data);
  if (replacement) {
    const std::string source(text, length);
    std::string result(4 * length + 1, '\0');
    int written = replacement(source.c_str(), result.data(), toOem);
    if (written < 0) written = int(std::strlen(result.c_str()));
    result.resize(size_t(written));
    return result;
  }
  std::string out;
  if (!toOem && tableCodePage_ == ansiCodePage_ && tableCodePage_ == kCodePageUtf8) {
    // Text said to be UTF-8 that holds other bytes is handed out with U+FFFD for them.
    const std::string_view stored(text, length);
    if (IsValidUtf8(stored)) return std::string(stored);
    AppendValidUtf8(stored, out);
    return out;
  }
  if (mode_ == cpmNoneNeeded) return std::string(text, length);
  if (toOem) {
    TranslateText(ansiCodePage_, tableCodePage_, text, length, out);
  } else {
    TranslateText(tableCodePage_, ansiCodePage_, text, length, out);
  }
  return out;
}

size_t TDbfTextTranslator::WholeMultiByteCharacters(const char* text, size_t length,
                                                    size_t maxBytes) const {
  if (tableCodePage_ == kCodePageUtf8) {
    const size_t cut = CharacterBoundary(std::string_view(text, length), maxBytes, tableCodePage_);
    return WholeUtf8Length(text, cut);
  }
  // Double-byte code pages: walking from the start drops a lead byte without its trail byte,
  // whether the cut or the writer of the file left it there. (The walk reads only the bytes
  // before the limit; the longer view keeps it from answering early for a text that fits.)
  if (maxBytes < length) {
    return CharacterBoundary(std::string_view(text, length), maxBytes, tableCodePage_);
  }
  if (length == 0) return 0;
  return CharacterBoundary(std::string_view(text, length + 1), length, tableCodePage_);
}

}  // namespace dbf
