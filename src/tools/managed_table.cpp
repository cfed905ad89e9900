#include "tools/managed_table.h"

#include <unistd.h>
#include <cstdio>

#include "platform/os/file_services.h"
#include "tablefile/dbf_errors.h"
#include "tools/stop_signals.h"

namespace dbftool {

using namespace dbf;

void OpenTableFile(TDbfFile& table, const std::string& file, PagedFileMode mode) {
  table.SetFileName(file);
  table.SetMode(mode);
  // Reading commands (check, verify, dump of a tag) read an MDX of another language driver
  // in the order its keys were written; writing ones leave it unused, and the table unchanged.
  if (mode == pmReadOnly) {
    table.SetOnLocaleError([](TLocaleError&, TLocaleSolution& solution) { solution = lsNoEdit; });
  }
  table.OpenTable();
  if (table.MustClose()) {
    const std::string name = platform::ExpandFileName(file);
    throw EDbfError(Format(STRING_TABLE_MUST_CLOSE, {name}), name, table.MustCloseReason());
  }
}

TProgressBar::TProgressBar() : enabled_(isatty(fileno(stderr)) != 0) {}

TProgressBar::~TProgressBar() {
  if (enabled_ && drawn_ >= 0) std::fputs("\n", stderr);
}

// The callback is also where a long operation looks for a stop signal, bar or no bar.
TPackProgress TProgressBar::Callback() {
  return [this](int64_t done, int64_t total) {
    StopIfAsked();
    if (!enabled_) return;
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    if (percent == drawn_) return;
    drawn_ = percent;
    const int filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                 std::string(size_t(40 - filled), ' ').c_str(), percent);
    std::fflush(stderr);
  };
}

ManagedTable::ManagedTable(const std::string& tableFile,
                           const std::vector<std::string>& indexFiles) {
  OpenTableFile(table, tableFile, pmExclusiveExisting);
  indexes = std::make_unique<TTableIndexes>(table);
  {
    // An index found marked is rebuilt as it opens: a bar of its own, ended before the verb's.
    TProgressBar bar;
    indexes->SetRebuildProgress(bar.Callback());
    indexes->OpenProductionIndex();
    for (const std::string& file : indexFiles) indexes->OpenIndexFile(file);
    indexes->SetRebuildProgress(nullptr);
  }
}

ManagedTable::~ManagedTable() {
  indexes.reset();
  try {
    table.CloseTable();
  } catch (...) {
  }
}

void ManagedTable::Close() {
  indexes->Close();
  table.CloseTable();
}

}  // namespace dbftool
