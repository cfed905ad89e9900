#include "tools/wide_csv_copier.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define DBF_WIDE_CSV 1
#include <immintrin.h>
#else
#define DBF_WIDE_CSV 0
#endif

namespace dbftool {

namespace {

#if DBF_WIDE_CSV
using Bits128 = unsigned __int128;

void SetBit(uint64_t (&mask)[2], size_t bit) {
  mask[bit / 64] |= uint64_t(1) << (bit % 64);
}

Bits128 Join(const uint64_t (&mask)[2]) {
  return Bits128(mask[1]) << 64 | mask[0];
}

bool CpuHasWideVectors() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
}

#define DBF_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,popcnt")))

// The bytes among `fields` that are not plain: outside 0x20..0x7E (less 0x20, not below 0x5F),
// a comma or a quote.
DBF_WIDE_TARGET inline __mmask64 NotPlain(__m512i bytes, __mmask64 fields) {
  return _mm512_mask_cmpge_epu8_mask(fields, _mm512_sub_epi8(bytes, _mm512_set1_epi8(' ')),
                                     _mm512_set1_epi8(0x5F)) |
         _mm512_mask_cmpeq_epi8_mask(fields, bytes, _mm512_set1_epi8(',')) |
         _mm512_mask_cmpeq_epi8_mask(fields, bytes, _mm512_set1_epi8('"'));
}

// Bit i of the answer is bit 63 - i of mask.
DBF_WIDE_TARGET inline __mmask64 ReverseBits(uint64_t mask, __m512i reverseBytes) {
  // (The zero-masking form: the plain one leaves GCC 12 warning about its undefined source.)
  return _mm512_movepi8_mask(
      _mm512_maskz_permutexvar_epi8(~__mmask64(0), reverseBytes, _mm512_movm_epi8(mask)));
}
#endif

}  // namespace

WideCsvCopier::WideCsvCopier(const std::vector<Field>& fields, size_t recordSize) {
#if DBF_WIDE_CSV
  if (fields.empty() || !CpuHasWideVectors()) return;
  size_t at = 0;  // output position
  for (const Field& field : fields) {
    const size_t end = size_t(field.offset) + field.size;
    if (field.size == 0 || end > recordSize || end > kLineBytes || at + field.size + 1 > kLineBytes)
      return;
    for (uint32_t k = 0; k < field.size; ++k) {
      forward_[at + k] = uint8_t(field.offset + k);
      SetBit(recordFields_, field.offset + k);
      SetBit(fieldsReversed_, kLineBytes - 1 - (at + k));
    }
    SetBit(startsReversed_, kLineBytes - 1 - at);
    SetBit(carryIn_, kLineBytes - 1 - (at + field.size - 1));
    at += field.size;
    SetBit(commas_, at);
    SetBit(commasReversed_, kLineBytes - 1 - at);
    ++at;
  }
  for (size_t q = 0; q < kLineBytes; ++q) reversed_[q] = forward_[kLineBytes - 1 - q];
  for (size_t k = 0; k < std::min(recordSize, kLineBytes); ++k) SetBit(load_, k);
  usable_ = true;
#else
  (void)fields;
  (void)recordSize;
#endif
}

char* WideCsvCopier::Copy(const uint8_t* record, char* out) const {
  return CopyLines(record, 1, 0, "", out, out + kRoom) == 1 ? out : nullptr;
}

