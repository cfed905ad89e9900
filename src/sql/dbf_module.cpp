#include "sql/dbf_module.h"

#include <sqlite3ext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dbf.h"
#include "dataset/dbf_indexdefs.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/db/date_text.h"
#include "platform/db/date_time.h"
#include "platform/db/fields.h"
#include "platform/locale/code_pages.h"
#include "platform/os/file_services.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/memo_file.h"
#include "tablefile/record_decoder.h"
#include "tools/field_input.h"

// In the loadable extension the SQLite calls go through the table the shell hands over at load
// (extension_entry.cpp); linked into a program (SQLITE_CORE) they are the library's own.
SQLITE_EXTENSION_INIT3

namespace dbf::sql {

namespace {

using namespace platform;

constexpr int kScanReadAhead = 256 * 1024;

// ---------------------------------------------------------------------------------------------
// Arguments of CREATE VIRTUAL TABLE ... USING dbf(...)

struct TableOptions {
  std::string file;
  int codePage = 0;  // 0: the table's own
  enum class Mode { Shared, Exclusive, ReadOnly } mode = Mode::Shared;
  bool showDeleted = false;
  std::vector<std::string> indexFiles;
};

[[noreturn]] void BadArgument(const std::string& message) {
  throw EDbfError(TDbfErrorCode::InvalidArgument, message);
}

std::string Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// An argument as SQL spells it: a quoted string without its quotes (doubled quotes made
// single), anything else as written.
std::string Unquote(const std::string& text) {
  if (text.size() < 2) return text;
  const char quote = text.front();
  if ((quote != '\'' && quote != '"') || text.back() != quote) return text;
  std::string out;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    if (text[i] == quote && i + 2 < text.size() && text[i + 1] == quote) ++i;
  }
  return out;
}

TableOptions ParseArguments(int argc, const char* const* argv) {
  TableOptions options;
  // argv[0..2]: module, database and table names; the module's own arguments follow.
  for (int i = 3; i < argc; ++i) {
    const std::string argument = Trim(argv[i]);
    const size_t equals = argument.find('=');
    const bool quoted = !argument.empty() && (argument[0] == '\'' || argument[0] == '"');
    if (equals == std::string::npos || quoted) {
      if (!options.file.empty()) BadArgument("dbf: a second table name \"" + argument + "\".");
      options.file = Unquote(argument);
      continue;
    }
    std::string key = Trim(argument.substr(0, equals));
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = Unquote(Trim(argument.substr(equals + 1)));
    if (key == "codepage") {
      int codePage = 0;
      const auto result = std::from_chars(value.data(), value.data() + value.size(), codePage);
      if (result.ec != std::errc() || result.ptr != value.data() + value.size() || codePage <= 0)
        BadArgument("dbf: codepage takes a code page number, not \"" + value + "\".");
      if (!IsCodePageInstalled(codePage))
        throw EDbfError(TDbfErrorCode::Unsupported,
                        "Code page " + std::to_string(codePage) + " is not installed.");
      options.codePage = codePage;
    } else if (key == "mode") {
      if (value == "shared")
        options.mode = TableOptions::Mode::Shared;
      else if (value == "exclusive")
        options.mode = TableOptions::Mode::Exclusive;
      else if (value == "readonly")
        options.mode = TableOptions::Mode::ReadOnly;
      else
        BadArgument("dbf: mode is shared, exclusive or readonly, not \"" + value + "\".");
    } else if (key == "deleted") {
      if (value == "show")
        options.showDeleted = true;
      else if (value == "hide")
        options.showDeleted = false;
      else
        BadArgument("dbf: deleted is show or hide, not \"" + value + "\".");
    } else if (key == "index") {
      options.indexFiles.push_back(value);
    } else {
      BadArgument("dbf: unknown argument \"" + argument +
                  "\" (codepage=, mode=, deleted=, index= and the table's file name).");
    }
  }
  if (options.file.empty()) BadArgument("dbf: the table's file name is missing.");
  return options;
}

// ---------------------------------------------------------------------------------------------
// Errors

// The engine's message, then the file and the reason where the error names them.
std::string ErrorText(const std::exception& error) {
  std::string text = error.what();
  if (const auto* engine = dynamic_cast<const EDbfError*>(&error)) {
    if (!engine->Reason().empty())
      text += " (" + (engine->FileName().empty() ? "" : engine->FileName() + ": ") +
              engine->Reason() + ")";
    else if (!engine->FileName().empty() && text.find(engine->FileName()) == std::string::npos)
      text += " (" + engine->FileName() + ")";
  }
  return text;
}

int ErrorCode(const std::exception& error) {
  switch (ErrorCodeOf(error, TDbfErrorCode::InvalidArgument)) {
    case TDbfErrorCode::Corrupt:
      return SQLITE_CORRUPT;
    case TDbfErrorCode::IoError:
      return SQLITE_IOERR;
    case TDbfErrorCode::Locked:
    case TDbfErrorCode::NeedExclusive:
      return SQLITE_BUSY;
    case TDbfErrorCode::KeyViolation:
      return SQLITE_CONSTRAINT;
    case TDbfErrorCode::ReadOnly:
      return SQLITE_READONLY;
    default:
      return SQLITE_ERROR;
  }
}

// ---------------------------------------------------------------------------------------------
// The collation of a tag's text keys: both texts turned back into the bytes they were read
// from (the code page text is read in), padded with blanks to one length, compared as the tag
// compares its keys.

struct KeyCollation {
  int codePage;
  TKeyCollation collation;

