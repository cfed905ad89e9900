// dbftool sql: SQL over dBase tables with nothing to set up (each table a virtual table of the
// dbf module, named after its file), results printed as dump prints records; and dbftool export
// --sqlite: a table copied into a real SQLite table with indexes for its tags.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace dbftool {

struct SqlOptions {
  std::string query;                // one or more statements
  std::vector<std::string> tables;  // each becomes the table named as its file without extension
  std::string format = "csv";       // csv or json
  int codePage = 0;                 // 0: each table's own
  bool exclusive = false;
};

// Runs the statements in order; each that answers rows prints them: CSV with a header row, or a
// JSON array of objects (NULL as null or an empty CSV field, blobs in base64).
int RunSql(const SqlOptions& options, std::FILE* out);

struct ExportOptions {
  std::string table;
  std::string database;  // the SQLite file, created when missing
  std::string name;      // the new table's name; empty: the table file's name without extension
  int codePage = 0;
};

// Copies the records shown (deleted ones left out) into a new table of the database, record
// numbers as rowids, and gives it an index for every tag whose key is one column (distinct
// tags: unique indexes), all in one transaction; tags of other keys are named as left out.
int RunExport(const ExportOptions& options, std::ostream& out);

}  // namespace dbftool
