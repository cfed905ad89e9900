/*
 * Two verbs on SQLite. RunSql makes each table file a virtual table of the dbf module in an
 * in-memory database, then runs the query text statement by statement, printing as CSV or JSON the
 * rows of each statement that has result columns. RunExport copies one table file through a
 * temporary virtual table into a real table of a database file, together with indexes for
 * single-column tags, inside one transaction. Database and Statement close or finalize their
 * handles when they leave scope, and every SQLite failure goes through RaiseSqlError.
 */
#include "tools/sql_command.h"

#include <sqlite3.h>

#include <charconv>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "dataset/dbf.h"
#include "dataset/dbf_indexdefs.h"
#include "platform/os/file_services.h"
#include "sql/dbf_module.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/record_decoder.h"
#include "tools/tool_output.h"

namespace dbftool {

using namespace dbf;
using platform::ExpandFileName;

namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// SQLite's failure as an engine error: its message (the module's carry the engine's own).
[[noreturn]] void RaiseSqlError(sqlite3* db) {
  TDbfErrorCode code = TDbfErrorCode::InvalidArgument;
  // Masking with 0xFF files an extended result code under its primary code, so
  // SQLITE_CONSTRAINT_UNIQUE maps to KeyViolation.
  switch (sqlite3_errcode(db) & 0xFF) {
    case SQLITE_CONSTRAINT:
      code = TDbfErrorCode::KeyViolation;
      break;
    case SQLITE_BUSY:
      code = TDbfErrorCode::Locked;
      break;
    case SQLITE_CORRUPT:
      code = TDbfErrorCode::Corrupt;
      break;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
      code = TDbfErrorCode::IoError;
      break;
    default:
      break;
  }
  throw EDbfError(code, sqlite3_errmsg(db));
}

Database OpenDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is owned before rc is checked, because sqlite3_open_v2 can return a handle on
  // failure; it supplies the message and must still be closed.
  Database database(db);
  if (rc != SQLITE_OK) RaiseSqlError(db);
  // Registering the module is what lets "USING dbf" in CreateVirtualTable work.
  if (sql::RegisterDbfModule(db) != SQLITE_OK) RaiseSqlError(db);
  return database;
}

void Execute(sqlite3* db, const std::string& sql) {
  // Runs every statement in sql and discards any rows.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) RaiseSqlError(db);
}

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  // Identifier quoting doubles inner double quotes, so my"t becomes "my""t".
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string QuoteText(const std::string& text) {
  std::string out = "'";
  // Literal quoting doubles single quotes, so O'Brien becomes 'O''Brien'.
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// CREATE VIRTUAL TABLE for a table file under a name.
std::string CreateVirtualTable(const std::string& name, const std::string& file,
                               const std::string& mode, int codePage) {
  // name arrives already quoted or schema-qualified. The file is expanded to a full path, and the
  // codepage argument is added only when it is nonzero, giving for example: CREATE VIRTUAL TABLE
  // "orders" USING dbf('/data/orders.dbf', mode=shared).
  return "CREATE VIRTUAL TABLE " + name + " USING dbf(" + QuoteText(ExpandFileName(file)) +
         ", mode=" + mode + (codePage ? ", codepage=" + std::to_string(codePage) : "") + ")";
}

std::string TableNameOf(const std::string& file) {
  // Takes the file's stem, so "/data/Orders.dbf" gives "Orders".
  return std::filesystem::path(file).stem().string();
}

// The text of a column's value as dump writes values: numbers in their shortest form, blobs in
// base64; false for NULL.
bool ValueText(sqlite3_stmt* statement, int column, std::string& text) {
  text.clear();
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return false;
    case SQLITE_FLOAT: {
      char number[32];
      // to_chars without a format gives the shortest text that reads back as the same double, so
      // 0.1 gives "0.1"; 32 characters hold any double.
      const auto result =
          std::to_chars(number, number + sizeof number, sqlite3_column_double(statement, column));
      text.assign(number, result.ptr);
      return true;
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, column));
      AppendBase64(text, bytes, size_t(sqlite3_column_bytes(statement, column)));
      return true;
    }
    default:
      // This branch covers INTEGER and TEXT, with integers converted to text. sqlite3_column_bytes
      // is called after sqlite3_column_text so that it measures that text.
      text.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                  size_t(sqlite3_column_bytes(statement, column)));
      return true;
  }
}

