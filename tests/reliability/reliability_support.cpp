/*
 * Helpers for the reliability tests that give each record state a memo text and a check value that
 * can be rebuilt, create and fill the stress table, and log posted changes. ReadLogs turns the
 * logs of one or more processes into an ExpectedTable. CompareTable then checks a table file
 * against it in three passes: the raw header and record bytes, each record read through the
 * dataset, and the production index's tags. Because it reads the file bytes before opening the
 * table exclusively, no other process may write the table while it runs.
 */
#include "reliability/reliability_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "fixtures/temp_dir.h"
#include "index/index_check.h"
#include "index/index_file.h"
#include "index/table_indexes.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"

namespace reliability {

using dbf::TDbf;

// A linear congruential step per character keeps bits 16 and up of the state, mod 26, so one seed
// and length always give the same lowercase text; length 0 gives an empty string.
std::string MemoText(uint32_t seed, int32_t length) {
  std::string text(size_t(length), ' ');
  uint32_t x = seed * 2654435761u + 12345u;
  for (char& c : text) {
    x = x * 1103515245u + 12345u;
    c = char('a' + (x >> 16) % 26);
  }
  return text;
}

// FNV-1a over key, name and the decimal version, reduced to 0..999999999 so it fits the integer
// CHK field; the deletion flag and memo are not mixed in.
int32_t Checksum(const RecordState& s) {
  uint32_t h = 2166136261u;
  const auto mix = [&h](const std::string& text) {
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
  };
  mix(s.key);
  mix(s.name);
  mix(std::to_string(s.version));
  return int32_t(h % 1000000000u);
}

// The table is created first, then reopened exclusively so both tags can be added before it is
// closed again.
void CreateStressTable(const std::string& path) {
  TDbf dbf;
  dbf.SetTableName(path);
  dbf.SetTableLevel(7);
  dbf.FieldDefs().Add("ID", platform::ftAutoInc);
  dbf.FieldDefs().Add("KEY", platform::ftString, 12);
  dbf.FieldDefs().Add("NAME", platform::ftString, 20);
  dbf.FieldDefs().Add("VER", platform::ftInteger);
  dbf.FieldDefs().Add("CHK", platform::ftInteger);
  dbf.FieldDefs().Add("NOTES", platform::ftMemo);
  dbf.CreateTable();
  dbf.SetExclusive(true);
  dbf.Open();
  // ixPrimary makes KEY the distinct tag whose duplicates raise "Key violation."; NAME (option 0)
  // takes every key.
  dbf.Indexes()->CreateIndex("", "KEY", "KEY", dbf::ixPrimary);
  dbf.Indexes()->CreateIndex("", "NAME", "NAME", 0);
  dbf.Close();
}

void FillRecord(TDbf& dbf, const RecordState& s) {
  dbf.FieldByName("KEY").SetAsString(s.key);
  dbf.FieldByName("NAME").SetAsString(s.name);
  dbf.FieldByName("VER").SetAsInteger(s.version);
  dbf.FieldByName("CHK").SetAsInteger(Checksum(s));
  // The memo is rebuilt from seed and length, which is why CompareTable can regenerate it for
  // comparison.
  dbf.FieldByName("NOTES").SetAsString(MemoText(s.memoSeed, s.memoLength));
}

RecordState ReadState(TDbf& dbf) {
  RecordState s;
  // memoSeed and memoLength stay 0, so callers compare the NOTES text separately.
  s.recNo = dbf.PhysicalRecNo();
  s.key = dbf.FieldByName("KEY").AsString();
  s.name = dbf.FieldByName("NAME").AsString();
  s.version = dbf.FieldByName("VER").AsInteger();
  s.deleted = dbf.IsDeleted();
  return s;
}

void GotoRecord(TDbf& dbf, int32_t recNo) {
  // The bookmark is the raw int32 record number in host byte order.
  platform::TBookmark bookmark(sizeof recNo);
  std::memcpy(bookmark.data(), &recNo, sizeof recNo);
  dbf.GotoBookmark(bookmark);
}

bool IsKeyViolation(const std::exception& e) {
  // rfind at position 0 is a prefix test: only messages starting with "Key violation." match.
  return std::string(e.what()).rfind("Key violation.", 0) == 0;
}

OperationLog::OperationLog(const std::string& path) {
  // O_APPEND puts each write at the current end; a failed open leaves fd_ negative, and the first
  // Write throws.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
}

OperationLog::~OperationLog() {
  if (fd_ >= 0) close(fd_);
}

void OperationLog::Write(char kind, const RecordState& s) {
  std::ostringstream line;
  line << kind << ' ' << s.recNo << ' ' << s.key << ' ' << s.name << ' ' << s.version << ' '
       << (s.deleted ? 1 : 0) << ' ' << s.memoSeed << ' ' << s.memoLength << '\n';
  const std::string text = line.str();
  // A short write also throws, so a caller never goes on believing a line was logged.
  if (fd_ < 0 || write(fd_, text.data(), text.size()) != ssize_t(text.size())) {
    throw std::runtime_error("cannot write the operation log");
  }
}

// Later posted lines for a record number overwrite earlier ones, so records holds each record's
// last posted state; owner remembers the first log that posted each number.
ExpectedTable ReadLogs(const std::vector<std::string>& logPaths) {
  ExpectedTable expected;
  std::map<int32_t, size_t> owner;
  for (size_t p = 0; p < logPaths.size(); ++p) {
    std::ifstream in(logPaths[p]);
    std::string line;
    bool open = false;
    RecordState begun;
    while (std::getline(in, line)) {
      // A last line without its newline was cut by the kill: the write() of a line killed as it
      // crosses a page may be short. It counts as not written, so its operation stays begun.
      if (in.eof()) break;
      std::istringstream fields(line);
      char kind = 0;
      RecordState s;
      int deleted = 0;
      fields >> kind >> s.recNo >> s.key >> s.name >> s.version >> deleted >> s.memoSeed >>
          s.memoLength;
      s.deleted = deleted != 0;
      // An unparsable line is reported and skipped without touching the open begun operation.
      if (!fields) {
        expected.problems.push_back("unreadable log line in " + logPaths[p] + ": " + line);
        continue;
      }
      if (kind == 'B') {
        begun = s;
        open = true;
        continue;
      }
      // Any kind other than 'B' counts as a post and closes the begun operation.
      open = false;
      const auto [it, added] = owner.emplace(s.recNo, p);
      // Edits of a record in its own log pass; any post of the same number in another log is
      // flagged.
      if (!added && it->second != p) {
        expected.problems.push_back("record " + std::to_string(s.recNo) +
                                    " was posted as new by two processes");
      }
      expected.records[s.recNo] = s;
    }
    // Only a log's last begun operation can stay unfinished, since each later post clears open.
    if (open) expected.unfinished.push_back(begun);
  }
  return expected;
}

namespace {

// recNo and memo fields are left out; callers compare the memo text themselves.
bool SameValues(const RecordState& a, const RecordState& b) {
  return a.key == b.key && a.name == b.name && a.version == b.version && a.deleted == b.deleted;
}

std::string Describe(const RecordState& s) {
  return s.key + "/" + s.name + "/v" + std::to_string(s.version) + (s.deleted ? "/deleted" : "");
}

}  // namespace

std::vector<std::string> CompareTable(const std::string& path, const ExpectedTable& expected,
                                      int64_t maxIncomplete) {
  std::vector<std::string> problems = expected.problems;
  const std::string bytes = testing_support::ReadFileBytes(path);
  if (bytes.size() < 32) return {"the table file is shorter than its header"};
  // Little-endian header fields: record count at 4, header size at 8, record size at 10. Example:
  // header 1000, record 60, file 1181 bytes gives body 181, remainder 1 with 0x1A last, so endMark
  // and 3 records.
  const int64_t headerSize = dbf::GetLE16(bytes.data() + 8);
  const int64_t recordSize = dbf::GetLE16(bytes.data() + 10);
  const int64_t stored = dbf::GetLE32(bytes.data() + 4);
  const int64_t body = int64_t(bytes.size()) - headerSize;
  const bool endMark = !bytes.empty() && bytes.back() == '\x1A' && body % recordSize == 1;
  const int64_t inFile = (body - (endMark ? 1 : 0)) / recordSize;
  if (stored != inFile || (body - (endMark ? 1 : 0)) % recordSize != 0) {
    problems.push_back("header count " + std::to_string(stored) + " but the file holds " +
                       std::to_string(body) + " bytes of records");
  }
  if (!endMark) problems.push_back("the file does not end with the end mark");

  TDbf dbf;
  dbf.SetTableName(path);
  dbf.SetShowDeleted(true);
  dbf.SetExclusive(true);
  try {
    // If the table won't open, only the byte-level problems so far are returned.
    dbf.Open();
  } catch (const std::exception& e) {
    problems.push_back(std::string("the table does not open: ") + e.what());
    return problems;
  }
  std::vector<RecordState> unfinished = expected.unfinished;
  // An append matches an unfinished state with recNo 0, an edit one with the same recNo; a matched
  // entry is erased so it explains at most one record.
  const auto acceptUnfinished = [&unfinished](const RecordState& seen, const std::string& memo,
                                              bool isAppend) {
    for (auto it = unfinished.begin(); it != unfinished.end(); ++it) {
      if ((isAppend ? it->recNo == 0 : it->recNo == seen.recNo) && SameValues(*it, seen) &&
          memo == MemoText(it->memoSeed, it->memoLength)) {
        unfinished.erase(it);
        return true;
      }
    }
    return false;
  };
  std::set<int32_t> seen;
  std::set<int32_t> ids;
  int64_t complete = 0, live = 0;
  int64_t incomplete = 0;
  // ShowDeleted makes the walk visit deleted records, which the NAME tag count includes.
  for (dbf.First(); !dbf.Eof(); dbf.Next()) {
    RecordState s = ReadState(dbf);
    const std::string where = "record " + std::to_string(s.recNo) + ": ";
    // The first byte of each record is its deletion flag, read from the bytes captured before
    // Open.
    const uint8_t flag = uint8_t(bytes[size_t(headerSize + (s.recNo - 1) * recordSize)]);
    const auto posted = expected.records.find(s.recNo);
    if (flag != ' ' && flag != '*') {
      // Bytes of an append that never completed: no record, as long as nobody posted it.
      if (posted != expected.records.end()) problems.push_back(where + "posted but incomplete");
      ++incomplete;
      continue;
    }
    ++complete;
    // Only undeleted records are counted toward the KEY tag, which drops deleted ones.
    if (flag == ' ') ++live;
    seen.insert(s.recNo);
    const std::string memo = dbf.FieldByName("NOTES").AsString();
    if (dbf.FieldByName("CHK").AsInteger() != Checksum(s)) {
      problems.push_back(where + "its fields do not match their check value");
    }
    if (!ids.insert(dbf.FieldByName("ID").AsInteger()).second) {
      problems.push_back(where + "ID " + dbf.FieldByName("ID").AsString() + " given twice");
    }
    if (posted == expected.records.end()) {
      // A record nobody posted is still accepted if it matches a begun append exactly.
      if (!acceptUnfinished(s, memo, true)) {
        problems.push_back(where + "nobody posted it: " + Describe(s));
      }
      continue;
    }
    const RecordState& want = posted->second;
    const bool matches = SameValues(want, s) && memo == MemoText(want.memoSeed, want.memoLength);
    // A mismatch is accepted only when it equals the begun but unposted state for that record.
    if (!matches && !acceptUnfinished(s, memo, false)) {
      problems.push_back(where + "holds " + Describe(s) + " (memo of " +
                         std::to_string(memo.size()) + " bytes), last posted " + Describe(want) +
                         " (memo of " + std::to_string(want.memoLength) + " bytes)");
    }
  }
  // A negative maxIncomplete lifts the limit.
  if (maxIncomplete >= 0 && incomplete > maxIncomplete) {
    problems.push_back(std::to_string(incomplete) + " incomplete records, at most " +
                       std::to_string(maxIncomplete) + " expected");
  }
  // Incomplete records are never added to seen, so a posted record left incomplete is also
  // reported lost.
  for (const auto& [recNo, state] : expected.records) {
    if (!seen.count(recNo)) problems.push_back("record " + std::to_string(recNo) + " lost");
  }
  // Without a production index, CheckWritable's exception text is attached as the likely reason.
  dbf::TIndexFile* mdx = dbf.Indexes() ? dbf.Indexes()->ProductionIndex() : nullptr;
  if (mdx == nullptr) {
    std::string reason;
    try {
      dbf.DbfFile()->CheckWritable();
    } catch (const std::exception& e) {
      reason = std::string(": ") + e.what();
    }
    problems.push_back("index: the production index is not open" + reason);
  } else {
    const dbf::TIndexCheckResult check = dbf::TIndexIntegrityCheck(*mdx).Run();
    for (const dbf::TIndexProblem& p : check.problems) {
      problems.push_back("index: tag " + p.tag + ", page " + std::to_string(p.page) + ", record " +
                         std::to_string(p.recNo) + ": " + p.text);
    }
    // The distinct tag holds the live records, the other every record.
    for (const auto& [tag, records] : {std::pair<std::string, int64_t>{"KEY", live},
                                       std::pair<std::string, int64_t>{"NAME", complete}}) {
      int64_t entries = 0;
      mdx->ForEachEntry(mdx->IndexOf(tag), [&entries](const uint8_t*, int32_t) {
        ++entries;
        return true;
      });
      if (entries != records) {
        problems.push_back("tag " + tag + " holds " + std::to_string(entries) + " keys for " +
                           std::to_string(records) + " records");
      }
    }
  }
  return problems;
}

// Keeps only letters and digits, e.g. "append with a memo" gives "appendwithamemo".
std::string TestNameOf(const char* description) {
  std::string name;
  for (const char* c = description; *c; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  }
  return name;
}

double StressSeconds(double ciDefault) {
  const char* text = std::getenv("DBF_STRESS_SECONDS");
  if (text == nullptr || *text == '\0') return ciDefault;
  // atof answers 0 for text that isn't a number, so it and negative values fall back to the
  // default.
  const double seconds = std::atof(text);
  return seconds > 0 ? seconds : ciDefault;
}

}  // namespace reliability