  // dbf_<code page>_bin, or dbf_<code page>_<locale id>[_<the locale's code page>].
  std::string Name() const {
    std::string name = "dbf_" + std::to_string(codePage) + "_";
    if (collation.IsBinary()) return name + "bin";
    name += std::to_string(collation.Lcid());
    if (collation.CodePage() != codePage) name += "_" + std::to_string(collation.CodePage());
    return name;
  }
};

int CompareKeysOf(void* context, int length1, const void* text1, int length2, const void* text2) {
  const auto& key = *static_cast<const KeyCollation*>(context);
  thread_local std::string first, second;
  first.clear();
  second.clear();
  ConvertCodePage(std::string_view(static_cast<const char*>(text1), size_t(length1)), kCodePageUtf8,
                  key.codePage, first);
  ConvertCodePage(std::string_view(static_cast<const char*>(text2), size_t(length2)), kCodePageUtf8,
                  key.codePage, second);
  const size_t length = std::max(first.size(), second.size());
  first.resize(length, ' ');
  second.resize(length, ' ');
  const auto* a = reinterpret_cast<const uint8_t*>(first.data());
  const auto* b = reinterpret_cast<const uint8_t*>(second.data());
  if (key.collation.IsBinary()) return std::memcmp(a, b, length);
  return key.collation.Compare(a, b, int(length));
}

// SQLite calls in from C: nothing may be thrown back; text the code page cannot take (which no
// field holds) compares by its UTF-8 bytes.
int CompareKeys(void* context, int length1, const void* text1, int length2, const void* text2) {
  try {
    return CompareKeysOf(context, length1, text1, length2, text2);
  } catch (const std::exception&) {
    const int order = std::memcmp(text1, text2, size_t(std::min(length1, length2)));
    return order != 0 ? order : length1 - length2;
  }
}

// Creates the collation unless the connection has it already (a collation cannot be replaced
// while a statement runs, as the CREATE VIRTUAL TABLE that asks for it does).
void EnsureCollation(sqlite3* db, const KeyCollation& collation) {
  const std::string probe = "SELECT '' = '' COLLATE \"" + collation.Name() + "\"";
  sqlite3_stmt* statement = nullptr;
  const int found = sqlite3_prepare_v2(db, probe.c_str(), -1, &statement, nullptr);
  sqlite3_finalize(statement);
  if (found == SQLITE_OK) return;
  sqlite3_create_collation_v2(db, collation.Name().c_str(), SQLITE_UTF8,
                              new KeyCollation(collation), CompareKeys,
                              [](void* p) { delete static_cast<KeyCollation*>(p); });
}

// ---------------------------------------------------------------------------------------------
// The virtual table

struct Column {
  size_t decoderIndex;  // in the record decoder's columns
  const TDbfFieldDef* def;
  FieldValueKind kind;
  bool storedText;  // see TRecordDecoder::TColumn
  TField* field;    // the dataset's, for writes
  // The tag whose whole key this column is, when there is one the engine can search.
  TIndexFile* indexFile = nullptr;
  int tag = -1;
};

struct DbfTable : sqlite3_vtab {
  TableOptions options;
  std::unique_ptr<TDbf> dataset;
  std::unique_ptr<TRecordDecoder> decoder;
  std::unique_ptr<dbftool::FieldInput> input;
  std::vector<Column> columns;
  bool hasNullFlags = false;

  TDbfFile& Table() const { return *dataset->DbfFile(); }
  // The code page text is read in and stored in.
  int TextCodePage() const {
    return options.codePage != 0 ? options.codePage : Table().ActiveCodePage();
  }
  TIndexTagSlot& Slot(const Column& column) const { return column.indexFile->Tag(column.tag); }
};

int SetError(sqlite3_vtab* vtab, const std::exception& error) {
  sqlite3_free(vtab->zErrMsg);
  vtab->zErrMsg = sqlite3_mprintf("%s", ErrorText(error).c_str());
  return ErrorCode(error);
}

const char* DeclaredType(const TDbfFieldDef& def, FieldValueKind kind) {
  switch (kind) {
    case FieldValueKind::Number:
      return def.Precision() == 0 ? "INTEGER" : "REAL";
    case FieldValueKind::Integer:
    case FieldValueKind::Logical:
      return "INTEGER";
    case FieldValueKind::Float:
    case FieldValueKind::Currency:
      return "REAL";
    case FieldValueKind::Blob:
    case FieldValueKind::Bytes:
      return "BLOB";
    default:
      return "TEXT";
  }
}

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The tags of the dataset's index list whose key is one field as it is, with no FOR condition:
// their order is the field's own.
void FindColumnTags(DbfTable& table) {
  TDbfIndexDefs& defs = table.dataset->IndexDefs();
  TTableIndexes* indexes = table.dataset->Indexes();
  if (indexes == nullptr) return;
  for (int i = 0; i < defs.Count(); ++i) {
    const TDbfIndexDef& def = defs.Items(i);
    int tag = 0;
    TIndexFile* file = indexes->FindIndexFile(def.IndexFile(), &tag);
    if (file == nullptr) continue;
    TIndexTagSlot& slot = file->Tag(tag);
    // A tag with a FOR condition, or a unique one (the first record of each key alone), leaves
    // records out; a distinct one leaves out the deleted records.
    if (!slot.Usable() || !slot.forExpression.empty() ||
        slot.uniqueness == TKeyUniqueness::IgnoreDuplicates ||
        (slot.uniqueness == TKeyUniqueness::RefuseDuplicates && table.options.showDeleted))
      continue;
    // The key expression as the index file holds it (a definition added by name has none).
    std::string expression = slot.Header().Expression();
    expression.erase(0, expression.find_first_not_of(' '));
    expression.erase(expression.find_last_not_of(' ') + 1);
    for (char& c : expression) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (Column& column : table.columns) {
      if (column.indexFile != nullptr) continue;
      std::string name = column.def->FieldName();
      for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
      if (name != expression) continue;
      const TKeyKind kind = slot.keyFormat.kind;
      const bool fits = kind == kkCharacter ? column.kind == FieldValueKind::Text
                        : kind == kkDate    ? column.kind == FieldValueKind::Date
                                            : column.kind == FieldValueKind::Number ||
                                               column.kind == FieldValueKind::Float ||
                                               column.kind == FieldValueKind::Integer;
      // A text key holds the whole field (NUL-padded text of other writers aside).
      if (!fits || (kind == kkCharacter && slot.keyFormat.length != column.def->Size())) continue;
      column.indexFile = file;
      column.tag = tag;
    }
  }
}

std::string DeclareSchema(sqlite3* db, DbfTable& table) {
  std::string schema = "CREATE TABLE x(";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    std::string name;
    table.decoder->AppendText(column.def->FieldName(), name);
    schema += (i ? ", " : "") + QuoteName(name) + " " + DeclaredType(*column.def, column.kind);
    if (column.indexFile != nullptr && table.Slot(column).keyFormat.kind == kkCharacter) {
      const KeyCollation collation{table.TextCodePage(), table.Slot(column).keyFormat.collation};
      EnsureCollation(db, collation);
      schema += " COLLATE " + QuoteName(collation.Name());
    }
  }
  return schema + ")";
}