nlohmann::json JsonValue(sqlite3_stmt* statement, int column, std::string& text) {
  // JSON keeps integers and floats as numbers; everything else goes through ValueText, with NULL
  // becoming JSON null.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, column);
    default:
      return ValueText(statement, column, text) ? nlohmann::json(text) : nlohmann::json();
  }
}

// Prints the rows of one statement; the output goes out in large writes.
void PrintRows(sqlite3* db, sqlite3_stmt* statement, bool json, std::FILE* out) {
  const int columns = sqlite3_column_count(statement);
  std::string buffer, text;
  const auto flush = [&] {
    WriteOutput(out, buffer.data(), buffer.size());
    buffer.clear();
  };
  if (json) {
    buffer += "[";
  } else {
    for (int i = 0; i < columns; ++i) {
      if (i) buffer += ',';
      AppendCsvField(buffer, sqlite3_column_name(statement, i));
    }
    buffer += "\r\n";
  }
  bool first = true;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    if (json) {
      // Keys follow column order. Two columns with the same name share one key, and the later
      // value wins.
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (int i = 0; i < columns; ++i)
        row[sqlite3_column_name(statement, i)] = JsonValue(statement, i, text);
      buffer += first ? "\n" : ",\n";
      // Invalid UTF-8 in a value is replaced by U+FFFD instead of making dump throw.
      buffer += row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
      for (int i = 0; i < columns; ++i) {
        if (i) buffer += ',';
        if (ValueText(statement, i, text)) AppendCsvField(buffer, text);
      }
      buffer += "\r\n";
    }
    first = false;
    // Output goes out in chunks of about 256 KiB, so a large result is never held whole.
    if (buffer.size() >= 256 * 1024) flush();
  }
  if (rc != SQLITE_DONE) {
    // Rows already buffered are written before the error is raised, so JSON output is left
    // unclosed.
    flush();
    RaiseSqlError(db);
  }
  // An empty result prints "[]"; otherwise the closing bracket goes on its own line.
  if (json) buffer += first ? "]\n" : "\n]\n";
  flush();
}

}  // namespace

int RunSql(const SqlOptions& options, std::FILE* out) {
  if (options.format != "csv" && options.format != "json")
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "Unknown format \"" + options.format + "\": use csv or json.");
  Database db = OpenDatabase(":memory:");
  std::set<std::string> names;
  for (const std::string& file : options.tables) {
    const std::string name = TableNameOf(file);
    std::string folded = name;
    // Names are compared case-insensitively, like SQLite identifiers, so "A.dbf" and "a.DBF" in
    // two folders collide.
    for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!names.insert(folded).second)
      throw EDbfError(TDbfErrorCode::InvalidArgument,
                      "Two tables would both be named \"" + name + "\".", file);
    Execute(db.get(),
            CreateVirtualTable(QuoteName(name), file, options.exclusive ? "exclusive" : "shared",
                               options.codePage));
  }
  const char* sql = options.query.c_str();
  while (*sql != '\0') {
    sqlite3_stmt* prepared = nullptr;
    const char* rest = nullptr;
    // prepare_v2 compiles only the first statement and sets rest to the text after it; the loop
    // runs until the text is used up.
    if (sqlite3_prepare_v2(db.get(), sql, -1, &prepared, &rest) != SQLITE_OK)
      RaiseSqlError(db.get());
    Statement statement(prepared);
    sql = rest;
    // Whitespace or a comment compiles to a null statement.
    if (!statement) continue;  // blanks or a comment
    // A statement with result columns is printed even when it returns no rows (a header line, or
    // "[]"). Any other statement is stepped once and must finish.
    if (sqlite3_column_count(statement.get()) > 0) {
      PrintRows(db.get(), statement.get(), options.format == "json", out);
    } else if (sqlite3_step(statement.get()) != SQLITE_DONE) {
      RaiseSqlError(db.get());
    }
  }
  FinishOutput(out);
  return 0;
}

