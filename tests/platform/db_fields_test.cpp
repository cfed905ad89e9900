// The TField family: conversions between value types, the native in-memory formats the
// dataset hooks see, range and access errors, transliteration, and field definitions.
#include <gtest/gtest.h>

#include "platform/db/db.h"
#include "platform/db_memory_dataset_test.h"

namespace {

using namespace platform;
using dbtest::MemoryDataSet;
using Bytes = std::vector<uint8_t>;

// One record with a column of every scalar type, opened and put into edit mode.
class FieldConversions : public ::testing::Test {
 protected:
  // Eleven columns, one for each scalar type; only the string column uses its size, so the other
  // sizes stay 0.
  void SetUp() override {
    ds_ = std::make_unique<MemoryDataSet>(std::vector<dbtest::ColumnSpec>{{"Str", ftString, 10},
                                                                          {"Small", ftSmallint, 0},
                                                                          {"Int", ftInteger, 0},
                                                                          {"Word", ftWord, 0},
                                                                          {"Big", ftLargeint, 0},
                                                                          {"Flt", ftFloat, 0},
                                                                          {"Cur", ftCurrency, 0},
                                                                          {"Bool", ftBoolean, 0},
                                                                          {"Day", ftDate, 0},
                                                                          {"Stamp", ftDateTime, 0},
                                                                          {"Tm", ftTime, 0}});
    // An empty value list leaves every presence byte at zero, so the one record starts with every
    // field empty.
    ds_->AddRow({});
    ds_->Open();
    // Setters raise "not in edit or insert mode" in browse state, so the fixture leaves the
    // dataset in edit mode for every test.
    ds_->Edit();
  }
  TField& F(const std::string& name) { return ds_->FieldByName(name); }
  // FieldNo is 1-based while the dataset's StoredBytes takes a 0-based column, so "Str" (field 1)
  // maps to column 0.
  int Column(const std::string& name) { return F(name).FieldNo() - 1; }
  // Posts and answers the stored native bytes of the column.
  Bytes Stored(const std::string& name) {
    // StoredBytes reads the row store rather than the active buffer, so the edit must be posted
    // first; Edit afterwards puts the fixture back in edit mode for the next setter.
    ds_->Post();
    Bytes bytes = ds_->StoredBytes(0, Column(name));
    ds_->Edit();
    return bytes;
  }
  // Answers the message of the first Exception the action raises, or "(no error)" when it returns
  // normally; other exception types propagate to the test.
  std::string ErrorOf(const std::function<void()>& action) {
    try {
      action();
    } catch (const Exception& e) {
      return e.what();
    }
    return "(no error)";
  }
  std::unique_ptr<MemoryDataSet> ds_;
};

TEST_F(FieldConversions, FieldClassesFollowTheirTypes) {
  struct Case {
    const char* name;
    const char* className;
    int dataSize;
  };
  // Str's 11 is its size 10 plus one terminator byte; booleans take 2 bytes, and dates and times
  // are 8-byte doubles.
  const Case cases[] = {
      {"Str", "TStringField", 11},    {"Small", "TSmallintField", 2}, {"Int", "TIntegerField", 4},
      {"Word", "TWordField", 2},      {"Big", "TLargeintField", 8},   {"Flt", "TFloatField", 8},
      {"Cur", "TCurrencyField", 8},   {"Bool", "TBooleanField", 2},   {"Day", "TDateField", 8},
      {"Stamp", "TDateTimeField", 8}, {"Tm", "TTimeField", 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(F(c.name).ClassName(), c.className) << c.name;
    EXPECT_EQ(F(c.name).DataSize(), c.dataSize) << c.name;
    // The fixture's record holds no values, so every field reads as null both directly and as a
    // variant.
    EXPECT_TRUE(F(c.name).IsNull()) << c.name;
    EXPECT_TRUE(F(c.name).AsVariant().IsNull()) << c.name;
  }
}

// What the hooks receive: literal bytes of the native formats (little-endian host).
TEST_F(FieldConversions, NativeFormatsAsStored) {
  F("Str").SetAsString("ab");
  // All 11 bytes are compared, so the text must be followed by zero bytes up to the end of the
  // column.
  EXPECT_EQ(Stored("Str"), (Bytes{'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  F("Small").SetAsInteger(300);
  // 300 is 0x012C, so the low byte 0x2C comes first.
  EXPECT_EQ(Stored("Small"), (Bytes{0x2C, 0x01}));
  F("Int").SetAsInteger(-2);
  // -2 in 32-bit two's complement is 0xFFFFFFFE.
  EXPECT_EQ(Stored("Int"), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  F("Word").SetAsInteger(65535);
  EXPECT_EQ(Stored("Word"), (Bytes{0xFF, 0xFF}));
  F("Big").SetAsLargeInt(int64_t(1) << 40);
  // 2^40 sets bit 0 of byte 5, bytes counted from 0.
  EXPECT_EQ(Stored("Big"), (Bytes{0, 0, 0, 0, 0, 1, 0, 0}));
  F("Flt").SetAsFloat(1.5);
  // 1.5 as an IEEE double is 0x3FF8000000000000, and the least significant byte comes first.
  EXPECT_EQ(Stored("Flt"), (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  F("Bool").SetAsBoolean(true);
  // True is stored as the 16-bit value -1, the same encoding the dataset's StoreValue writes for
  // booleans.
  EXPECT_EQ(Stored("Bool"), (Bytes{0xFF, 0xFF}));
  F("Bool").SetAsBoolean(false);
  EXPECT_EQ(Stored("Bool"), (Bytes{0, 0}));
  // 2000-01-01 is day 36526 since 1899-12-30: 0x40E1D5C000000000.
  F("Day").SetAsDateTime(EncodeDate(2000, 1, 1) + 0.75);
  // The 0.75 time fraction is dropped, so the bytes are those of the whole day 36526.0.
  EXPECT_EQ(Stored("Day"), (Bytes{0, 0, 0, 0, 0xC0, 0xD5, 0xE1, 0x40}));
  F("Int").Clear();
  // Clearing resets the presence byte, so StoredBytes returns nothing rather than zeros.
  EXPECT_EQ(Stored("Int"), Bytes{});
}

TEST_F(FieldConversions, TextOfEveryType) {
  struct Case {
    const char* field;
    std::function<void(TField&)> set;
    const char* text;
  };
  // The cases run in order against the same record, so each setter overwrites the value the
  // previous case left in that field.
  const Case cases[] = {
      {"Str", [](TField& f) { f.SetAsInteger(12); }, "12"},
      {"Str", [](TField& f) { f.SetAsFloat(2.25); }, "2.25"},
      {"Str", [](TField& f) { f.SetAsString("a very long text"); }, "a very lon"},
      {"Str", [](TField& f) { f.SetAsBoolean(true); }, "T"},
      {"Small", [](TField& f) { f.SetAsString(" -17 "); }, "-17"},
      {"Int", [](TField& f) { f.SetAsFloat(2.5); }, "2"},
      {"Int", [](TField& f) { f.SetAsFloat(3.5); }, "4"},
      {"Int", [](TField& f) { f.SetAsBoolean(true); }, "1"},
      {"Word", [](TField& f) { f.SetAsInteger(65535); }, "65535"},
      {"Big", [](TField& f) { f.SetAsString("-9223372036854775808"); }, "-9223372036854775808"},
      {"Flt", [](TField& f) { f.SetAsFloat(0.1 + 0.2); }, "0.3"},
      {"Flt", [](TField& f) { f.SetAsString("1e3"); }, "1000"},
      {"Flt", [](TField& f) { f.SetAsInteger(-7); }, "-7"},
      {"Cur", [](TField& f) { f.SetAsCurrency(12.34); }, "12.34"},
      {"Bool", [](TField& f) { f.SetAsString("f"); }, "False"},
      {"Bool", [](TField& f) { f.SetAsString("TRUE"); }, "True"},
      {"Day", [](TField& f) { f.SetAsString("2024-02-29"); }, "2024-02-29"},
      {"Day", [](TField& f) { f.SetAsDateTime(EncodeDate(1999, 12, 31) + 0.5); }, "1999-12-31"},
      {"Stamp", [](TField& f) { f.SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0)); },
       "2001-02-03 04:05:06"},
      {"Stamp", [](TField& f) { f.SetAsString("2001-02-03"); }, "2001-02-03"},
      {"Tm", [](TField& f) { f.SetAsString("13:14:15"); }, "13:14:15"},
      {"Tm", [](TField& f) { f.SetAsDateTime(EncodeDate(2001, 1, 1) + 0.25); }, "06:00:00"},
  };
  for (const Case& c : cases) {
    c.set(F(c.field));
    EXPECT_EQ(F(c.field).AsString(), c.text) << c.field;
    // The value survives the round trip through the stored record.
    ds_->Post();
    EXPECT_EQ(F(c.field).AsString(), c.text) << c.field << " after post";
    ds_->Edit();
  }
}

TEST_F(FieldConversions, NumbersAndDatesReadBackInOtherTypes) {
  F("Int").SetAsString("42");
  EXPECT_EQ(F("Int").AsInteger(), 42);
  EXPECT_EQ(F("Int").AsLargeInt(), 42);
  EXPECT_EQ(F("Int").AsFloat(), 42.0);
  // Any nonzero number reads as true.
  EXPECT_TRUE(F("Int").AsBoolean());
  EXPECT_EQ(F("Int").AsVariant(), TVariant(42));
  F("Flt").SetAsFloat(2.5);
  // The same half-to-even rounding turns 2.5 into 2.
  EXPECT_EQ(F("Flt").AsInteger(), 2);
  EXPECT_EQ(F("Flt").AsVariant(), TVariant(2.5));
  F("Str").SetAsString("17");
  EXPECT_EQ(F("Str").AsInteger(), 17);
  EXPECT_EQ(F("Str").AsFloat(), 17.0);
  F("Stamp").SetAsString("2020-05-06 07:08:09");
  // The stamp is the sum of a date and a fraction of a day, so it is compared with a
  // floating-point tolerance.
  EXPECT_DOUBLE_EQ(F("Stamp").AsDateTime(), EncodeDate(2020, 5, 6) + EncodeTime(7, 8, 9, 0));
  EXPECT_EQ(F("Stamp").AsVariant().VarType(), varDate);
  F("Str").SetAsDateTime(EncodeDate(2020, 5, 6));
  // A string column holding a date gives the same date-time value back.
  EXPECT_EQ(F("Str").AsDateTime(), EncodeDate(2020, 5, 6));
  F("Big").SetAsVariant(TVariant(int64_t(5000000000)));
  EXPECT_EQ(F("Big").AsLargeInt(), 5000000000);
  // A null variant empties the field; an empty integer then reads as "" and 0.
  F("Int").SetAsVariant(TVariant::Null());
  EXPECT_TRUE(F("Int").IsNull());
  EXPECT_EQ(F("Int").AsString(), "");
  EXPECT_EQ(F("Int").AsInteger(), 0);
  // A text of only blanks also empties a numeric field instead of failing to parse.
  F("Int").SetAsString("  ");
  EXPECT_TRUE(F("Int").IsNull());
}

TEST_F(FieldConversions, BadValuesRaiseTheFrameworkTexts) {
  EXPECT_EQ(ErrorOf([&] { F("Small").SetAsInteger(40000); }),
            "40000 is not between -32768 and 32767 for Small");
  EXPECT_EQ(ErrorOf([&] { F("Word").SetAsInteger(-1); }), "-1 is not between 0 and 65535 for Word");
  EXPECT_EQ(ErrorOf([&] { F("Int").SetAsString("12x"); }), "\"12x\" is not a valid integer");
  EXPECT_EQ(ErrorOf([&] { F("Flt").SetAsString("abc"); }), "\"abc\" is not a valid float");
  EXPECT_EQ(ErrorOf([&] { F("Bool").SetAsString("yes"); }), "\"yes\" is not a valid boolean");
  // 2023 is not a leap year, so February 29 is refused.
  EXPECT_EQ(ErrorOf([&] { F("Day").SetAsString("2023-02-29"); }),
            "\"2023-02-29\" is not a valid date");
  EXPECT_EQ(ErrorOf([&] { F("Bool").AsDateTime(); }),
            "Invalid type conversion to DateTime in field Bool");
  EXPECT_EQ(ErrorOf([&] { F("Day").AsInteger(); }),
            "Invalid type conversion to Integer in field Day");
  F("Str").SetAsString("abc");
  // Reading a string column as an integer reports the same parse error a setter would.
  EXPECT_EQ(ErrorOf([&] { F("Str").AsInteger(); }), "\"abc\" is not a valid integer");
  F("Big").SetAsLargeInt(int64_t(1) << 40);
  // 2^40 is 1099511627776, which is outside the 32-bit range that AsInteger checks.
  EXPECT_EQ(ErrorOf([&] { F("Big").AsInteger(); }),
            "1099511627776 is not between -2147483648 and 2147483647 for Big");
  // A refused value leaves the field as it was.
  F("Small").SetAsInteger(7);
  // Range errors are thrown as EDatabaseError, and the old value 7 stays in the field.
  EXPECT_THROW(F("Small").SetAsInteger(-40000), EDatabaseError);
  EXPECT_EQ(F("Small").AsInteger(), 7);
}

TEST_F(FieldConversions, MinAndMaxValueNarrowTheRange) {
  // Cancel ends the edit before Close so the fixture's open edit is not posted.
  ds_->Cancel();
  ds_->Close();
  // Persistent fields keep their settings across open.
  ds_->FieldDefs().Update();
  for (int i = 0; i < ds_->FieldDefs().Count(); ++i) ds_->FieldDefs()[i].CreateField();
  // The Int column is created as a TIntegerField, so the cast holds.
  auto& limited = static_cast<TIntegerField&>(ds_->FieldByName("Int"));
  limited.SetMinValue(1);
  limited.SetMaxValue(10);
  ds_->Open();
  ds_->Edit();
  // The custom limits replace the 32-bit range in the error text.
  EXPECT_EQ(ErrorOf([&] { limited.SetAsInteger(11); }), "11 is not between 1 and 10 for Int");
  limited.SetAsInteger(10);
  EXPECT_EQ(limited.AsInteger(), 10);
}

TEST_F(FieldConversions, ReadOnlyFieldsAndStatesRefuseWrites) {
  F("Str").SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { F("Str").SetAsString("x"); }),
            "Field Str cannot be modified, it is read-only.");
  F("Str").SetReadOnly(false);
  // After Cancel the dataset is in browse mode, so writes are refused even though the field is no
  // longer read-only.
  ds_->Cancel();
  EXPECT_EQ(ErrorOf([&] { F("Str").SetAsString("x"); }),
            "Mem1 : Dataset not in edit or insert mode");
  // Renaming a field is refused while its dataset is open.
  EXPECT_EQ(ErrorOf([&] { F("Str").SetFieldName("Other"); }),
            "Mem1 : Operation cannot be performed on an active dataset");
}

TEST_F(FieldConversions, ValidateAndChangeEventsSurroundTheWrite) {
  std::vector<std::string> trace;
  // The handler reads another field of the same record through the field's dataset to decide
  // whether to refuse the value.
  F("Int").OnValidate = [&trace](TField& f) {
    trace.push_back("validate");
    if (f.DataSet()->FieldByName("Str").AsString() == "locked") throw EDatabaseError("no");
  };
  F("Int").OnChange = [&trace](TField& f) { trace.push_back("change:" + f.AsString()); };
  F("Int").SetAsInteger(5);
  // The validator runs before the value is stored and the change handler after, so the change
  // handler already sees 5.
  EXPECT_EQ(trace, (std::vector<std::string>{"validate", "change:5"}));
  F("Str").SetAsString("locked");
  // A throwing validator stops the write, so the field keeps 5.
  EXPECT_THROW(F("Int").SetAsInteger(6), EDatabaseError);
  EXPECT_EQ(F("Int").AsInteger(), 5);
}

TEST_F(FieldConversions, DisplayTextUsesOnGetTextAndDisplayValues) {
  F("Int").SetAsInteger(3);
  // The display flag tells the handler whether DisplayText (true) or Text (false) is asking,
  // giving "#3" and "=3".
  F("Int").OnGetText = [](TField& f, std::string& text, bool display) {
    text = (display ? "#" : "=") + f.AsString();
  };
  EXPECT_EQ(F("Int").DisplayText(), "#3");
  EXPECT_EQ(F("Int").Text(), "=3");
  auto& flag = static_cast<TBooleanField&>(F("Bool"));
  // The two parts before and after the semicolon are the texts for true and for false.
  flag.SetDisplayValues("Da;Net");
  // The test expects "net" to match the false text without regard to case, and DisplayText then
  // shows "Net" as given.
  flag.SetText("net");
  EXPECT_EQ(flag.DisplayText(), "Net");
  EXPECT_FALSE(flag.AsBoolean());
  // The test expects the shorter text "D" to be read as the true value.
  flag.SetText("D");
  EXPECT_TRUE(flag.AsBoolean());
  // Without its own label a field shows its name; after SetDisplayLabel, DisplayName returns the
  // label.
  EXPECT_EQ(F("Str").DisplayLabel(), "Str");
  F("Str").SetDisplayLabel("Text");
  EXPECT_EQ(F("Str").DisplayName(), "Text");
  // The display width of a string field is its size of 10.
  EXPECT_EQ(F("Str").DisplayWidth(), 10);
}

TEST(FieldTransliteration, StringFieldsTranslateThroughTheDataset) {
  MemoryDataSet ds({{"Name", ftString, 8}});
  ds.AddRow({TVariant("STORED")});
  // With translateCase the dataset's Translate upper-cases text on the way to the store and
  // lower-cases it on the way out.
  ds.translateCase = true;
  ds.Open();
  TField& name = ds.FieldByName("Name");
  EXPECT_TRUE(name.Transliterate());
  // The stored "STORED" is read back through the lower-casing translation.
  EXPECT_EQ(name.AsString(), "stored");
  ds.Edit();
  name.SetAsString("Hello");
  ds.Post();
  // The written "Hello" is upper-cased on its way into the store.
  EXPECT_EQ(ds.StoredValue(0, 0).AsString(), "HELLO");
  name.SetTransliterate(false);
  // With transliteration off, the stored text is returned untouched and later writes are stored as
  // typed.
  EXPECT_EQ(name.AsString(), "HELLO");
  ds.Edit();
  name.SetAsString("Raw");
  ds.Post();
  EXPECT_EQ(ds.StoredValue(0, 0).AsString(), "Raw");
}

TEST(FieldWithoutDataset, ReadsFailAndClosedDatasetReadsEmpty) {
  // A field created on its own has no dataset, so every read fails with the message below.
  TIntegerField loose;
  loose.SetFieldName("Loose");
  try {
    (void)loose.AsInteger();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "No dataset assigned for field : \"Loose\"");
  }
  MemoryDataSet ds({{"A", ftInteger, 0}});
  ds.AddRow({TVariant(1)});
  ds.FieldDefs().Update();
  // The field is created from the definitions before Open, so it is not yet bound: it reads null
  // and refuses writes.
  TField& a = ds.FieldDefs()[0].CreateField();
  EXPECT_TRUE(a.IsNull());
  EXPECT_THROW(a.SetAsInteger(2), EDatabaseError);
  ds.Open();
  // Opening binds the field to the record, which holds 1.
  EXPECT_EQ(a.AsInteger(), 1);
  EXPECT_TRUE(a.Bound());
}

TEST(FieldClasses, CreatedForEachFieldType) {
  struct Case {
    TFieldType type;
    int size;
    const char* className;
    int dataSize;
  };
  // String and fixed-char sizes gain one terminator byte; VarBytes reports two bytes more than its
  // size; blob, memo and graphic fields keep no data in the record.
  const Case cases[] = {
      {ftString, 5, "TStringField", 6},     {ftFixedChar, 3, "TStringField", 4},
      {ftSmallint, 0, "TSmallintField", 2}, {ftInteger, 0, "TIntegerField", 4},
      {ftWord, 0, "TWordField", 2},         {ftAutoInc, 0, "TAutoIncField", 4},
      {ftLargeint, 0, "TLargeintField", 8}, {ftBoolean, 0, "TBooleanField", 2},
      {ftFloat, 0, "TFloatField", 8},       {ftCurrency, 0, "TCurrencyField", 8},
      {ftBCD, 2, "TBCDField", 8},           {ftDate, 0, "TDateField", 8},
      {ftTime, 0, "TTimeField", 8},         {ftDateTime, 0, "TDateTimeField", 8},
      {ftBytes, 6, "TBytesField", 6},       {ftVarBytes, 6, "TVarBytesField", 8},
      {ftBlob, 0, "TBlobField", 0},         {ftMemo, 0, "TMemoField", 0},
      {ftGraphic, 0, "TGraphicField", 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TField> field = CreateFieldOfType(c.type, c.size);
    EXPECT_EQ(field->ClassName(), c.className);
    EXPECT_EQ(field->DataType(), c.type);
    EXPECT_EQ(field->DataSize(), c.dataSize) << c.className;
  }
  // Memo fields transliterate their text, plain blobs do not.
  EXPECT_TRUE(CreateFieldOfType(ftMemo, 0)->Transliterate());
  EXPECT_FALSE(CreateFieldOfType(ftBlob, 0)->Transliterate());
  try {
    // Cursor fields have no field class, so creation is refused with the type's name in the
    // message.
    CreateFieldOfType(ftCursor, 0);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Unknown field type : Cursor");
  }
  // A negative size is refused.
  EXPECT_THROW(CreateFieldOfType(ftString, -1), EDatabaseError);
}

TEST(FieldDefinitions, AddFindAndRefuseDuplicates) {
  MemoryDataSet ds({{"A", ftInteger, 0}});
  // The dataset is never opened, so its definitions start empty and the two Adds give a count of
  // 2.
  TFieldDefs& defs = ds.FieldDefs();
  defs.Add("FirstName", ftString, 10);
  defs.Add("Age", ftSmallint, 0, true);
  EXPECT_EQ(defs.Count(), 2);
  // Names are looked up without regard to case.
  EXPECT_EQ(defs.IndexOf("firstname"), 0);
  EXPECT_EQ(defs.IndexOf("Missing"), -1);
  ASSERT_NE(defs.Find("AGE"), nullptr);
  // FieldNo is the 1-based position of the definition, so the second one answers 2.
  EXPECT_EQ(defs.Find("AGE")->FieldNo(), 2);
  EXPECT_TRUE(defs.Find("AGE")->Required());
  EXPECT_EQ(defs[0].Size(), 10);
  try {
    // A name that differs from an existing one only in case counts as a duplicate.
    defs.Add("FIRSTNAME", ftString, 5);
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Duplicate fieldname : \"FIRSTNAME\"");
  }
  // Renaming a definition to a name already used by another one, in any case, is refused as well.
  EXPECT_THROW(defs[1].SetName("firstName"), EDatabaseError);
  EXPECT_THROW(defs.Add("", ftString, 5), EDatabaseError);
  try {
    defs.FieldDefByName("Nope");
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Field not found : \"Nope\"");
  }
  // Definitions copy into another collection.
  MemoryDataSet other({{"B", ftInteger, 0}});
  // Assign copies the definitions, but the copies belong to the receiving dataset.
  other.FieldDefs().Assign(defs);
  EXPECT_EQ(other.FieldDefs().Count(), 2);
  EXPECT_EQ(other.FieldDefs()[1].Name(), "Age");
  EXPECT_EQ(other.FieldDefs()[1].DataType(), ftSmallint);
  EXPECT_EQ(other.FieldDefs().Owner(), &other);
  defs.Clear();
  EXPECT_EQ(defs.Count(), 0);
}

TEST(FieldDefinitions, BindingRefusesMissingOrMismatchedPersistentFields) {
  MemoryDataSet ds({{"A", ftInteger, 0}});
  ds.AddRow({TVariant(1)});
  // A persistent string field is given the name of the integer column to provoke a type mismatch
  // at Open.
  auto wrongType = std::make_unique<TStringField>(5);
  wrongType->SetFieldName("A");
  ds.AddField(std::move(wrongType));
  try {
    ds.Open();
    FAIL() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Mem1 : Type mismatch for field A, expecting: String actual: Integer");
  }
  // A failed Open leaves the dataset closed with no record buffers left allocated.
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.liveBuffers, 0);
  ds.RemoveField(ds.FieldByName("A"));
  auto missing = std::make_unique<TIntegerField>();
  missing->SetFieldName("B");
  // No column is named B, so binding this persistent field fails at Open.
  ds.AddField(std::move(missing));
  EXPECT_THROW(ds.Open(), EDatabaseError);
  auto duplicate = std::make_unique<TIntegerField>();
  // "b" clashes with the field named "B" that is already added, since names ignore case.
  duplicate->SetFieldName("b");
  EXPECT_THROW(ds.AddField(std::move(duplicate)), EDatabaseError);
}

}  // namespace
