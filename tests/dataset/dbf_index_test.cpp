// TDbf's indexes: definitions, adding an index, selecting an order by name or by fields, and
// finding records by key values (Lookup, Locate) through an index or by scanning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dataset/dbf_indexdefs.h"
#include "dbf_test_support.h"
#include "fixtures/index_damage.h"
#include "index/table_indexes.h"
#include "platform/db/db.h"
#include "tablefile/dbf_errors.h"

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
  // The table's level: 4 (dBase IV, whose production index is an MDX) unless a test says.
  virtual int Level() const { return 4; }
  void SetUp() override {
    TDbf creator;
    creator.SetTableName(File());
    creator.SetTableLevel(Level());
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

// The tests of a table's production index at two levels: dBase IV (an MDX) and FoxPro (its
// structural CDX, flagged by bit 0 of header byte 28).
class DbfProductionIndexTest : public DbfIndexTest, public ::testing::WithParamInterface<int> {
 protected:
  int Level() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Levels, DbfProductionIndexTest, ::testing::Values(4, 25),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 4 ? std::string("mdx") : std::string("cdx");
                         });

TEST_P(DbfProductionIndexTest, AddedIndexesAreListedSelectedByNameOrFieldsAndKeptAcrossOpens) {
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

  // A key range, both ends inclusive, in value order on the descending tag too.
  dbf_.SetIndexName("BYLAST");
  dbf_.SetRange(TVariant("Brown"), TVariant("Smith"));
  EXPECT_EQ(Firsts(), (Names{"Eve", "John", "Bob"}));
  dbf_.SetIndexName("BYAGE");
  dbf_.SetRange(TVariant(25), TVariant(40));
  EXPECT_EQ(Firsts(), (Names{"Bob", "Eve", "John", "Ann"}));
  dbf_.CancelRange();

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

  // The production index of the table's level, linked by byte 28.
  const bool fox = GetParam() == 25;
  EXPECT_EQ(dbf_.DbfFile()->HeaderBuffer()[28], 1);
  EXPECT_EQ(dbf_.Indexes()->ProductionIndex()->IsCdx(), fox);
  EXPECT_TRUE(std::filesystem::exists(dir_.File(fox ? "people.cdx" : "people.mdx")));

  // Closed: the name waits for the open; the tags are listed again from the file.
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
TEST_P(DbfProductionIndexTest, LookupAndLocateFindTheSameRecordsThroughAnIndexOrByScanning) {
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

// A cp866 table of people and their towns; physical order, Волков deleted, Зайцев without town
// and group. In NAME order: Алексеев, Андреев, Борисов, (Волков), Гусев, Зайцев, Петров,
// Яковлев.
class DbfLocateOrderTest : public ::testing::Test {
 protected:
  struct Resident {
    const char* name;
    const char* city;
    int group;  // 0: none
    bool deleted;
  };
  static constexpr Resident kResidents[] = {
      {"Яковлев", "Москва", 1, false}, {"Гусев", "Тверь", 2, false},
      {"Петров", "Москва", 1, false},  {"Алексеев", "москва", 3, false},
      {"Волков", "Москва", 1, true},   {"Андреев", "Московский", 3, false},
      {"Борисов", "Тверь", 2, false},  {"Зайцев", "", 0, false},
  };

  void SetUp() override {
    dbf_.SetTableName(dir_.File("towns.dbf"));
    dbf_.SetFileLanguageId(0x26);  // DOS Russian, code page 866
    dbf_.FieldDefs().Add("NAME", ftString, 12);
    dbf_.FieldDefs().Add("CITY", ftString, 12);
    dbf_.FieldDefs().Add("GRP", ftFloat);
    dbf_.CreateTable();
    dbf_.SetExclusive(true);
    dbf_.Open();
    for (const Resident& r : kResidents) {
      dbf_.AppendRecord({TVariant(r.name), *r.city ? TVariant(r.city) : TVariant::Null(),
                         r.group ? TVariant(r.group) : TVariant::Null()});
      if (r.deleted) dbf_.Delete();
    }
    dbf_.AddIndex("NAME", "NAME");
    dbf_.AddIndex("GRP", "GRP");
  }
  std::string Name() { return dbf_.FieldByName("NAME").AsString(); }
  // A Lookup's answer as text; "" for Null.
  static std::string Text(const TVariant& value) {
    return value.IsNull() ? std::string() : value.AsString();
  }
  // Rewrites the first record (Яковлев) twice, so the tags that hold its changed fields list
  // it after the equal keys of later records.
  void MoveFirstRecordBehindItsEqualKeys() {
    const std::string order = dbf_.IndexName();
    dbf_.SetIndexName("");
    dbf_.First();
    for (const auto& [city, group] : {std::pair{"Тверь", 2}, std::pair{"Москва", 1}}) {
      dbf_.Edit();
      dbf_.FieldByName("CITY").SetAsString(city);
      dbf_.FieldByName("GRP").SetAsInteger(group);
      dbf_.Post();
    }
    dbf_.SetIndexName(order);
  }

  dbftest::CodePagePin pin_{platform::kCodePageUtf8, 866};
  TempDir dir_;
  TDbf dbf_;
};

// Without an index on the searched fields the scan walks the dataset's order, range, filter
// and deleted records as First and Next do; through an index on them the answer is the same.
TEST_F(DbfLocateOrderTest, LocateAndLookupAnswerTheFirstMatchInTheDatasetsOrder) {
  enum Setting { kPlain, kShowDeleted, kRange, kFilter };
  struct Case {
    Setting setting;
    const char* fields;
    TVariant values;
    platform::TLocateOptions options;
    const char* name;  // expected NAME, or "" for none
  };
  const auto ci = platform::loCaseInsensitive;
  const auto partial = platform::loPartialKey;
  const std::vector<Case> cases = {
      {kPlain, "CITY", TVariant("Москва"), 0, "Петров"},
      {kPlain, "CITY", TVariant("МОСКВА"), ci, "Алексеев"},
      {kPlain, "CITY", TVariant("Моск"), partial, "Андреев"},
      {kPlain, "CITY", TVariant("мОСК"), ci | partial, "Алексеев"},
      {kPlain, "CITY;GRP", VarArrayOf({TVariant("Тверь"), TVariant(2)}), 0, "Борисов"},
      {kPlain, "CITY", TVariant("Казань"), 0, ""},
      {kShowDeleted, "CITY", TVariant("Москва"), 0, "Волков"},
      // The range Андреев .. Гусев on NAME.
      {kRange, "CITY", TVariant("Тверь"), 0, "Борисов"},
      {kRange, "CITY", TVariant("мОСК"), ci | partial, "Андреев"},
      {kRange, "CITY;GRP", VarArrayOf({TVariant("Тверь"), TVariant(2)}), 0, "Борисов"},
      {kRange, "CITY", TVariant("Москва"), 0, ""},
      // The filter hides Алексеев.
      {kFilter, "CITY", TVariant("МОСКВА"), ci, "Петров"},
      {kFilter, "CITY", TVariant("мОСК"), ci | partial, "Андреев"},
      {kFilter, "CITY;GRP", VarArrayOf({TVariant("Москва"), TVariant(1)}), 0, "Петров"},
  };
  dbf_.SetIndexName("NAME");
  for (bool cityIndexed : {false, true}) {
    if (cityIndexed) dbf_.AddIndex("CITY", "CITY");
    for (const Case& c : cases) {
      const std::string where =
          std::string(c.fields) + " / " +
          (c.values.IsArray() ? c.values[0].AsString() + ";..." : c.values.AsString()) + " / " +
          std::to_string(c.options) + " / setting " + std::to_string(c.setting) +
          (cityIndexed ? " (CITY indexed)" : " (scan)");
      dbf_.SetShowDeleted(c.setting == kShowDeleted);
      if (c.setting == kRange) {
        dbf_.SetRange(TVariant("Андреев"), TVariant("Гусев"));
      } else {
        dbf_.CancelRange();
      }
      dbf_.SetFilterText(c.setting == kFilter ? "RECNO() <> 4" : "");
      dbf_.SetFiltered(c.setting == kFilter);
      dbf_.First();
      const std::string first = Name();
      if (c.options == 0) {
        EXPECT_EQ(Text(dbf_.Lookup(c.fields, c.values, "NAME")), c.name) << where;
        EXPECT_EQ(Name(), first) << where;  // Lookup stays on the current record
      }
      EXPECT_EQ(dbf_.Locate(c.fields, c.values, c.options), *c.name != '\0') << where;
      EXPECT_EQ(Name(), *c.name ? c.name : first) << where;
    }
  }
}

// Equal keys of a tag are listed in the order they were stored, not by record number: the
// first record the dataset's order reaches is found, also when another index finds the
// candidates and the order's own keys are equal for several of them.
TEST_F(DbfLocateOrderTest, EqualKeysAreTakenInTheOrdersOwnSequence) {
  struct Case {
    const char* order;
    const char* name;
  };
  // Яковлев (record 1) now follows Петров (record 3) among the equal keys of GRP and CITY.
  const Case cases[] = {{"", "Яковлев"}, {"NAME", "Петров"}, {"GRP", "Петров"}, {"CITY", "Петров"}};
  for (bool cityIndexed : {false, true}) {
    if (cityIndexed) dbf_.AddIndex("CITY", "CITY");
    MoveFirstRecordBehindItsEqualKeys();
    for (const Case& c : cases) {
      if (!cityIndexed && std::string(c.order) == "CITY") continue;
      const std::string where =
          std::string(c.order) + (cityIndexed ? " (CITY indexed)" : " (scan)");
      dbf_.SetIndexName(c.order);
      ASSERT_EQ(dbf_.IndexName(), c.order) << where;
      dbf_.Last();
      EXPECT_EQ(Text(dbf_.Lookup("CITY", TVariant("Москва"), "NAME")), c.name) << where;
      ASSERT_TRUE(dbf_.Locate("CITY", TVariant("Москва"), 0)) << where;
      EXPECT_EQ(Name(), c.name) << where;
      dbf_.Last();
      ASSERT_TRUE(dbf_.Locate("CITY;GRP", VarArrayOf({TVariant("Москва"), TVariant(1)}), 0))
          << where;
      EXPECT_EQ(Name(), c.name) << where;
    }
  }
}

// A Null (or unassigned) value finds a record whose field is empty, alone or in an array.
TEST_F(DbfLocateOrderTest, ANullKeyValueFindsTheRecordWhoseFieldIsEmpty) {
  struct Case {
    const char* fields;
    TVariant values;
  };
  const Case cases[] = {
      {"CITY", TVariant::Null()},
      {"CITY", TVariant::Unassigned()},
      {"GRP", TVariant::Null()},
      {"CITY;GRP", VarArrayOf({TVariant::Null(), TVariant::Null()})},
      {"NAME;CITY", VarArrayOf({TVariant("Зайцев"), TVariant::Null()})},
  };
  for (bool indexed : {false, true}) {
    if (indexed) dbf_.AddIndex("CITY", "CITY");
    dbf_.SetIndexName(indexed ? "NAME" : "");
    for (const Case& c : cases) {
      dbf_.First();
      ASSERT_NE(Name(), "Зайцев");
      EXPECT_EQ(Text(dbf_.Lookup(c.fields, c.values, "NAME")), "Зайцев") << c.fields;
      EXPECT_TRUE(dbf_.Locate(c.fields, c.values, 0)) << c.fields;
      EXPECT_EQ(Name(), "Зайцев") << c.fields;
    }
  }
  // A field with a value is no match for Null.
  dbf_.SetRange(TVariant("Алексеев"), TVariant("Гусев"));
  dbf_.First();
  EXPECT_FALSE(dbf_.Locate("CITY", TVariant::Null(), 0));
  EXPECT_TRUE(dbf_.Lookup("GRP", TVariant::Null(), "NAME").IsNull());
}

// Range bounds are values, low then high, whatever the tag's direction: a descending tag
// shows the range from high down to low; a low bound above the high one shows nothing.
TEST(DbfRangeDirection, BoundsAreTakenInValueOrderOnAscendingAndDescendingTags) {
  TempDir dir;
  TDbf dbf;
  dbf.SetTableName(dir.File("ranges.dbf"));
  dbf.FieldDefs().Add("NUM", ftFloat);
  dbf.FieldDefs().Add("CODE", ftString, 4);
  dbf.FieldDefs().Add("DAY", platform::ftDate);
  dbf.CreateTable();
  dbf.SetExclusive(true);
  dbf.Open();
  // Physical order apart from every key order.
  for (int n : {300, 0, 700, 100, 500, 400, 200, 600}) {
    const std::string code(1, char('A' + n / 100));
    dbf.AppendRecord({TVariant(n), TVariant(code),
                      TVariant::FromDateTime(platform::EncodeDate(2020, 1 + n / 100, 15))});
  }
  for (const char* field : {"NUM", "CODE", "DAY"}) {
    dbf.AddIndex(std::string(field) + "UP", field);
    dbf.AddIndex(std::string(field) + "DOWN", field, dbf::ixDescending);
  }
  auto day = [](int month) { return TVariant::FromDateTime(platform::EncodeDate(2020, month, 1)); };
  struct Case {
    const char* tag;
    TVariant low, high;
    std::vector<int> shown;  // NUM of the records, in the dataset's order
  };
  const Case cases[] = {
      {"NUMUP", TVariant(0), TVariant(400), {0, 100, 200, 300, 400}},
      {"NUMDOWN", TVariant(0), TVariant(400), {400, 300, 200, 100, 0}},
      {"NUMDOWN", TVariant(150), TVariant(150), {}},
      {"NUMDOWN", TVariant(400), TVariant(400), {400}},
      {"NUMUP", TVariant(400), TVariant(0), {}},
      {"NUMDOWN", TVariant(400), TVariant(0), {}},
      {"CODEUP", TVariant("B"), TVariant("D"), {100, 200, 300}},
      {"CODEDOWN", TVariant("B"), TVariant("D"), {300, 200, 100}},
      {"CODEDOWN", TVariant("D"), TVariant("B"), {}},
      {"DAYUP", day(3), day(6), {200, 300, 400}},
      {"DAYDOWN", day(3), day(6), {400, 300, 200}},
      {"DAYDOWN", day(6), day(3), {}},
  };
  for (const Case& c : cases) {
    const std::string where =
        std::string(c.tag) + " " + c.low.AsString() + ".." + c.high.AsString();
    dbf.SetIndexName(c.tag);
    dbf.SetRange(c.low, c.high);
    std::vector<int> shown;
    for (dbf.First(); !dbf.Eof(); dbf.Next()) shown.push_back(dbf.FieldByName("NUM").AsInteger());
    EXPECT_EQ(shown, c.shown) << where;
    std::vector<int> backward;
    for (dbf.Last(); !dbf.Bof(); dbf.Prior()) {
      backward.insert(backward.begin(), dbf.FieldByName("NUM").AsInteger());
    }
    EXPECT_EQ(backward, c.shown) << where;
    dbf.CancelRange();
  }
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

// The locale check of a production MDX: a table with language driver 0x57 whose MDX names
// 0x65 in header byte 31. Without a handler, or answered lsNotOpen, the MDX is not used and the
// table is only read (a change would leave the index behind); lsNoEdit uses its keys as they
// are and never changes them; a locale id makes the keys compare by it and keeps them in step.
// An MDX of the table's own driver asks nothing.
TEST(DbfIndexLocale, MdxOfAnotherLanguageDriverAsksOnLocaleErrorAndFollowsTheAnswer) {
  enum Answer { Matching, NoHandler, NotOpen, NoEdit, Binary };
  struct Case {
    Answer answer;
    bool indexUsed;
    bool appends;
    bool indexChanges;
  };
  const Case cases[] = {{Matching, true, true, true},
                        {NoHandler, false, false, false},
                        {NotOpen, false, false, false},
                        {NoEdit, true, true, false},
                        {Binary, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << c.answer);
    TempDir dir;
    const std::string table = dir.File("lang.dbf");
    const std::string mdx = dir.File("lang.mdx");
    {
      TDbf creator;
      creator.SetTableName(table);
      creator.SetFileLanguageId(0x57);
      creator.FieldDefs().Add("LAST", ftString, 10);
      creator.CreateTable();
      creator.SetExclusive(true);
      creator.Open();
      for (const char* last : {"Smith", "Adams", "Brown"}) creator.AppendRecord({TVariant(last)});
      creator.AddIndex("BYLAST", "LAST");
      creator.Close();
    }
    std::string mdxBytes = testing_support::ReadFileBytes(mdx);
    ASSERT_EQ(uint8_t(mdxBytes[31]), 0x57);
    if (c.answer != Matching) {
      mdxBytes[31] = char(0x65);
      testing_support::WriteFileBytes(mdx, mdxBytes);
    }
    const std::string tableBytes = testing_support::ReadFileBytes(table);

    TDbf dbf;
    dbf.SetTableName(table);
    dbf.SetExclusive(true);
    std::vector<dbf::TLocaleError> errors;
    if (c.answer != NoHandler) {
      dbf.OnLocaleError = [&](dbf::TLocaleError& error, dbf::TLocaleSolution& solution) {
        errors.push_back(error);
        EXPECT_EQ(solution, dbf::lsNotOpen);
        if (c.answer == NoEdit) solution = dbf::lsNoEdit;
        if (c.answer == Binary) solution = dbf::kLocaleBinary;
      };
    }
    dbf.Open();
    ASSERT_TRUE(dbf.Active());
    EXPECT_EQ(dbf.RecordCount(), 3);
    if (c.answer == Matching || c.answer == NoHandler) {
      EXPECT_TRUE(errors.empty());
    } else {
      EXPECT_EQ(errors, std::vector<dbf::TLocaleError>{dbf::leTableIndexMismatch});
    }
    dbf::TIndexFile* production = dbf.Indexes()->ProductionIndex();
    ASSERT_EQ(production != nullptr, c.indexUsed);
    if (production) {
      EXPECT_EQ(production->ReadOnlyRequested(), c.answer == NoEdit);
      dbf.SetIndexName("BYLAST");
      EXPECT_EQ(dbftest::Names(dbf, "LAST"), (Names{"Adams", "Brown", "Smith"}));
    } else {
      EXPECT_FALSE(dbf.IndexDefs().FindIndexDefByName("BYLAST"));
    }
    const std::string appendError =
        dbftest::ErrorOf([&] { dbf.AppendRecord({TVariant("Jones")}); });
    if (c.appends) {
      EXPECT_EQ(appendError, "(no error)");
      EXPECT_EQ(dbf.DbfFile()->RecordCount(), 4);  // an index order counts its keys
    } else {
      EXPECT_NE(appendError.find("lang.mdx"), std::string::npos) << appendError;
      dbf.Cancel();
      EXPECT_EQ(testing_support::ReadFileBytes(table), tableBytes);
    }
    dbf.Close();
    EXPECT_EQ(testing_support::ReadFileBytes(mdx) != mdxBytes, c.indexChanges);
  }
}

// Definitions read from the MDX say which keys are expressions; names and expressions are kept
// trimmed and upper-cased (a file name keeps its letters); a copy of a definition is never an
// automatic one, so an application that keeps IndexDefs keeps the copied entries at close.
TEST_F(DbfIndexTest, DefinitionsMarkExpressionsStoreNamesUpperCasedAndCopyNoAutomaticMark) {
  Open();
  int raised = 0;
  dbf_.OnCompareRecord = [&](TDbf&) { ++raised; };
  dbf_.OnCopyDateTimeAsString = [&](TDbf&, platform::TField&, platform::TField&) { ++raised; };
  dbf_.AddIndex("BYLAST", "LAST");
  dbf_.AddIndex("BYNAME", "LAST+FIRST");
  dbf_.AddIndex("BYAGE", "AGE", dbf::ixDescending);
  const struct {
    const char* name;
    dbf::TIndexOptions options;
  } imported[] = {{"BYLAST", 0}, {"BYNAME", dbf::ixExpression}, {"BYAGE", dbf::ixDescending}};
  for (const auto& c : imported) {
    SCOPED_TRACE(c.name);
    const dbf::TDbfIndexDef* def = dbf_.IndexDefs().FindIndexDefByName(c.name);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Options(), c.options);
    EXPECT_TRUE(def->Automatic());
  }

  dbf::TDbfIndexDefs copy(nullptr);
  copy.Assign(dbf_.IndexDefs());
  ASSERT_EQ(copy.Count(), 3);
  for (int i = 0; i < copy.Count(); ++i) {
    EXPECT_FALSE(copy.Items(i).Automatic()) << copy.Items(i).IndexFile();
    EXPECT_EQ(copy.Items(i).Options(), dbf_.IndexDefs().Items(i).Options());
  }

  const struct {
    const char* indexFile;
    const char* sortField;
    const char* storedFile;
    const char* storedField;
  } names[] = {{" bylast ", "  last ", "BYLAST", "LAST"},
               {"ByName", "last+first ", "BYNAME", "LAST+FIRST"},
               {" sub/First.ndx ", "upper(first)", "sub/First.ndx", "UPPER(FIRST)"}};
  for (const auto& c : names) {
    dbf::TDbfIndexDef& def = copy.Add();
    def.SetIndexFile(c.indexFile);
    def.SetSortField(c.sortField);
    EXPECT_EQ(def.IndexFile(), c.storedFile);
    EXPECT_EQ(def.SortField(), c.storedField);
  }
  dbf_.SetIndexName("BYNAME");
  dbf_.First();
  dbf_.Close();
  EXPECT_EQ(raised, 0);
}
