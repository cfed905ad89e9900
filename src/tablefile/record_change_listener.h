// TRecordChangeListener: what the index layer implements to hear of every record change of a
// table, so its keys follow the records. The table file calls it inside its record updates
// (dbf_record_updates.cpp) in a fixed order: CheckKeyViolation before anything is written,
// then RecordAppended or RecordUpdated before the record itself is written, RecordDeleted
// when a record is flagged deleted, and AppendRolledBack when an append that was announced
// could not be completed. Record images are whole records, deletion flag first.
#pragma once

#include <cstdint>

namespace dbf {

class TRecordChangeListener {
 public:
  virtual ~TRecordChangeListener() = default;

  // Raises the key-violation error when the record would duplicate a unique key.
  virtual void CheckKeyViolation(int64_t recNo, const uint8_t* record) = 0;
  virtual void RecordAppended(int64_t recNo, const uint8_t* record) = 0;
  virtual void RecordUpdated(int64_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
  virtual void RecordDeleted(int64_t recNo, const uint8_t* record) = 0;
  // The append of recNo announced with RecordAppended failed: its keys go again.
  virtual void AppendRolledBack(int64_t recNo, const uint8_t* record) = 0;

  // Runs of bulk appends: a listener that takes them hears of a run's `count` records (numbers
  // from firstRecNo, images recordSize bytes apart) together, before the run is written;
  // one that does not (a key that must be checked against the run's earlier records as each is
  // posted) gets every record appended on its own. RecordsAppended raises as RecordAppended
  // does, leaving none of the run's keys; RunRolledBack takes the keys of a run announced and
  // not written out again.
  virtual bool TakesAppendRuns() const { return false; }
  virtual void RecordsAppended(int64_t firstRecNo, int64_t count, const uint8_t* records,
                               int32_t recordSize) {
    for (int64_t i = 0; i < count; ++i) RecordAppended(firstRecNo + i, records + i * recordSize);
  }
  virtual void RunRolledBack(int64_t firstRecNo, int64_t count, const uint8_t* records,
                             int32_t recordSize) {
    for (int64_t i = 0; i < count; ++i) AppendRolledBack(firstRecNo + i, records + i * recordSize);
  }
};

}  // namespace dbf
