// TDbf: index definitions, index selection, adding indexes, and finding records by key values
// (Lookup, Locate) through an index or by scanning.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "dataset/dbf.h"
#include "dataset/dbf_indexdefs.h"
#include "dataset/key_search.h"
#include "expr/dbf_parser.h"
#include "index/dbf_cursor.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/db/text_convert.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbf {

using namespace platform;

// What Locate's and Lookup's key search asks of the dataset.
class TDbf::TSearchHost final : public TKeySearchHost {
 public:
  explicit TSearchHost(TDbf& dbf) : dbf_(dbf) {}
  // Field names are parsed into fields by the dataset's own list rules.
  void KeyFields(std::vector<TField*>& fields, const std::string& names) override {
    dbf_.GetFieldList(fields, names);
  }
  TIndexCursor* OrderCursor() override { return dbf_.ActiveIndexCursor(); }
  // Finds the definition whose sort fields are these names and returns its open index file with
  // the tag in *tag. Returns null when the table has no indexes, no definition matches or the file
  // is not open.
  TIndexFile* IndexDefinedOn(const std::string& fields, int* tag) override {
    if (!dbf_.indexes_) return nullptr;
    const TDbfIndexDef* def = dbf_.indexDefs_->FindIndexDefByFields(fields);
    if (def == nullptr) return nullptr;
    return dbf_.indexes_->FindIndexFile(dbf_.ResolveIndexName(Trim(def->IndexFile())), tag);
  }
  std::vector<uint8_t> SearchKey(TIndexFile& file, int tag, const TVariant& value,
                                 int* significant) override {
    return dbf_.SearchKeyFor(file, tag, value, significant);
  }
  std::unique_ptr<TVirtualCursor> NewOrderCursor() override { return dbf_.NewOrderCursor(); }
  // The walk cursor becomes active so that GetRecord fetches through it. viewCursor_ keeps
  // pointing at the dataset's own cursor, so InView still judges against the user's order and
  // range. The returned cursor must go back through RestoreCursor.
  std::unique_ptr<TVirtualCursor> SwapCursor(std::unique_ptr<TVirtualCursor> walk) override {
    std::unique_ptr<TVirtualCursor> own = std::move(dbf_.activeCursor_);
    dbf_.viewCursor_ = own.get();
    dbf_.activeCursor_ = std::move(walk);
    return own;
  }
  void RestoreCursor(std::unique_ptr<TVirtualCursor> own) override {
    // Clearing viewCursor_ makes ViewCursor fall back to activeCursor_.
    dbf_.activeCursor_ = std::move(own);
    dbf_.viewCursor_ = nullptr;
  }
  TRecordBuffer SearchBuffer() override { return dbf_.scratchRecordBuffer_.get(); }
  bool Fetch(TRecordBuffer buffer, TGetMode mode) override {
    return dbf_.GetRecord(buffer, mode, false) == grOK;
  }
  bool InView(const uint8_t* image) override { return dbf_.InView(image); }
  // Field reads in dsFilter come from filterRecordBuffer_, so the fetched record is evaluated
  // without touching the ring. The returned state is what LeaveRecord restores.
  TDataSetState EnterRecord(TRecordBuffer buffer) override {
    dbf_.filterRecordBuffer_ = buffer;
    return dbf_.SetTempState(dsFilter);
  }
  void LeaveRecord(TDataSetState old) override { dbf_.RestoreState(old); }

 private:
  TDbf& dbf_;
};

