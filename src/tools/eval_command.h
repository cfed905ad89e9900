// The eval verb: compiles a dBase expression against a table and shows its value for every
// record, the way an index computes keys, or lists the records a filter accepts.
#pragma once

#include <cstdio>
#include <string>

namespace dbftool {

struct EvalOptions {
  std::string file;
  std::string expression;  // UTF-8; string constants are compared with the table's text
  // Filter mode: text fields trimmed and compared as text, "=" honours leading and trailing
  // "*"; prints the records for which the (logical) expression is true, as CSV.
  bool filter = false;
  bool caseSensitive = false;   // string comparisons mind letter case
  bool exactEquals = false;     // filter mode: "=" without wildcards
  bool includeDeleted = false;  // deleted records are evaluated too
};

// Writes to out; the engine's message is raised (EDbfError, EParserException) for an
// expression that does not compile or a table that does not open, EOutputError when out cannot
// be written. Returns the exit code.
int RunEval(const EvalOptions& options, std::FILE* out);

}  // namespace dbftool
