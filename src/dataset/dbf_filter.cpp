// TDbf: filter expressions, record search (FindFirst and its relatives) and the detail side of
// a master-detail link.
#include "dataset/dbf.h"
#include "dataset/dbf_master_link.h"
#include "expr/dbf_parser.h"
#include "index/index_cursor.h"
#include "platform/locale/code_pages.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbf {

using namespace platform;

namespace {

bool KeyKindAccepts(TKeyKind keyKind, ResultKind valueKind) {
  switch (keyKind) {
    case kkCharacter:
      return valueKind == rkString;
    case kkDate:
      return valueKind == rkDateTime;
    default:
      return valueKind == rkInteger || valueKind == rkLargeInt || valueKind == rkFloat;
  }
}

const char* KeyKindName(TKeyKind kind) {
  switch (kind) {
    case kkCharacter:
      return "character";
    case kkDate:
      return "date";
    default:
      return "numeric";
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Filters

std::unique_ptr<TDbfParser> TDbf::CompileFilter(const std::string& text) {
  auto parser = std::make_unique<TDbfParser>(tableFile_.get());
  // Text fields are compared as the user sees them: translated, without trailing blanks.
  parser->SetRawStrings(false);
  parser->SetWildcardEquals((FilterOptions() & foNoPartialCompare) == 0);
  parser->SetIgnoreCase((FilterOptions() & foCaseInsensitive) != 0);
  parser->Parse(text);
  // Only a logical result says which records pass.
  if (parser->GetResultKind() != rkBoolean) {
    throw EDbfError(
        Format(STRING_FILTER_NOT_LOGICAL, {text, ResultKindName(parser->GetResultKind())}));
  }
  return parser;
}

void TDbf::SetFilterText(const std::string& value) {
  if (value == Filter()) return;
  // Compiled first: a text that does not compile leaves the previous filter whole.
  if (tableFile_ && !value.empty()) filterParser_ = CompileFilter(value);
  TDataSet::SetFilterText(value);
  if (activeCursor_ && Active() && Filtered()) Refresh();
}

void TDbf::SetFiltered(bool value) {
  if (value == Filtered()) return;
  TDataSet::SetFiltered(value);
  if (activeCursor_ && Active()) Refresh();
}

bool TDbf::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  TRecordBuffer buffer = scratchRecordBuffer_.get();
  bool found = false;
  // Record fetching applies the filter now even when the dataset is not filtered.
  findFilterActive_ = true;
  try {
    if (goForward) {
      if (restart) activeCursor_->First();
      found = GetRecord(buffer, gmNext, true) == grOK;
    } else {
      if (restart) activeCursor_->Last();
      found = GetRecord(buffer, gmPrior, true) == grOK;
    }
  } catch (...) {
    findFilterActive_ = false;
    CursorPosChanged();
    throw;
  }
  findFilterActive_ = false;
  SetFound(found);
  // Either way the cursor stands elsewhere than the ring says.
  CursorPosChanged();
  if (found) {
    Resync(0);
    DoAfterScroll();
  } else {
    UpdateCursorPos();
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// Master-detail

TDataSource* TDbf::MasterSource() const {
  return masterLink_ ? masterLink_->DataSource() : nullptr;
}

void TDbf::SetMasterSource(TDataSource* source) {
  masterLink_->SetDataSource(source);
}

const std::string& TDbf::MasterFields() const {
  return masterLink_->FieldNames();
}

void TDbf::SetMasterFields(const std::string& fields) {
  masterLink_->SetFieldNames(fields);
}

bool TDbf::ApplyMasterRange() {
  masterEmpty_ = false;
  TIndexCursor* cursor = ActiveIndexCursor();
  if (cursor == nullptr || !masterLink_ || !masterLink_->Active() ||
      !masterLink_->ValidExpression()) {
    if (cursor != nullptr && masterRanged_) cursor->CancelRange();
    masterRanged_ = false;
    return false;
  }
  // No master record: no detail record belongs to it.
  if (masterLink_->MasterEmpty()) {
    masterEmpty_ = true;
    return true;
  }
  TIndexTagSlot& slot = cursor->IndexFile().Tag(cursor->Tag());
  const TIndexKeyFormat& format = slot.keyFormat;
  const ResultKind kind = masterLink_->KeyKind();
  if (!KeyKindAccepts(format.kind, kind)) {
    // Nothing shows rather than records of another key.
    masterEmpty_ = true;
    throw EDbfError(Format(STRING_MASTER_KEY_KIND, {MasterFields(), ResultKindName(kind), slot.name,
                                                    KeyKindName(format.kind)}));
  }
  const char* value = masterLink_->MasterKeyValue();
  std::vector<uint8_t> key(size_t(format.length) + 1, 0);
  if (kind == rkString) {
    // ResultLength bytes in the master table's code page, padded or cut with spaces to the
    // detail's key length in the detail table's code page.
    std::string text(value, size_t(masterLink_->KeyLength()));
    const int masterCodePage = masterLink_->Master()->DbfFile()->ActiveCodePage();
    const int detailCodePage = tableFile_->ActiveCodePage();
    if (masterCodePage != detailCodePage) {
      text = ConvertCodePage(text, masterCodePage, detailCodePage);
    }
    format.BuildKey(rkString, text.data(), int(text.size()), key.data());
  } else {
    format.BuildKey(kind, value, 0, key.data());
  }
  SetCursorRange(*cursor, key, key);
  return true;
}

void TDbf::MasterChanged() {
  if (!Active() || !activeCursor_) return;
  CheckBrowseMode();
  const bool wasRestricted = masterRanged_ || masterEmpty_;
  bool ranged = false;
  try {
    ranged = ApplyMasterRange();
  } catch (...) {
    // A key that cannot be applied shows no record (ApplyMasterRange said why).
    if (State() == dsBrowse) First();
    throw;
  }
  if (State() == dsBrowse && (ranged || wasRestricted)) First();
}

void TDbf::MasterDisabled() {
  if (!activeCursor_) return;
  if (TIndexCursor* cursor = ActiveIndexCursor(); cursor && masterRanged_) cursor->CancelRange();
  const bool wasRestricted = masterRanged_ || masterEmpty_;
  masterRanged_ = false;
  masterEmpty_ = false;
  if (wasRestricted && State() == dsBrowse) Refresh();
}

}  // namespace dbf