int Connect(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** result,
            char** error) {
  auto table = std::make_unique<DbfTable>();
  std::memset(static_cast<sqlite3_vtab*>(table.get()), 0, sizeof(sqlite3_vtab));
  try {
    table->options = ParseArguments(argc, argv);
    const TableOptions& options = table->options;
    table->dataset = std::make_unique<TDbf>();
    TDbf& dataset = *table->dataset;
    dataset.SetTableName(ExpandFileName(options.file));
    dataset.SetExclusive(options.mode == TableOptions::Mode::Exclusive);
    dataset.SetReadOnly(options.mode == TableOptions::Mode::ReadOnly);
    // Every record can be reached by its number for writes; scans judge the flag themselves.
    dataset.SetShowDeleted(true);
    for (const std::string& indexFile : options.indexFiles) {
      dataset.IndexDefs().Add().SetIndexFile(indexFile);
    }
    dataset.Open();
    table->decoder = std::make_unique<TRecordDecoder>(table->Table(), options.codePage);
    if (options.mode != TableOptions::Mode::ReadOnly) {
      table->input = std::make_unique<dbftool::FieldInput>(dataset, options.codePage);
    }
    table->hasNullFlags = table->Table().NullFlagsField() != nullptr;
    const auto& decoded = table->decoder->Columns();
    for (size_t i = 0; i < decoded.size(); ++i) {
      table->columns.push_back({i, decoded[i].def, decoded[i].kind, decoded[i].storedText,
                                dataset.FindField(decoded[i].def->FieldName())});
    }
    FindColumnTags(*table);
    const std::string schema = DeclareSchema(db, *table);
    if (const int rc = sqlite3_declare_vtab(db, schema.c_str()); rc != SQLITE_OK) {
      *error = sqlite3_mprintf("dbf: %s", sqlite3_errmsg(db));
      return rc;
    }
  } catch (const std::exception& e) {
    *error = sqlite3_mprintf("%s", ErrorText(e).c_str());
    return SQLITE_ERROR;
  }
  *result = table.release();
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
  std::unique_ptr<DbfTable> table(static_cast<DbfTable*>(vtab));
  try {
    table->input.reset();
    table->decoder.reset();
    table->dataset->Close();
  } catch (const std::exception&) {
    // The table goes away all the same; what failed to close was reported by its writes.
  }
  sqlite3_free(table->zErrMsg);
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------------------------
// Query plans. idxNum: 0 a walk in record order; otherwise the low 16 bits are the column
// searched plus one (0 for the rowid) and the flags below say which constraints follow in
// argv: the equality, or the lower then the upper bound, or the LIKE pattern.

enum PlanFlags : int {
  kPlanEqual = 1 << 16,
  kPlanLower = 1 << 17,
  kPlanLowerStrict = 1 << 18,
  kPlanUpper = 1 << 19,
  kPlanUpperStrict = 1 << 20,
  kPlanLike = 1 << 21,
  kPlanReverse = 1 << 22,  // the tag walked from its end (ORDER BY against the tag's direction)
  kPlanRowid = 1 << 23,
};

// Whether SQLite's order of the column's values is the tag's: text under the column's
// collation, dates as ISO text. Number keys order an empty value (NULL) as zero.
bool OrderIsTags(const DbfTable& table, const Column& column) {
  const TKeyKind kind = table.Slot(column).keyFormat.kind;
  return kind == kkCharacter || kind == kkDate;
}

// LIKE compares ASCII letters ignoring case: its prefix spans a range of a tag ordering bytes.
bool LikeUsable(const DbfTable& table, const Column& column) {
  const TIndexKeyFormat& format = table.Slot(column).keyFormat;
  return format.kind == kkCharacter && format.collation.IsBinary();
}

// The prefix of a LIKE pattern before its first wildcard.
std::string LikePrefix(const char* pattern) {
  std::string prefix;
  for (const char* p = pattern; *p != '\0' && *p != '%' && *p != '_'; ++p) prefix += *p;
  return prefix;
}

int BestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  auto& table = *static_cast<DbfTable*>(vtab);
  double records = 1;
  try {
    records = double(std::max<int64_t>(table.Table().RecordCount(), 1));
  } catch (const std::exception&) {
  }
  const double search = std::log2(records) + 1;
  info->idxNum = 0;
  info->estimatedCost = records;
  info->estimatedRows = sqlite3_int64(records);

  // A record by its number.
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& constraint = info->aConstraint[i];
    if (constraint.usable && constraint.iColumn == -1 &&
        constraint.op == SQLITE_INDEX_CONSTRAINT_EQ) {
      info->idxNum = kPlanRowid;
      info->aConstraintUsage[i].argvIndex = 1;
      info->estimatedCost = 1;
      info->estimatedRows = 1;
      info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
      return SQLITE_OK;
    }
  }

  // The cheapest search through a column's tag.
  struct Candidate {
    int column = -1;
    int flags = 0;
    int first = -1, second = -1;  // constraint numbers for argv 1 and 2
    double cost = 0, rows = 0;
  } best;
  for (size_t c = 0; c < table.columns.size(); ++c) {
    const Column& column = table.columns[c];
    if (column.indexFile == nullptr) continue;
    const bool unique = table.Slot(column).uniqueness != TKeyUniqueness::AllowDuplicates;
    int equal = -1, lower = -1, upper = -1, like = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
      const auto& constraint = info->aConstraint[i];
      if (!constraint.usable || constraint.iColumn != int(c)) continue;
      switch (constraint.op) {
        case SQLITE_INDEX_CONSTRAINT_EQ:
          equal = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_GT:
        case SQLITE_INDEX_CONSTRAINT_GE:
          lower = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_LT:
        case SQLITE_INDEX_CONSTRAINT_LE:
          upper = i;
          break;
        case SQLITE_INDEX_CONSTRAINT_LIKE: {
          // A pattern known now that begins with a wildcard narrows nothing.
          sqlite3_value* pattern = nullptr;
          const bool known = sqlite3_vtab_rhs_value(info, i, &pattern) == SQLITE_OK && pattern;
          const auto* text = known ? sqlite3_value_text(pattern) : nullptr;
          if (LikeUsable(table, column) &&
              (!known || (text && !LikePrefix(reinterpret_cast<const char*>(text)).empty())))
            like = i;
          break;
        }
        default:
          break;
      }
    }
    Candidate candidate;
    candidate.column = int(c);
    if (equal >= 0) {
      candidate.flags = kPlanEqual;
      candidate.first = equal;
      candidate.rows = unique ? 1 : std::min(records, 10.0);
    } else if (lower >= 0 || upper >= 0) {
      if (lower >= 0) {
        const bool strict = info->aConstraint[lower].op == SQLITE_INDEX_CONSTRAINT_GT;
        candidate.flags |= kPlanLower | (strict ? kPlanLowerStrict : 0);
        candidate.first = lower;
      }
      if (upper >= 0) {
        const bool strict = info->aConstraint[upper].op == SQLITE_INDEX_CONSTRAINT_LT;
        candidate.flags |= kPlanUpper | (strict ? kPlanUpperStrict : 0);
        (candidate.first < 0 ? candidate.first : candidate.second) = upper;
      }
      candidate.rows = lower >= 0 && upper >= 0 ? records / 16 : records / 4;
    } else if (like >= 0) {
      candidate.flags = kPlanLike;
      candidate.first = like;
      candidate.rows = records / 20;
    } else {
      continue;
    }
    // A search finds its first key from the root, then reads each record where it lies.
    candidate.cost = search + 2 * candidate.rows;
    if (best.column < 0 || candidate.cost < best.cost) best = candidate;
  }

  // ORDER BY one column of a tag ordering as SQLite does: the tag gives it, unless an
  // equality (which IN repeats per value) is used.
  if (info->nOrderBy == 1 && (best.flags & kPlanEqual) == 0) {
    const int c = info->aOrderBy[0].iColumn;
    if (c >= 0 && size_t(c) < table.columns.size() &&
        table.columns[size_t(c)].indexFile != nullptr && (best.column < 0 || best.column == c) &&
        OrderIsTags(table, table.columns[size_t(c)])) {
      const Column& column = table.columns[size_t(c)];
      const bool descending = info->aOrderBy[0].desc != 0;
      if (best.column < 0) {
        best.column = c;
        best.rows = records;
        best.cost = records * 1.5;
      }
      if (descending != table.Slot(column).keyFormat.descending) best.flags |= kPlanReverse;
      info->orderByConsumed = 1;
    }
  }

  if (best.column < 0) return SQLITE_OK;
  info->idxNum = (best.column + 1) | best.flags;
  // What EXPLAIN QUERY PLAN shows: the tag and how it is searched.
  const Column& column = table.columns[size_t(best.column)];
  std::string how = best.flags & kPlanEqual ? " =" : best.flags & kPlanLike ? " LIKE" : "";
  if (best.flags & kPlanLower) how += best.flags & kPlanLowerStrict ? " >" : " >=";
  if (best.flags & kPlanUpper) how += best.flags & kPlanUpperStrict ? " <" : " <=";
  if (info->orderByConsumed)
    how += best.flags & kPlanReverse ? " ORDER BY (from its end)" : " ORDER BY";
  info->idxStr = sqlite3_mprintf("tag %s%s", table.Slot(column).name.c_str(), how.c_str());
  info->needToFreeIdxStr = 1;
  int argv = 0;
  if (best.first >= 0) info->aConstraintUsage[best.first].argvIndex = ++argv;
  if (best.second >= 0) info->aConstraintUsage[best.second].argvIndex = ++argv;
  info->estimatedCost = best.cost;
  info->estimatedRows = sqlite3_int64(std::max(best.rows, 1.0));
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------------------------
// Cursors

