// TDbf's filters (dBase expressions and OnFilterRecord), record search with FindFirst and its
// relatives, and the master-detail link between two tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_test_support.h"
#include "platform/db/data_source.h"
#include "platform/db/db.h"
#include "tablefile/dbf_errors.h"

namespace {

using dbf::TDbf;
using platform::ftFloat;
using platform::ftString;
using platform::TVariant;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using Names = std::vector<std::string>;

Names Backward(TDbf& dbf) {
  Names names;
  for (dbf.Last(); !dbf.Bof(); dbf.Prior()) names.push_back(dbf.FieldByName("NAME").AsString());
  return names;
}

Names Reversed(Names names) {
  return Names(names.rbegin(), names.rend());
}

class DbfFilterTest : public ::testing::Test {
 protected:
  // R001 .. R012; R005 and R010 deleted.
  void Open() {
    WriteFileBytes(dir_.File("t.dbf"), dbftest::NumberedTable(12, {5, 10}));
    dbf_.SetTableName(dir_.File("t.dbf"));
    dbf_.Open();
  }
  std::string Name() { return dbf_.FieldByName("NAME").AsString(); }

  TempDir dir_;
  TDbf dbf_;
};

TEST_F(DbfFilterTest, FiltersHideRunsOfRecordsBothWaysWithDeletedRecordsShownOrNot) {
  Open();
  struct Case {
    const char* filter;
    bool showDeleted;
    Names visible;
  };
  const Case cases[] = {
      // Hides R001-R003, R006-R009 (a run with a deleted record beside it) and R012.
      {"NAME = 'R004' .OR. NAME = 'R005' .OR. NAME = 'R010' .OR. NAME = 'R011'",
       false,
       {"R004", "R011"}},
      {"NAME = 'R004' .OR. NAME = 'R005' .OR. NAME = 'R010' .OR. NAME = 'R011'",
       true,
       {"R004", "R005", "R010", "R011"}},
      {"DELETED()", true, {"R005", "R010"}},
      {"DELETED()", false, {}},
      {"VAL(SUBSTR(NAME, 2, 3)) > 8", false, {"R009", "R011", "R012"}},
      // A trailing * matches any rest of the field.
      {"NAME = 'R00*'", false, {"R001", "R002", "R003", "R004", "R006", "R007", "R008", "R009"}},
  };
  dbf_.SetFiltered(true);
  for (const Case& c : cases) {
    dbf_.SetShowDeleted(c.showDeleted);
    dbf_.SetFilterText(c.filter);
    EXPECT_EQ(dbftest::Names(dbf_), c.visible) << c.filter << " / " << c.showDeleted;
    EXPECT_EQ(Backward(dbf_), Reversed(c.visible)) << c.filter << " / " << c.showDeleted;
  }
  // Off: every (live) record shows again; the expression stays for the next time.
  dbf_.SetShowDeleted(false);
  dbf_.SetFiltered(false);
  EXPECT_EQ(dbftest::Names(dbf_).size(), 10u);
  dbf_.SetFiltered(true);
  EXPECT_EQ(dbftest::Names(dbf_).size(), 8u);
}

TEST_F(DbfFilterTest, OptionsErrorsAndTheEventDecideTogether) {
  Open();
  dbf_.SetFiltered(true);
  // Options apply from the next assignment.
  dbf_.SetFilterText("NAME = 'r01*'");
  EXPECT_EQ(dbftest::Names(dbf_), Names{});
  dbf_.SetFilterOptions(platform::foCaseInsensitive);
  EXPECT_EQ(dbftest::Names(dbf_), Names{});
  dbf_.SetFilterText("NAME = 'r01*' ");
  EXPECT_EQ(dbftest::Names(dbf_), (Names{"R011", "R012"}));
  // Without partial comparison the * is a character like any other.
  dbf_.SetFilterOptions(platform::foCaseInsensitive | platform::foNoPartialCompare);
  dbf_.SetFilterText("NAME = 'r01*'");
  EXPECT_EQ(dbftest::Names(dbf_), Names{});
  dbf_.SetFilterText("NAME = 'r011'");
  EXPECT_EQ(dbftest::Names(dbf_), Names{"R011"});

  // A text that does not compile, or is no condition, leaves the previous filter in force.
  dbf_.SetFilterText("NAME = 'R012'");
  EXPECT_THROW(dbf_.SetFilterText("NAME = "), platform::Exception);
  EXPECT_THROW(dbf_.SetFilterText("NOSUCH = 1"), dbf::EDbfError);
  try {
    dbf_.SetFilterText("NAME");
    ADD_FAILURE() << "a text filter was accepted";
  } catch (const dbf::EDbfError& e) {
    EXPECT_STREQ(e.what(), "The filter \"NAME\" is not a logical expression (string).");
  }
  EXPECT_EQ(dbf_.Filter(), "NAME = 'R012'");
  EXPECT_EQ(dbftest::Names(dbf_), Names{"R012"});

  // The event sees only what the expression accepted, and may refuse more.
  std::vector<std::string> seen;
  dbf_.SetFilterText("VAL(SUBSTR(NAME, 2, 3)) < 5");
  dbf_.OnFilterRecord = [&](platform::TDataSet& ds, bool& accept) {
    seen.push_back(ds.FieldByName("NAME").AsString());
    accept = seen.back() != "R002";
  };
  EXPECT_EQ(dbftest::Names(dbf_), (Names{"R001", "R003", "R004"}));
  for (const std::string& name : seen) EXPECT_LT(name, "R005");
  // With no expression the event alone filters.
  dbf_.SetFilterText("");
  EXPECT_EQ(dbftest::Names(dbf_).size(), 9u);
}

// A date field compared with a date typed in either form, or with "" for the blank date; a text
// that is no date is refused and the previous filter stays.
TEST(DbfDateFilterTest, DateFieldsCompareWithDatesInEitherForm) {
  TempDir dir;
  const std::string file = dir.File("born.dbf");
  WriteFileBytes(file, testing_support::BuildDbf3(
                           0x03, 0x00, {{"NAME", 'C', 4}, {"BORN", 'D', 8}},
                           {" ANN 19900501", " BOB 19851231", " CY          ", " DOT 19900502"}));
  TDbf dbf;
  dbf.SetTableName(file);
  dbf.Open();
  dbf.SetFiltered(true);
  const struct {
    const char* filter;
    Names visible;
  } cases[] = {
      {"BORN = '1990-05-01'", {"ANN"}},
      {"'19900501' <= BORN", {"ANN", "DOT"}},
      {"BORN < \"1990-05-01\"", {"BOB", "CY"}},
      {"BORN = ''", {"CY"}},
      {"BORN <> '' .AND. BORN # '19851231'", {"ANN", "DOT"}},
  };
  for (const auto& c : cases) {
    dbf.SetFilterText(c.filter);
    EXPECT_EQ(dbftest::Names(dbf), c.visible) << c.filter;
  }
  EXPECT_EQ(dbftest::ErrorOf([&] { dbf.SetFilterText("BORN > '1990-05-32'"); }),
            "'1990-05-32' is not a valid date (yyyy-mm-dd or yyyymmdd)");
  EXPECT_EQ(dbf.Filter(), "BORN <> '' .AND. BORN # '19851231'");
}

TEST_F(DbfFilterTest, FindVisitsOnlyMatchingRecordsAcrossFilteredOutOnesAndStaysWhenNoneIsLeft) {
  Open();
  // Not filtered: every record shows, the Find operations use the expression.
  dbf_.SetFilterText("NAME = 'R002' .OR. NAME = 'R005' .OR. NAME = 'R009' .OR. NAME = 'R011'");
  EXPECT_EQ(dbftest::Names(dbf_).size(), 10u);
  const struct Step {
    bool (TDbf::*find)();
    bool found;
    const char* name;
  } steps[] = {
      {&TDbf::FindFirst, true, "R002"}, {&TDbf::FindNext, true, "R009"},
      {&TDbf::FindNext, true, "R011"},  {&TDbf::FindNext, false, "R011"},
      {&TDbf::FindPrior, true, "R009"}, {&TDbf::FindLast, true, "R011"},
      {&TDbf::FindFirst, true, "R002"}, {&TDbf::FindPrior, false, "R002"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ((dbf_.*step.find)(), step.found) << step.name;
    EXPECT_EQ(Name(), step.name);
  }
  // Still browsing every record from where the search left off.
  dbf_.Next();
  EXPECT_EQ(Name(), "R003");
  dbf_.SetShowDeleted(true);
  EXPECT_TRUE(dbf_.FindFirst());
  EXPECT_TRUE(dbf_.FindNext());
  EXPECT_EQ(Name(), "R005");
}

TEST_F(DbfFilterTest, AFilterNamingNoFieldIsDroppedAtOpen) {
  dbf_.SetFilterText("NOSUCH = 'x'");
  dbf_.SetFiltered(true);
  Open();
  EXPECT_EQ(dbf_.Filter(), "");
  EXPECT_EQ(dbftest::Names(dbf_).size(), 10u);
}

// Customers and their orders: the orders follow the current customer through the orders'
// CUSTNO index.
class DbfMasterDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDbf customers;
    customers.SetTableName(dir_.File("customers.dbf"));
    customers.FieldDefs().Add("CUSTNO", ftString, 6);
    customers.FieldDefs().Add("NAME", ftString, 20);
    customers.FieldDefs().Add("NUM", ftFloat);
    customers.CreateTable();
    customers.Open();
    customers.AppendRecord({TVariant("C1"), TVariant("Acme"), TVariant(1)});
    customers.AppendRecord({TVariant("C2"), TVariant("Bolt"), TVariant(2)});
    customers.AppendRecord({TVariant("C3"), TVariant("Crow"), TVariant(3)});
    customers.Close();

    TDbf orders;
    orders.SetTableName(dir_.File("orders.dbf"));
    // Keys shorter than the customers' field: the master value is cut to the key length.
    orders.FieldDefs().Add("CUSTNO", ftString, 4);
    orders.FieldDefs().Add("ITEM", ftString, 10);
    orders.CreateTable();
    orders.SetExclusive(true);
    orders.Open();
    const char* rows[][2] = {{"C2", "bolts"}, {"C1", "anvil"}, {"C3", "seed"},
                             {"C1", "rope"},  {"C2", "nuts"},  {"C9", "stray"}};
    for (const auto& row : rows) orders.AppendRecord({TVariant(row[0]), TVariant(row[1])});
    orders.AddIndex("CUSTNO", "CUSTNO");
    orders.Close();

    customers_.SetTableName(dir_.File("customers.dbf"));
    orders_.SetTableName(dir_.File("orders.dbf"));
    source_.SetDataSet(&customers_);
    orders_.SetIndexName("CUSTNO");
    orders_.SetMasterSource(&source_);
    orders_.SetMasterFields("CUSTNO");
    customers_.Open();
    orders_.Open();
  }
  Names Items() { return dbftest::Names(orders_, "ITEM"); }

