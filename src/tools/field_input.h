// FieldInput: puts values given as UTF-8 text (a CSV cell, a JSON value, FIELD=VALUE on the
// command line) into the fields of the record a TDbf is editing or appending. Nothing is
// stored that the field cannot hold exactly: text too long for its field or with a character
// the code page lacks, a number too wide, a date that is not a date, a logical that is not
// one are refused with an EDbfError naming the problem; the caller names the place.
//
// The text forms are the ones `dump` writes: dates yyyy-mm-dd (or yyyymmdd, as date keys hold
// them), date-times yyyy-mm-ddThh:mm:ss[.zzz] (either date form), logicals true/false (also T/F,
// Y/N), numbers in C notation, binary memos in base64. An empty text leaves the field empty.
// Autoincrement fields keep the value the table hands out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class TField;
}

namespace dbf {
class TDbf;
}

namespace dbftool {

// A logical typed as dump writes it (true, false) or as dBase shows it (T, F, Y, N); false for
// anything else.
bool ParseLogicalText(std::string_view text, bool& value);

// Opens dataset on file for writing: shared unless exclusive; codePage (0: the table's own)
// must be installed.
void OpenTableForWriting(dbf::TDbf& dataset, const std::string& file, bool exclusive, int codePage);

// Makes the record of that physical number the dataset's current one (the dataset shows
// deleted records and walks physical order), or raises NotFound naming the table's count.
void GoToRecord(dbf::TDbf& dataset, int64_t recordNumber);

// Runs change on the record the dataset is editing or inserting and posts it; a failure
// cancels the edit (releasing the record's lock) and raises on.
void PostOrCancel(dbf::TDbf& dataset, const std::function<void()>& change);

class FieldInput {
 public:
  // codePage: the code page text is stored in; 0 for the table's own.
  FieldInput(dbf::TDbf& dataset, int codePage);

  // The field of that name (case-insensitive), or null.
  platform::TField* FindField(const std::string& name) const;
  // Stores text (UTF-8) into field; null clears the field.
  void Put(platform::TField& field, const std::string* text);

 private:
  // text converted into the table's code page, or an EDbfError for a character it lacks.
  const std::string& Encode(std::string_view text);
  void PutText(platform::TField& field, std::string_view text);

  dbf::TDbf& dataset_;
  int codePage_;
  // Every printable ASCII character is itself in the code page: ASCII text is copied as is.
  bool asciiIsItself_ = false;
  std::string encoded_;
  std::string roundTrip_;
  std::vector<char> native_;
};

}  // namespace dbftool