struct DbfCursor : sqlite3_vtab_cursor {
  enum class Walk { Records, Index, One };
  Walk walk = Walk::Records;
  bool eof = true;
  int64_t recNo = 0;
  int64_t lastRecNo = 0;  // a walk in record order: the count when it began
  // The current record's image: in `record`, or (a walk in record order) in `run`, a copy of
  // the records that lay together in the table's read-ahead window, runFirst the first's number.
  const uint8_t* current = nullptr;
  std::vector<uint8_t> record;
  std::vector<uint8_t> run;
  int64_t runFirst = 0, runCount = 0;
  // An index walk: the cursor, its direction, the key it starts from and the key it stops at
  // (in the tag's order: past it forward, before it backward), each included unless strict.
  std::unique_ptr<TIndexCursor> index;
  bool backward = false;
  std::optional<std::vector<uint8_t>> first, stop;
  bool firstStrict = false, stopStrict = false;
  // The record numbers of the entries gathered by the last hold of the tag's lock, the next one
  // to show, how many the next hold gathers, whether the walk has yet to place the index cursor
  // and whether it has gathered its last entry.
  std::vector<int32_t> entries;
  size_t nextEntry = 0;
  size_t batch = 0;
  bool placePending = false;
  bool indexDone = true;
  std::string text;
  TMemoryStream memo;

