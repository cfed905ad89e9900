// Several processes share one table with a production MDX (a distinct tag) and memo texts:
// each appends, edits keys, names and memos, deletes and recalls for a while, logging every
// change it saw posted. Afterwards the table must hold exactly the last logged state of every
// record, with distinct autoincrement values, a header count that matches the file and sound
// indexes. DBF_STRESS_SECONDS lengthens the run.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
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

}  // namespace
