// TKeySearch: finding the record whose key fields hold given values, the machinery of TDbf's
// Locate and Lookup. It looks for the first match the dataset's order reaches from its first
// record: through an index on the single key field when one serves the search, else by walking
// the dataset's order. What it needs of the dataset comes through TKeySearchHost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/dataset.h"

namespace dbf {

class TIndexCursor;
class TIndexFile;
class TVirtualCursor;

// The dataset as a key search sees it.
class TKeySearchHost {
 public:
  virtual ~TKeySearchHost() = default;
  // The dataset's fields named in names (separated by ';').
  virtual void KeyFields(std::vector<platform::TField*>& fields, const std::string& names) = 0;
  // The index cursor of the dataset's order, or nullptr in physical order.
  virtual TIndexCursor* OrderCursor() = 0;
  // The index the definitions define on fields (tag into *tag), or nullptr; nullptr too when
  // the table has no index files open.
  virtual TIndexFile* IndexDefinedOn(const std::string& fields, int* tag) = 0;
  // The index key of value for a tag (text converted from the system's code page to the
  // table's), its significant bytes in *significant.
  virtual std::vector<uint8_t> SearchKey(TIndexFile& file, int tag, const platform::TVariant& value,
                                         int* significant) = 0;
  // A new cursor over the dataset's order and key range, before its first record.
  virtual std::unique_ptr<TVirtualCursor> NewOrderCursor() = 0;
  // Puts walk in place of the dataset's cursor and answers the dataset's own; RestoreCursor
  // puts that back.
  virtual std::unique_ptr<TVirtualCursor> SwapCursor(std::unique_ptr<TVirtualCursor> walk) = 0;
  virtual void RestoreCursor(std::unique_ptr<TVirtualCursor> own) = 0;
  // The record buffer a search fetches into; the found record is left there, its physical
  // record number in its first four bytes (little-endian).
  virtual platform::TRecordBuffer SearchBuffer() = 0;
  // Fetches the record of the cursor in place (gmCurrent) or the next one (gmNext) into
  // buffer, the dataset's filter and view applied; answers whether one came.
  virtual bool Fetch(platform::TRecordBuffer buffer, platform::TGetMode mode) = 0;
  // Whether the record image belongs to the view of the dataset's order (its FOR condition and
  // key range).
  virtual bool InView(const uint8_t* image) = 0;
  // Field reads refer to the record in buffer until LeaveRecord gets the state back.
  virtual platform::TDataSetState EnterRecord(platform::TRecordBuffer buffer) = 0;
  virtual void LeaveRecord(platform::TDataSetState old) = 0;
};

class TKeySearch {
 public:
  explicit TKeySearch(TKeySearchHost& host) : host_(host) {}

  // The physical number of the first record whose keyFields hold keyValues (one value, or an
  // array of one per field; Null or Unassigned for an empty field), 0 when there is none; its
  // image is left in the host's search buffer.
  int32_t Find(const std::string& keyFields, const platform::TVariant& keyValues,
               platform::TLocateOptions options);

 private:
  bool FindByIndex(TIndexFile& file, int tag);
  bool FindByScan();
  // The record in buffer is in view and its key fields hold the searched values.
  bool RecordMatches(platform::TRecordBuffer buffer);
  // Of the records recNos (whose keys in the order's tag are all key), the first that tag
  // lists.
  static int32_t FirstOfEqualKeys(TIndexCursor& order, const std::vector<uint8_t>& key,
                                  std::vector<int32_t>& recNos);

  TKeySearchHost& host_;
  std::vector<platform::TField*> fields_;
  std::vector<platform::TVariant> values_;
  platform::TLocateOptions options_ = 0;
};

}  // namespace dbf
