// The entry point of the loadable extension: `.load ./libdbfsql` in the sqlite3 shell and
// sqlite3_load_extension find sqlite3_dbfsql_init from the file's name.
#include <sqlite3ext.h>

#include "sql/dbf_module.h"

SQLITE_EXTENSION_INIT1

extern "C" __attribute__((visibility("default"))) int sqlite3_dbfsql_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  (void)error;
  return dbf::sql::RegisterDbfModule(db);
}
