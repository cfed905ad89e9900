// Several processes share one table with a production MDX (a distinct tag) and memo texts:
// each appends, edits keys, names and memos, deletes and recalls for a while, logging every
// change it saw posted. Afterwards the table must hold exactly the last logged state of every
// record, with distinct autoincrement values, a header count that matches the file and sound
// indexes. Walks in index order beside an appending process never take the tag for corrupt.
// DBF_STRESS_SECONDS lengthens the runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/child_process.h"
#include "fixtures/run_command.h"
#include "fixtures/temp_dir.h"
#include "reliability/reliability_support.h"

namespace {

using namespace reliability;
using dbf::TDbf;

struct WorkerCounts {
  int appends = 0, edits = 0, deletes = 0, recalls = 0, keyViolations = 0;
};

// One process's run: random changes to its own records (and appends racing for shared keys
// with the other processes) until the time is up. Answers 0, or 3 when a record it owns no
// longer reads as it last posted it.
int RunWorker(const std::string& table, int worker, double seconds, const std::string& logPath,
              const std::string& countsPath) {
  std::mt19937 rng(uint32_t(worker * 7919 + getpid()));
  TDbf dbf;
  dbf.SetTableName(table);
  dbf.SetShowDeleted(true);
  dbf.Open();
  OperationLog log(logPath);
  std::vector<RecordState> own;
  WorkerCounts counts;
  int sequence = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const auto randomKey = [&] {
    // One key in ten is one of a few that every process tries: all but one are refused.
    if (rng() % 10 == 0) return "S" + std::to_string(rng() % 40);
    return "W" + std::to_string(worker) + "-" + std::to_string(sequence++);
  };
  const auto post = [&] {
    try {
      dbf.Post();
    } catch (const std::exception& e) {
      if (!IsKeyViolation(e)) throw;
      dbf.Cancel();
      ++counts.keyViolations;
      return false;
    }
    return true;
  };
  std::string step;
  try {
    while (std::chrono::steady_clock::now() < deadline) {
      const unsigned choice = rng() % 100;
      if (own.empty() || choice < 35) {
        RecordState next;
        next.key = randomKey();
        next.name = "N" + std::to_string(rng() % 50);
        next.version = 1;
        next.memoSeed = rng();
        next.memoLength = int32_t(rng() % 1500);
        step = "append " + next.key;
        log.Begin(next);
        dbf.Append();
        FillRecord(dbf, next);
        if (!post()) continue;
        next.recNo = dbf.PhysicalRecNo();
        log.Posted(next);
        own.push_back(next);
        ++counts.appends;
        continue;
      }
      RecordState& current = own[rng() % own.size()];
      step = "go to " + std::to_string(current.recNo);
      GotoRecord(dbf, current.recNo);
      const RecordState read = ReadState(dbf);
      if (read.recNo != current.recNo || read.key != current.key ||
          read.version != current.version || read.deleted != current.deleted) {
        return 3;
      }
      RecordState next = current;
      if (choice < 75) {
        ++next.version;
        if (rng() % 3 == 0) next.key = randomKey();
        next.name = "E" + std::to_string(rng() % 50);
        if (rng() % 2 == 0) {
          next.memoSeed = rng();
          next.memoLength = int32_t(rng() % 3000);
        }
        step = "edit " + std::to_string(next.recNo) + " to " + next.key;
        log.Begin(next);
        dbf.Edit();
        FillRecord(dbf, next);
        if (!post()) continue;
        ++counts.edits;
      } else if (!current.deleted) {
        next.deleted = true;
        step = "delete " + std::to_string(next.recNo);
        log.Begin(next);
        dbf.Delete();
        ++counts.deletes;
      } else {
        next.deleted = false;
        step = "recall " + std::to_string(next.recNo);
        log.Begin(next);
        try {
          dbf.Undelete();
        } catch (const std::exception& e) {
          // Deleted records leave the distinct tag: another record may have taken the key.
          if (!IsKeyViolation(e)) throw;
          ++counts.keyViolations;
          continue;
        }
        ++counts.recalls;
      }
      log.Posted(next);
      current = next;
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(step + ": " + e.what());
  }
  dbf.Close();
  std::ofstream(countsPath) << counts.appends << ' ' << counts.edits << ' ' << counts.deletes << ' '
                            << counts.recalls << ' ' << counts.keyViolations << '\n';
  return 0;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < 40; ++i) text += lines[i] + "\n";
  if (lines.size() > 40) text += "... " + std::to_string(lines.size() - 40) + " more\n";
  return text;
}

TEST(SharedStress, ProcessesChangingOneTableLoseNothing) {
  constexpr int kProcesses = 4;
  const double seconds = StressSeconds(3);
  testing_support::TempDir dir;
  const std::string table = dir.File("stress.dbf");
  CreateStressTable(table);
  std::vector<std::string> logs, countFiles;
  std::vector<std::unique_ptr<testing_support::TChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    logs.push_back(dir.File("log" + std::to_string(p)));
    countFiles.push_back(dir.File("counts" + std::to_string(p)));
  }
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<testing_support::TChildProcess>([&, p] {
      try {
        return RunWorker(table, p, seconds, logs[size_t(p)], countFiles[size_t(p)]);
      } catch (const std::exception& e) {
        std::ofstream(countFiles[size_t(p)]) << "failed: " << e.what() << '\n';
        return 1;
      }
    }));
  }
  for (size_t p = 0; p < children.size(); ++p) {
    EXPECT_EQ(children[p]->Wait(int(seconds) + 120), 0)
        << testing_support::ReadFileBytes(countFiles[p]);
  }

  WorkerCounts total;
  for (const std::string& file : countFiles) {
    WorkerCounts c;
    std::ifstream(file) >> c.appends >> c.edits >> c.deletes >> c.recalls >> c.keyViolations;
    total.appends += c.appends;
    total.edits += c.edits;
    total.deletes += c.deletes;
    total.recalls += c.recalls;
    total.keyViolations += c.keyViolations;
  }
  std::cout << kProcesses << " processes for " << seconds << " s: " << total.appends << " appends, "
            << total.edits << " edits, " << total.deletes << " deletes, " << total.recalls
            << " recalls, " << total.keyViolations << " key violations\n";
  EXPECT_GT(total.appends, 0);
  EXPECT_GT(total.keyViolations, 0) << "the processes never raced for a key";

  const ExpectedTable expected = ReadLogs(logs);
  EXPECT_EQ(int(expected.records.size()), total.appends);
  const std::vector<std::string> problems = CompareTable(table, expected);
  EXPECT_TRUE(problems.empty()) << Lines(problems);
  const auto check = testing_support::RunCommand(testing_support::DbfTool() + " check " +
                                                 testing_support::ShellQuote(table));
  EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
}

