// dbftool: shows, creates and changes dBase tables from the command line; a thin layer over the
// engine.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "dbfkit/version.h"
#include "tablefile/dbf_errors.h"
#include "tools/eval_command.h"
#include "tools/index_command.h"
#include "tools/record_edit.h"
#include "tools/sql_command.h"
#include "tools/stop_signals.h"
#include "tools/table_append.h"
#include "tools/table_check.h"
#include "tools/table_dump.h"
#include "tools/table_pack_command.h"
#include "tools/tool_commands.h"
#include "tools/tool_output.h"

namespace {

// An error's message on standard error, then the file it concerns and why where known; the
// file alone when the message does not name it already.
void ReportError(const std::string& message, const std::string& file, const std::string& reason) {
  // The message always comes first. With a reason, the second line is "file: reason", or the
  // reason alone when no file is known. Without a reason, the file gets its own line only when the
  // message does not already contain it. For example, "Cannot open table" with file a.dbf and no
  // reason prints the message, then "a.dbf".
  std::cerr << message << "\n";
  if (!reason.empty())
    std::cerr << (file.empty() ? std::string() : file + ": ") << reason << "\n";
  else if (!file.empty() && message.find(file) == std::string::npos)
    std::cerr << file << "\n";
}

}  // namespace

// Declares every verb and its options on one CLI11 parser and runs the single verb the command
// line names. It then turns the outcome into the exit status the footer promises: 0, 1 for an
// engine or output error, 2 for a usage error, 128 + N for a stop signal. Each verb writes its
// parsed values into its own options object, and the two lambdas below dispatch on whichever
// subcommand was parsed.
int main(int argc, char** argv) {
  CLI::App app{"dbftool: inspect, create and change dBase tables (.dbf, .dbt, .fpt, .ndx, .mdx)",
               "dbftool"};
  // A command line without a verb, or with two, is a parse error and ends with status 2.
  app.require_subcommand(1);
  // Asking for the version raises a CLI parse error that app.exit answers with 0, so it prints and
  // ends with status 0 without running any verb.
  app.set_version_flag("--version", std::string("dbftool ") + DBFKIT_VERSION,
                       "Print the version of dbftool and the dbfkit library, then exit");
  app.footer(
      "Exit status: 0 when the verb did what was asked; 1 when it failed (the engine's message "
      "on standard error); 2 for a command line the tool cannot take; 128 + N when signal N "
      "stopped it. Each verb's --help shows its options and an example.");

  // Only info fills this; it is also what fileOfVerb reports for info.
  std::string file;
  auto* info = app.add_subcommand("info", "Show a table's version, language, sizes and fields");
  info->add_option("FILE", file, "Table file (.dbf)")->required();

  dbftool::CreateOptions create;
  auto* createCmd = app.add_subcommand("create", "Create an empty table from field definitions");
  createCmd->add_option("FILE", create.file, "Table file to create")->required();
  // The allowed levels are the four that TableVersionForLevel maps by name; that function would
  // turn any other number into dBase IV without complaint.
  createCmd
      ->add_option("--level", create.level,
                   "Table level: 3 (dBase III), 4 (dBase IV), 7 (dBase 7), 25 (FoxPro)")
      ->required()
      ->check(CLI::IsMember({3, 4, 7, 25}));
  createCmd->add_flag("--force", create.force, "Replace an existing file of that name");
  createCmd->add_option("--codepage", create.codePage,
                        "Code page of the table's text (language driver); default: the system's");
  createCmd
      ->add_option("FIELDS", create.fields,
                   "Fields as NAME:TYPE[:SIZE[:DEC]], e.g. NAME:C:30 PRICE:N:10:2 BORN:D")
      ->required();

  dbftool::DumpOptions dump;
  auto* dumpCmd = app.add_subcommand("dump", "Print every record as CSV or JSON (UTF-8)");
  dumpCmd->add_option("FILE", dump.file, "Table file (.dbf)")->required();
  // A value outside the set is a parse error and so status 2; left unset, the format is whatever
  // DumpOptions holds by default.
  dumpCmd->add_option("--format", dump.format, "csv (RFC 4180, with a header row) or json")
      ->check(CLI::IsMember({"csv", "json"}));
  dumpCmd->add_flag("--deleted", dump.includeDeleted,
                    "Include deleted records, with a _deleted column");
  dumpCmd->add_flag("--recno", dump.recordNumbers,
                    "Add a _recno column first: the record number set, delete and recall take");
  dumpCmd->add_option("--codepage", dump.codePage,
                      "Read text in this code page instead of the table's own");
  dumpCmd->add_flag(
      "--raw", dump.raw,
      "Text bytes untranslated (in JSON each byte becomes the character of that number)");

  dumpCmd->add_option("--index", dump.index,
                      "Dump in the order of this index: an MDX tag or an NDX file");
  // expected(2) makes --range take exactly two values, LOW then HIGH, into one option.
  dumpCmd
      ->add_option("--range", dump.range,
                   "With --index: only keys from LOW to HIGH (dates yyyy-mm-dd or yyyymmdd)")
      ->expected(2);
  dumpCmd->add_option("--filter", dump.filter,
                      "Only the records for which this dBase expression is true (text fields "
                      "trimmed, \"=\" honours leading and trailing *, a date field compared with "
                      "\"yyyy-mm-dd\" or \"yyyymmdd\", \"\" for an empty date)");
  dumpCmd->add_flag("--case-sensitive", dump.caseSensitive,
                    "With --filter: string comparisons mind case");
  dumpCmd->add_flag("--exact", dump.exactEquals, "With --filter: \"=\" without wildcards");

  // seek reuses DumpOptions with seek set, so RunDump serves both verbs; seek names its index with
  // --tag but stores it in the same index member dump's --index fills.
  dbftool::DumpOptions seek;
  seek.seek = true;
  auto* seekCmd = app.add_subcommand("seek", "Print the records with a key, found by an index");
  seekCmd->add_option("TABLE", seek.file, "Table file (.dbf)")->required();
  seekCmd->add_option("--tag", seek.index, "MDX tag or NDX file to search")->required();
  seekCmd
      ->add_option("KEY", seek.seekKey, "Key: text, a number, or a date (yyyy-mm-dd or yyyymmdd)")
      ->required();
  seekCmd->add_flag("--near", seek.near, "No exact match: the records of the next larger key");
  seekCmd->add_flag("--recno", seek.recordNumbers,
                    "Add a _recno column first: the record number set, delete and recall take");
  seekCmd->add_option("--format", seek.format, "csv or json")
      ->check(CLI::IsMember({"csv", "json"}));

  dbftool::EvalOptions eval;
  auto* evalCmd = app.add_subcommand(
      "eval", "Evaluate a dBase expression on every record (index key), or filter records");
  evalCmd->add_option("FILE", eval.file, "Table file (.dbf)")->required();
  evalCmd->add_option("EXPR", eval.expression, "Expression, e.g. UPPER(NAME) or AGE > 30")
      ->required();
  evalCmd->add_flag("--filter", eval.filter,
                    "Print the records for which EXPR is true, as CSV (text fields trimmed, "
                    "\"=\" honours leading and trailing *)");
  evalCmd->add_flag("--case-sensitive", eval.caseSensitive, "String comparisons mind case");
  evalCmd->add_flag("--exact", eval.exactEquals, "With --filter: \"=\" without wildcards");
  evalCmd->add_flag("--deleted", eval.includeDeleted, "Evaluate deleted records too");

  dbftool::AppendOptions append;
  auto* appendCmd = app.add_subcommand(
      "append", "Append records from CSV or JSON (UTF-8, the shapes dump writes)");
  appendCmd->add_option("FILE", append.file, "Table file (.dbf)")->required();
  appendCmd
      ->add_option("--format", append.format,
                   "csv (RFC 4180, a header row of field names) or json (an array of objects)")
      ->check(CLI::IsMember({"csv", "json"}));
  appendCmd->add_option("--delimiter", append.delimiter,
                        "CSV: the character between values instead of the comma, e.g. ';' or "
                        "tab (as spreadsheets of some locales save CSV)");
  appendCmd->add_option("--codepage", append.codePage,
                        "Store text in this code page instead of the table's own");
  appendCmd->add_option("--from", append.from, "Read from this file instead of standard input");
  appendCmd->add_flag("--exclusive", append.exclusive,
                      "Open the table for exclusive use (default: shared with other programs)");

  // set, delete and recall name records by their physical record numbers.
  dbftool::RecordEditOptions set;
  // set, delete and recall share RecordEditOptions; set takes its single record number separately
  // and copies it in only when it runs.
  auto* setCmd =
      app.add_subcommand("set", "Change fields of one record (memo fields take their text)");
  setCmd->add_option("FILE", set.file, "Table file (.dbf)")->required();
  // A plain int so that set accepts exactly one RECNO; recordNumbers is a list, as delete and
  // recall take several.
  int setRecordNumber = 0;
  setCmd->add_option("RECNO", setRecordNumber, "Record number")->required();
  setCmd->add_option("ASSIGNMENTS", set.assignments, "FIELD=VALUE, values as dump writes them")
      ->required();
  setCmd->add_option("--codepage", set.codePage,
                     "Store text in this code page instead of the table's own");
  setCmd->add_flag("--exclusive", set.exclusive, "Open the table for exclusive use");

  dbftool::RecordEditOptions remove;
  auto* deleteCmd = app.add_subcommand(
      "delete", "Flag records as deleted (they stay in the file until it is packed)");
  deleteCmd->add_option("FILE", remove.file, "Table file (.dbf)")->required();
  deleteCmd->add_option("RECNO", remove.recordNumbers, "Record numbers")->required();
  deleteCmd->add_flag("--exclusive", remove.exclusive, "Open the table for exclusive use");

  dbftool::RecordEditOptions recall;
  auto* recallCmd = app.add_subcommand("recall", "Clear the deletion flag of records");
  recallCmd->add_option("FILE", recall.file, "Table file (.dbf)")->required();
  recallCmd->add_option("RECNO", recall.recordNumbers, "Record numbers")->required();
  recallCmd->add_flag("--exclusive", recall.exclusive, "Open the table for exclusive use");

  // Every index verb and check write into this one IndexOptions; only the verb that was parsed
  // fills it, so the run functions read whichever members that verb set.
  dbftool::IndexOptions index;
  auto* indexCmd = app.add_subcommand(
      "index", "List, dump, verify, create, rebuild or delete a table's indexes");
  indexCmd->require_subcommand(1);
  // Captures index by reference, so each subcommand it is applied to binds TABLE and --index to
  // the same members.
  auto addIndexArguments = [&index](CLI::App* command) {
    command->add_option("TABLE", index.table, "Table file (.dbf)")->required();
    command->add_option("--index", index.indexFiles,
                        "Index file (.ndx, .mdx, .cdx or .idx); default: the table's "
                        "production .mdx (a FoxPro table's structural .cdx)");
  };
  auto* indexList = indexCmd->add_subcommand(
      "list", "Show each index: name, key type and length, unique, descending, keys, expression");
  addIndexArguments(indexList);
  auto* indexDump =
      indexCmd->add_subcommand("dump", "Print every entry of a tag in key order (record, key)");
  addIndexArguments(indexDump);
  indexDump->add_option("--tag", index.tag, "Tag of an MDX file; default: the first");
  indexDump->add_option("--format", index.format, "csv or json")
      ->check(CLI::IsMember({"csv", "json"}));
  auto* indexVerify = indexCmd->add_subcommand(
      "verify", "Check every node and every record's key; exit 0 only when all is sound");
  addIndexArguments(indexVerify);
  auto* indexCreate =
      indexCmd->add_subcommand("create",
                               "Create an index (a production MDX tag, a FoxPro table's "
                               "structural CDX tag, or an NDX file) and fill it from every "
                               "record");
  // create adds TABLE by hand rather than through addIndexArguments, so it has no --index option;
  // its target is chosen with --ndx, --cdx or --idx instead.
  indexCreate->add_option("TABLE", index.table, "Table file (.dbf)")->required();
  indexCreate->add_option("--tag", index.tag, "Name of the new MDX tag");
  indexCreate->add_option("--expr", index.expression, "Key expression, e.g. UPPER(LAST)")
      ->required();
  indexCreate->add_option("--for", index.forExpression, "Only records for which COND holds");
  indexCreate->add_flag("--unique", index.unique, "Keep one record per key");
  indexCreate->add_flag("--distinct", index.distinct,
                        "Refuse a second record with a key (\"Key violation.\")");
  indexCreate->add_flag("--descending", index.descending, "Largest key first");
  indexCreate->add_option("--ndx", index.ndxFile, "Create this NDX file instead of an MDX tag");
  indexCreate->add_option("--cdx", index.cdxFile,
                          "Put the tag into this CDX file instead of the structural one");
  indexCreate->add_option("--idx", index.idxFile,
                          "Create this compact IDX file (FoxPro, one index) instead of a tag");
  auto* indexRebuild = indexCmd->add_subcommand(
      "rebuild", "Refill one index (--tag) or every index of the table from its records");
  addIndexArguments(indexRebuild);
  indexRebuild->add_option("--tag", index.tag, "Tag or NDX file name; default: all");
  auto* indexDelete = indexCmd->add_subcommand("delete", "Delete an MDX tag or an NDX file");
  addIndexArguments(indexDelete);
  indexDelete->add_option("--tag", index.tag, "Tag or NDX file name")->required();
  auto* checkCmd = app.add_subcommand(
      "check",
      "Say what a table needs after a crash or a failed write: its record count, end mark and "
      "indexes (exit 0 when nothing)");
  addIndexArguments(checkCmd);
  // Kept outside IndexOptions and handed to RunCheck on its own; it also decides below whether
  // check counts as a verb that only reads.
  bool repair = false;
  checkCmd->add_flag("--repair", repair,
                     "Set the record count and end mark right and rebuild the indexes");

  dbftool::PackOptions pack;
  auto* packCmd = app.add_subcommand(
      "pack", "Remove the deleted records for good, renumber the rest, rebuild every index");
  packCmd->add_option("TABLE", pack.table, "Table file (.dbf)")->required();
  packCmd->add_option("--index", pack.indexFiles,
                      "Index file (.ndx or .mdx) to rebuild besides the production .mdx");
  packCmd->add_flag("--memo", pack.compactMemo,
                    "Also rewrite the memo file with only the memos of the records kept");
  // zap shares PackOptions with pack; only zap offers --yes, which sets confirmed.
  dbftool::PackOptions zap;
  auto* zapCmd =
      app.add_subcommand("zap", "Remove every record, empty the memo file and every index");
  zapCmd->add_option("TABLE", zap.table, "Table file (.dbf)")->required();
  zapCmd->add_option("--index", zap.indexFiles,
                     "Index file (.ndx or .mdx) to empty besides the production .mdx");
  zapCmd->add_flag("--yes", zap.confirmed, "Confirm that every record is to go");

  dbftool::SqlOptions sql;
  auto* sqlCmd = app.add_subcommand(
      "sql", "Run SQL over tables, each named after its file; print the rows as CSV or JSON");
  sqlCmd->add_option("QUERY", sql.query, "SQL statements, e.g. SELECT * FROM people WHERE AGE > 30")
      ->required();
  sqlCmd->add_option("TABLE", sql.tables, "Table files (.dbf): people.dbf is the table people")
      ->required();
  sqlCmd->add_option("--format", sql.format, "csv (RFC 4180, with a header row) or json")
      ->check(CLI::IsMember({"csv", "json"}));
  sqlCmd->add_option("--codepage", sql.codePage,
                     "Read and store text in this code page instead of the tables' own");
  sqlCmd->add_flag("--exclusive", sql.exclusive,
                   "Open the tables for exclusive use (default: shared with other programs)");
  dbftool::ExportOptions exportTable;
  auto* exportCmd = app.add_subcommand(
      "export", "Copy a table into an SQLite database, with an index for each tag on a field");
  exportCmd->add_option("TABLE", exportTable.table, "Table file (.dbf)")->required();
  exportCmd->add_option("--sqlite", exportTable.database, "SQLite database file (made if missing)")
      ->required();
  exportCmd->add_option("--name", exportTable.name,
                        "Name of the new table (default: the table file's name)");
  exportCmd->add_option("--codepage", exportTable.codePage,
                        "Read text in this code page instead of the table's own");

  // One example per verb, under its options in --help.
  const std::pair<CLI::App*, const char*> examples[] = {
      {info, "dbftool info people.dbf"},
      {createCmd, "dbftool create people.dbf --level 4 NAME:C:30 PRICE:N:10:2 BORN:D NOTES:M"},
      {dumpCmd, "dbftool dump people.dbf --index NAME --filter 'PRICE > 10' --format json"},
      {seekCmd, "dbftool seek people.dbf --tag NAME SMITH"},
      {evalCmd, "dbftool eval people.dbf 'UPPER(NAME) = \"SM*\"' --filter"},
      {appendCmd, "dbftool append people.dbf --from people.csv --delimiter ';'"},
      {setCmd, "dbftool set people.dbf 3 NAME=Smith BORN=1987-03-01 \"NOTES=Met in Tver\""},
      {deleteCmd, "dbftool delete people.dbf 3 7"},
      {recallCmd, "dbftool recall people.dbf 3"},
      {indexList, "dbftool index list people.dbf"},
      {indexDump, "dbftool index dump people.dbf --tag NAME --format json"},
      {indexVerify, "dbftool index verify people.dbf --index people.ndx"},
      {indexCreate, "dbftool index create people.dbf --tag NAME --expr 'UPPER(NAME)'"},
      {indexRebuild, "dbftool index rebuild people.dbf --tag NAME"},
      {indexDelete, "dbftool index delete people.dbf --tag NAME"},
      {checkCmd, "dbftool check people.dbf --repair"},
      {packCmd, "dbftool pack people.dbf --memo"},
      {zapCmd, "dbftool zap people.dbf --yes"},
      {sqlCmd,
       "dbftool sql 'SELECT p.NAME, o.TOTAL FROM people p JOIN orders o ON o.ID = p.ID' "
       "people.dbf orders.dbf"},
      {exportCmd, "dbftool export people.dbf --sqlite people.db"},
  };
  // Each verb's --help ends with its example line.
  for (const auto& [command, example] : examples)
    command->footer(std::string("Example: ") + example);
  // The index group gets one example of its own, since its subcommands carry theirs separately.
  indexCmd->footer("Example: dbftool index create people.dbf --tag NAME --expr 'UPPER(NAME)'");

  // The verb the command line names; its exit status.
  const auto runVerb = [&]() -> int {
    if (*info) return dbftool::RunInfo(file, std::cout);
    if (*createCmd) return dbftool::RunCreate(create, std::cout);
    if (*dumpCmd) return dbftool::RunDump(dump, stdout);
    if (*seekCmd) return dbftool::RunDump(seek, stdout);
    if (*evalCmd) return dbftool::RunEval(eval, stdout);
    if (*appendCmd) return dbftool::RunAppend(append, std::cin, std::cout);
    if (*setCmd) {
      // Turns set's single RECNO into the one-element list RunSet reads from RecordEditOptions.
      set.recordNumbers = {setRecordNumber};
      return dbftool::RunSet(set, std::cout);
    }
    if (*deleteCmd) return dbftool::RunDelete(remove, std::cout);
    if (*recallCmd) return dbftool::RunRecall(recall, std::cout);
    if (*indexList) return dbftool::RunIndexList(index, std::cout);
    if (*indexDump) return dbftool::RunIndexDump(index, std::cout);
    if (*indexVerify) return dbftool::RunIndexVerify(index, std::cout);
    // check reuses the index options (TABLE, --index) that addIndexArguments bound for it.
    if (*checkCmd) return dbftool::RunCheck(index, repair, std::cout);
    if (*indexCreate) return dbftool::RunIndexCreate(index, std::cout);
    if (*indexRebuild) return dbftool::RunIndexRebuild(index, std::cout);
    if (*indexDelete) return dbftool::RunIndexDelete(index, std::cout);
    if (*packCmd) return dbftool::RunPack(pack, std::cout);
    if (*zapCmd) return dbftool::RunZap(zap, std::cout);
    if (*sqlCmd) return dbftool::RunSql(sql, stdout);
    if (*exportCmd) return dbftool::RunExport(exportTable, std::cout);
    return 0;
  };

  // The table (or other file) the verb works on: an error that names no file names it.
  const auto fileOfVerb = [&]() -> std::string {
    if (*info) return file;
    if (*createCmd) return create.file;
    if (*dumpCmd) return dump.file;
    if (*seekCmd) return seek.file;
    if (*evalCmd) return eval.file;
    if (*appendCmd) return append.file;
    if (*setCmd) return set.file;
    if (*deleteCmd) return remove.file;
    if (*recallCmd) return recall.file;
    // check is a top-level verb, but its TABLE argument was bound to index.table by
    // addIndexArguments.
    if (*indexCmd || *checkCmd) return index.table;
    if (*packCmd) return pack.table;
    if (*zapCmd) return zap.table;
    // With several tables no single file can be blamed, so an error names none; for example, sql
    // over people.dbf and orders.dbf reports no file.
    if (*sqlCmd) return sql.tables.size() == 1 ? sql.tables[0] : std::string();
    if (*exportCmd) return exportTable.table;
    return std::string();
  };

  // A reader of the output that goes away (dump | head) ends the run at once and quietly, as
  // it ends other filters, also where the caller ignores or blocks SIGPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  // Setting the default action is not enough while SIGPIPE is blocked, and a blocked mask is
  // inherited from the caller, so it is also unblocked here.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  try {
    int status = 0;
    try {
      // argc counts the program name, so below 2 means no arguments at all.
      if (argc < 2) {
        // No verb at all: how to use the tool, as for any other usage error.
        std::cerr << app.help();
        return 2;
      }
      // Throws a CLI::ParseError for usage errors as well as for --help and --version; all three
      // are caught below.
      app.parse(argc, argv);
      // A verb that changes files stops on SIGTERM, SIGINT or SIGHUP between records and
      // closes what it opened, headers and counts stored; the others end at once, as before.
      const bool readsOnly = *info || *dumpCmd || *seekCmd || *evalCmd || *exportCmd ||
                             *indexList || *indexDump || *indexVerify || (*checkCmd && !repair);
      if (!readsOnly) dbftool::CatchStopSignals();
      // Errors from the verb are not ParseErrors and pass through the inner try to the outer
      // handlers, skipping FinishOutput and the stop-signal check.
      status = runVerb();
    } catch (const CLI::ParseError& e) {
      // --help to standard output; a usage error to standard error, with status 2 as other
      // command-line tools give it.
      status = app.exit(e) == 0 ? 0 : 2;
    }
    // What a verb printed counts only once it is written: a full disk fails the run.
    dbftool::FinishOutput(stdout);
    // A stop signal that came too late to stop the verb still ends the run as stopped.
    if (const int signalNo = dbftool::StopSignal(); signalNo != 0) return 128 + signalNo;
    // Reached only when output was flushed and no stop signal arrived: the verb's status, or 0 or
    // 2 from a parse error.
    return status;
  } catch (const dbftool::EStopped& e) {
    std::cerr << e.what() << "\n";
    // The status a shell reports for a kill, for example 143 for SIGTERM (15) or 130 for SIGINT
    // (2).
    return 128 + e.SignalNo();
  } catch (const dbf::EDbfError& e) {
    // The engine's message, then which file and why where the error says (a failed write:
    // the table, memo or index file it hit), else the verb's file.
    ReportError(e.what(), e.FileName().empty() ? fileOfVerb() : e.FileName(), e.Reason());
    return 1;
  } catch (const dbftool::EOutputError& e) {
    // Only the message is printed, with no file, since the failure is in the tool's own output
    // rather than in a table.
    std::cerr << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    // Any other standard exception has no reason to give, so ReportError names the verb's file on
    // its own line unless the message already names it.
    ReportError(e.what(), fileOfVerb(), std::string());
    return 1;
  }
}
