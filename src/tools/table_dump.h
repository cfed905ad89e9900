// Writes every record of a table as CSV (RFC 4180, with a header row) or as a JSON array of
// objects, record by record, so a table of any size dumps in constant memory. Text is
// translated from the table's code page to UTF-8 unless raw bytes are asked for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace dbf {
class TDbfFile;
}

namespace dbftool {

struct DumpOptions {
  std::string file;
  std::string format = "csv";   // csv or json
  bool includeDeleted = false;  // adds a _deleted column
  bool recordNumbers = false;   // adds a _recno column first: the number set and delete take
  int codePage = 0;             // 0: the table's own
  bool raw = false;             // text bytes untranslated (JSON: each byte as U+0000..U+00FF)
  // Index order: a tag of the production MDX or an NDX file, optionally within a key range.
  std::string index;
  std::vector<std::string> range;  // LOW HIGH, as keys are typed (text, number, date)
  // Only the records for which this dBase expression holds, through the dataset's filter:
  // string comparisons ignore case unless caseSensitive; "=" honours * unless exactEquals.
  std::string filter;
  bool caseSensitive = false;
  bool exactEquals = false;
  // seek: only the records with this key (near: the first key >= it).
  std::string seekKey;
  bool seek = false;
  bool near = false;
  // CSV of short text fields through 64-byte vectors where the CPU has them (tests turn it off
  // to reach the other paths).
  bool wideVectors = true;
};

// Writes records as dump does: the header row (CSV) or the opening bracket (JSON), then one
// line per record image given (its deletion flag from byte 0, its number when asked for), then the
// closing bracket. The
// text is gathered and reaches the file in large writes; one the file refuses raises
// EOutputError.
class RecordWriter {
 public:
  RecordWriter(dbf::TDbfFile& table, const DumpOptions& options, std::FILE* out);
  ~RecordWriter();
  void WriteBegin();
  // recNo: the record's physical number, for the _recno column.
  void Write(const uint8_t* record, int64_t recNo = 0);
  // `count` records, each RecordSize bytes after the one before and numbered one higher.
  void WriteRun(const uint8_t* first, int64_t count, int64_t firstRecNo = 0);
  // The closing bracket, and everything still gathered.
  void WriteEnd();
  // Everything gathered so far (before other text goes to the same file).
  void Flush();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises EOutputError as soon as out takes less than what is written to it.
int RunDump(const DumpOptions& options, std::FILE* out);

}  // namespace dbftool
