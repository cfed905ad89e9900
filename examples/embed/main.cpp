// A program built against the installed dbfkit, as any other embedder's: it creates a dBase IV
// table, appends records, indexes them, reads them in the index's order, and shows the error
// the engine raises for a table that is not there. It works in the folder given as its argument
// (default: the current one).
#include <dbfkit/dbfkit.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct Person {
  const char* name;
  const char* town;
  int born;
};

// Appended out of alphabetical order, so that the index's order shows.
constexpr Person kPeople[] = {
    {"Smith", "Tver", 1987}, {"Adams", "Oslo", 1961}, {"Jones", "Lima", 1990},
    {"Brown", "Kyiv", 1975}, {"Moss", "Riga", 1968},
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : ".";
  const std::string table = (folder / "people.dbf").string();
  try {
    dbf::TDbf people;
    people.SetTableName(table);
    people.SetTableLevel(4);
    people.FieldDefs().Add("NAME", platform::ftString, 20);
    people.FieldDefs().Add("TOWN", platform::ftString, 20);
    people.FieldDefs().Add("BORN", platform::ftInteger);
    people.CreateTable();

    // Indexes are created on a table open for exclusive use.
    people.SetExclusive(true);
    people.Open();
    for (const Person& person : kPeople) {
      people.Append();
      people.FieldByName("NAME").SetAsString(person.name);
      people.FieldByName("TOWN").SetAsString(person.town);
      people.FieldByName("BORN").SetAsInteger(person.born);
      people.Post();
    }
    // A tag of the production index people.mdx, kept in step with every later change.
    people.AddIndex("BYNAME", "NAME");
    std::printf("dbfkit %s: %d records in people.dbf\n", DBFKIT_VERSION, people.RecordCount());

    people.SetIndexName("BYNAME");
    std::printf("in the order of the index BYNAME:\n");
    for (people.First(); !people.Eof(); people.Next()) {
      std::printf("  %-8s %-6s %d\n", people.FieldByName("NAME").AsString().c_str(),
                  people.FieldByName("TOWN").AsString().c_str(),
                  people.FieldByName("BORN").AsInteger());
    }
    people.Close();
  } catch (const dbf::EDbfError& e) {
    std::fprintf(stderr, "unexpected engine error: %s\n", e.what());
    return 1;
  }

  // Every failure of the engine is a dbf::EDbfError; its code says what kind it is.
  try {
    dbf::TDbf missing;
    missing.SetTableName((folder / "missing.dbf").string());
    missing.Open();
    std::printf("missing.dbf opened, which it should not\n");
    return 1;
  } catch (const dbf::EDbfError& e) {
    std::printf("caught dbf::EDbfError, code %s, file %s\n", dbf::ErrorCodeName(e.Code()),
                std::filesystem::path(e.FileName()).filename().c_str());
    std::printf("message: %s\n", e.what());
  }
  return 0;
}
