// TDbfTextTranslator: the dataset's built-in translation of texts between the table's code page
// and the system's (field values, memo contents, search values). TDbf owns one, sets it up at
// open from the table's code page, and asks it for every text it hands out or takes; an
// OnTranslate handler or a derived class's Translate replaces it (TDbf decides which applies).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/locale/code_pages.h"
#include "platform/os/streams.h"

namespace dbf {

// How the table's code page relates to the system's: the same as the ANSI code page (no
// translation), the OEM code page, another installed one, or one that cannot be converted.
enum CodePageMode { cpmUnavailable, cpmNoneNeeded, cpmOemAnsi, cpmInstalled };

class TDbfTextTranslator {
 public:
  // A replacement translation (the dataset's OnTranslate): converts the NUL-terminated src
  // into dest (room for 4 * strlen(src) + 1 bytes), answers the bytes written or -1.
  using TReplacement = std::function<int(const char* src, char* dest, bool toOem)>;

  // At open: the table's code page compared with the system's, looked up once per open (the
  // locale settings behind it are read from the environment, too slow for every value).
  void Detect(int tableCodePage);
  // The table's code page replaced at open (the answer to a language warning), with its mode.
  void UseCodePage(int tableCodePage, CodePageMode mode);
  // The code page settled: caches what field reads ask of every value. builtIn says whether
  // the dataset's Translate is the built-in one (not a derived class's).
  void Settle(bool builtIn);
  // At close: the table's code page no longer applies to translations.
  void Release() { tableOpen_ = false; }

  CodePageMode Mode() const { return mode_; }
  int AnsiCodePage() const { return ansiCodePage_; }
  bool BuiltIn() const { return builtIn_; }
  // Whether a stored text read for the system is its bytes as they are (the same code page,
  // and not UTF-8, whose texts are checked).
  bool StoredBytesAreText() const {
    return mode_ == cpmNoneNeeded && ansiCodePage_ != platform::kCodePageUtf8;
  }
  // Whether a text of the table's code page may be cut at any byte: no character there takes
  // several bytes, or the table is UTF-8, whose texts are checked when translated.
  bool CutsAnywhere() const {
    return !multiByteTable_ || tableCodePage_ == platform::kCodePageUtf8;
  }

  // Appends src translated from the system's code page to the table's (toOem) or back.
  void Append(std::string_view src, bool toOem, std::string& out) const {
    if (!toOem && readUtf8Table_ != nullptr) {
      readUtf8Table_->Append(src, out);
      return;
    }
    AppendConverted(src, toOem, out);
  }
  // The built-in Translate: src translated into dst (room for 4 * strlen(src) + 1 bytes);
  // answers the bytes written.
  int Translate(const char* src, char* dst, bool toOem);
  // Memo contents between the table's and the system's code page (any length change allowed),
  // through replacement when it is set.
  std::string TranslateContents(const uint8_t* data, size_t length, bool toOem,
                                const TReplacement& replacement) const;
  // The room a memo read for translation lands in, kept for the next one so a scan's memo
  // reads allocate only while memos grow.
  platform::TMemoryStream& MemoBytes() { return memoBytes_; }

  // The length of a text in the table's code page trimmed to whole characters within maxBytes.
  size_t WholeCharacters(const char* text, size_t length, size_t maxBytes) const {
    if (!multiByteTable_) return std::min(length, maxBytes);
    return WholeMultiByteCharacters(text, length, maxBytes);
  }

 private:
  void AppendConverted(std::string_view src, bool toOem, std::string& out) const;
  size_t WholeMultiByteCharacters(const char* text, size_t length, size_t maxBytes) const;

  CodePageMode mode_ = cpmNoneNeeded;
  // The system's ANSI code page as it was when the table was opened.
  int ansiCodePage_ = 0;
  // The table's code page and whether it has characters of several bytes; tableOpen_ while
  // it applies.
  int tableCodePage_ = 0;
  bool tableOpen_ = false;
  bool multiByteTable_ = false;
  // Whether the dataset's Translate is the built-in one, so field reads may translate without
  // calling it.
  bool builtIn_ = true;
  // The UTF-8 forms of the table's bytes when a single-byte table is read on a UTF-8 system.
  const platform::Utf8ByteTable* readUtf8Table_ = nullptr;
  // The built-in Translate's result before it is copied to the caller's room.
  std::string translateScratch_;
  platform::TMemoryStream memoBytes_;  // a translated memo as stored, kept for the next one
};

}  // namespace dbf
