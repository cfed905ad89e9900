#include "tools/table_append.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <vector>

#include "dataset/dbf.h"
#include "platform/db/fields.h"
#include "tablefile/dbf_errors.h"
#include "tools/field_input.h"
#include "tools/record_reader.h"
#include "tools/stop_signals.h"

namespace dbftool {

using namespace dbf;
using namespace platform;

namespace {

// The column `dump --deleted` adds: the record's deletion flag.
const char* const kDeletedColumn = "_deleted";
// The column `dump --recno` adds: the number the record had there. A record appended gets the
// next number of its table, so the column is passed over.
const char* const kRecNoColumn = "_recno";

class RecordAppender {
 public:
  RecordAppender(TDbf& dataset, int codePage, char delimiter)
      : dataset_(dataset), input_(dataset, codePage), delimiter_(delimiter) {}

  // A CSV header row: its names are checked and looked up before the first record.
  void HeaderRow(const std::vector<std::string>& names, int line) {
    ResolveColumns(names, line, true);
  }

  // The dataset is in bulk-append state: each record joins the table's append batch.
  void Append(const InputRecord& record) {
    if (!record.sameNames) ResolveColumns(record.names, record.line, false);
    // Where a value is refused: "field NAME", or "column _deleted".
    const char* kind = "field";
    const std::string* fieldName = nullptr;
    bool deleted = false;
    try {
      for (size_t i = 0; i < record.values.size(); ++i) {
        const std::string* value = record.present[i] ? &record.values[i] : nullptr;
        if (columns_[i] == nullptr) {
          if (value != nullptr && int(i) == deletedColumn_) {
            kind = "column";
            fieldName = &record.names[i];
            if (!ParseLogicalText(*value, deleted))
              throw EDbfError(TDbfErrorCode::InvalidArgument,
                              "\"" + *value + "\" is not true or false.");
          }
          continue;
        }
        kind = "field";
        fieldName = &record.names[i];
        input_.Put(*columns_[i], value);
      }
      fieldName = nullptr;
      dataset_.PostBulkRecord(deleted);
    } catch (const EDbfWriteError&) {
      // A failed write may drop a whole run of earlier lines: the count printed says what is in.
      throw;
    } catch (const std::exception& error) {
      throw EDbfError(
          ErrorCodeOf(error, TDbfErrorCode::InvalidArgument),
          "Line " + std::to_string(record.line) +
              (fieldName ? ", " + std::string(kind) + " " + *fieldName : std::string()) + ": " +
              error.what());
    }
  }

 private:
  [[noreturn]] static void Refuse(int line, const std::string& what) {
    throw EDbfError(TDbfErrorCode::InvalidArgument, "Line " + std::to_string(line) + ": " + what);
  }

  // columns_[i]: the field of the i-th name; null for the deletion flag (deletedColumn_) and the
  // record number. Every name must be one of those, and no field or flag may be named twice.
  void ResolveColumns(const std::vector<std::string>& names, int line, bool headerRow) {
    columns_.assign(names.size(), nullptr);
    deletedColumn_ = -1;
    std::vector<std::string> unknown;
    bool namesAField = false;
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (TField* field = input_.FindField(name)) {
        const auto same = std::find(columns_.begin(), columns_.begin() + long(i), field);
        if (same != columns_.begin() + long(i)) {
          const std::string& other = names[size_t(same - columns_.begin())];
          Refuse(line, other == name ? "the column \"" + name + "\" appears twice."
                                     : "the columns \"" + other + "\" and \"" + name +
                                           "\" both name the field " + field->FieldName() + ".");
        }
        columns_[i] = field;
        namesAField = true;
      } else if (name == kDeletedColumn) {
        if (deletedColumn_ >= 0) Refuse(line, "the column \"" + name + "\" appears twice.");
        deletedColumn_ = int(i);
      } else if (name != kRecNoColumn) {
        unknown.push_back(name);
      }
    }
    if (unknown.empty()) return;
    const std::string noField = "the table has no field \"" + unknown.front() + "\"";
    if (headerRow && names.size() == 1) {
      // One name holding another separator: a file from a spreadsheet set to another locale.
      for (const char separator : {';', '\t', '|', ','}) {
        if (separator == delimiter_ || unknown.front().find(separator) == std::string::npos)
          continue;
        const std::string option =
            separator == '\t' ? "tab" : "'" + std::string(1, separator) + "'";
        Refuse(line, noField + "; if the values are separated by " +
                         (separator == '\t' ? std::string("tabs") : option) +
                         ", pass --delimiter " + option + ".");
      }
    }
    if (headerRow && !namesAField) {
      std::string fields;
      for (int i = 0; i < dataset_.FieldCount(); ++i)
        fields += (i ? ", " : "") + dataset_.Fields()[i].FieldName();
      Refuse(line, "the first line must name the fields (" + fields + "), but none of its " +
                       "columns does: \"" + unknown.front() + "\" is no field of the table.");
    }
    Refuse(line, noField + ".");
  }

