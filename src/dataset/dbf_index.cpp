// TDbf: index definitions, index selection, adding indexes, and finding records by key values
// (Lookup, Locate) through an index or by scanning.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "dataset/dbf.h"
#include "dataset/dbf_indexdefs.h"
#include "expr/dbf_parser.h"
#include "index/dbf_cursor.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/db/text_convert.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_str.h"

namespace dbf {

using namespace platform;

// A search by key values: the key fields and one value for each.
struct TDbf::TKeySearch {
  std::vector<TField*> fields;
  std::vector<TVariant> values;
  TLocateOptions options = 0;
};

// Puts a temporary cursor in place of the dataset's for a search, and the dataset's own back
// on every exit, exceptions included: a search never leaves the dataset in another order or
// on another record.
class TDbf::TCursorSwap {
 public:
  TCursorSwap(TDbf& dbf, std::unique_ptr<TVirtualCursor> temporary)
      : dbf_(dbf), saved_(std::move(dbf.activeCursor_)) {
    dbf_.viewCursor_ = saved_.get();
    dbf_.activeCursor_ = std::move(temporary);
  }
  ~TCursorSwap() {
    dbf_.activeCursor_ = std::move(saved_);
    dbf_.viewCursor_ = nullptr;
  }
  TCursorSwap(const TCursorSwap&) = delete;
  TCursorSwap& operator=(const TCursorSwap&) = delete;

 private:
  TDbf& dbf_;
  std::unique_ptr<TVirtualCursor> saved_;
};

namespace {

bool HasExtension(const std::string& name) {
  return std::filesystem::path(name).has_extension();
}

bool IsText(TFieldType type) {
  return type == ftString || type == ftFixedChar || type == ftWideString;
}

std::string UpperText(const std::string& text) {
  return UpperCase(text, GetACP(), GetUserDefaultLCID());
}

// A key field's value against a searched value: text byte for byte (or upper-cased with
// loCaseInsensitive, as a prefix with loPartialKey), anything else by variant equality.
bool KeyValueMatches(const TField& field, const TVariant& value, TLocateOptions options) {
  if (IsText(field.DataType())) {
    if (value.IsClear()) return field.IsNull();
    std::string stored = field.AsString();
    std::string wanted = value.AsString();
    if ((options & loCaseInsensitive) != 0) {
      stored = UpperText(stored);
      wanted = UpperText(wanted);
    }
    if ((options & loPartialKey) != 0) return stored.compare(0, wanted.size(), wanted) == 0;
    return stored == wanted;
  }
  if (value.IsClear()) return field.IsNull();
  return !field.IsNull() && field.AsVariant() == value;
}

// Whether a tag can answer a search for value: it holds every record (no FOR condition, no
// dropped duplicates) and its keys are of the value's kind.
bool TagServes(TIndexTagSlot& slot, const TVariant& value) {
  if (!slot.Usable() || !slot.forExpression.empty() ||
      slot.uniqueness != TKeyUniqueness::AllowDuplicates) {
    return false;
  }
  switch (slot.keyFormat.kind) {
    case kkCharacter:
      return value.VarType() == varString;
    case kkDate:
      return value.VarType() == varDate;
    default:
      return value.VarType() == varInteger || value.VarType() == varInt64 ||
             value.VarType() == varDouble;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Index definitions

void TDbf::SetIndexDefs(const TDbfIndexDefs& defs) {
  indexDefs_->Assign(defs);
}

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
    if (slot.uniqueness == TKeyUniqueness::IgnoreDuplicates) options |= ixUnique;
    if (slot.uniqueness == TKeyUniqueness::RefuseDuplicates) options |= ixPrimary;
    def.SetOptions(options);
    def.SetAutomatic(true);
  }
}

void TDbf::UpdateIndexDefs() {
  ImportIndexDefs();
}

void TDbf::OpenIndexDefs() {
  if (!indexes_ || storage_ != stoFile) return;
  // Tags of the production MDX are open with it; index files named by a definition open here.
  for (int i = 0; i < indexDefs_->Count(); ++i) {
    const TDbfIndexDef& def = indexDefs_->Items(i);
    const std::string name = Trim(def.IndexFile());
    if (def.Automatic() || !HasExtension(name)) continue;
    const std::string fileName = ResolveIndexName(name);
    TIndexFile* production = indexes_->ProductionIndex();
    if (production != nullptr && production->FileName() == fileName) continue;
    indexes_->OpenIndexFile(fileName);
  }
}

// ---------------------------------------------------------------------------------------------
// Index selection

void TDbf::SetIndexName(const std::string& name) {
  indexName_ = name;
  if (!tableFile_) return;
  SelectCursor();
  const bool ranged = ApplyMasterRange();
  if (State() != dsBrowse) return;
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
  SetIndexName(def ? def->IndexFile() : std::string());
}

TIndexCursor* TDbf::ActiveIndexCursor() const {
  return dynamic_cast<TIndexCursor*>(activeCursor_.get());
}

void TDbf::SelectCursor() {
  // The position survives a change of cursor: the new one starts where the old one stood.
  int32_t position = 0;
  if (activeCursor_) {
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
    indexName_.clear();
  }
  if (position > 0) {
    activeCursor_->SetPhysicalRecNo(position);
  } else {
    activeCursor_->First();
  }
}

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
  masterEmpty_ = false;
  if (State() == dsBrowse) First();
}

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
  cursor.SetRange(low, high);
  rangeLow_ = low;
  rangeHigh_ = high;
  masterRanged_ = true;
}