  DbfTable& Table() const { return *static_cast<DbfTable*>(pVtab); }
};

int Open(sqlite3_vtab* vtab, sqlite3_vtab_cursor** result) {
  auto cursor = std::make_unique<DbfCursor>();
  cursor->pVtab = vtab;
  cursor->record.resize(size_t(std::max(static_cast<DbfTable*>(vtab)->Table().RecordSize(), 1)));
  *result = cursor.release();
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  delete static_cast<DbfCursor*>(cursor);
  return SQLITE_OK;
}

// Whether the scan shows a record image (gaps never, deleted records when asked).
bool Shown(const DbfTable& table, const uint8_t* record) {
  return !IsRecordGap(record, table.Table().RecordSize()) &&
         (record[0] != kRecordDeleted || table.options.showDeleted);
}

// Reads a record where it lies in the file (no read-ahead window: searches jump about).
bool ReadRecordAt(DbfCursor& cursor, int64_t recNo) {
  TDbfFile& file = cursor.Table().Table();
  const int64_t size = file.RecordSize();
  return file.ReadAt(cursor.record.data(), size, file.PageOffset(recNo)) == size;
}

// Records are copied a window's run at a time: the scan reads its own copy, whatever other
// cursors or writes do to the window meanwhile.
constexpr int64_t kRunBytes = 64 * 1024;

void NextInRecordOrder(DbfCursor& cursor) {
  TDbfFile& file = cursor.Table().Table();
  const int64_t size = file.RecordSize();
  while (cursor.recNo < cursor.lastRecNo) {
    ++cursor.recNo;
    if (cursor.recNo >= cursor.runFirst + cursor.runCount) {
      int64_t inWindow = 0;
      const uint8_t* records = file.PeekRecords(cursor.recNo, inWindow);
      cursor.runFirst = cursor.recNo;
      cursor.runCount = std::min(
          {inWindow, cursor.lastRecNo - cursor.recNo + 1, std::max<int64_t>(kRunBytes / size, 1)});
      if (records != nullptr && cursor.runCount > 0) {
        cursor.run.assign(records, records + cursor.runCount * size);
      } else {
        cursor.runCount = 0;
        // The file ends inside the record: another program is appending it.
        if (file.ReadRecord(cursor.recNo, cursor.record.data()) < size) break;
      }
    }
    cursor.current = cursor.runCount > 0
                         ? cursor.run.data() + (cursor.recNo - cursor.runFirst) * size
                         : cursor.record.data();
    if (Shown(cursor.Table(), cursor.current)) return;
  }
  cursor.eof = true;
}

// Whether the index cursor's key lies past the stop key.
bool PastStop(const DbfCursor& cursor) {
  if (!cursor.stop) return false;
  const TIndexKeyFormat& format = cursor.index->IndexFile().Tag(cursor.index->Tag()).keyFormat;
  int order = format.Compare(cursor.index->CurrentKey(), cursor.stop->data());
  if (cursor.backward) order = -order;
  return order > 0 || (order == 0 && cursor.stopStrict);
}

// Index entries are gathered a batch at a time, each batch under one hold of the tag's lock: in
// shared use the nodes a batch passes are read once, and no lock is held while SQLite has the
// rows (another program's change waits only while a batch is gathered). Batches grow, so a
// statement that wants a few rows gathers few.
constexpr size_t kFirstBatch = 256;
constexpr size_t kLargestBatch = 16384;

// Places the index cursor on the walk's first entry; false when there is none.
bool PlaceIndex(DbfCursor& cursor) {
  TIndexCursor& index = *cursor.index;
  using TSearch = TIndexCursor::TSearch;
  if (!cursor.backward) {
    if (cursor.first)
      return index.SearchKey(*cursor.first,
                             cursor.firstStrict ? TSearch::Greater : TSearch::EqualOrGreater);
    index.First();
    return index.Next();
  }
  // From the last key within the bound: the entry before the first one beyond it.
  if (!cursor.first || !index.SearchKey(*cursor.first, cursor.firstStrict ? TSearch::EqualOrGreater
                                                                          : TSearch::Greater))
    index.Last();
  return index.Prev();
}

void GatherEntries(DbfCursor& cursor) {
  cursor.entries.clear();
  cursor.nextEntry = 0;
  const size_t limit = cursor.batch;
  cursor.batch = std::min(cursor.batch * 4, kLargestBatch);
  TIndexCursor& index = *cursor.index;
  index.IndexFile().ReadUnderTagLock(index.Tag(), [&] {
    while (!cursor.indexDone && cursor.entries.size() < limit) {
      bool onEntry;
      if (cursor.placePending) {
        cursor.placePending = false;
        onEntry = PlaceIndex(cursor);
      } else {
        onEntry = cursor.backward ? index.Prev() : index.Next();
      }
      if (!onEntry || PastStop(cursor)) {
        cursor.indexDone = true;
        break;
      }
      cursor.entries.push_back(index.PhysicalRecNo());
    }
  });
}

