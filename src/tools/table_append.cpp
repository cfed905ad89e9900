#include "tools/table_append.h"

#include <exception>
#include <fstream>
#include <vector>

#include "dataset/dbf.h"
#include "platform/db/fields.h"
#include "tablefile/dbf_str.h"
#include "tools/field_input.h"
#include "tools/record_reader.h"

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
  RecordAppender(TDbf& dataset, int codePage) : dataset_(dataset), input_(dataset, codePage) {}

  // The dataset is in bulk-append state: each record joins the table's append batch.
  void Append(const InputRecord& record) {
    if (!record.sameNames) ResolveColumns(record);
    const std::string* fieldName = nullptr;
    bool deleted = false;
    try {
      for (size_t i = 0; i < record.values.size(); ++i) {
        const std::string* value = record.present[i] ? &record.values[i] : nullptr;
        if (columns_[i] == nullptr) {
          if (value != nullptr && record.names[i] == kDeletedColumn)
            deleted = value->front() == 't' || value->front() == 'T';
          continue;
        }
        fieldName = &record.names[i];
        input_.Put(*columns_[i], value);
      }
      fieldName = nullptr;
      dataset_.PostBulkRecord(deleted);
    } catch (const EDbfWriteError&) {
      // A failed write may drop a whole run of earlier lines: the count printed says what is in.
      throw;
    } catch (const std::exception& error) {
      throw EDbfError("Line " + std::to_string(record.line) +
                      (fieldName ? ", field " + *fieldName : std::string()) + ": " + error.what());
    }
  }

 private:
  // columns_[i]: the field of the record's i-th name; null for the deletion flag and the record
  // number.
  void ResolveColumns(const InputRecord& record) {
    columns_.clear();
    for (const std::string& name : record.names) {
      TField* field = input_.FindField(name);
      if (field == nullptr && name != kDeletedColumn && name != kRecNoColumn) {
        throw EDbfError("Line " + std::to_string(record.line) + ": the table has no field \"" +
                        name + "\".");
      }
      columns_.push_back(field);
    }
  }

  TDbf& dataset_;
  FieldInput input_;
  std::vector<TField*> columns_;
};

}  // namespace

int RunAppend(const AppendOptions& options, std::istream& input, std::ostream& out) {
  if (options.format != "csv" && options.format != "json")
    throw EDbfError("Unknown format \"" + options.format + "\": use csv or json.");
  std::ifstream file;
  if (!options.from.empty()) {
    file.open(options.from, std::ios::binary);
    if (!file) throw EDbfError("Cannot read " + options.from + ".");
  }
  std::istream& source = options.from.empty() ? input : file;
  TDbf dataset;
  OpenTableForWriting(dataset, options.file, options.exclusive, options.codePage);
  RecordAppender appender(dataset, options.codePage);
  const RecordHandler append = [&](const InputRecord& record) { appender.Append(record); };
  dataset.BeginBulkAppend();
  // Whatever stops the run, the records gathered before it are written, then counted.
  std::exception_ptr failure;
  try {
    if (options.format == "json")
      ReadJsonRecords(source, append);
    else
      ReadCsvRecords(source, append);
  } catch (const EDbfError& error) {
    // A line of the input that cannot go in: the message names the line; which input and table
    // it is follow.
    failure = error.FileName().empty()
                  ? std::make_exception_ptr(EDbfError(
                        error.what(), options.file,
                        "appending " + (options.from.empty() ? "standard input" : options.from)))
                  : std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    dataset.EndBulkAppend();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  const int64_t appended = dataset.BulkRecordsWritten();
  out << "Appended " << appended << (appended == 1 ? " record" : " records") << " to "
      << options.file << "\n";
  if (failure) std::rethrow_exception(failure);
  dataset.Close();
  return 0;
}

}  // namespace dbftool
