// TDbf's indexes: definitions, adding an index, selecting an order by name or by fields, and
// finding records by key values (Lookup, Locate) through an index or by scanning.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataset/dbf_indexdefs.h"
#include "dbf_test_support.h"
#include "fixtures/index_damage.h"
#include "platform/db/db.h"
#include "tablefile/dbf_str.h"

namespace {

using dbf::TDbf;
using platform::ftFloat;
using platform::ftString;
using platform::TVariant;
using platform::VarArrayOf;
using testing_support::TempDir;
using Names = std::vector<std::string>;

struct Person {
  const char* last;
  const char* first;
  int age;
  bool deleted;
};

// Physical order; "Moss" is deleted.
const Person kPeople[] = {
    {"Smith", "John", 30, false}, {"jones", "Ann", 25, false}, {"Smith", "Bob", 40, false},
    {"Brown", "Eve", 35, false},  {"smith", "Zed", 20, false}, {"Moss", "Kim", 50, true},
    {"Adams", "Al", 45, false},
};

class DbfIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDbf creator;
    creator.SetTableName(File());
    creator.FieldDefs().Add("LAST", ftString, 10);
    creator.FieldDefs().Add("FIRST", ftString, 10);
    creator.FieldDefs().Add("AGE", ftFloat);
    creator.CreateTable();
    creator.Open();
    for (const Person& p : kPeople) {
      creator.AppendRecord({TVariant(p.last), TVariant(p.first), TVariant(p.age)});
      if (p.deleted) creator.Delete();
    }
    creator.Close();
  }
  std::string File() const { return dir_.File("people.dbf"); }
  void Open() {
    dbf_.SetTableName(File());
    dbf_.SetExclusive(true);
    dbf_.Open();
  }
  std::string First() { return dbf_.FieldByName("FIRST").AsString(); }
  Names Firsts() { return dbftest::Names(dbf_, "FIRST"); }
  bool HasDef(const std::string& name) {
    return dbf_.IndexDefs().FindIndexDefByName(name) != nullptr;
  }

  TempDir dir_;
  TDbf dbf_;
};

TEST_F(DbfIndexTest, AddedIndexesAreListedSelectedByNameOrFieldsAndKeptAcrossOpens) {
  Open();
  dbf_.AddIndex("BYLAST", "LAST");
  dbf_.AddIndex("BYAGE", "AGE", dbf::ixDescending);
  // Adding keeps the physical order.
  EXPECT_EQ(dbf_.IndexName(), "");
  EXPECT_EQ(Firsts(), (Names{"John", "Ann", "Bob", "Eve", "Zed", "Al"}));
  ASSERT_TRUE(HasDef("BYLAST"));
  EXPECT_EQ(dbf_.IndexDefs().FindIndexDefByName("BYAGE")->Options() & dbf::ixDescending,
            dbf::ixDescending);

  // Byte order of the keys: capitals first; equal keys in record order.
  const Names byLast{"Al", "Eve", "John", "Bob", "Ann", "Zed"};
  const Names byAgeDown{"Al", "Bob", "Eve", "John", "Ann", "Zed"};
  struct Case {
    const char* name;
    const char* fields;  // selected through IndexFieldNames when name is empty
    const char* selected;
    Names order;
  };
  const Case cases[] = {
      {"BYLAST", nullptr, "BYLAST", byLast},
      {"BYAGE", nullptr, "BYAGE", byAgeDown},
      {"NOSUCH", nullptr, "", {"John", "Ann", "Bob", "Eve", "Zed", "Al"}},
      {nullptr, "  last ", "BYLAST", byLast},
      {nullptr, "age", "BYAGE", byAgeDown},
      {nullptr, "", "", {"John", "Ann", "Bob", "Eve", "Zed", "Al"}},
  };
  for (const Case& c : cases) {
    if (c.name) {
      dbf_.SetIndexName(c.name);
    } else {
      dbf_.SetIndexFieldNames(c.fields);
    }
    EXPECT_EQ(dbf_.IndexName(), c.selected) << (c.name ? c.name : c.fields);
    EXPECT_EQ(Firsts(), c.order) << (c.name ? c.name : c.fields);
  }

  // Selecting keeps the current record; RecNo, Prior and bookmarks follow the index.
  dbf_.SetIndexName("");
  dbf_.First();
  dbf_.Next();  // Ann
  const platform::TBookmark ann = dbf_.GetBookmark();
  dbf_.SetIndexName("BYLAST");
  EXPECT_EQ(First(), "Ann");
  EXPECT_EQ(dbf_.IndexFieldNames(), "LAST");
  dbf_.Prior();
  EXPECT_EQ(First(), "Bob");
  const int bobRecNo = dbf_.RecNo();
  dbf_.Last();
  EXPECT_GT(bobRecNo, 0);
  EXPECT_LT(bobRecNo, dbf_.RecNo());
  dbf_.GotoBookmark(ann);
  EXPECT_EQ(First(), "Ann");
  dbf_.Next();
  EXPECT_EQ(First(), "Zed");

  // Closed: the name waits for the open; the MDX tags are listed again from the file.
  dbf_.Close();
  EXPECT_FALSE(HasDef("BYLAST"));
  dbf_.SetIndexName("BYAGE");
  EXPECT_EQ(dbf_.IndexName(), "BYAGE");
  dbf_.Open();
  EXPECT_TRUE(HasDef("BYLAST"));
  EXPECT_EQ(Firsts(), byAgeDown);
}

