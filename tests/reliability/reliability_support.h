// Shared pieces of the reliability tests: the table they work on (dBase 7 with an
// autoincrement ID, a distinct KEY tag, a NAME tag and memo text), the log in which a process
// writes each record state it saw posted, and the comparison of a table with the last logged
// state of every record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataset/dbf.h"

namespace reliability {

// One record as a process posted it. The memo text follows from its seed and length.
struct RecordState {
  int32_t recNo = 0;
  std::string key;
  std::string name;
  int32_t version = 0;
  bool deleted = false;
  uint32_t memoSeed = 0;
  int32_t memoLength = 0;
};

std::string MemoText(uint32_t seed, int32_t length);
// A check value over the other fields, stored in the CHK field: a record whose CHK does not
// match its fields was read half old, half new.
int32_t Checksum(const RecordState& state);

// Creates the table with its production index: ID +, KEY C(12), NAME C(20), VER N(8), CHK
// N(10), NOTES M; tags KEY (distinct: "Key violation." for a second record with a key) and
// NAME.
void CreateStressTable(const std::string& path);
// Sets every field but ID in the dataset's record buffer (Append or Edit state).
void FillRecord(dbf::TDbf& dbf, const RecordState& state);
// The state of the dataset's current record (its memo seed and length are not read back).
RecordState ReadState(dbf::TDbf& dbf);
// Moves the dataset to a physical record number.
void GotoRecord(dbf::TDbf& dbf, int32_t recNo);
bool IsKeyViolation(const std::exception& e);

// Appends lines to a file with one write each, so a killed process leaves whole lines.
class OperationLog {
 public:
  explicit OperationLog(const std::string& path);
  ~OperationLog();
  OperationLog(const OperationLog&) = delete;
  OperationLog& operator=(const OperationLog&) = delete;
  // About to change a record (recNo 0: an append).
  void Begin(const RecordState& state) { Write('B', state); }
  // The change was posted.
  void Posted(const RecordState& state) { Write('P', state); }

 private:
  void Write(char kind, const RecordState& state);
  int fd_ = -1;
};

// What the logs of one or more processes say the table must hold.
struct ExpectedTable {
  std::map<int32_t, RecordState> records;  // last posted state of every record
  // The operation each log had begun without posting (a killed process's last one).
  std::vector<RecordState> unfinished;
  std::vector<std::string> problems;  // a record number posted by two processes, ...
};
ExpectedTable ReadLogs(const std::vector<std::string>& logPaths);

// Compares the table with what the logs expect: every posted record there with its last
// values and memo text, nothing else (a record of an unfinished operation may hold its old or
// its new state), distinct IDs, a header count that matches the file, every index sound and
// holding every record. Records whose deletion flag is neither blank nor '*' are the bytes of
// appends that did not complete: no records, at most maxIncomplete of them (-1: any number,
// as refused appends racing with others leave). Answers the problems found; none when all is
// well.
std::vector<std::string> CompareTable(const std::string& path, const ExpectedTable& expected,
                                      int64_t maxIncomplete = -1);

// A case's description as a test name: its letters and digits.
std::string TestNameOf(const char* description);

// Seconds a stress or crash run lasts: the given default, or $DBF_STRESS_SECONDS.
double StressSeconds(double ciDefault);

}  // namespace reliability
