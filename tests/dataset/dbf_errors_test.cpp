// Every kind of failure reaches a caller of dbf.h as a dbf::EDbfError whose Code() says the kind
// and whose FileName() names the file concerned: one row per kind, provoked through the dataset.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dataset/dbf.h"
#include "dataset/dbf_indexdefs.h"
#include "fixtures/failing_stream.h"
#include "fixtures/temp_dir.h"

namespace {

using dbf::TDbf;
using dbf::TDbfErrorCode;
using testing_support::TempDir;

// A dBase IV table t.dbf of NAME C(8) and AGE N(3,0) with the records (Ann, 30) and (Bob, 0),
// and a production-index tag NAME that refuses duplicates.
std::string CreateSample(const TempDir& dir) {
  // The sample is rebuilt for every case, so each case starts from exactly these two records and
  // the one unique tag, whatever an earlier case damaged or appended.
  const std::string file = dir.File("t.dbf");
  TDbf dbf;
  dbf.SetTableName(file);
  dbf.SetTableLevel(4);
  dbf.FieldDefs().Add("NAME", platform::ftString, 8);
  dbf.FieldDefs().Add("AGE", platform::ftInteger);
  dbf.CreateTable();
  dbf.SetExclusive(true);
  dbf.Open();
  // ixPrimary makes the NAME tag refuse a second equal key; the duplicate case relies on this by
  // appending another "Ann".
  dbf.AddIndex("NAME", "NAME", dbf::ixPrimary);
  for (const auto& [name, age] : {std::pair<const char*, int>{"Ann", 30}, {"Bob", 0}}) {
    dbf.Append();
    dbf.FieldByName("NAME").SetAsString(name);
    // Bob's AGE of 0 is what the divide-by-zero case hits when its filter evaluates 100 / AGE on
    // his record.
    dbf.FieldByName("AGE").SetAsInteger(age);
    dbf.Post();
  }
  dbf.Close();
  return file;
}

// readOnly is set on every call, so a handle never keeps a read-only flag from an earlier use.
void Open(TDbf& dbf, const std::string& file, bool readOnly = false) {
  dbf.SetTableName(file);
  dbf.SetReadOnly(readOnly);
  dbf.Open();
}

// Any error here comes from Post. The dataset is destroyed when the function leaves, by return or
// by exception.
void AppendName(const std::string& table, const char* name) {
  TDbf dbf;
  Open(dbf, table);
  dbf.Append();
  dbf.FieldByName("NAME").SetAsString(name);
  dbf.Post();
}

struct ErrorCase {
  const char* name;
  TDbfErrorCode code;
  // The file the error must name, in the sample's folder; empty: none asked for.
  const char* fileName;
  // It must throw; a provoke that returns normally is reported as "no error".
  std::function<void(const TempDir& dir, const std::string& table)> provoke;
};

TEST(DbfErrors, EveryKindArrivesAsEDbfErrorWithItsCodeAndFile) {
  const std::vector<ErrorCase> cases = {
      {"a table whose header is not a table's", TDbfErrorCode::Corrupt, "bad.dbf",
       [](const TempDir& dir, const std::string&) {
         // 64 bytes that do not form a table header, written where the sample has no table.
         testing_support::WriteFileBytes(dir.File("bad.dbf"), std::string(64, '\x7f'));
         TDbf dbf;
         Open(dbf, dir.File("bad.dbf"));
       }},
      {"an index file whose header is damaged", TDbfErrorCode::Corrupt, "x.ndx",
       [](const TempDir& dir, const std::string& table) {
         TDbf dbf;
         dbf.SetExclusive(true);
         Open(dbf, table);
         // A name ending in .ndx puts the tag in its own file, x.ndx, beside the table; that is
         // the file the next lines damage.
         dbf.AddIndex("x.ndx", "NAME");
         dbf.Close();
         // Key length (bytes 12..13) 200: an NDX key holds at most 100 bytes.
         std::string bytes = testing_support::ReadFileBytes(dir.File("x.ndx"));
         bytes[12] = char(200);
         testing_support::WriteFileBytes(dir.File("x.ndx"), bytes);
         TDbf other;
         // A fresh dataset lists x.ndx in its definitions and selects it, so Open has to read the
         // damaged header.
         dbf::TDbfIndexDef& def = other.IndexDefs().Add();
         def.SetIndexFile("x.ndx");
         def.SetSortField("NAME");
         other.SetIndexName("x.ndx");
         Open(other, table);
       }},
      {"a write that fails", TDbfErrorCode::IoError, "t.dbf",
       [](const TempDir&, const std::string& table) {
         testing_support::FaultPlan plan;
         plan.fileSuffix = ".dbf";
         plan.failWriteNo = 1;
         // The injection lasts only while faults is in scope, so it covers the whole append made
         // by AppendName.
         testing_support::FaultInjection faults(plan);
         AppendName(table, "Cy");
       }},
      {"a missing table", TDbfErrorCode::NotFound, "none.dbf",
       [](const TempDir& dir, const std::string&) {
         TDbf dbf;
         Open(dbf, dir.File("none.dbf"));
       }},
      {"a record another handle edits", TDbfErrorCode::Locked, "",
       [](const TempDir&, const std::string& table) {
         TDbf first;
         TDbf second;
         // Neither handle is exclusive, so both opens succeed and both stand on the first record.
         Open(first, table);
         Open(second, table);
         first.Edit();
         // The second Edit asks for the record the first handle is already editing; no file name
         // is checked for this kind.
         second.Edit();
       }},
      {"a table another handle has exclusively", TDbfErrorCode::Locked, "t.dbf",
       [](const TempDir&, const std::string& table) {
         TDbf first;
         first.SetExclusive(true);
         Open(first, table);
         TDbf second;
         // The first handle holds the table exclusively, so this open is the call that fails.
         Open(second, table);
       }},
      {"a duplicate on a unique tag", TDbfErrorCode::KeyViolation, "",
       [](const TempDir&, const std::string& table) { AppendName(table, "Ann"); }},
      {"a change to a read-only open", TDbfErrorCode::ReadOnly, "t.dbf",
       [](const TempDir&, const std::string& table) {
         TDbf dbf;
         Open(dbf, table, true);
         // The check is made directly on the opened file rather than through a dataset change.
         dbf.DbfFile()->CheckWritable();
       }},
      {"a filter that does not compile", TDbfErrorCode::Expression, "",
       [](const TempDir&, const std::string& table) {
         TDbf dbf;
         Open(dbf, table);
         dbf.SetFilterText("NAME = ");
         // Turning the filter on comes after a text that cannot compile, so the error may come
         // from either call.
         dbf.SetFiltered(true);
       }},
      {"a filter dividing by zero during a fetch", TDbfErrorCode::Expression, "",
       [](const TempDir&, const std::string& table) {
         TDbf dbf;
         Open(dbf, table);
         dbf.SetFilterText("100 / AGE > 1");
         dbf.SetFiltered(true);
         // The whole table is walked so that the filter is evaluated on Bob, whose AGE is 0.
         dbf.First();
         while (!dbf.Eof()) dbf.Next();
       }},
      {"a bulk post while the dataset is not inserting", TDbfErrorCode::InvalidArgument, "",
       [](const TempDir&, const std::string& table) {
         TDbf dbf;
         Open(dbf, table);
         // After Open the dataset is browsing, not inserting.
         dbf.PostBulkRecord();
       }},
      {"a number constant out of range in a filter", TDbfErrorCode::Expression, "",
       [](const TempDir&, const std::string& table) {
         TDbf dbf;
         Open(dbf, table);
         dbf.SetFilterText("AGE > 99999999999");
       }},
      {"a key range without an index", TDbfErrorCode::InvalidArgument, "",
       [](const TempDir&, const std::string& table) {
         TDbf dbf;
         Open(dbf, table);
         // The sample has a NAME tag, but no index is selected on this handle.
         dbf.SetRange(platform::TVariant("A"), platform::TVariant("B"));
       }},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string table = CreateSample(dir);
    std::optional<TDbfErrorCode> code;
    std::string fileName;
    try {
      c.provoke(dir, table);
    } catch (const dbf::EDbfError& e) {
      code = e.Code();
      fileName = e.FileName();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an EDbfError: " << e.what();
      continue;
    }
    if (!code) {
      ADD_FAILURE() << "no error";
      continue;
    }
    // Codes are compared by their names, so a mismatch prints readable names rather than numbers.
    EXPECT_STREQ(dbf::ErrorCodeName(*code), dbf::ErrorCodeName(c.code));
    if (*c.fileName) {
      // FileName must be the full path in this case's folder, not just the bare name.
      EXPECT_EQ(fileName, dir.File(c.fileName));
    }
  }
}

}  // namespace