  TempDir dir_;
  TDbf customers_;
  TDbf orders_;
  platform::TDataSource source_;
};

TEST_F(DbfMasterDetailTest, TheDetailFollowsTheMasterAndAnEmptyMasterEmptiesIt) {
  EXPECT_EQ(orders_.GetDataSource(), &source_);
  EXPECT_EQ(Items(), (Names{"anvil", "rope"}));
  customers_.Next();
  EXPECT_EQ(Items(), (Names{"bolts", "nuts"}));
  customers_.Last();
  EXPECT_EQ(Items(), Names{"seed"});

  // Editing a detail's key moves the record out of the range.
  customers_.First();
  orders_.First();
  orders_.Edit();
  orders_.FieldByName("CUSTNO").SetAsString("C3");
  orders_.Post();
  EXPECT_EQ(Items(), Names{"rope"});
  customers_.Last();
  EXPECT_EQ(Items(), (Names{"seed", "anvil"}));

  // No master record: no detail record.
  customers_.SetFilterText("NAME = 'Nobody'");
  customers_.SetFiltered(true);
  EXPECT_TRUE(customers_.IsEmpty());
  EXPECT_TRUE(orders_.IsEmpty());
  EXPECT_EQ(Items(), Names{});
  customers_.SetFiltered(false);
  EXPECT_EQ(Items(), (Names{"rope"}));

  // Physical order restricts nothing; the range comes back with the index.
  orders_.SetIndexName("");
  EXPECT_EQ(Items().size(), 6u);
  orders_.SetIndexName("CUSTNO");
  EXPECT_EQ(Items(), (Names{"rope"}));

  // Closing the master lifts the range.
  customers_.Close();
  EXPECT_EQ(Items().size(), 6u);
}

TEST_F(DbfMasterDetailTest, AMasterValueOfAnotherKindIsRefusedAndShowsNothing) {
  EXPECT_THROW(orders_.SetMasterFields("NUM"), dbf::EDbfError);
  EXPECT_TRUE(orders_.IsEmpty());
  // A computed text key of the right kind works.
  orders_.SetMasterFields("'C' + LTRIM(STR(NUM))");
  EXPECT_EQ(Items(), (Names{"anvil", "rope"}));
  EXPECT_THROW(orders_.SetMasterFields("NOSUCH"), dbf::EDbfError);
}

}  // namespace