TEST_F(DbfIndexTest, AddIndexErrorsLeaveTheDatasetAsItWas) {
  EXPECT_THROW(dbf_.AddIndex("X", "LAST"), platform::EDatabaseError);
  Open();
  dbf_.AddIndex("BYLAST", "LAST");
  dbf_.SetIndexName("BYLAST");
  dbf_.First();
  dbf_.Next();
  const int defs = dbf_.IndexDefs().Count();
  EXPECT_THROW(dbf_.AddIndex("BAD", "NOSUCHFIELD"), dbf::EDbfError);
  EXPECT_EQ(dbf_.IndexDefs().Count(), defs);
  EXPECT_EQ(dbf_.IndexName(), "BYLAST");
  EXPECT_EQ(First(), "Eve");
  dbf_.Next();
  EXPECT_EQ(First(), "John");
}

TEST_F(DbfIndexTest, IndexFilesNamedInTheDefinitionsOpenWithTheTable) {
  Open();
  dbf_.AddIndex("first.ndx", "FIRST");
  dbf_.Close();
  TDbf other;
  other.SetTableName(File());
  dbf::TDbfIndexDef& def = other.IndexDefs().Add();
  def.SetIndexFile("first.ndx");
  def.SetSortField("FIRST");
  other.SetIndexName("first.ndx");
  other.Open();
  EXPECT_EQ(dbftest::Names(other, "FIRST"), (Names{"Al", "Ann", "Bob", "Eve", "John", "Zed"}));
  other.Close();
  EXPECT_EQ(other.IndexDefs().Count(), 1);
}

// The same searches answer the same with an index on the key and without one.
TEST_F(DbfIndexTest, LookupAndLocateFindTheSameRecordsThroughAnIndexOrByScanning) {
  struct Case {
    const char* fields;
    TVariant values;
    platform::TLocateOptions options;
    const char* first;  // expected FIRST, or "" for none
  };
  const std::vector<Case> cases = {
      {"LAST", TVariant("Smith"), 0, "John"},
      {"LAST", TVariant("smith"), 0, "Zed"},
      {"LAST", TVariant("SMITH"), 0, ""},
      {"LAST", TVariant("SMITH"), platform::loCaseInsensitive, "John"},
      {"LAST", TVariant("Sm"), 0, ""},
      {"LAST", TVariant("Sm"), platform::loPartialKey, "John"},
      {"LAST", TVariant("sm"), platform::loPartialKey, "Zed"},
      {"LAST", TVariant("jo"), platform::loPartialKey | platform::loCaseInsensitive, "Ann"},
      {"LAST", TVariant("Moss"), 0, ""},  // deleted
      {"LAST;FIRST", VarArrayOf({TVariant("Smith"), TVariant("Bob")}), 0, "Bob"},
      {"LAST;FIRST", VarArrayOf({TVariant("Smith"), TVariant("Zed")}), 0, ""},
      {"LAST;FIRST", TVariant("Smith"), 0, ""},  // shape does not fit
      {"LAST", VarArrayOf({TVariant("Smith"), TVariant("Bob")}), 0, ""},
      {"AGE", TVariant(40), 0, "Bob"},
      {"AGE", TVariant(41), 0, ""},
      {"FIRST;AGE", VarArrayOf({TVariant("Eve"), TVariant(35.0)}), 0, "Eve"},
  };
  Open();
  for (bool indexed : {false, true}) {
    if (indexed) {
      dbf_.AddIndex("BYLAST", "LAST");
      dbf_.AddIndex("BYAGE", "AGE");
    }
    for (const Case& c : cases) {
      const std::string where =
          std::string(c.fields) + " / " +
          (c.values.IsArray() ? c.values[0].AsString() + ";..." : c.values.AsString()) + " / " +
          std::to_string(c.options) + (indexed ? " (indexed)" : " (scan)");
      dbf_.First();
      if (c.options == 0) {
        const TVariant found = dbf_.Lookup(c.fields, c.values, "FIRST");
        EXPECT_EQ(found.IsNull() ? std::string() : found.AsString(), c.first) << where;
        EXPECT_EQ(First(), "John") << where;  // Lookup stays on the current record
      }
      EXPECT_EQ(dbf_.Locate(c.fields, c.values, c.options), *c.first != '\0') << where;
      EXPECT_EQ(dbf_.Found(), *c.first != '\0') << where;
      EXPECT_EQ(First(), *c.first ? c.first : "John") << where;
    }
  }
  // Deleted records are found once they are shown.
  dbf_.SetShowDeleted(true);
  EXPECT_EQ(dbf_.Lookup("LAST", TVariant("Moss"), "FIRST").AsString(), "Kim");
}