  TDbf& dataset_;
  FieldInput input_;
  const char delimiter_;
  std::vector<TField*> columns_;
  int deletedColumn_ = -1;
};

// The character between CSV values: a comma unless another is asked for ("tab" for the tab).
char CsvDelimiter(const AppendOptions& options) {
  const std::string& text = options.delimiter;
  if (options.format != "csv" && text != ",")
    throw EDbfError(TDbfErrorCode::InvalidArgument, "--delimiter is for CSV input.");
  const char delimiter = text == "tab" || text == "\\t" ? '\t' : text.size() == 1 ? text[0] : '\0';
  if (delimiter == '\0' || delimiter == '"' || delimiter == '\r' || delimiter == '\n') {
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "Invalid delimiter \"" + text +
                        "\": give one character other than the quote and line ends, or tab.");
  }
  return delimiter;
}

}  // namespace

int RunAppend(const AppendOptions& options, std::istream& input, std::ostream& out) {
  if (options.format != "csv" && options.format != "json")
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "Unknown format \"" + options.format + "\": use csv or json.");
  const char delimiter = CsvDelimiter(options);
  std::ifstream file;
  if (!options.from.empty()) {
    file.open(options.from, std::ios::binary);
    if (!file) throw EDbfError(TDbfErrorCode::IoError, "Cannot read " + options.from + ".");
  }
  std::istream& source = options.from.empty() ? input : file;
  TDbf dataset;
  OpenTableForWriting(dataset, options.file, options.exclusive, options.codePage);
  RecordAppender appender(dataset, options.codePage, delimiter);
  // A stop signal ends the run between records; a line it cut short is not appended.
  const RecordHandler append = [&](const InputRecord& record) {
    StopIfAsked();
    appender.Append(record);
  };
  const NamesHandler header = [&](const std::vector<std::string>& names, int line) {
    appender.HeaderRow(names, line);
  };
  dataset.BeginBulkAppend();
  // Whatever stops the run, the records gathered before it are written, then counted.
  std::exception_ptr failure;
  try {
    if (options.format == "json")
      ReadJsonRecords(source, append);
    else
      ReadCsvRecords(source, append, delimiter, header);
  } catch (const EDbfError& error) {
    // A line of the input that cannot go in: the message names the line; which input and table
    // it is follow.
    failure = error.FileName().empty()
                  ? std::make_exception_ptr(EDbfError(
                        error.Code(), error.what(), options.file,
                        "appending " + (options.from.empty() ? "standard input" : options.from)))
                  : std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  // The signal ends a read from a pipe as the end of the input, or with what it cut short
  // taken for a syntax error: the signal is the reason either way.
  const bool stopped = StopSignal() != 0;
  if (stopped) failure = std::make_exception_ptr(EStopped(StopSignal()));
  try {
    dataset.EndBulkAppend();
  } catch (...) {
    // A write that failed says more than the stop it follows.
    if (!failure || stopped) failure = std::current_exception();
  }
  const int64_t appended = dataset.BulkRecordsWritten();
  out << "Appended " << appended << (appended == 1 ? " record" : " records") << " to "
      << options.file << "\n";
  if (stopped) dataset.Close();
  if (failure) std::rethrow_exception(failure);
  dataset.Close();
  return 0;
}

}  // namespace dbftool
