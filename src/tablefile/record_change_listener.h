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
};

}  // namespace dbf
