/*
 * Implements the info and create verbs. RunInfo opens a table read-only and prints its header
 * facts, memo file and one row per field. RunCreate parses each NAME:TYPE[:SIZE[:DEC]] text into a
 * separate field list and checks every letter against the field type table for the level. It then
 * picks a language driver for a requested code page and checks the whole structure. Only after all
 * that does it make the file.
 */
#include "tools/tool_commands.h"

#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include "platform/locale/locales.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"
#include "tablefile/field_types.h"
#include "tablefile/memo_file.h"
#include "tablefile/record_decoder.h"
#include "tools/managed_table.h"

namespace dbftool {

using namespace dbf;

namespace {

const char* VersionName(TableVersion version) {
  switch (version) {
    case tvDBase3:
      return "dBase III";
    case tvDBase4:
      return "dBase IV";
    case tvFoxPro:
      return "FoxPro";
    case tvDBase7:
      return "dBase 7";
  }
  return "unknown";
}

// Hex(3, 2) gives "0x03" and Hex(0x8b, 2) gives "0x8B"; a longer value is not cut to width.
std::string Hex(unsigned value, int width) {
  std::ostringstream text;
  text << "0x" << std::uppercase << std::hex << std::setw(width) << std::setfill('0') << value;
  return text.str();
}

// getline yields no part after a trailing separator, so one is added. "A:C:" gives three parts,
// which sends an empty size to ParseNumber instead of silently dropping it; empty text gives no
// parts.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

int ParseNumber(const std::string& text, const std::string& fieldText) {
  // Any result below zero is refused as a bad number.
  const int value = IntFromText(text.data(), text.size(), -1);
  if (value < 0)
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "Invalid field definition \"" + fieldText + "\": bad number \"" + text + "\".");
  return value;
}

// The type letters a table level can be created with, from the field type table.
std::string LettersOf(TableVersion version) {
  // A letter shared by several rows is kept once; a row counts only if its creatable mask has this
  // version's bit.
  size_t count = 0;
  const FieldTypeRow* rows = FieldTypeRows(count);
  std::string letters;
  for (size_t i = 0; i < count; ++i) {
    if ((rows[i].creatable & VersionBit(version)) &&
        letters.find(rows[i].letter) == std::string::npos)
      letters += rows[i].letter;
  }
  return letters;
}

// A language driver whose code page is codePage: the one for the user's locale when there is
// one, else the first of the table's family.
uint8_t LanguageIdForCodePage(int codePage, bool foxPro) {
  // A locale's driver is taken only when its code page really is codePage.
  const uint8_t byLocale = FindLanguageIdByLocale(codePage, platform::GetUserDefaultLCID(), foxPro);
  if (byLocale != 0 && LangIdToCodePage(byLocale) == codePage) return byLocale;
  uint8_t other = 0;
  // Otherwise the first id in this table's family wins. For FoxPro that is an id that is not a
  // dBase id, and for dBase one that is. The first matching id of the other family is the
  // fallback, and 0 means no id has this code page.
  for (int id = 1; id < 256; ++id) {
    if (LangIdToCodePage(uint8_t(id)) != codePage) continue;
    if (IsDBaseLanguageId(uint8_t(id)) != foxPro) return uint8_t(id);
    if (other == 0) other = uint8_t(id);
  }
  return other;
}

}  // namespace

int RunInfo(const std::string& file, std::ostream& out) {
  TDbfFile table;
  OpenTableFile(table, file, pmReadOnly);
  const uint8_t* header = table.HeaderBuffer();
  out << "File:         " << file << "\n";
  out << "Version:      " << VersionName(table.TableVersionOf()) << " (" << Hex(header[0], 2)
      << ")\n";
  out << "Language id:  " << Hex(table.FileLanguageId(), 2);
  // Only dBase 7 headers are asked for a driver name, which is cut at its first NUL byte.
  if (table.TableVersionOf() >= tvDBase7) {
    std::string name = table.LanguageDriverName();
    name = name.substr(0, name.find('\0'));
    out << " (driver \"" << name << "\")";
  }
  out << "\nCode page:    " << table.FileCodePage();
  // With no code page named, the page text is actually read with is shown.
  if (table.FileCodePage() == 0) out << " (none named; read as " << table.ActiveCodePage() << ")";
  int year = 0, month = 0, day = 0;
  table.LastUpdateDate(year, month, day);
  std::string date;
  AppendIsoDate(date, year, month, day);
  out << "\nLast update:  " << date << "\n";
  out << "Header size:  " << table.HeaderSize() << "\n";
  out << "Record size:  " << table.RecordSize() << "\n";
  out << "Records:      " << table.RecordCount() << "\n";
  if (const TMemoFile* memo = table.MemoFile()) {
    // A TNullMemoFile stands in when the memo companion is absent; a null MemoFile prints no memo
    // line.
    if (dynamic_cast<const TNullMemoFile*>(memo)) {
      out << "Memo file:    missing (" << table.CompanionFileName(table.MemoExtension())
          << "); memos read as empty\n";
    } else {
      out << "Memo file:    " << memo->FileName() << " ("
          << (table.TableVersionOf() == tvFoxPro ? "FoxPro .fpt" : "dBase .dbt") << ", block size "
          << memo->BlockSize() << ")\n";
    }
  }
  out << "Fields:       " << table.FieldDefs().Count() << "\n";
  out << "  #  Name                             Type  Size  Dec  Offset\n";
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const TDbfFieldDef& def = *table.FieldDefs()[i];
    char line[128];
    // Fields are numbered from 1; the name column is 32 wide, and longer names push the row out.
    std::snprintf(line, sizeof line, "%3d  %-32s %-4c %5d %4d %7d\n", i + 1,
                  def.FieldName().c_str(), def.NativeFieldType(), def.Size(), def.Precision(),
                  def.Offset());
    out << line;
  }
  return 0;
}