#if DBF_WIDE_CSV
DBF_WIDE_TARGET size_t WideCsvCopier::CopyLines(const uint8_t* first, size_t count, size_t stride,
                                                std::string_view lineEnd, char*& out,
                                                const char* limit) const {
  const __m512i blank = _mm512_set1_epi8(' '), comma = _mm512_set1_epi8(',');
  const __m512i forwardLow = _mm512_load_si512(reinterpret_cast<const __m512i*>(forward_));
  const __m512i forwardHigh = _mm512_load_si512(reinterpret_cast<const __m512i*>(forward_ + 64));
  const __m512i reversedLow = _mm512_load_si512(reinterpret_cast<const __m512i*>(reversed_));
  const __m512i reversedHigh = _mm512_load_si512(reinterpret_cast<const __m512i*>(reversed_ + 64));
  const __m512i reverseBytes = _mm512_set_epi8(
      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
      26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
      49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63);
  const Bits128 carryIn = Join(carryIn_), startsReversed = Join(startsReversed_);
  const Bits128 fieldsReversed = Join(fieldsReversed_), commasReversed = Join(commasReversed_);
  // The line end goes out as one 8-byte store (over the last comma); kRoom leaves room for it.
  uint64_t lineEndBytes = 0;
  const size_t lineEndSize = std::min(lineEnd.size(), sizeof lineEndBytes);
  if (lineEndSize > 0) std::memcpy(&lineEndBytes, lineEnd.data(), lineEndSize);

  size_t done = 0;
  for (const uint8_t* record = first; done < count && limit - out >= ptrdiff_t(kRoom);
       ++done, record += stride) {
    // Records given from memory rather than from a window just read stream in from RAM: ask
    // for those a few records on early (a prefetch never faults, past the end or not).
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(record) + 8 * stride;
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(ahead + 64), _MM_HINT_T0);
    const __m512i low = _mm512_maskz_loadu_epi8(load_[0], record);
    const __m512i high =
        load_[1] ? _mm512_maskz_loadu_epi8(load_[1], record + 64) : _mm512_setzero_si512();
    if ((NotPlain(low, recordFields_[0]) | NotPlain(high, recordFields_[1])) != 0) break;

    // Trimming is StoredTextLength's rule over every field of the record at once: plain bytes
    // hold no NUL, so only spaces trail. The blanks in reversed output order: adding a bit at
    // each field's last byte carries through its trailing blanks and stops at its last text
    // byte or at the comma before it; the bits the carry cleared are the blanks to drop. A
    // whole blank field drops entirely.
    const Bits128 blanks =
        Bits128(_mm512_mask_cmpeq_epi8_mask(
            fieldsReversed_[1], _mm512_permutex2var_epi8(low, reversedHigh, high), blank))
            << 64 |
        _mm512_mask_cmpeq_epi8_mask(fieldsReversed_[0],
                                    _mm512_permutex2var_epi8(low, reversedLow, high), blank);
    const Bits128 trailing = blanks & ~(blanks + carryIn);
    // A field with text that begins with a blank needs quotes.
    if ((startsReversed & blanks & ~trailing) != 0) break;
    const Bits128 keep = (fieldsReversed & ~trailing) | commasReversed;

    const __mmask64 keepLow = ReverseBits(uint64_t(keep >> 64), reverseBytes);
    const __mmask64 keepHigh = ReverseBits(uint64_t(keep), reverseBytes);
    const __m512i textLow =
        _mm512_mask_blend_epi8(commas_[0], _mm512_permutex2var_epi8(low, forwardLow, high), comma);
    const __m512i textHigh =
        _mm512_mask_blend_epi8(commas_[1], _mm512_permutex2var_epi8(low, forwardHigh, high), comma);
    char* at = out;
    _mm512_storeu_si512(at, _mm512_maskz_compress_epi8(keepLow, textLow));
    at += _mm_popcnt_u64(keepLow);
    _mm512_storeu_si512(at, _mm512_maskz_compress_epi8(keepHigh, textHigh));
    at += _mm_popcnt_u64(keepHigh) - 1;  // over the last comma
    std::memcpy(at, &lineEndBytes, sizeof lineEndBytes);
    out = at + lineEndSize;
  }
  return done;
}
#else
size_t WideCsvCopier::CopyLines(const uint8_t*, size_t, size_t, std::string_view, char*&,
                                const char*) const {
  return 0;
}
#endif

}  // namespace dbftool
