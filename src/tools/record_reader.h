// Readers of the record shapes `dump` writes, for `append`: CSV (RFC 4180, a header row of
// field names, records ending in LF, CRLF or a lone CR, quoted cells may span lines and keep
// their line breaks as written; cells separated by commas, or by another character such as the
// semicolon or tab that spreadsheets of other locales write) and a JSON array of objects whose keys
// are field names. Both stream: one record at a time is held, whatever the size of the input.
// Malformed input raises EDbfError naming the line.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace dbftool {

// One record of the input: names and values side by side; a missing value (JSON null, an
// empty CSV cell) is absent.
struct InputRecord {
  int line = 0;  // the input line the record starts on, from 1
  std::vector<std::string> names;
  std::vector<std::string> values;
  std::vector<bool> present;
  // True when the names are the same as those of the record before (CSV: always after the
  // first), so a consumer may keep what it looked up for them.
  bool sameNames = false;
};

using RecordHandler = std::function<void(const InputRecord&)>;
// The names of a CSV header row and its line, before any record.
using NamesHandler = std::function<void(const std::vector<std::string>& names, int line)>;

// Calls handler for every record of the input, in order; what handler raises stops the run.
void ReadCsvRecords(std::istream& input, const RecordHandler& handler, char delimiter = ',',
                    const NamesHandler& names = nullptr);
void ReadJsonRecords(std::istream& input, const RecordHandler& handler);

}  // namespace dbftool