namespace {

bool HasExtension(const std::string& name) {
  // A name with an extension names an index file; a bare name names a tag of the production index.
  return std::filesystem::path(name).has_extension();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Index definitions

void TDbf::SetIndexDefs(const TDbfIndexDefs& defs) {
  indexDefs_->Assign(defs);
}

// Adds a definition for each production tag not already defined under its name and leaves existing
// definitions untouched. Without a production index it does nothing.
void TDbf::ImportIndexDefs() {
  TIndexFile* production = indexes_ ? indexes_->ProductionIndex() : nullptr;
  if (production == nullptr) return;
  for (int i = 0; i < production->TagCount(); ++i) {
    TIndexTagSlot& slot = production->Tag(i);
    if (indexDefs_->FindIndexDefByName(slot.name) != nullptr) continue;
    TDbfIndexDef& def = indexDefs_->Add();
    def.SetIndexFile(slot.name);
    const std::string expression = slot.Header().Expression();
    def.SetSortField(expression);
    // A key that is more than one field of the table is an expression index.
    const std::string key = platform::AsciiUpper(platform::Trim(expression));
    bool oneField = false;
    const TDbfFieldDefs& fields = tableFile_->FieldDefs();
    for (int f = 0; f < fields.Count() && !oneField; ++f) oneField = fields[f]->FieldName() == key;
    TIndexOptions options = oneField ? TIndexOptions(0) : TIndexOptions(ixExpression);
    if (slot.keyFormat.descending) options |= ixDescending;
    // IgnoreDuplicates maps to ixUnique and RefuseDuplicates to ixPrimary; any other uniqueness
    // adds neither.
    if (slot.uniqueness == TKeyUniqueness::IgnoreDuplicates) options |= ixUnique;
    if (slot.uniqueness == TKeyUniqueness::RefuseDuplicates) options |= ixPrimary;
    def.SetOptions(options);
    // Automatic definitions are skipped by OpenIndexDefs, since their tags open with the
    // production file.
    def.SetAutomatic(true);
  }
}

void TDbf::UpdateIndexDefs() {
  ImportIndexDefs();
}

void TDbf::OpenIndexDefs() {
  // Does nothing unless the table is stored in a file and has indexes.
  if (!indexes_ || storage_ != stoFile) return;
  // Tags of the production MDX are open with it; index files named by a definition open here.
  for (int i = 0; i < indexDefs_->Count(); ++i) {
    const TDbfIndexDef& def = indexDefs_->Items(i);
    const std::string name = Trim(def.IndexFile());
    if (def.Automatic() || !HasExtension(name)) continue;
    const std::string fileName = ResolveIndexName(name);
    TIndexFile* production = indexes_->ProductionIndex();
    // The production file is already open, so opening it again is skipped.
    if (production != nullptr && production->FileName() == fileName) continue;
    indexes_->OpenIndexFile(fileName);
  }
}

// ---------------------------------------------------------------------------------------------
// Index selection

void TDbf::SetIndexName(const std::string& name) {
  // The name is kept even without an open table, so it is in place when the cursor is later
  // chosen.
  indexName_ = name;
  if (!tableFile_) return;
  SelectCursor();
  // SelectCursor cleared masterRanged_, and the new cursor has no range, so the master range is
  // applied again.
  const bool ranged = ApplyMasterRange();
  if (State() != dsBrowse) return;
  // A fresh range may exclude the current record, so browsing restarts at the first one. Otherwise
  // the ring is rebuilt at the current position.
  if (ranged) {
    First();
  } else {
    Resync(0);
  }
}

std::string TDbf::IndexFieldNames() const {
  const TDbfIndexDef* def = indexDefs_->FindIndexDefByName(indexName_);
  return def ? def->SortField() : std::string();
}

void TDbf::SetIndexFieldNames(const std::string& fields) {
  const TDbfIndexDef* def = indexDefs_->FindIndexDefByFields(fields);
  // Fields that no definition sorts by give an empty name, which selects physical order.
  SetIndexName(def ? def->IndexFile() : std::string());
}

TIndexCursor* TDbf::ActiveIndexCursor() const {
  return dynamic_cast<TIndexCursor*>(activeCursor_.get());
}

void TDbf::SelectCursor() {
  // The position survives a change of cursor: the new one starts where the old one stood.
  int32_t position = 0;
  if (activeCursor_) {
    // UpdateCursorPos runs first, so the number read is the ring's current record and not a stale
    // cursor position.
    UpdateCursorPos();
    position = activeCursor_->PhysicalRecNo();
  }
  masterRanged_ = false;
  // An index name open on the table selects its order; any other name physical order.
  int tag = -1;
  const std::string name = Trim(indexName_);
  TIndexFile* file =
      indexes_ && !name.empty() ? indexes_->FindIndexFile(ResolveIndexName(name), &tag) : nullptr;
  if (file && file->Tag(tag).Usable()) {
    activeCursor_ = std::make_unique<TIndexCursor>(file, tag);
  } else {
    activeCursor_ = std::make_unique<TDbfCursor>(tableFile_.get());
    // Clearing the name makes IndexName report physical order when the index was missing or
    // unusable.
    indexName_.clear();
  }
  // Position 0 means no record was current, so the cursor starts at the first record.
  if (position > 0) {
    activeCursor_->SetPhysicalRecNo(position);
  } else {
    activeCursor_->First();
  }
}

// Does nothing in physical order. Otherwise it moves to physical order at the same record and
// drops any range.
void TDbf::ParkCursor() {
  if (ActiveIndexCursor() == nullptr) return;
  UpdateCursorPos();
  const int32_t position = activeCursor_->PhysicalRecNo();
  activeCursor_ = std::make_unique<TDbfCursor>(tableFile_.get());
  masterRanged_ = false;
  if (position > 0) {
    activeCursor_->SetPhysicalRecNo(position);
  } else {
    activeCursor_->First();
  }
}

void TDbf::AddIndex(const std::string& name, const std::string& fields, TIndexOptions options) {
  CheckActive();
  CheckBrowseMode();
  const std::string trimmed = Trim(name);
  const bool indexFile = HasExtension(trimmed);
  // Index files may be replaced under the cursor: it walks the table until they are settled.
  ParkCursor();
  try {
    indexes_->CreateIndex(indexFile ? ResolveIndexName(trimmed) : std::string(),
                          indexFile ? std::string() : trimmed, fields, options);
  } catch (...) {
    SelectCursor();
    ApplyMasterRange();
    throw;
  }
  // A tag just created in the production index gets a definition before the cursor is chosen
  // again.
  ImportIndexDefs();
  SelectCursor();
  const bool ranged = ApplyMasterRange();
  if (State() == dsBrowse) {
    if (ranged) {
      First();
    } else {
      Resync(0);
    }
  }
}

void TDbf::SetRange(const TVariant& low, const TVariant& high) {
  CheckBrowseMode();
  TIndexCursor* cursor = ActiveIndexCursor();
  if (cursor == nullptr) throw EDbfError(STRING_RANGE_NEEDS_INDEX);
  int significant = 0;
  std::vector<uint8_t> lowKey = SearchKeyFor(cursor->IndexFile(), cursor->Tag(), low, &significant);
  std::vector<uint8_t> highKey =
      SearchKeyFor(cursor->IndexFile(), cursor->Tag(), high, &significant);
  // The bounds are values, low then high; the cursor's range runs in the tag's order, which a
  // descending tag turns around. A low bound above the high one is an empty range either way.
  if (cursor->IndexFile().Tag(cursor->Tag()).keyFormat.descending) std::swap(lowKey, highKey);
  SetCursorRange(*cursor, lowKey, highKey);
  // An explicit range replaces the empty-master state, so records inside it show.
  masterEmpty_ = false;
  if (State() == dsBrowse) First();
}

// Removes any range, whether set here or by the master link, and refreshes while browsing.
void TDbf::CancelRange() {
  CheckBrowseMode();
  TIndexCursor* cursor = ActiveIndexCursor();
  if (cursor != nullptr) cursor->CancelRange();
  masterRanged_ = false;
  if (State() == dsBrowse) Refresh();
}

// ---------------------------------------------------------------------------------------------
// Lookup and Locate

void TDbf::SetCursorRange(TIndexCursor& cursor, const std::vector<uint8_t>& low,
                          const std::vector<uint8_t>& high) {
  // Copies of the bounds let NewOrderCursor and InView reuse the same range. masterRanged_ is set
  // for a range set by SetRange too.
  cursor.SetRange(low, high);
  rangeLow_ = low;
  rangeHigh_ = high;
  masterRanged_ = true;
}

TVirtualCursor* TDbf::ViewCursor() const {
  // During a search's cursor swap, this returns the dataset's own cursor and not the walk cursor.
  return viewCursor_ ? viewCursor_ : activeCursor_.get();
}

std::unique_ptr<TVirtualCursor> TDbf::NewOrderCursor() {
  TIndexCursor* order = ActiveIndexCursor();
  // A fresh cursor in the user's order and range, so a search walks the records the user sees
  // without moving the user's cursor.
  if (order == nullptr) return std::make_unique<TDbfCursor>(tableFile_.get());
  auto cursor = std::make_unique<TIndexCursor>(&order->IndexFile(), order->Tag());
  if (masterRanged_) cursor->SetRange(rangeLow_, rangeHigh_);
  return cursor;
}

bool TDbf::InView(const uint8_t* image) {
  auto* cursor = dynamic_cast<TIndexCursor*>(ViewCursor());
  // In physical order every record is in view.
  if (cursor == nullptr) return true;
  TIndexFile& file = cursor->IndexFile();
  if (!file.RecordInTag(cursor->Tag(), image)) return false;
  if (!masterRanged_) return true;
  // viewKey_ is reused across calls and sized to the key length plus one byte.
  viewKey_.resize(size_t(file.Tag(cursor->Tag()).keyFormat.length) + 1);
  file.ExtractKey(cursor->Tag(), image, viewKey_.data());
  return cursor->KeyInRange(viewKey_.data());
}

std::vector<uint8_t> TDbf::SearchKeyFor(TIndexFile& file, int tag, const TVariant& value,
                                        int* significant) {
  const TIndexKeyFormat& format = file.Tag(tag).keyFormat;
  // The key is zero-filled with one byte beyond its length. Unless set below, all key bytes are
  // significant.
  std::vector<uint8_t> key(size_t(format.length) + 1, 0);
  *significant = format.length;
  switch (format.kind) {
    case kkCharacter: {
      // Typed in the system's code page; the keys hold the table's.
      const std::string text = value.AsString();
      // Four output bytes per input character plus a terminator leaves room for the translation.
      std::string converted(4 * text.size() + 1, '\0');
      const int length = Translate(text.c_str(), converted.data(), true);
      format.BuildKey(rkString, converted.data(), length, key.data());
      *significant = std::min(length, format.length);
      break;
    }
    case kkDate: {
      // Dropping the fraction drops the time of day; for example, 45000.75 becomes 45000.
      const double days = std::floor(value.AsDateTime());
      format.BuildKey(rkDateTime, reinterpret_cast<const char*>(&days), sizeof days, key.data());
      break;
    }
    default: {
      // Every key kind other than character and date is built from a double.
      const double number = value.AsFloat();
      format.BuildKey(rkFloat, reinterpret_cast<const char*>(&number), sizeof number, key.data());
      break;
    }
  }
  return key;
}

// Returns the matching record's number, or 0 or less when none matches.
int32_t TDbf::FindMatchingRecord(const std::string& keyFields, const TVariant& keyValues,
                                 TLocateOptions options) {
  TSearchHost host(*this);
  return TKeySearch(host).Find(keyFields, keyValues, options);
}

TVariant TDbf::Lookup(const std::string& keyFields, const TVariant& keyValues,
                      const std::string& resultFields) {
  if (!activeCursor_) return TVariant::Null();
  // Lookup always searches with no locate options.
  if (FindMatchingRecord(keyFields, keyValues, 0) == 0) return TVariant::Null();
  // Result fields are read from the scratch buffer, the one the search host hands out for fetching
  // records.
  filterRecordBuffer_ = scratchRecordBuffer_.get();
  const TDataSetState old = SetTempState(dsFilter);
  TVariant result;
  try {
    result = FieldValues(resultFields);
  } catch (...) {
    // The state is restored on failure as well, so the dataset never stays in dsFilter.
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return result;
}

bool TDbf::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  // Not found is reported up front, so every early return leaves Found false.
  SetFound(false);
  if (!activeCursor_) return false;
  const int32_t recNo = FindMatchingRecord(keyFields, keyValues, options);
  if (recNo <= 0) return false;
  // Scroll events fire only once a record has been found.
  DoBeforeScroll();
  activeCursor_->SetPhysicalRecNo(recNo);
  CursorPosChanged();
  // The ring is rebuilt around the found record, which stands near the middle of the buffers.
  Resync(rmExact | rmCenter);
  SetFound(true);
  DoAfterScroll();
  return true;
}

}  // namespace dbf
