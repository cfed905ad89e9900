#include "tools/record_edit.h"

#include "dataset/dbf.h"
#include "platform/db/fields.h"
#include "tablefile/dbf_errors.h"
#include "tools/field_input.h"

namespace dbftool {

using namespace dbf;
using namespace platform;

namespace {

// Opens the table with deleted records visible (so every record number can be reached).
void OpenForRecords(TDbf& dataset, const RecordEditOptions& options) {
  dataset.SetShowDeleted(true);
  OpenTableForWriting(dataset, options.file, options.exclusive, options.codePage);
}

// Runs action on the record; a failure names the record.
template <typename Action>
void OnRecord(TDbf& dataset, int recordNumber, Action action) {
  GoToRecord(dataset, recordNumber);
  const std::string record = "Record " + std::to_string(recordNumber) + ": ";
  try {
    action();
  } catch (const EDbfWriteError& error) {
    throw EDbfWriteError(record + error.what(), error.FileName(), error.Reason());
  } catch (const EDbfError& error) {
    throw EDbfError(error.Code(), record + error.what(), error.FileName(), error.Reason());
  } catch (const std::exception& error) {
    throw EDbfError(ErrorCodeOf(error, TDbfErrorCode::InvalidArgument), record + error.what());
  }
}

// Runs change on the record in edit mode and posts it; a failure cancels the edit (releasing
// the record's lock) and names the record.
template <typename Change>
void EditRecord(TDbf& dataset, int recordNumber, Change change) {
  OnRecord(dataset, recordNumber, [&] {
    dataset.Edit();
    PostOrCancel(dataset, change);
  });
}

void Report(std::ostream& out, const char* verb, size_t count, const std::string& file) {
  out << verb << " " << count << (count == 1 ? " record" : " records") << " in " << file << "\n";
}

// Sets (delete) or clears (recall) the deletion flag of each named record and reports how many
// changed; a record whose flag is already as asked is named as left alone.
int SetDeletionFlags(const RecordEditOptions& options, std::ostream& out, bool deleted) {
  TDbf dataset;
  OpenForRecords(dataset, options);
  size_t changed = 0;
  std::vector<int> unchanged;
  for (int recordNumber : options.recordNumbers) {
    OnRecord(dataset, recordNumber, [&] {
      if (dataset.IsDeleted() == deleted) {
        unchanged.push_back(recordNumber);
      } else {
        if (deleted)
          dataset.Delete();
        else
          dataset.Undelete();
        ++changed;
      }
    });
  }
  dataset.Close();
  if (unchanged.empty()) {
    Report(out, deleted ? "Deleted" : "Recalled", changed, options.file);
    return 0;
  }
  std::string records = unchanged.size() == 1 ? "record " : "records ";
  for (size_t i = 0; i < unchanged.size(); ++i)
    records += (i ? ", " : "") + std::to_string(unchanged[i]);
  const bool one = unchanged.size() == 1;
  const std::string state = deleted ? (one ? " was already deleted" : " were already deleted")
                                    : (one ? " was not deleted" : " were not deleted");
  if (changed == 0) {
    out << "Nothing changed in " << options.file << ": " << records << state << "\n";
  } else {
    out << (deleted ? "Deleted " : "Recalled ") << changed
        << (changed == 1 ? " record" : " records") << " in " << options.file << "; " << records
        << state << "\n";
  }
  return 0;
}

}  // namespace

int RunSet(const RecordEditOptions& options, std::ostream& out) {
  TDbf dataset;
  OpenForRecords(dataset, options);
  FieldInput input(dataset, options.codePage);
  // Every assignment is checked against the table before the record is touched.
  std::vector<std::pair<TField*, std::string>> assignments;
  for (const std::string& assignment : options.assignments) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
      throw EDbfError(TDbfErrorCode::InvalidArgument,
                      "Invalid assignment \"" + assignment + "\": use FIELD=VALUE.");
    const std::string name = assignment.substr(0, equals);
    TField* field = input.FindField(name);
    if (field == nullptr)
      throw EDbfError(TDbfErrorCode::NotFound, "The table has no field \"" + name + "\".");
    assignments.emplace_back(field, assignment.substr(equals + 1));
  }
  for (int recordNumber : options.recordNumbers) {
    EditRecord(dataset, recordNumber, [&] {
      for (const auto& [field, value] : assignments) {
        try {
          input.Put(*field, &value);
        } catch (const std::exception& error) {
          throw EDbfError(ErrorCodeOf(error, TDbfErrorCode::InvalidArgument),
                          "field " + field->FieldName() + ": " + error.what());
        }
      }
    });
  }
  dataset.Close();
  Report(out, "Changed", options.recordNumbers.size(), options.file);
  return 0;
}

int RunDelete(const RecordEditOptions& options, std::ostream& out) {
  return SetDeletionFlags(options, out, true);
}

int RunRecall(const RecordEditOptions& options, std::ostream& out) {
  return SetDeletionFlags(options, out, false);
}

}  // namespace dbftool