TVirtualCursor* TDbf::ViewCursor() const {
  return viewCursor_ ? viewCursor_ : activeCursor_.get();
}

std::unique_ptr<TVirtualCursor> TDbf::NewOrderCursor() {
  TIndexCursor* order = ActiveIndexCursor();
  if (order == nullptr) return std::make_unique<TDbfCursor>(tableFile_.get());
  auto cursor = std::make_unique<TIndexCursor>(&order->IndexFile(), order->Tag());
  if (masterRanged_) cursor->SetRange(rangeLow_, rangeHigh_);
  return cursor;
}

bool TDbf::InView(const uint8_t* image) {
  auto* cursor = dynamic_cast<TIndexCursor*>(ViewCursor());
  if (cursor == nullptr) return true;
  TIndexFile& file = cursor->IndexFile();
  if (!file.RecordInTag(cursor->Tag(), image)) return false;
  if (!masterRanged_) return true;
  viewKey_.resize(size_t(file.Tag(cursor->Tag()).keyFormat.length) + 1);
  file.ExtractKey(cursor->Tag(), image, viewKey_.data());
  return cursor->KeyInRange(viewKey_.data());
}

std::vector<uint8_t> TDbf::SearchKeyFor(TIndexFile& file, int tag, const TVariant& value,
                                        int* significant) {
  const TIndexKeyFormat& format = file.Tag(tag).keyFormat;
  std::vector<uint8_t> key(size_t(format.length) + 1, 0);
  *significant = format.length;
  switch (format.kind) {
    case kkCharacter: {
      // Typed in the system's code page; the keys hold the table's.
      const std::string text = value.AsString();
      std::string converted(4 * text.size() + 1, '\0');
      const int length = Translate(text.c_str(), converted.data(), true);
      format.BuildKey(rkString, converted.data(), length, key.data());
      *significant = std::min(length, format.length);
      break;
    }
    case kkDate: {
      const double days = std::floor(value.AsDateTime());
      format.BuildKey(rkDateTime, reinterpret_cast<const char*>(&days), sizeof days, key.data());
      break;
    }
    default: {
      const double number = value.AsFloat();
      format.BuildKey(rkFloat, reinterpret_cast<const char*>(&number), sizeof number, key.data());
      break;
    }
  }
  return key;
}

