// The SQLite virtual-table module "dbf": SQL over live dBase tables through the dataset.
//
//   CREATE VIRTUAL TABLE people USING dbf('people.dbf' [, codepage=1251] [, mode=shared|
//                                           exclusive|readonly] [, deleted=show] [,
//                                           index=x.ndx]...)
//
// Columns are the table's fields under their names: text (translated from the table's code
// page, or the one given, to UTF-8) and memos as TEXT, numbers as INTEGER or REAL, logicals as
// 0/1, dates as 'yyyy-mm-dd', date-times as 'yyyy-mm-dd hh:mm:ss', binary memos and fields as
// BLOB, empty values as NULL; the rowid is the record number. A text column that is the whole
// key of an index tag (of the production MDX, or of an NDX named with index=) compares as that
// tag orders its keys (the collation dbf_<code page>_<locale id or "bin">), so its ranges and
// its order are the tag's. Equality, IN, ranges, BETWEEN and a prefix LIKE on such a column
// are answered through the tag, ORDER BY on it too. In shared use a search holds the tag's lock
// only while it reads a batch of the tag's entries, never while SQLite has its rows: another
// program's change of the table waits at most for one batch.
//
// INSERT, UPDATE and DELETE go through the dataset's edit cycle: record locks in shared use,
// every open index kept in step, memos; DELETE flags the record deleted. A value the field
// cannot hold is refused naming the field; a key violation is SQLITE_CONSTRAINT, a record
// another program holds locked SQLITE_BUSY, each with the engine's message. Each change is
// written when its row is: dBase files keep no transaction to roll back.
//
// Registering sets the engine's system code page to UTF-8 (SQLite's text): text that the
// program hands other datasets is UTF-8 from then on.
#pragma once

struct sqlite3;

namespace dbf::sql {

// Registers the module "dbf" with the connection; SQLITE_OK or SQLite's error code.
int RegisterDbfModule(sqlite3* db);

}  // namespace dbf::sql
