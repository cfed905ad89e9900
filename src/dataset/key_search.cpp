// TKeySearch: Locate's and Lookup's search by key values, through an index or by a walk.
#include "dataset/key_search.h"

#include <algorithm>
#include <cstring>

#include "dataset/dbf.h"
#include "index/dbf_cursor.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "platform/db/text_convert.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "tablefile/byte_order.h"

namespace dbf {

using namespace platform;

namespace {

// Bytes before the record image in a record buffer.
constexpr int kRecordHeaderSize = TDbf::kRecordHeaderSize;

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

// Puts a temporary cursor in place of the dataset's for a search, and the dataset's own back
// on every exit, exceptions included: a search never leaves the dataset in another order or
// on another record.
class TCursorSwap {
 public:
  TCursorSwap(TKeySearchHost& host, std::unique_ptr<TVirtualCursor> temporary)
      : host_(host), walk_(temporary.get()), own_(host.SwapCursor(std::move(temporary))) {}
  ~TCursorSwap() { host_.RestoreCursor(std::move(own_)); }
  TCursorSwap(const TCursorSwap&) = delete;
  TCursorSwap& operator=(const TCursorSwap&) = delete;
  TVirtualCursor& Walk() const { return *walk_; }

 private:
  TKeySearchHost& host_;
  TVirtualCursor* walk_;
  std::unique_ptr<TVirtualCursor> own_;
};

}  // namespace

bool TKeySearch::RecordMatches(TRecordBuffer buffer) {
  if (!host_.InView(buffer + kRecordHeaderSize)) return false;
  const TDataSetState old = host_.EnterRecord(buffer);
  bool matches = true;
  try {
    for (size_t i = 0; matches && i < fields_.size(); ++i) {
      matches = KeyValueMatches(*fields_[i], values_[i], options_);
    }
  } catch (...) {
    host_.LeaveRecord(old);
    throw;
  }
  host_.LeaveRecord(old);
  return matches;
}

bool TKeySearch::FindByIndex(TIndexFile& file, int tag) {
  const TIndexKeyFormat& format = file.Tag(tag).keyFormat;
  int significant = 0;
  const std::vector<uint8_t> key = host_.SearchKey(file, tag, values_[0], &significant);
  const bool partial = (options_ & loPartialKey) != 0;
  // The dataset's order, still the active cursor: the first match in it is the answer.
  TIndexCursor* order = host_.OrderCursor();
  const bool inOrder = order != nullptr && &order->IndexFile() == &file && order->Tag() == tag;
  TCursorSwap swap(host_, std::make_unique<TIndexCursor>(&file, tag));
  auto& cursor = static_cast<TIndexCursor&>(swap.Walk());
  if (!cursor.SearchKey(key, TIndexCursor::TSearch::EqualOrGreater)) return false;
  TRecordBuffer buffer = host_.SearchBuffer();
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
    if (!host_.Fetch(buffer, gmCurrent) || !RecordMatches(buffer)) continue;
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
  return host_.Fetch(buffer, gmCurrent);
}

int32_t TKeySearch::FirstOfEqualKeys(TIndexCursor& order, const std::vector<uint8_t>& key,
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

bool TKeySearch::FindByScan() {
  // The dataset's own order and range, from its first record: the first match is the one
  // First and Next reach first.
  TCursorSwap swap(host_, host_.NewOrderCursor());
  swap.Walk().First();
  TRecordBuffer buffer = host_.SearchBuffer();
  while (host_.Fetch(buffer, gmNext)) {
    if (RecordMatches(buffer)) return true;
  }
  return false;
}

int32_t TKeySearch::Find(const std::string& keyFields, const TVariant& keyValues,
                         TLocateOptions options) {
  options_ = options;
  host_.KeyFields(fields_, keyFields);
  if (fields_.empty()) return 0;
  // One value for one field, or an array of one value per field; any other shape matches none.
  if (keyValues.IsArray()) {
    if (size_t(keyValues.ArrayHighBound() + 1) != fields_.size()) return 0;
    values_ = keyValues.Elements();
  } else {
    if (fields_.size() != 1) return 0;
    values_.assign(1, keyValues);
  }

  bool found = false;
  bool searched = false;
  if (fields_.size() == 1 && (options & loCaseInsensitive) == 0) {
    // The selected index when its key is the field, else an index defined on the field.
    TIndexFile* file = nullptr;
    int tag = -1;
    const std::string wanted = UpperText(Trim(keyFields));
    if (TIndexCursor* cursor = host_.OrderCursor();
        cursor &&
        UpperText(Trim(cursor->IndexFile().Tag(cursor->Tag()).Header().Expression())) == wanted) {
      file = &cursor->IndexFile();
      tag = cursor->Tag();
    } else {
      file = host_.IndexDefinedOn(keyFields, &tag);
    }
    if (file != nullptr) {
      TIndexTagSlot& slot = file->Tag(tag);
      // A prefix is a run of keys only in byte order, ascending.
      const bool prefixRun = slot.keyFormat.collation.IsBinary() && !slot.keyFormat.descending;
      if (TagServes(slot, values_[0]) && ((options & loPartialKey) == 0 || prefixRun)) {
        found = FindByIndex(*file, tag);
        searched = true;
      }
    }
  }
  if (!searched) found = FindByScan();
  return found ? int32_t(GetLE32(host_.SearchBuffer())) : 0;
}

}  // namespace dbf