int RunExport(const ExportOptions& options, std::ostream& out) {
  // Without a name, the table file's stem is used.
  const std::string name = options.name.empty() ? TableNameOf(options.table) : options.name;
  Database db = OpenDatabase(options.database);
  // The source lives in the temp schema, so it is not stored in the database file, and it is
  // opened read-only.
  Execute(db.get(),
          CreateVirtualTable("temp.dbf_source", options.table, "readonly", options.codePage));
  // The columns as the module declares them, without its collations (which only a program
  // that loads the module knows).
  std::vector<std::pair<std::string, std::string>> columns;
  {
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT name, type FROM pragma_table_info('dbf_source', 'temp')", -1,
                           &prepared, nullptr) != SQLITE_OK)
      RaiseSqlError(db.get());
    Statement statement(prepared);
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      // The declared types reported by the module are reused for the copy.
      columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)),
                           reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 1)));
    }
  }
  std::string definitions, list;
  for (const auto& [column, type] : columns) {
    definitions += (definitions.empty() ? "" : ", ") + QuoteName(column) + " " + type;
    list += (list.empty() ? "" : ", ") + QuoteName(column);
  }
  Execute(db.get(), "BEGIN");
  try {
    Execute(db.get(), "CREATE TABLE main." + QuoteName(name) + " (" + definitions + ")");
    // The source's rowid is copied with the columns; sqlite3_changes64 then gives the number of
    // rows inserted.
    Execute(db.get(), "INSERT INTO main." + QuoteName(name) + " (rowid, " + list +
                          ") SELECT rowid, " + list + " FROM temp.dbf_source");
    const int64_t records = sqlite3_changes64(db.get());
    // An index for each tag on one column as it is, from the table's own list of indexes.
    TDbf dataset;
    // The table is opened a second time, as a dataset, to read its index definitions.
    dataset.SetTableName(ExpandFileName(options.table));
    dataset.SetReadOnly(true);
    dataset.Open();
    int indexes = 0;
    std::vector<std::string> leftOut;
    for (int i = 0; i < dataset.IndexDefs().Count(); ++i) {
      const TDbfIndexDef& def = dataset.IndexDefs().Items(i);
      const std::string* column = nullptr;
      for (const auto& [columnName, type] : columns) {
        std::string upper = columnName;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        // A tag counts when its sort field equals a column name in upper case; if several match,
        // the last one wins.
        if (upper == def.SortField()) column = &columnName;
      }
      if (column == nullptr) {
        leftOut.push_back(def.IndexFile() + " (" + def.SortField() + ")");
        continue;
      }
      // A primary tag becomes a UNIQUE index, and a descending one sorts its column DESC.
      const bool distinct = (def.Options() & ixPrimary) != 0;
      const bool descending = (def.Options() & ixDescending) != 0;
      // The index is named after the table and def.IndexFile(), joined by an underscore.
      Execute(db.get(), std::string("CREATE ") + (distinct ? "UNIQUE " : "") + "INDEX main." +
                            QuoteName(name + "_" + def.IndexFile()) + " ON " + QuoteName(name) +
                            " (" + QuoteName(*column) + (descending ? " DESC" : "") + ")");
      ++indexes;
    }
    dataset.Close();
    // Table, rows and indexes are committed together; any exception before this rolls all of them
    // back.
    Execute(db.get(), "COMMIT");
    out << "Exported " << records << (records == 1 ? " record" : " records") << " of "
        << options.table << " to " << options.database << " as table " << name << " with "
        << indexes << (indexes == 1 ? " index" : " indexes") << "\n";
    for (const std::string& tag : leftOut)
      out << "Tag " << tag << " left out: its key is not one column as it is\n";
  } catch (...) {
    // The rollback's own result is ignored, and the original exception is rethrown.
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  CheckOutput(out);
  return 0;
}

}  // namespace dbftool
