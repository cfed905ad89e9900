// A writer killed with SIGKILL at random moments of a long run of appends, edits, deletes and
// recalls with memo texts, trial after trial on the same table. After every kill the table
// must open and hold every record the writer logged as posted; only the change it was making
// may be half done: its record old or new, at most that one record incomplete, and an index
// out of step with it that `dbftool check` names and `dbftool index rebuild` mends. The writer
// opens the table shared, or exclusively (it then keeps index nodes and the record count in
// memory between flushes): in both, no search after a kill answers from a tag that misses a
// posted record; a marked index is refused until an open that may write rebuilds it.
// DBF_STRESS_SECONDS lengthens the run.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"
#include "reliability/reliability_support.h"

namespace {

using namespace reliability;
using dbf::TDbf;
using testing_support::RunCommand;
using testing_support::ShellQuote;

// Changes records for ever (until killed), logging before and after each change. Starts from
// the records the earlier trials left.
int RunWriter(const std::string& table, const std::map<int32_t, RecordState>& start,
              const std::string& logPath, uint32_t seed, bool exclusive) {
  std::mt19937 rng(seed);
  std::vector<RecordState> records;
  for (const auto& [recNo, s] : start) records.push_back(s);
  TDbf dbf;
  dbf.SetTableName(table);
  dbf.SetShowDeleted(true);
  dbf.SetExclusive(exclusive);
  dbf.Open();
  OperationLog log(logPath);
  for (int i = 0;; ++i) {
    const unsigned choice = rng() % 100;
    RecordState next;
    if (records.empty() || choice < 45) {
      next.key = "T" + std::to_string(seed % 100000) + "-" + std::to_string(i);
      next.name = "N" + std::to_string(rng() % 30);
      next.version = 1;
      next.memoSeed = rng();
      next.memoLength = int32_t(rng() % 2000);
      log.Begin(next);
      dbf.Append();
      FillRecord(dbf, next);
      dbf.Post();
      next.recNo = dbf.PhysicalRecNo();
      log.Posted(next);
      records.push_back(next);
      continue;
    }
    RecordState& current = records[rng() % records.size()];
    next = current;
    GotoRecord(dbf, current.recNo);
    if (choice < 85) {
      ++next.version;
      next.name = "E" + std::to_string(rng() % 30);
      if (rng() % 2) next.key = "U" + std::to_string(seed % 100000) + "-" + std::to_string(i);
      if (rng() % 2) {
        next.memoSeed = rng();
        next.memoLength = int32_t(rng() % 2500);
      }
      log.Begin(next);
      dbf.Edit();
      FillRecord(dbf, next);
      dbf.Post();
    } else if (!current.deleted) {
      next.deleted = true;
      log.Begin(next);
      dbf.Delete();
    } else {
      next.deleted = false;
      log.Begin(next);
      dbf.Undelete();
    }
    log.Posted(next);
    current = next;
  }
}

// The state the unfinished change left in the table, read back: new when it reached the
// record, else old (nothing, for an append).
void Resolve(const std::string& table, const RecordState& unfinished,
             std::map<int32_t, RecordState>& known) {
  TDbf dbf;
  dbf.SetTableName(table);
  dbf.SetShowDeleted(true);
  dbf.SetExclusive(true);
  dbf.Open();
  for (dbf.First(); !dbf.Eof(); dbf.Next()) {
    const RecordState s = ReadState(dbf);
    const bool candidate =
        unfinished.recNo == 0 ? known.count(s.recNo) == 0 : s.recNo == unfinished.recNo;
    if (candidate && s.key == unfinished.key && s.version == unfinished.version &&
        s.deleted == unfinished.deleted && s.name == unfinished.name &&
        dbf.FieldByName("NOTES").AsString() ==
            MemoText(unfinished.memoSeed, unfinished.memoLength)) {
      RecordState posted = unfinished;
      posted.recNo = s.recNo;
      known[s.recNo] = posted;
      return;
    }
  }
}

// What a search through the NAME tag answers right after a kill, read-only as another program
// would search: every posted record, or a refusal that names the repair. Answers the problem.
std::string StaleSearchProblem(const std::string& table, const ExpectedTable& expected) {
  std::set<int32_t> walked;
  try {
    TDbf dbf;
    dbf.SetTableName(table);
    dbf.SetShowDeleted(true);
    dbf.SetReadOnly(true);
    dbf.SetIndexName("NAME");
    dbf.Open();
    for (dbf.First(); !dbf.Eof(); dbf.Next()) walked.insert(dbf.PhysicalRecNo());
  } catch (const std::exception& e) {
    if (std::string(e.what()).find("dbftool check --repair") != std::string::npos) return {};
    return std::string("the search failed: ") + e.what();
  }
  std::set<int32_t> unfinished;
  for (const RecordState& u : expected.unfinished) unfinished.insert(u.recNo);
  for (const auto& [recNo, s] : expected.records) {
    // The change the kill stopped may have taken its record's key out before putting the new
    // one in.
    if (!walked.count(recNo) && !unfinished.count(recNo)) {
      return "a search through tag NAME misses posted record " + std::to_string(recNo);
    }
  }
  return {};
}

class Crashes : public ::testing::TestWithParam<bool> {};

TEST_P(Crashes, AKilledWriterLosesNothingPostedBeforeItsLastChange) {
  const bool exclusive = GetParam();
  const double seconds = StressSeconds(4);
  testing_support::TempDir dir;
  const std::string table = dir.File("stress.dbf");
  CreateStressTable(table);
  std::map<int32_t, RecordState> known;
  std::mt19937 rng(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  int trials = 0, kills = 0, repairs = 0, posted = 0, incompleteAllowed = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const std::string logPath = dir.File("log" + std::to_string(trials));
    const uint32_t seed = rng();
    {
      testing_support::TChildProcess writer(
          [&] { return RunWriter(table, known, logPath, seed, exclusive); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
      if (writer.Kill()) ++kills;
    }
    ++trials;
    const std::string when =
        "trial " + std::to_string(trials) + " (seed " + std::to_string(seed) + ")";
    ExpectedTable expected = ReadLogs({logPath});
    posted += int(expected.records.size());
    // Earlier trials' records stand unless this one posted them anew.
    for (const auto& [recNo, s] : known) expected.records.emplace(recNo, s);
    for (const RecordState& u : expected.unfinished) incompleteAllowed += u.recNo == 0 ? 1 : 0;
    const std::string stale = StaleSearchProblem(table, expected);
    EXPECT_TRUE(stale.empty()) << when << ": " << stale;

    // Check reads the files as the kill left them: the comparison opens the table for writing,
    // which rebuilds a marked index and stores a count kept back.
    const auto check = RunCommand(testing_support::DbfTool() + " check " + ShellQuote(table));
    const bool marked = check.output.find("not completely written") != std::string::npos ||
                        check.output.find("(byte 24)") != std::string::npos;
    EXPECT_TRUE(exclusive || !marked) << when << ": a shared writer left a mark\n" << check.output;
    std::vector<std::string> problems = CompareTable(table, expected, incompleteAllowed);
    if (problems.empty()) {
      if (!marked) {
        EXPECT_EQ(check.exitCode, 0) << when << ": dbftool check reports\n" << check.output;
      }
    } else {
      // Only the last change may have left the index or the header behind: check names it,
      // and the repairs it names make the table whole.
      EXPECT_NE(check.exitCode, 0) << when << ": dbftool check missed\n" << problems.front();
      const auto repair =
          RunCommand(testing_support::DbfTool() + " check --repair " + ShellQuote(table));
      EXPECT_EQ(repair.exitCode, 0) << when << ": " << repair.output << repair.errors;
      ++repairs;
      problems = CompareTable(table, expected, incompleteAllowed);
    }
    std::string text;
    for (const std::string& p : problems) text += p + "\n";
    ASSERT_TRUE(problems.empty()) << when << ":\n" << text;
    known = expected.records;
    for (const RecordState& u : expected.unfinished) Resolve(table, u, known);
  }
  std::cout << trials << " trials, " << kills << " kills, " << posted
            << " records posted in them found as posted, " << repairs
            << " repairs by dbftool check\n";
  EXPECT_GT(kills, 0);
}

INSTANTIATE_TEST_SUITE_P(Opens, Crashes, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Exclusive" : "Shared");
                         });

}  // namespace
