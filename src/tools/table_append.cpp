#include "tools/table_append.h"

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

class RecordAppender {
 public:
  RecordAppender(TDbf& dataset, int codePage) : dataset_(dataset), input_(dataset, codePage) {}

  int Appended() const { return appended_; }

  void Append(const InputRecord& record) {
    if (!record.sameNames) ResolveColumns(record);
    dataset_.Append();
    const std::string* fieldName = nullptr;
    bool deleted = false;
    try {
      for (size_t i = 0; i < record.values.size(); ++i) {
        const std::string* value = record.present[i] ? &record.values[i] : nullptr;
        if (columns_[i] == nullptr) {
          if (value != nullptr) deleted = value->front() == 't' || value->front() == 'T';
          continue;
        }
        fieldName = &record.names[i];
        input_.Put(*columns_[i], value);
      }
      fieldName = nullptr;
      dataset_.Post();
    } catch (const std::exception& error) {
      // The record is dropped; a failure to drop it must not hide why.
      try {
        dataset_.Cancel();
      } catch (...) {
      }
      throw EDbfError("Line " + std::to_string(record.line) +
                      (fieldName ? ", field " + *fieldName : std::string()) + ": " + error.what());
    }
    ++appended_;
    if (deleted) dataset_.Delete();
  }

 private:
  // columns_[i]: the field of the record's i-th name; null for the deletion-flag column.
  void ResolveColumns(const InputRecord& record) {
    columns_.clear();
    for (const std::string& name : record.names) {
      TField* field = input_.FindField(name);
      if (field == nullptr && name != kDeletedColumn) {
        throw EDbfError("Line " + std::to_string(record.line) + ": the table has no field \"" +
                        name + "\".");
      }
      columns_.push_back(field);
    }
  }

  TDbf& dataset_;
  FieldInput input_;
  std::vector<TField*> columns_;
  int appended_ = 0;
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
  auto report = [&] {
    out << "Appended " << appender.Appended() << (appender.Appended() == 1 ? " record" : " records")
        << " to " << options.file << "\n";
  };
  try {
    if (options.format == "json")
      ReadJsonRecords(source, append);
    else
      ReadCsvRecords(source, append);
  } catch (...) {
    report();
    throw;
  }
  dataset.Close();
  report();
  return 0;
}

}  // namespace dbftool
