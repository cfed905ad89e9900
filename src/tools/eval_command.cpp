// The eval verb over TDbfParser: one parser compiled once, evaluated on every record image read
// from the table in physical order.
#include "tools/eval_command.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "expr/dbf_parser.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"
#include "tablefile/dbf_str.h"
#include "tools/table_dump.h"

namespace dbftool {

using namespace dbf;
using namespace platform;

namespace {

void AppendCsvQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendDouble(std::string& out, double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

// yyyy-mm-dd, with the time of day when there is one; values no calendar holds as numbers.
void AppendDateTime(std::string& out, TDateTime value) {
  if (!std::isfinite(value) || value < -693593.0 || value >= 2958466.0) {
    AppendDouble(out, value);
    return;
  }
  int year, month, day;
  DecodeDate(value, year, month, day);
  int hour, minute, second, ms;
  DecodeTime(value, hour, minute, second, ms);
  char text[40];
  if (hour == 0 && minute == 0 && second == 0 && ms == 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  } else if (ms == 0) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                  minute, second);
  } else {
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", year, month, day, hour,
                  minute, second, ms);
  }
  out += text;
}

class Evaluator {
 public:
  Evaluator(TDbfFile& table, const EvalOptions& options, std::FILE* out)
      : table_(table), options_(options), out_(out), parser_(&table), records_(table, [&options] {
          DumpOptions dump;
          dump.file = options.file;
          dump.includeDeleted = options.includeDeleted;
          return dump;
        }()) {
    record_.resize(size_t(table.RecordSize()) + 1);
  }

  void Compile() {
    parser_.SetIgnoreCase(!options_.caseSensitive);
    std::string text = options_.expression;
    if (options_.filter) {
      // Text fields are translated to the system's code page, pinned to UTF-8 by RunEval, so
      // the expression's constants are compared as typed.
      parser_.SetRawStrings(false);
      parser_.SetWildcardEquals(!options_.exactEquals);
    } else {
      // Keys are built from the table's bytes: constants must be in the table's code page.
      text = TranslateText(kCodePageUtf8, table_.ActiveCodePage(), text);
    }
    parser_.Parse(text);
    if (options_.filter && parser_.GetResultKind() != rkBoolean) {
      throw EDbfError(Format(STRING_FILTER_NOT_LOGICAL,
                             {options_.expression, ResultKindName(parser_.GetResultKind())}));
    }
  }

  void Run() {
    line_.clear();
    if (options_.filter) {
      records_.AppendBegin(line_);
      Write();
    } else {
      line_ = std::string("Kind: ") + ResultKindName(parser_.GetResultKind()) + "\n";
      line_ += "Key length: " + std::to_string(parser_.ResultLength()) + "\n";
      line_ += "record,value\n";
      Write();
    }
    const int64_t count = table_.RecordCount();
    for (int64_t n = 1; n <= count; ++n) {
      if (table_.ReadRecord(n, record_.data()) < table_.RecordSize()) break;
      const bool deleted = record_[0] == kRecordDeleted;
      if (deleted && !options_.includeDeleted) continue;
      const char* value;
      try {
        value = parser_.EvaluateRecord(record_.data(), int32_t(n));
      } catch (const Exception& e) {
        throw EDbfError("Record " + std::to_string(n) + ": " + e.what());
      }
      line_.clear();
      if (options_.filter) {
        if (value[0] == 0) continue;
        records_.AppendRecord(line_, record_.data());
      } else {
        line_ += std::to_string(n);
        line_ += ',';
        AppendValue(value);
        line_ += '\n';
      }
      Write();
    }
  }

 private:
  void Write() { std::fwrite(line_.data(), 1, line_.size(), out_); }

  // text_ := bytes of the table's code page in UTF-8.
  const std::string& Utf8(const char* bytes, size_t n) {
    TranslateText(table_.ActiveCodePage(), kCodePageUtf8, bytes, n, text_);
    return text_;
  }

  void AppendValue(const char* value) {
    switch (parser_.GetResultKind()) {
      case rkString:
        AppendCsvQuoted(line_, Utf8(value, size_t(parser_.ResultLength())));
        break;
      case rkInteger: {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        line_ += std::to_string(v);
        break;
      }
      case rkLargeInt: {
        int64_t v;
        std::memcpy(&v, value, sizeof v);
        line_ += std::to_string(v);
        break;
      }
      case rkFloat: {
        double v;
        std::memcpy(&v, value, sizeof v);
        AppendDouble(line_, v);
        break;
      }
      case rkDateTime: {
        double v;
        std::memcpy(&v, value, sizeof v);
        AppendDateTime(line_, v);
        break;
      }
      case rkBoolean:
        line_ += value[0] ? "true" : "false";
        break;
      default:
        break;
    }
  }

  TDbfFile& table_;
  const EvalOptions& options_;
  std::FILE* out_;
  TDbfParser parser_;
  RecordWriter records_;  // filtered records, as dump writes them
  std::vector<uint8_t> record_;
  std::string line_;
  std::string text_;
};

}  // namespace

int RunEval(const EvalOptions& options, std::FILE* out) {
  TDbfFile table;
  table.SetFileName(options.file);
  table.SetMode(pmReadOnly);
  table.OpenTable();
  if (table.MustClose())
    throw EDbfError("Invalid DBF file: the header gives a header or record size of 0.");
  // Translated text (filter mode) is UTF-8, as the expression and the output are.
  SetSystemCodePages(kCodePageUtf8, GetOEMCP());
  Evaluator evaluator(table, options, out);
  evaluator.Compile();
  evaluator.Run();
  std::fflush(out);
  return std::ferror(out) ? 1 : 0;
}

}  // namespace dbftool
