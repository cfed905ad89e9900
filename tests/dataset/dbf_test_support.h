// Helpers of the dataset tests: small tables written byte by byte, records spelled as text,
// and a guard that pins the system code pages for one test.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dataset/dbf.h"
#include "fixtures/table_builder.h"
#include "fixtures/temp_dir.h"
#include "platform/locale/code_pages.h"
#include "tablefile/engine_settings.h"

namespace dbftest {

// A record image of single-byte text fields: the deletion flag, then each value padded with
// blanks to its width.
inline std::string Record(bool deleted, const std::vector<std::string>& values,
                          const std::vector<int>& widths) {
  std::string record(1, deleted ? '*' : ' ');
  for (size_t i = 0; i < values.size(); ++i) {
    std::string value = values[i];
    value.resize(size_t(widths[i]), ' ');
    record += value;
  }
  return record;
}

// A dBase III table with one C(4) field NAME whose records are named by their numbers
// ("R001", ...); the records whose numbers are in `deleted` carry the deletion flag.
inline std::string NumberedTable(int count, const std::vector<int>& deleted = {}) {
  std::vector<std::string> records;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "R%03d", i);
    bool isDeleted = false;
    for (int d : deleted) isDeleted = isDeleted || d == i;
    records.push_back(Record(isDeleted, {name}, {4}));
  }
  return testing_support::BuildDbf3(0x03, 0x00, {{"NAME", 'C', 4}}, records);
}

// Pins the system's ANSI and OEM code pages (and rebuilds the engine settings that depend on
// them) for the life of the guard.
class CodePagePin {
 public:
  CodePagePin(int ansi, int oem) {
    platform::SetSystemCodePages(ansi, oem);
    dbf::ResetDbfGlobals();
  }
  ~CodePagePin() {
    platform::SetSystemCodePages(0, 0);
    dbf::ResetDbfGlobals();
  }
  CodePagePin(const CodePagePin&) = delete;
  CodePagePin& operator=(const CodePagePin&) = delete;
};

// The message of the exception the action raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Points dbf at an absolute path.
inline void Aim(dbf::TDbf& dbf, const std::string& fileName) {
  dbf.SetTableName(fileName);
}

// Gives a table an index (a tag of its production MDX), opening it exclusively for that.
inline void AddIndexTo(const std::string& table, const std::string& name,
                       const std::string& fields) {
  dbf::TDbf creator;
  creator.SetTableName(table);
  creator.SetExclusive(true);
  creator.Open();
  creator.AddIndex(name, fields);
  creator.Close();
}

// The NAME values of the records, in dataset order from First to the end.
inline std::vector<std::string> Names(dbf::TDbf& dbf, const std::string& field = "NAME") {
  std::vector<std::string> names;
  for (dbf.First(); !dbf.Eof(); dbf.Next()) names.push_back(dbf.FieldByName(field).AsString());
  return names;
}

}  // namespace dbftest
