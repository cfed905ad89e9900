// TDbfGlobals: the engine's process-wide settings (installed code pages, default code pages and
// language id for tables, the machine name written into lock stamps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dbf {

// The settings are plain fields, read by the table code and set by programs and tests.
class TDbfGlobals {
 public:
  // Reads the system's installed code pages, ANSI code page, user locale and machine name.
  TDbfGlobals();

  bool CodePageInstalled(int codePage) const;
  // DefaultNewLanguageId := the id for codePage and the user's locale.
  void SetDefaultNewCodePage(int codePage);

  std::vector<int> InstalledCodePages;
  // 'Y' (currency) fields are presented as BCD rather than currency values.
  bool CurrencyAsDecimal = true;
  // Code page assumed for a table whose header names none: the system's ANSI code page.
  int DefaultReadCodePage = 0;
  // Language id for new tables that were given none.
  uint8_t DefaultNewLanguageId = 0;
  // The computer's name, at most 16 characters, written into lock stamps.
  std::string MachineName;
  uint32_t MachineNameLength = 0;
  // Memory an index build sorts its keys in (shared by the tags built together); past it,
  // sorted runs go to a scratch file beside the index and are merged from there.
  size_t IndexSortMemory = size_t(24) << 20;
};

// The process's settings object, created on first use.
TDbfGlobals& DbfGlobals();
// Builds it anew from the current system settings (tests that pin code pages or locale).
void ResetDbfGlobals();

// This computer's host name up to its first dot, cut to 16 characters.
std::string LocalMachineName();

}  // namespace dbf