// Goes to the next gathered entry whose record is shown; eof after the last one.
void SettleOnIndex(DbfCursor& cursor) {
  for (;;) {
    if (cursor.nextEntry == cursor.entries.size()) {
      if (cursor.indexDone) break;
      GatherEntries(cursor);
      continue;
    }
    cursor.recNo = cursor.entries[cursor.nextEntry++];
    cursor.current = cursor.record.data();
    if (ReadRecordAt(cursor, cursor.recNo) && Shown(cursor.Table(), cursor.current)) {
      cursor.eof = false;
      return;
    }
  }
  cursor.eof = true;
}

// The key of an SQL value in a tag's key form; nothing when the value has none (text the
// code page cannot hold, a number that is no number, a text that is no date): the search
// then takes that bound away and SQLite's own test of every row decides.
std::optional<std::vector<uint8_t>> KeyOf(const DbfTable& table, const TIndexCursor& index,
                                          sqlite3_value* value) {
  const TIndexKeyFormat& format = index.IndexFile().Tag(index.Tag()).keyFormat;
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (text == nullptr) return std::nullopt;
  try {
    switch (format.kind) {
      case kkCharacter: {
        const int codePage = table.TextCodePage();
        const std::string bytes = ConvertCodePage(text, kCodePageUtf8, codePage);
        if (ConvertCodePage(bytes, codePage, kCodePageUtf8) != text) return std::nullopt;
        return index.KeyFromText(bytes);
      }
      case kkDate: {
        TDateTime date = 0;
        int year = 0, month = 0, day = 0;
        if (std::strlen(text) != 10 || !ParseDateText(text, date)) return std::nullopt;
        DecodeDate(date, year, month, day);
        char key[16];
        std::snprintf(key, sizeof key, "%04d%02d%02d", year, month, day);
        return index.KeyFromText(key);
      }
      default: {
        const int type = sqlite3_value_numeric_type(value);
        if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
        char number[32];
        const auto result =
            std::to_chars(number, number + sizeof number, sqlite3_value_double(value));
        return index.KeyFromText(std::string(number, result.ptr));
      }
    }
  } catch (const EDbfError&) {
    return std::nullopt;
  }
}

// Starts an index walk over the keys the plan's constraints allow.
void StartIndexWalk(DbfCursor& cursor, const Column& column, int plan, int argc,
                    sqlite3_value** argv) {
  const DbfTable& table = cursor.Table();
  cursor.walk = DbfCursor::Walk::Index;
  cursor.index = std::make_unique<TIndexCursor>(column.indexFile, column.tag);
  TIndexCursor& index = *cursor.index;
  const TIndexKeyFormat& format = table.Slot(column).keyFormat;
  // The bounds in SQL's order of values: low and high, each included unless strict.
  std::optional<std::vector<uint8_t>> low, high;
  bool lowStrict = false, highStrict = false;
  const auto value = [&](int i) { return i < argc ? argv[i] : nullptr; };
  // A NULL compares true with nothing.
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL && (plan & kPlanLike) == 0) {
      cursor.eof = true;
      return;
    }
  }
  if (plan & kPlanEqual) {
    low = high = KeyOf(table, index, value(0));
  } else if (plan & kPlanLike) {
    const char* pattern = reinterpret_cast<const char*>(sqlite3_value_text(value(0)));
    const std::string prefix = pattern ? LikePrefix(pattern) : std::string();
    if (!prefix.empty()) {
      std::string upper = prefix, lower = prefix;
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
      const int codePage = table.TextCodePage();
      const std::string upperBytes = ConvertCodePage(upper, kCodePageUtf8, codePage);
      const std::string lowerBytes = ConvertCodePage(lower, kCodePageUtf8, codePage);
      if (ConvertCodePage(upperBytes, codePage, kCodePageUtf8) == upper &&
          ConvertCodePage(lowerBytes, codePage, kCodePageUtf8) == lower &&
          int(lowerBytes.size()) <= format.length) {
        // Every text beginning with the prefix, in either case of its ASCII letters, lies
        // from the upper-case prefix padded low to the lower-case one padded high.
        low = index.KeyFromText(upperBytes);
        std::vector<uint8_t> top(size_t(format.length), 0xFF);
        std::memcpy(top.data(), lowerBytes.data(), lowerBytes.size());
        high = top;
      }
    }
  } else {
    int next = 0;
    if (plan & kPlanLower) {
      low = KeyOf(table, index, value(next++));
      lowStrict = (plan & kPlanLowerStrict) != 0;
    }
    if (plan & kPlanUpper) {
      high = KeyOf(table, index, value(next++));
      highStrict = (plan & kPlanUpperStrict) != 0;
    }
  }
  // A bound that cut a longer text to the key's length is taken as including its key.
  if (format.kind == kkCharacter) {
    lowStrict = false;
    highStrict = false;
  }
  // In the tag's order: the first key and the stop key of a walk forward.
  const bool descending = format.descending;
  auto first = descending ? high : low, last = descending ? low : high;
  bool firstStrict = descending ? highStrict : lowStrict,
       lastStrict = descending ? lowStrict : highStrict;
  cursor.backward = (plan & kPlanReverse) != 0;
  if (cursor.backward) {
    std::swap(first, last);
    std::swap(firstStrict, lastStrict);
  }
  cursor.first = first;
  cursor.firstStrict = firstStrict;
  cursor.stop = last;
  cursor.stopStrict = lastStrict;
  cursor.entries.clear();
  cursor.nextEntry = 0;
  cursor.batch = kFirstBatch;
  cursor.placePending = true;
  cursor.indexDone = false;
  SettleOnIndex(cursor);
}

