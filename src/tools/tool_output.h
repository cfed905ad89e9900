// Where dbftool's reports go: standard output, which may be a full disk, a file that cannot
// grow or a pipe. Output that cannot be written ends the verb with EOutputError, so no verb
// exits 0 having lost what it printed; long reports check as they go and stop early.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dbftool {

// Writing the output failed; the message says why when the system said (errno of the write).
class EOutputError : public std::runtime_error {
 public:
  explicit EOutputError(int errorNumber);
};

// Writes size bytes to file; raises EOutputError unless all of them go out.
void WriteOutput(std::FILE* file, const void* bytes, size_t size);
// Raises EOutputError when out has failed (a write into it was lost).
void CheckOutput(std::ostream& out);
// Flushes file, and std::cout with it when file is stdout; raises EOutputError when anything
// written to them was lost.
void FinishOutput(std::FILE* file);

// Appends a value as one CSV field (RFC 4180): quoted when it holds a comma, a quote or a line
// break, or begins or ends with a blank.
void AppendCsvField(std::string& out, std::string_view value);
// Whether a value must be quoted as a CSV field.
bool NeedsCsvQuotes(std::string_view text);
// Writes value quoted, each quote doubled, to out (room for 2 * size + 2 bytes); answers the
// end of what it wrote.
char* QuoteCsvField(std::string_view value, char* out);

}  // namespace dbftool