// What is wrong with one walk over the NAME tag, given its names and record numbers in the
// order shown: nothing (empty), or the first name out of order or record shown twice.
std::string WalkProblem(const std::vector<std::pair<std::string, int32_t>>& shown) {
  std::set<int32_t> seen;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0 && shown[i].first < shown[i - 1].first) {
      return "'" + shown[i].first + "' after '" + shown[i - 1].first + "'";
    }
    if (!seen.insert(shown[i].second).second) {
      return "record " + std::to_string(shown[i].second) + " twice";
    }
  }
  return {};
}

// One process appends records under random names, splitting the NAME tag's leaves and inner
// nodes and giving it new roots; meanwhile another runs dbftool dump --index NAME over and
// over, and this one walks the tag through the dataset, forward and back. A walk may read a
// node the appender is halfway through changing: it must read it again under the tag's lock
// before it calls anything corrupt. No walk fails, and each shows its records in name order,
// each once.
TEST(SharedStress, WalksInIndexOrderBesideAnAppenderNeverTakeTheIndexForCorrupt) {
  const double seconds = StressSeconds(3);
  testing_support::TempDir dir;
  const std::string table = dir.File("walk.dbf");
  CreateStressTable(table);
  const std::string done = dir.File("done");
  const std::string dumperReport = dir.File("dumper");
  const auto appending = [&] { return !std::filesystem::exists(done); };

  testing_support::TChildProcess appender([&] {
    TDbf dbf;
    dbf.SetTableName(table);
    dbf.Open();
    std::mt19937 rng(7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      RecordState state;
      state.key = "A" + std::to_string(i);
      for (int c = 0; c < 8; ++c) state.name += char('A' + rng() % 26);
      state.version = 1;
      dbf.Append();
      FillRecord(dbf, state);
      dbf.Post();
    }
    dbf.Close();
    testing_support::WriteFileBytes(done, "");
    return 0;
  });
  testing_support::TChildProcess dumper([&] {
    int dumps = 0, failed = 0;
    std::string first;
    while (appending()) {
      const auto r = testing_support::RunCommand(testing_support::DbfTool() + " dump " +
                                                 testing_support::ShellQuote(table) +
                                                 " --index NAME --format csv");
      ++dumps;
      // ID,KEY,NAME,... after a header row: KEY A0, A1, ... names records 1, 2, ...
      std::vector<std::pair<std::string, int32_t>> shown;
      std::istringstream lines(r.output);
      std::string line;
      std::getline(lines, line);
      while (std::getline(lines, line)) {
        std::istringstream columns(line);
        std::string id, key, name;
        std::getline(columns, id, ',');
        std::getline(columns, key, ',');
        std::getline(columns, name, ',');
        shown.emplace_back(name, std::stoi(key.substr(1)) + 1);
      }
      const std::string problem = r.exitCode != 0 ? r.errors : WalkProblem(shown);
      if (!problem.empty() && failed++ == 0) first = problem;
    }
    std::ofstream(dumperReport) << dumps << " dumps, " << failed << " failed: " << first;
    return failed == 0 && dumps > 0 ? 0 : 1;
  });

  int walks = 0, failed = 0;
  std::string first;
  while (appending()) {
    const bool forward = walks % 2 == 0;
    std::vector<std::pair<std::string, int32_t>> shown;
    std::string problem;
    try {
      TDbf dbf;
      dbf.SetTableName(table);
      dbf.SetReadOnly(walks % 4 >= 2);
      dbf.Open();
      dbf.SetIndexName("NAME");
      forward ? dbf.First() : dbf.Last();
      while (!(forward ? dbf.Eof() : dbf.Bof())) {
        shown.emplace_back(dbf.FieldByName("NAME").AsString(), dbf.PhysicalRecNo());
        forward ? dbf.Next() : dbf.Prior();
      }
      if (!forward) std::reverse(shown.begin(), shown.end());
      problem = WalkProblem(shown);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (!problem.empty()) problem += forward ? " (walking forward)" : " (walking back)";
    ++walks;
    if (!problem.empty() && failed++ == 0) first = problem;
  }
  EXPECT_EQ(appender.Wait(int(seconds) + 60), 0);
  EXPECT_EQ(dumper.Wait(int(seconds) + 60), 0) << testing_support::ReadFileBytes(dumperReport);
  std::cout << walks << " walks through the dataset, "
            << testing_support::ReadFileBytes(dumperReport) << "\n";
  EXPECT_GT(walks, 1);
  EXPECT_EQ(failed, 0) << "of " << walks << " walks; the first: " << first;
}

}  // namespace