bool TDbf::RecordMatches(TKeySearch& search, TRecordBuffer buffer) {
  if (!InView(buffer + kRecordHeaderSize)) return false;
  filterRecordBuffer_ = buffer;
  const TDataSetState old = SetTempState(dsFilter);
  bool matches = true;
  try {
    for (size_t i = 0; matches && i < search.fields.size(); ++i) {
      matches = KeyValueMatches(*search.fields[i], search.values[i], search.options);
    }
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return matches;
}

bool TDbf::FindByIndex(TKeySearch& search, TIndexFile& file, int tag) {
  const TIndexKeyFormat& format = file.Tag(tag).keyFormat;
  int significant = 0;
  const std::vector<uint8_t> key = SearchKeyFor(file, tag, search.values[0], &significant);
  const bool partial = (search.options & loPartialKey) != 0;
  // The dataset's order, still the active cursor: the first match in it is the answer.
  TIndexCursor* order = ActiveIndexCursor();
  const bool inOrder = order != nullptr && &order->IndexFile() == &file && order->Tag() == tag;
  TCursorSwap swap(*this, std::make_unique<TIndexCursor>(&file, tag));
  auto& cursor = static_cast<TIndexCursor&>(*activeCursor_);
  if (!cursor.SearchKey(key, TIndexCursor::TSearch::EqualOrGreater)) return false;
  TRecordBuffer buffer = scratchRecordBuffer_.get();
  // Equal keys (or keys beginning with the searched bytes) follow each other. In the searched
  // tag's own order the first whose record the dataset shows and whose fields hold the values
  // is the one; in another order every match is weighed: by record number in physical order,
  // else by its key in the order's tag and, among equal keys there, by that tag's sequence.
  const TIndexKeyFormat* orderFormat =
      order != nullptr ? &order->IndexFile().Tag(order->Tag()).keyFormat : nullptr;
  const size_t orderKeySize = orderFormat != nullptr ? size_t(orderFormat->length) + 1 : 0;
  std::vector<uint8_t> bestKey(orderKeySize), matchKey(orderKeySize);
  std::vector<int32_t> tied;
  int32_t best = 0;
  do {
    const uint8_t* current = cursor.CurrentKey();
    const bool sameKey = partial ? std::memcmp(current, key.data(), size_t(significant)) == 0
                                 : format.Compare(current, key.data()) == 0;
    if (!sameKey) break;
    if (GetRecord(buffer, gmCurrent, false) != grOK || !RecordMatches(search, buffer)) continue;
    if (inOrder) return true;
    const int32_t recNo = cursor.PhysicalRecNo();
    if (order == nullptr) {
      if (best == 0 || recNo < best) best = recNo;
      continue;
    }
    order->IndexFile().ExtractKey(order->Tag(), buffer + kRecordHeaderSize, matchKey.data(), recNo);
    const int compared = best == 0 ? -1 : orderFormat->Compare(matchKey.data(), bestKey.data());
    if (compared < 0) {
      best = recNo;
      bestKey.swap(matchKey);
      tied.assign(1, recNo);
    } else if (compared == 0) {
      tied.push_back(recNo);
    }
  } while (cursor.Next());
  if (best == 0) return false;
  if (tied.size() > 1) best = FirstOfEqualKeys(*order, bestKey, tied);
  cursor.SetPhysicalRecNo(best);
  return GetRecord(buffer, gmCurrent, false) == grOK;
}

int32_t TDbf::FirstOfEqualKeys(TIndexCursor& order, const std::vector<uint8_t>& key,
                               std::vector<int32_t>& recNos) {
  std::sort(recNos.begin(), recNos.end());
  const TIndexKeyFormat& format = order.IndexFile().Tag(order.Tag()).keyFormat;
  TIndexCursor walk(&order.IndexFile(), order.Tag());
  if (walk.SearchKey(key, TIndexCursor::TSearch::Exact)) {
    do {
      if (format.Compare(walk.CurrentKey(), key.data()) != 0) break;
      if (std::binary_search(recNos.begin(), recNos.end(), walk.PhysicalRecNo())) {
        return walk.PhysicalRecNo();
      }
    } while (walk.Next());
  }
  // The tag lacks them (another program's change not yet in it): record order.
  return recNos.front();
}

bool TDbf::FindByScan(TKeySearch& search) {
  // The dataset's own order and range, from its first record: the first match is the one
  // First and Next reach first.
  TCursorSwap swap(*this, NewOrderCursor());
  activeCursor_->First();
  TRecordBuffer buffer = scratchRecordBuffer_.get();
  while (GetRecord(buffer, gmNext, false) == grOK) {
    if (RecordMatches(search, buffer)) return true;
  }
  return false;
}

int32_t TDbf::FindMatchingRecord(const std::string& keyFields, const TVariant& keyValues,
                                 TLocateOptions options) {
  TKeySearch search;
  search.options = options;
  GetFieldList(search.fields, keyFields);
  if (search.fields.empty()) return 0;
  // One value for one field, or an array of one value per field; any other shape matches none.
  if (keyValues.IsArray()) {
    if (size_t(keyValues.ArrayHighBound() + 1) != search.fields.size()) return 0;
    search.values = keyValues.Elements();
  } else {
    if (search.fields.size() != 1) return 0;
    search.values.push_back(keyValues);
  }

  bool found = false;
  bool searched = false;
  if (search.fields.size() == 1 && (options & loCaseInsensitive) == 0 && indexes_) {
    // The selected index when its key is the field, else an index defined on the field.
    TIndexFile* file = nullptr;
    int tag = -1;
    const std::string wanted = UpperText(Trim(keyFields));
    if (TIndexCursor* cursor = ActiveIndexCursor();
        cursor &&
        UpperText(Trim(cursor->IndexFile().Tag(cursor->Tag()).Header().Expression())) == wanted) {
      file = &cursor->IndexFile();
      tag = cursor->Tag();
    } else if (const TDbfIndexDef* def = indexDefs_->FindIndexDefByFields(keyFields)) {
      file = indexes_->FindIndexFile(ResolveIndexName(Trim(def->IndexFile())), &tag);
    }
    if (file != nullptr) {
      TIndexTagSlot& slot = file->Tag(tag);
      // A prefix is a run of keys only in byte order, ascending.
      const bool prefixRun = slot.keyFormat.collation.IsBinary() && !slot.keyFormat.descending;
      if (TagServes(slot, search.values[0]) && ((options & loPartialKey) == 0 || prefixRun)) {
        found = FindByIndex(search, *file, tag);
        searched = true;
      }
    }
  }
  if (!searched) found = FindByScan(search);
  return found ? int32_t(GetLE32(scratchRecordBuffer_.get())) : 0;
}

TVariant TDbf::Lookup(const std::string& keyFields, const TVariant& keyValues,
                      const std::string& resultFields) {
  if (!activeCursor_) return TVariant::Null();
  if (FindMatchingRecord(keyFields, keyValues, 0) == 0) return TVariant::Null();
  filterRecordBuffer_ = scratchRecordBuffer_.get();
  const TDataSetState old = SetTempState(dsFilter);
  TVariant result;
  try {
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return result;
}

bool TDbf::Locate(const std::string& keyFields, const TVariant& keyValues, TLocateOptions options) {
  CheckBrowseMode();
  SetFound(false);
  if (!activeCursor_) return false;
  const int32_t recNo = FindMatchingRecord(keyFields, keyValues, options);
  if (recNo <= 0) return false;
  DoBeforeScroll();
  activeCursor_->SetPhysicalRecNo(recNo);
  CursorPosChanged();
  Resync(rmExact | rmCenter);
  SetFound(true);
  DoAfterScroll();
  return true;
}

}  // namespace dbf