int RunCreate(const CreateOptions& options, std::ostream& out) {
  const TableVersion version = TableVersionForLevel(options.level);
  TDbfFile table;
  table.SetTableVersionOf(version);
  // The table's own list and defs, the list actually built and created, both carry the version.
  table.FieldDefs().SetDbfVersion(version);
  TDbfFieldDefs defs;
  defs.SetDbfVersion(version);
  for (const std::string& fieldText : options.fields) {
    const std::vector<std::string> parts = Split(fieldText, ':');
    // "AMOUNT:N:10:2" splits into 4 parts; one part, five parts, an empty name or a multi-letter
    // type is refused.
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].size() != 1) {
      throw EDbfError(TDbfErrorCode::InvalidArgument, "Invalid field definition \"" + fieldText +
                                                          "\": use NAME:TYPE[:SIZE[:DEC]].");
    }
    TDbfFieldDef* def = defs.AddDefinition();
    def->SetFieldName(parts[0]);
    // Size and decimals first, then the letter: the letter derives the dataset type from them
    // and normalises them once.
    if (parts.size() > 2) def->SetSize(ParseNumber(parts[2], fieldText));
    if (parts.size() > 3) def->SetPrecision(ParseNumber(parts[3], fieldText));
    const char letter = platform::AsciiUpper(parts[1][0]);
    if (LettersOf(version).find(letter) == std::string::npos) {
      throw EDbfError(TDbfErrorCode::InvalidArgument,
                      "Invalid field definition \"" + fieldText + "\": type " + letter +
                          " is not available at level " + std::to_string(options.level) +
                          " (available: " + LettersOf(version) + ").");
    }
    // A letter whose size is not fixed by the format takes it from the definition.
    const FieldTypeRow& row = *FindFieldType(letter, version);
    // "Fixed" means the format's minimum and maximum size agree, with FoxPro using its own bounds.
    // Only a letter whose size can vary demands the SIZE part.
    const bool sizeFixed =
        version == tvFoxPro ? row.foxMinSize == row.foxMaxSize : row.minSize == row.maxSize;
    if (!sizeFixed && parts.size() < 3) {
      throw EDbfError(TDbfErrorCode::InvalidArgument, "Invalid field definition \"" + fieldText +
                                                          "\": type " + letter + " needs a size.");
    }
    def->SetNativeFieldType(letter);
  }
  if (options.codePage != 0) {
    // The driver is chosen in FoxPro's family for FoxPro tables and in dBase's otherwise.
    const uint8_t id = LanguageIdForCodePage(options.codePage, version == tvFoxPro);
    if (id == 0) {
      throw EDbfError(TDbfErrorCode::Unsupported,
                      "No language driver for code page " + std::to_string(options.codePage) + ".");
    }
    table.SetFileLanguageId(id);
  }
  // Refuse a structure the format cannot hold before a file is made.
  TDbfFile::CheckStructure(defs, version, false);
  std::error_code ec;
  // With an error_code, a failed existence check answers false and creation goes ahead, where
  // OpenTable can still fail.
  if (!options.force && std::filesystem::exists(options.file, ec)) {
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "File \"" + options.file + "\" exists; use --force to replace it.",
                    options.file, "the file exists");
  }
  table.SetFileName(options.file);
  table.SetMode(pmExclusiveNew);
  // The file is opened exclusively as new, then given the structure, then closed, so the table is
  // written out before the report.
  table.OpenTable();
  table.CreateStructure(defs, 512);
  table.CloseTable();
  out << "Created " << options.file << " (" << VersionName(version) << ", " << defs.Count()
      << " fields)\n";
  return 0;
}

}  // namespace dbftool