TEST_F(DbfIndexTest, LookupThroughAnotherIndexLeavesOrderAndRecordAsTheyWereEvenOnErrors) {
  Open();
  dbf_.AddIndex("BYLAST", "LAST");
  dbf_.AddIndex("BYAGE", "AGE");
  dbf_.SetIndexName("BYAGE");
  dbf_.First();
  dbf_.Next();  // Ann (25)
  const TVariant both = dbf_.Lookup("LAST", TVariant("Brown"), "FIRST;AGE");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both[0].AsString(), "Eve");
  EXPECT_EQ(both[1].AsInteger(), 35);
  EXPECT_THROW(dbf_.Lookup("LAST", TVariant("Brown"), "NOSUCH"), platform::EDatabaseError);
  EXPECT_THROW(dbf_.Lookup("NOSUCH", TVariant("Brown"), "FIRST"), platform::EDatabaseError);
  EXPECT_EQ(dbf_.IndexName(), "BYAGE");
  EXPECT_EQ(First(), "Ann");
  dbf_.Next();
  EXPECT_EQ(First(), "John");
  dbf_.Prior();
  dbf_.Prior();
  EXPECT_EQ(First(), "Zed");
}

// Keys typed on a UTF-8 system are turned into the table's code page before the index is
// searched, as the stored keys were.
TEST(DbfIndexCodePage, CyrillicLookupInACp866TableFindsItsRecordThroughTheIndex) {
  dbftest::CodePagePin pin(platform::kCodePageUtf8, 866);
  TempDir dir;
  TDbf dbf;
  dbf.SetTableName(dir.File("ru.dbf"));
  dbf.SetFileLanguageId(0x26);  // DOS Russian, code page 866
  dbf.FieldDefs().Add("LAST", ftString, 12);
  dbf.FieldDefs().Add("FIRST", ftString, 12);
  dbf.CreateTable();
  dbf.SetExclusive(true);
  dbf.Open();
  const std::vector<std::pair<std::string, std::string>> people = {
      {"Петров", "Пётр"}, {"Иванов", "Иван"}, {"Сидоров", "Сидор"}, {"Smith", "John"}};
  for (const auto& [last, first] : people) dbf.AppendRecord({TVariant(last), TVariant(first)});
  dbf.AddIndex("LAST", "LAST");
  dbf.SetIndexName("LAST");
  for (const auto& [last, first] : people) {
    EXPECT_EQ(dbf.Lookup("LAST", TVariant(last), "FIRST").AsString(), first) << last;
  }
  EXPECT_TRUE(dbf.Lookup("LAST", TVariant("Иванова"), "FIRST").IsNull());
  ASSERT_TRUE(dbf.Locate("LAST", TVariant("Сидоров")));
  EXPECT_EQ(dbf.FieldByName("FIRST").AsString(), "Сидор");
}

// One key out of order in a tag's leaf (record 100's key made smaller than the keys before it,
// or larger than those after it) sent the dataset's walks in index order round for ever in
// shared use. Forward and backward, the walk stops with "index corrupt" and visits no record
// twice on the way.
TEST(DbfIndexDamage, AWalkOverAKeyOutOfOrderStopsWithIndexCorrupt) {
  struct Case {
    const char* newKey;
    bool forward;
  };
  for (const Case& c : {Case{"R050", true}, Case{"R150", false}}) {
    SCOPED_TRACE(std::string(c.newKey) + (c.forward ? " forward" : " backward"));
    TempDir dir;
    const std::string table = dir.File("r.dbf");
    testing_support::WriteFileBytes(table, dbftest::NumberedTable(200));
    dbftest::AddIndexTo(table, "NAME", "NAME");
    testing_support::ReplaceLeafKey(dir.File("r.mdx"), 100, "R100", c.newKey);
    TDbf dbf;
    dbf.SetTableName(table);
    std::vector<int32_t> visited;
    std::string error;
    try {
      dbf.Open();
      dbf.SetIndexName("NAME");
      c.forward ? dbf.First() : dbf.Last();
      while (!(c.forward ? dbf.Eof() : dbf.Bof()) && visited.size() < 1000) {
        visited.push_back(dbf.PhysicalRecNo());
        c.forward ? dbf.Next() : dbf.Prior();
      }
    } catch (const dbf::EDbfError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("is corrupt: tag NAME: "), std::string::npos) << error;
    EXPECT_NE(error.find("('" + std::string(c.newKey) + "', record 100) is out of order."),
              std::string::npos)
        << error;
    std::vector<int32_t> sorted = visited;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << visited.size() << " records visited, some twice";
  }
}

}  // namespace
