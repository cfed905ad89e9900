#include "tools/tool_output.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

namespace dbftool {

namespace {

// A failed write leaves its reason in errno only until the next call that fails, so it is
// taken at once; 0 when the failure was noted earlier and its reason is gone.
std::string OutputErrorText(int errorNumber) {
  std::string text = "Cannot write the output";
  if (errorNumber != 0) text += std::string(": ") + std::strerror(errorNumber);
  return text + ".";
}

}  // namespace

EOutputError::EOutputError(int errorNumber) : std::runtime_error(OutputErrorText(errorNumber)) {}

void WriteOutput(std::FILE* file, const void* bytes, size_t size) {
  if (size == 0) return;
  errno = 0;
  if (std::fwrite(bytes, 1, size, file) != size) throw EOutputError(errno);
}

void CheckOutput(std::ostream& out) {
  if (!out.good()) throw EOutputError(errno);
}

void FinishOutput(std::FILE* file) {
  errno = 0;
  // std::cout writes through stdout's buffer: its flush is stdout's.
  if (file == stdout) std::cout.flush();
  const int coutError = errno;
  if (std::fflush(file) != 0) throw EOutputError(errno);
  if (std::ferror(file) || (file == stdout && !std::cout.good())) throw EOutputError(coutError);
}

namespace {

// Whether text holds a byte CSV must quote inside a field: a comma, a quote or a line break.
// Memo texts run to kilobytes and nearly all hold a line break: sixteen bytes are looked at
// at once where SSE2 is at hand.
bool HasCsvSpecial(const char* text, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; k + 16 <= n; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)));
    if (_mm_movemask_epi8(hit) != 0) return true;
  }
#endif
  for (; k < n; ++k) {
    const char c = text[k];
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

bool NeedsCsvQuotes(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  return HasCsvSpecial(text.data(), text.size());
}

// Writes value quoted, each quote doubled, to out (room for 2 * size + 2 bytes) and answers the
// end. The text between quotes is copied in runs.
char* QuoteCsvField(std::string_view value, char* out) {
  *out++ = '"';
  const char* at = value.data();
  const char* const end = at + value.size();
  for (;;) {
    const auto* quote = static_cast<const char*>(std::memchr(at, '"', size_t(end - at)));
    const char* runEnd = quote != nullptr ? quote + 1 : end;
    std::memcpy(out, at, size_t(runEnd - at));
    out += runEnd - at;
    if (quote == nullptr) break;
    *out++ = '"';
    at = runEnd;
  }
  *out++ = '"';
  return out;
}

void AppendCsvField(std::string& out, std::string_view value) {
  if (!NeedsCsvQuotes(value)) {
    out += value;
    return;
  }
  const size_t start = out.size();
  out.resize(start + 2 * value.size() + 2);
  char* end = QuoteCsvField(value, out.data() + start);
  out.resize(size_t(end - out.data()));
}

}  // namespace dbftool
