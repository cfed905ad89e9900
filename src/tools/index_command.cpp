// The index verbs of dbftool over TIndexFile and its integrity check.
#include "tools/index_command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <stdexcept>

#include "expr/dbf_parser.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tools/managed_table.h"
#include "tools/tool_output.h"

namespace dbftool {

using namespace dbf;

namespace {

// An explicit --index list is used as given. Otherwise the table's path with its extension
// replaced by the production extension is looked up, ignoring case. An empty result means no such
// file exists, which raises an error.
std::vector<std::string> IndexFilesOf(const IndexOptions& options, const TDbfFile& table) {
  if (!options.indexFiles.empty()) return options.indexFiles;
  const std::string extension = table.ProductionIndexExtension();
  const std::string production = platform::FindFileIgnoringCase(
      std::filesystem::path(options.table).replace_extension(extension).string());
  if (production.empty()) {
    throw std::runtime_error("Table \"" + options.table + "\" has no production index (" +
                             extension + "); name one with --index.");
  }
  return {production};
}

// The index is opened read-only over table. The caller owns it through the returned unique_ptr.
std::unique_ptr<TIndexFile> OpenIndex(TDbfFile& table, const std::string& file) {
  auto index = std::make_unique<TIndexFile>(&table);
  index->SetFileName(file);
  index->SetMode(pmReadOnly);
  index->Open();
  return index;
}

// The BCD and double key encodings are both shown as "numeric". A value outside the listed kinds
// shows as "?".
const char* KindName(TKeyKind kind) {
  switch (kind) {
    case kkCharacter:
      return "character";
    case kkNumericBcd:
    case kkNumericDouble:
      return "numeric";
    case kkDate:
      return "date";
  }
  return "?";
}

const char* UniqueName(TKeyUniqueness uniqueness) {
  switch (uniqueness) {
    case TKeyUniqueness::AllowDuplicates:
      return "no";
    case TKeyUniqueness::IgnoreDuplicates:
      return "unique";
    case TKeyUniqueness::RefuseDuplicates:
      return "distinct";
  }
  return "?";
}

// Compiles an expression typed for a new index against the table, so that an error names the
// table, the expression and what it is (the key or the FOR condition) of which index.
void CheckIndexExpression(TDbfFile& table, const std::string& expression, bool forCondition,
                          const std::string& index) {
  // An empty expression (no FOR condition, for example) is not compiled. Otherwise a throwaway
  // parser only checks that the text compiles. Any std::exception is rewrapped with the table, the
  // expression and the index name.
  if (expression.empty()) return;
  CheckStringsClosed(expression, forCondition ? "FOR condition" : "Index key");
  try {
    TDbfParser parser(&table);
    parser.Parse(expression);
  } catch (const std::exception& error) {
    throw EDbfError(TDbfErrorCode::Expression, error.what(), table.FileName(),
                    std::string(forCondition ? "in the FOR condition \"" : "in the key \"") +
                        expression + "\" of index " + index);
  }
}

}  // namespace

// Each index file's layout comes from IndexVersion, and dBase IV is the default. The key count is
// found by walking every entry of the tag, so its cost grows with the size of the index. Names are
// printed at width 11 plus a space under a 12-wide header, so a long name stays apart from the
// type column.
int RunIndexList(const IndexOptions& options, std::ostream& out) {
  TDbfFile table;
  OpenTableFile(table, options.table, pmReadOnly);
  for (const std::string& file : IndexFilesOf(options, table)) {
    auto index = OpenIndex(table, file);
    const char* layout = "MDX (dBase IV)";
    switch (index->IndexVersion()) {
      case ivDBase3:
        layout = "NDX";
        break;
      case ivDBase7:
        layout = "MDX (dBase 7)";
        break;
      case ivFoxCdx:
        layout = "CDX (FoxPro)";
        break;
      case ivFoxIdx:
        layout = "IDX (FoxPro compact)";
        break;
      case ivDBase4:
        break;
    }
    out << file << ": " << layout << ", " << index->TagCount() << " index"
        << (index->TagCount() == 1 ? "" : "es") << "\n";
    out << std::left << std::setw(12) << "Name" << std::setw(10) << "Type" << std::setw(7)
        << "Length" << std::setw(9) << "Unique" << std::setw(11) << "Descending" << std::setw(8)
        << "Keys"
        << "Expression\n";
    for (int i = 0; i < index->TagCount(); ++i) {
      TIndexTagSlot& tag = index->Tag(i);
      int64_t keys = 0;
      index->ForEachEntry(i, [&](const uint8_t*, int32_t) {
        ++keys;
        return true;
      });
      out << std::left << std::setw(11) << tag.name << " " << std::setw(10)
          << KindName(tag.keyFormat.kind) << std::setw(7) << tag.keyFormat.length << std::setw(9)
          << UniqueName(tag.uniqueness) << std::setw(11)
          << (tag.keyFormat.descending ? "yes" : "no") << std::setw(8) << keys
          << tag.Header().Expression()
          << (tag.forExpression.empty() ? std::string() : " FOR " + tag.forExpression) << "\n";
      if (!tag.unusableReason.empty())
        out << "  (keys cannot be computed: " << tag.unusableReason << ")\n";
    }
  }
  return 0;
}

// Only the first index file is dumped. An empty tag name means tag 0, and IndexOf returns a
// negative number for an unknown name. The upper-bound test also catches a file with no tags.
int RunIndexDump(const IndexOptions& options, std::ostream& out) {
  TDbfFile table;
  OpenTableFile(table, options.table, pmReadOnly);
  const std::vector<std::string> files = IndexFilesOf(options, table);
  auto index = OpenIndex(table, files.front());
  int tag = options.tag.empty() ? 0 : index->IndexOf(options.tag);
  if (tag < 0 || tag >= index->TagCount()) {
    throw std::runtime_error("Index file \"" + files.front() + "\" has no tag \"" + options.tag +
                             "\".");
  }
  const TIndexKeyFormat& format = index->Tag(tag).keyFormat;
  const bool numeric = format.kind == kkNumericBcd || format.kind == kkNumericDouble;
  const bool json = options.format == "json";
  out << (json ? "[" : "recno,key\n");
  bool first = true;
  index->ForEachEntry(tag, [&](const uint8_t* key, int32_t recNo) {
    const std::string text = format.Text(key);
    if (json) {
      nlohmann::json row;
      row["recno"] = recNo;
      if (numeric) {
        // Numeric key text is written as a JSON number. Parsing without exceptions yields a
        // discarded value when the text is not valid JSON, and the key is then kept as a string.
        row["key"] = nlohmann::json::parse(text, nullptr, false);
        if (row["key"].is_discarded()) row["key"] = text;
      } else {
        row["key"] = text;
      }
      out << (first ? "\n" : ",\n") << row.dump();
    } else {
      std::string quoted = "\"";
      // CSV quoting doubles each '"' inside the key. For example, ab"c becomes "ab""c".
      for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      out << recNo << "," << quoted << "\"\n";
    }
    first = false;
    return out.good();  // output that cannot be written ends the walk
  });
  CheckOutput(out);
  // An empty dump prints "[]". Otherwise the closing bracket goes on its own line after the last
  // row.
  if (json) out << (first ? "]\n" : "\n]\n");
  return 0;
}

// The first note reports a pack that the table's open completed. The second reports the new file
// of a pack that stopped before replacing anything, found under the temporary name derived from
// the pack target.
void ReportPackLeftovers(const TDbfFile& table, const std::string& name, std::ostream& out) {
  if (table.FinishedInterruptedPack()) {
    out << name << ": note: finished a pack that had been stopped while it replaced "
        << "the table's files\n";
  }
  const std::string leftover = PackTemporaryName(PackTargetName(table.FileName()));
  if (platform::FileExists(leftover)) {
    out << name << ": note: " << leftover << " is left from a pack that was stopped "
        << "before it replaced anything (the table is as it was); the next pack replaces it\n";
  }
}

// An index file that fails to open is reported and skipped, so the other files are still checked.
// An exception from the check becomes a problem with no tag, page or record, and those parts are
// left out of its line. For example: "x.mdx: tag NAME, page 5, record 12, text".
int RunIndexVerify(const IndexOptions& options, std::ostream& out) {
  TDbfFile table;
  OpenTableFile(table, options.table, pmReadOnly);
  ReportPackLeftovers(table, options.table, out);
  bool sound = true;
  for (const std::string& file : IndexFilesOf(options, table)) {
    std::unique_ptr<TIndexFile> index;
    try {
      index = OpenIndex(table, file);
    } catch (const std::exception& e) {
      out << file << ": " << e.what() << "\n";
      sound = false;
      continue;
    }
    TIndexIntegrityCheck check(*index);
    TIndexCheckResult result;
    try {
      result = check.Run();
    } catch (const std::exception& e) {
      result.problems.push_back({"", 0, 0, e.what()});
    }
    for (const TIndexProblem& p : result.problems) {
      out << file << ": ";
      if (!p.tag.empty()) out << "tag " << p.tag << ", ";
      if (p.page) out << "page " << p.page << ", ";
      if (p.recNo) out << "record " << p.recNo << ", ";
      out << p.text << "\n";
    }
    for (const std::string& note : result.notes) out << file << ": note: " << note << "\n";
    if (result.Sound()) {
      out << file << ": ok (" << index->TagCount() << " index"
          << (index->TagCount() == 1 ? "" : "es") << ")\n";
    } else {
      sound = false;
    }
  }
  return sound ? 0 : 1;
}

// The options are checked before the table is opened exclusively. An NDX and an IDX file together
// are refused. A name must come from --tag or a single file. A CDX tag needs --tag and no single
// file. An IDX file must end in .idx.
int RunIndexCreate(const IndexOptions& options, std::ostream& out) {
  // An NDX or IDX file holds one index, named as the file.
  if (!options.ndxFile.empty() && !options.idxFile.empty()) {
    throw std::runtime_error("Give --ndx FILE or --idx FILE, not both.");
  }
  const std::string singleFile = options.ndxFile.empty() ? options.idxFile : options.ndxFile;
  if (options.tag.empty() && singleFile.empty()) {
    throw std::runtime_error("Name the new index with --tag (or --ndx FILE, --idx FILE).");
  }
  if (!options.cdxFile.empty() && (options.tag.empty() || !singleFile.empty())) {
    throw std::runtime_error(
        "A tag of a CDX file (--cdx FILE) needs --tag, and no --ndx or --idx.");
  }
  if (!options.idxFile.empty() &&
      platform::AsciiUpper(std::filesystem::path(options.idxFile).extension().string()) != ".IDX") {
    throw std::runtime_error("A compact index file (--idx FILE) is named *.idx.");
  }
  ManagedTable managed(options.table, options.indexFiles);
  // name is the single file when one is given, otherwise the tag. Both expressions are compiled
  // first, so an error names the index before anything is built.
  const std::string name = singleFile.empty() ? options.tag : singleFile;
  CheckIndexExpression(managed.table, options.expression, false, name);
  CheckIndexExpression(managed.table, options.forExpression, true, name);
  TIndexOptions flags = 0;
  // --distinct maps to ixPrimary and --unique to ixUnique, matching the "distinct" and "unique"
  // labels that list shows.
  if (options.distinct) flags |= ixPrimary;
  if (options.unique) flags |= ixUnique;
  if (options.descending) flags |= ixDescending;
  TProgressBar bar;
  const std::string fileName = singleFile.empty() ? options.cdxFile : singleFile;
  managed.indexes->CreateIndex(fileName, options.tag, options.expression, flags,
                               options.forExpression, bar.Callback());
  int tag = 0;
  // The new index is looked up by name to count its keys. If it is not found, the count printed is
  // 0.
  TIndexFile* file = managed.indexes->FindIndexFile(name, &tag);
  int64_t keys = 0;
  if (file) {
    file->ForEachEntry(tag, [&keys](const uint8_t*, int32_t) {
      ++keys;
      return true;
    });
  }
  // Close runs before the message is printed, so "Created" appears only after Close returns
  // without raising.
  managed.Close();
  out << "Created " << name << ": " << keys << " keys\n";
  return 0;
}

int RunIndexRebuild(const IndexOptions& options, std::ostream& out) {
  ManagedTable managed(options.table, options.indexFiles);
  // A table with no index file is refused. An empty tag is passed on to RebuildIndex, and the
  // message then reads "every index".
  if (managed.indexes->FileCount() == 0) {
    throw std::runtime_error("Table \"" + options.table + "\" has no index to rebuild.");
  }
  TProgressBar bar;
  managed.indexes->RebuildIndex(options.tag, bar.Callback());
  managed.Close();
  out << "Rebuilt " << (options.tag.empty() ? std::string("every index") : options.tag) << "\n";
  return 0;
}

int RunIndexDelete(const IndexOptions& options, std::ostream& out) {
  ManagedTable managed(options.table, options.indexFiles);
  // The tag name is passed to DeleteIndex as given. Close runs before "Deleted" is printed.
  managed.indexes->DeleteIndex(options.tag);
  managed.Close();
  out << "Deleted " << options.tag << "\n";
  return 0;
}

}  // namespace dbftool
