// The eval verb over TDbfParser: one parser compiled once, evaluated on every record image of
// the table in physical order.
#include "tools/eval_command.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dataset/record_walker.h"
#include "expr/dbf_parser.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"
#include "tablefile/record_decoder.h"
#include "tools/managed_table.h"
#include "tools/table_dump.h"
#include "tools/tool_output.h"

namespace dbftool {

using namespace dbf;
using namespace platform;

namespace {

// eval reads the table front to back: whole windows at a time.
constexpr int32_t kEvalReadAhead = 256 * 1024;
// Output is gathered and written in pieces of about this size.
constexpr size_t kOutputChunk = 256 * 1024;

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

class Evaluator {
 public:
  Evaluator(TDbfFile& table, const EvalOptions& options, std::FILE* out)
      : table_(table),
        options_(options),
        out_(out),
        parser_(&table),
        records_(
            table,
            [&options] {
              DumpOptions dump;
              dump.file = options.file;
              dump.includeDeleted = options.includeDeleted;
              return dump;
            }(),
            out),
        text_(table) {}

  void Compile() {
    CheckStringsClosed(options_.expression, options_.filter ? "Filter" : "Expression");
    try {
      CompileExpression();
    } catch (const Exception& error) {
      // The compiler's message alone does not say which expression it is about.
      throw EDbfError(TDbfErrorCode::Expression, error.what(), options_.file,
                      std::string(options_.filter ? "in the filter \"" : "in the expression \"") +
                          options_.expression + "\"");
    }
  }

  void Run() {
    if (options_.filter) {
      records_.WriteBegin();
    } else {
      line_ = std::string("Kind: ") + ResultKindName(parser_.GetResultKind()) + "\n";
      line_ += "Key length: " + std::to_string(parser_.ResultLength()) + "\n";
      line_ += "record,value\n";
    }
    TRecordWalker walker(table_, options_.includeDeleted);
    while (walker.Next()) {
      const int64_t n = walker.RecNo();
      const char* value;
      try {
        value = parser_.EvaluateRecord(walker.Record(), int32_t(n));
      } catch (const Exception& e) {
        Write();
        throw EDbfError(ErrorCodeOf(e, TDbfErrorCode::Expression),
                        "Record " + std::to_string(n) + ": " + e.what());
      }
      if (options_.filter) {
        if (value[0] != 0) records_.Write(walker.Record());
      } else {
        line_ += std::to_string(n);
        line_ += ',';
        AppendValue(value);
        line_ += '\n';
      }
      if (line_.size() >= kOutputChunk) Write();
    }
    Write();
  }

 private:
  void CompileExpression() {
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

  void Write() {
    records_.Flush();
    WriteOutput(out_, line_.data(), line_.size());
    line_.clear();
  }

  void AppendValue(const char* value) {
    switch (parser_.GetResultKind()) {
      case rkString:
        utf8_.clear();
        text_.AppendText(std::string_view(value, size_t(parser_.ResultLength())), utf8_);
        AppendCsvQuoted(line_, utf8_);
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
        // A date field's value is a whole day, written as a date.
        AppendIsoDateTime(line_, v, false);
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
  TRecordDecoder text_;   // string results from the table's code page to UTF-8
  std::string line_;      // output, written in large pieces
  std::string utf8_;
};

}  // namespace

int RunEval(const EvalOptions& options, std::FILE* out) {
  TDbfFile table;
  OpenTableFile(table, options.file, pmReadOnly);
  table.SetReadAhead(kEvalReadAhead);
  // Translated text (filter mode) is UTF-8, as the expression and the output are.
  SetSystemCodePages(kCodePageUtf8, GetOEMCP());
  Evaluator evaluator(table, options, out);
  evaluator.Compile();
  evaluator.Run();
  FinishOutput(out);
  return 0;
}

}  // namespace dbftool
