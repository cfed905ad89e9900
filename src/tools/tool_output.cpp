#include "tools/tool_output.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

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

bool NeedsCsvQuotes(const std::string& text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  for (char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

}  // namespace

void AppendCsvField(std::string& out, const std::string& value) {
  if (!NeedsCsvQuotes(value)) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace dbftool
