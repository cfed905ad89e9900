// Writes a record of text fields as a CSV line body in a few 64-byte vector steps
// (AVX-512 with VBMI and VBMI2), where the CPU has them: the fields' bytes are gathered with
// a comma after each, the trailing blanks of every field are found at once, and what is kept
// is packed together. Records it cannot take alone (a byte that is not plain, a field that
// begins with a blank) are left to the caller's general path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dbftool {

class WideCsvCopier {
 public:
  struct Field {
    uint32_t offset;  // in the record image
    uint32_t size;
  };
  // Bytes that `out` must have room for past where a record's line starts: 128 bytes of text
  // and separators, and an 8-byte store of the line's end over the last comma.
  static constexpr size_t kRoom = 136;
  // Fields and commas fit this many bytes.
  static constexpr size_t kLineBytes = 128;

  // Usable() only when the CPU has the instructions, every field lies within the record's
  // first kLineBytes bytes, and the fields with a comma after each fit in kLineBytes.
  WideCsvCopier() = default;
  WideCsvCopier(const std::vector<Field>& fields, size_t recordSize);
  bool Usable() const { return usable_; }

  // The fields' text without trailing blanks, a comma between them; answers the end of the
  // text (before where the last comma would go). nullptr, with nothing decided, when a field
  // holds a byte outside 0x20..0x7E, a comma or a quote, or text that begins with a blank.
  char* Copy(const uint8_t* record, char* out) const;
  // Lines of `count` records, `stride` bytes apart: each record's text as Copy writes it, then
  // lineEnd (at most 8 bytes) over where its last comma would go; while out has kRoom bytes
  // before limit. Stops before a record Copy refuses; answers how many went out and moves out
  // past them.
  size_t CopyLines(const uint8_t* first, size_t count, size_t stride, std::string_view lineEnd,
                   char*& out, const char* limit) const;

 private:
  bool usable_ = false;
  // For each output position, which record byte it takes, in output order and in reverse
  // output order (the trailing blanks are found on the reversed bits, where a carry runs from a
  // field's last byte towards its first).
  alignas(64) uint8_t forward_[kLineBytes] = {};
  alignas(64) uint8_t reversed_[kLineBytes] = {};
  // Bit masks, two 64-bit halves each: the record bytes loaded; the record bytes of fields;
  // output positions of field bytes and of commas; the same reversed; the reversed position
  // of each field's first byte; and a bit just above each reversed comma, where the carry
  // starts.
  uint64_t load_[2] = {};
  uint64_t recordFields_[2] = {};
  uint64_t commas_[2] = {};
  uint64_t fieldsReversed_[2] = {};
  uint64_t commasReversed_[2] = {};
  uint64_t startsReversed_[2] = {};
  uint64_t carryIn_[2] = {};
};

}  // namespace dbftool