int Filter(sqlite3_vtab_cursor* base, int plan, const char*, int argc, sqlite3_value** argv) {
  auto& cursor = *static_cast<DbfCursor*>(base);
  DbfTable& table = cursor.Table();
  try {
    cursor.index.reset();
    cursor.first.reset();
    cursor.stop.reset();
    cursor.entries.clear();
    cursor.nextEntry = 0;
    cursor.indexDone = true;
    cursor.eof = false;
    cursor.recNo = 0;
    cursor.runCount = 0;
    cursor.current = cursor.record.data();
    TDbfFile& file = table.Table();
    if (plan & kPlanRowid) {
      cursor.walk = DbfCursor::Walk::One;
      const int type = sqlite3_value_numeric_type(argv[0]);
      const double wanted = sqlite3_value_double(argv[0]);
      cursor.recNo = sqlite3_value_int64(argv[0]);
      cursor.eof = (type != SQLITE_INTEGER && type != SQLITE_FLOAT) ||
                   double(cursor.recNo) != wanted || cursor.recNo < 1 ||
                   cursor.recNo > file.RecordCount() || !ReadRecordAt(cursor, cursor.recNo) ||
                   !Shown(table, cursor.record.data());
      return SQLITE_OK;
    }
    const int column = (plan & 0xFFFF) - 1;
    if (column >= 0) {
      StartIndexWalk(cursor, table.columns[size_t(column)], plan, argc, argv);
      return SQLITE_OK;
    }
    // Record order, window by window: each statement starts from what the file holds now.
    cursor.walk = DbfCursor::Walk::Records;
    file.DropReadAhead();
    file.SetReadAhead(kScanReadAhead);
    cursor.lastRecNo = file.RecordCount();
    NextInRecordOrder(cursor);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    cursor.eof = true;
    return SetError(base->pVtab, e);
  }
}

int Next(sqlite3_vtab_cursor* base) {
  auto& cursor = *static_cast<DbfCursor*>(base);
  try {
    switch (cursor.walk) {
      case DbfCursor::Walk::Records:
        NextInRecordOrder(cursor);
        break;
      case DbfCursor::Walk::Index:
        SettleOnIndex(cursor);
        break;
      case DbfCursor::Walk::One:
        cursor.eof = true;
        break;
    }
    return SQLITE_OK;
  } catch (const std::exception& e) {
    cursor.eof = true;
    return SetError(base->pVtab, e);
  }
}

int Eof(sqlite3_vtab_cursor* base) {
  return static_cast<DbfCursor*>(base)->eof;
}

int Rowid(sqlite3_vtab_cursor* base, sqlite3_int64* rowid) {
  *rowid = static_cast<DbfCursor*>(base)->recNo;
  return SQLITE_OK;
}

