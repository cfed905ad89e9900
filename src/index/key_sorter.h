// TKeySorter: the (key, record number) entries of one tag put in index order for a build, in
// bounded memory. Each key is turned once into bytes whose plain byte order (memcmp) is the
// tag's order: a collated text key into its collation sort key followed by its own bytes (keys
// the locale calls equal still order by their bytes, as TIndexKeyFormat::Compare does), a
// number into an order-preserving form, descending tags' keys complemented; the record number
// follows, so equal keys keep record order. A sort then compares bytes only. Entries past the
// memory budget are sorted in runs written to a scratch file beside the index (unlinked as
// soon as it is open, so nothing is left behind) and merged from there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "index/index_keys.h"
#include "platform/os/streams.h"

namespace dbf {

class TKeySorter {
 public:
  // scratchName: where runs go when entries outgrow memoryBudget (bytes); a free name is found
  // by adding a number.
  TKeySorter(const TIndexKeyFormat& format, size_t memoryBudget, std::string scratchName);
  ~TKeySorter();
  TKeySorter(const TKeySorter&) = delete;
  TKeySorter& operator=(const TKeySorter&) = delete;

  void Add(const uint8_t* key, int32_t recNo);
  int64_t Count() const { return count_; }
  // Sorted runs written so far (0 while everything fits in memory).
  int RunCount() const { return int(runs_.size()); }

  // Ends the adding. Entries then come in order from Next, from the first again after Rewind.
  void Sort();
  void Rewind();
  struct TEntry {
    const uint8_t* key = nullptr;  // format.length bytes, valid until the next call
    int32_t recNo = 0;
    bool sameKey = false;  // the key equals the one of the entry before (Compare gives 0)
  };
  bool Next(TEntry& entry);

  // The order bytes of a key and record number, as the sort compares them (for tests).
  std::vector<uint8_t> OrderBytes(const uint8_t* key, int32_t recNo) const;

 private:
  struct TItem;
  class TRunReader;

  // Writes the order bytes into orderBytes_, the key part then the record number; returns the
  // length of the key part.
  size_t Encode(const uint8_t* key, int32_t recNo);
  // The collation sort key of a text key into orderBytes_; answers its length.
  size_t SortKeyOf(const platform::TTextCollator& collator, const uint8_t* key);
  // Bytes of the key kept beside its order bytes (none where the order bytes hold it).
  size_t StoredKeyBytes() const;
  void SortMemory();
  void SpillRun();
  void OpenScratch();
  void ReadScratch(uint8_t* data, int64_t length, int64_t position);
  std::function<bool(int, int)> HeapOrder() const;
  void Deliver(const uint8_t* order, size_t orderLength, const uint8_t* storedKey, TEntry& entry);

  TIndexKeyFormat format_;
  size_t budget_;
  std::string scratchName_;
  // Character keys are read back from their order bytes; numbers are kept as they are.
  bool keyInOrderBytes_;
  std::vector<uint8_t> orderBytes_;
  // Entries in memory: [u16 order length][order bytes][key unless in the order bytes].
  std::vector<uint8_t> arena_;
  std::vector<TItem> items_;
  int64_t count_ = 0;
  size_t next_ = 0;
  std::unique_ptr<platform::TStream> scratch_;
  int64_t scratchSize_ = 0;
  struct TRun {
    int64_t begin, end;
  };
  std::vector<TRun> runs_;
  std::vector<std::unique_ptr<TRunReader>> readers_;
  std::vector<int> heap_;
  int pending_ = -1;               // the reader whose entry Next handed out last
  std::vector<uint8_t> previous_;  // key part of the entry before
  bool hasPrevious_ = false;
  std::vector<uint8_t> keyBuffer_;
  // Sort keys of keys met lately: their bytes, their sort keys, the lengths (0: slot empty).
  std::vector<uint8_t> recentText_;
  std::vector<uint8_t> recentSortKey_;
  std::vector<uint16_t> recentLength_;
};

}  // namespace dbf