// Text handed over ends in a NUL the length counts not: SQLite takes it as terminated and
// copies it once, where text without one is copied, then grown by a reallocation for the NUL
// the first function that reads it asks for. Text holding a NUL goes with its length.
void ResultText(sqlite3_context* context, const std::string& text) {
  if (std::memchr(text.data(), '\0', text.size()) == nullptr)
    return sqlite3_result_text(context, text.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The record's value of a column as SQLite's own type.
void ResultValue(DbfCursor& cursor, const Column& column, sqlite3_context* context) {
  DbfTable& table = cursor.Table();
  TDbfFile& file = table.Table();
  const uint8_t* record = cursor.current;
  const TDbfFieldDef& def = *column.def;
  if (column.kind == FieldValueKind::Blob || column.kind == FieldValueKind::Bytes) {
    if (def.NullPosition() >= 0 && table.hasNullFlags &&
        !file.GetFieldValueByDef(def, ftString, record, nullptr))
      return sqlite3_result_null(context);
    if (column.kind == FieldValueKind::Bytes) {
      std::vector<char> buffer(size_t(def.Size()) + 3);
      if (!file.GetFieldValueByDef(def, ftVarBytes, record, buffer.data()))
        return sqlite3_result_null(context);
      const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
      return sqlite3_result_blob(context, bytes + 2, GetLE16(bytes), SQLITE_TRANSIENT);
    }
    int32_t block = 0;
    if (!file.GetFieldValueByDef(def, ftInteger, record, &block) || block <= 0 ||
        file.MemoFile() == nullptr)
      return sqlite3_result_null(context);
    cursor.memo.Clear();
    file.MemoFile()->ReadMemo(block, cursor.memo);
    const std::vector<uint8_t>& bytes = cursor.memo.Bytes();
    return sqlite3_result_blob64(context, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
  if (column.storedText) {
    // Text as stored, up to a NUL, handed over as it lies when it is ASCII.
    const std::string_view stored = table.decoder->StoredText(column.decoderIndex, record);
    uint8_t high = 0;
    size_t length = 0;
    while (length < stored.size() && stored[length] != '\0') high |= uint8_t(stored[length++]);
    if (length == 0) return sqlite3_result_null(context);
    if (high < 0x80 && !table.decoder->Raw()) {
      cursor.text.assign(stored.data(), length);
      return sqlite3_result_text(context, cursor.text.c_str(), -1, SQLITE_TRANSIENT);
    }
  }
  std::string& text = cursor.text;
  text.clear();
  if (!table.decoder->AppendValue(column.decoderIndex, record, text))
    return sqlite3_result_null(context);
  switch (column.kind) {
    case FieldValueKind::Number:
    case FieldValueKind::Integer: {
      int64_t whole = 0;
      const auto result = std::from_chars(text.data(), text.data() + text.size(), whole);
      if (result.ec == std::errc() && result.ptr == text.data() + text.size())
        return sqlite3_result_int64(context, whole);
      [[fallthrough]];
    }
    case FieldValueKind::Float:
    case FieldValueKind::Currency: {
      const char* begin = text.c_str() + (text[0] == '+' ? 1 : 0);
      return sqlite3_result_double(context, std::strtod(begin, nullptr));
    }
    case FieldValueKind::Logical:
      return sqlite3_result_int(context, text == "true");
    case FieldValueKind::DateTime:
      if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
      break;
    default:
      break;
  }
  ResultText(context, text);
}

int ColumnValue(sqlite3_vtab_cursor* base, sqlite3_context* context, int column) {
  auto& cursor = *static_cast<DbfCursor*>(base);
  // A column an UPDATE leaves as it is: no value, and the update leaves the field alone (a
  // memo is not written again).
  if (sqlite3_vtab_nochange(context)) return SQLITE_OK;
  try {
    ResultValue(cursor, cursor.Table().columns[size_t(column)], context);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    sqlite3_result_error(context, ErrorText(e).c_str(), -1);
    return SQLITE_ERROR;
  }
}

// ---------------------------------------------------------------------------------------------
// Writes

// Puts an SQL value into the field of the record in edit or insert state.
void PutValue(DbfTable& table, const Column& column, sqlite3_value* value) {
  TField* field = column.field;
  if (field == nullptr) return;
  std::string name;
  table.decoder->AppendText(column.def->FieldName(), name);
  try {
    switch (sqlite3_value_type(value)) {
      case SQLITE_NULL:
        table.input->Put(*field, nullptr);
        return;
      case SQLITE_BLOB: {
        const std::string bytes(static_cast<const char*>(sqlite3_value_blob(value)),
                                size_t(sqlite3_value_bytes(value)));
        if (column.kind == FieldValueKind::Blob || column.kind == FieldValueKind::Bytes) {
          if (column.kind == FieldValueKind::Bytes && bytes.size() > size_t(field->Size()))
            BadArgument("The value is too long: " + std::to_string(bytes.size()) +
                        " bytes, the field holds " + std::to_string(field->Size()) + ".");
          field->SetAsString(bytes);
          return;
        }
        table.input->Put(*field, &bytes);
        return;
      }
      case SQLITE_FLOAT: {
        char number[32];
        const auto result =
            std::to_chars(number, number + sizeof number, sqlite3_value_double(value));
        const std::string text(number, result.ptr);
        table.input->Put(*field, &text);
        return;
      }
      default: {
        std::string text(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                         size_t(sqlite3_value_bytes(value)));
        // SQLite writes a date-time with a blank between date and time, dump with a T.
        if (column.kind == FieldValueKind::DateTime && text.size() > 10 && text[10] == ' ')
          text[10] = 'T';
        table.input->Put(*field, &text);
      }
    }
  } catch (const std::exception& error) {
    throw EDbfError(ErrorCodeOf(error, TDbfErrorCode::InvalidArgument),
                    "field " + name + ": " + error.what());
  }
}

int Update(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* rowid) {
  auto& table = *static_cast<DbfTable*>(vtab);
  TDbf& dataset = *table.dataset;
  try {
    if (!table.input) throw EDbfError(TDbfErrorCode::ReadOnly, "dbf: the table is read only.");
    dataset.DbfFile()->DropReadAhead();
    if (argc == 1) {
      dbftool::GoToRecord(dataset, sqlite3_value_int64(argv[0]));
      if (!dataset.IsDeleted()) dataset.Delete();
      return SQLITE_OK;
    }
    const auto putAll = [&] {
      for (size_t i = 0; i < table.columns.size(); ++i) {
        // An UPDATE hands over every column; those it does not set are as they were.
        if (sqlite3_value_nochange(argv[2 + i])) continue;
        PutValue(table, table.columns[i], argv[2 + i]);
      }
    };
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      if (sqlite3_value_type(argv[1]) != SQLITE_NULL)
        BadArgument("dbf: a new record takes the table's next record number; rowid is not set.");
      dataset.Append();
      dbftool::PostOrCancel(dataset, putAll);
      *rowid = dataset.PhysicalRecNo();
      return SQLITE_OK;
    }
    const int64_t recNo = sqlite3_value_int64(argv[0]);
    if (sqlite3_value_int64(argv[1]) != recNo)
      BadArgument("dbf: a record keeps its record number; rowid is not changed.");
    dbftool::GoToRecord(dataset, recNo);
    dataset.Edit();
    dbftool::PostOrCancel(dataset, putAll);
    return SQLITE_OK;
  } catch (const std::exception& e) {
    return SetError(vtab, e);
  }
}

sqlite3_module MakeModule() {
  sqlite3_module module{};
  module.iVersion = 2;
  module.xCreate = Connect;
  module.xConnect = Connect;
  module.xBestIndex = BestIndex;
  module.xDisconnect = Disconnect;
  module.xDestroy = Disconnect;
  module.xOpen = Open;
  module.xClose = Close;
  module.xFilter = Filter;
  module.xNext = Next;
  module.xEof = Eof;
  module.xColumn = ColumnValue;
  module.xRowid = Rowid;
  module.xUpdate = Update;
  return module;
}

const sqlite3_module kModule = MakeModule();

}  // namespace

int RegisterDbfModule(sqlite3* db) {
  // SQLite's text is UTF-8: the dataset's text is made so too.
  SetSystemCodePages(kCodePageUtf8, GetOEMCP());
  return sqlite3_create_module_v2(db, "dbf", &kModule, nullptr, nullptr);
}

}  // namespace dbf::sql
