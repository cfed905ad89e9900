// Two programs reading one table at once: each opens it shared (read and write allowed, as the
// address book does) and walks it through TDbf from First to the end, reading every field with
// AsString. A reader alone is timed, then two readers started together, in turn, three rounds,
// each keeping its best. Readers only read, so neither should wait for the other: the program
// prints the slower of the pair beside the reader alone (aim within 1.3x), in wall-clock time
// and in CPU time (on a machine shared with other work two readers also wait for a core, which
// the CPU time leaves out), with the times a reader gave up its core of its own accord (a lock
// another holds is waited for by sleeping; a reader that never waits has next to none). Every
// reader's count of records and bytes is checked.
//
//   shared_scan_bench [records]       (default 200,000; the table is made in a scratch folder)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataset/dbf.h"
#include "eleven_field_table.h"

namespace {

struct ScanResult {
  double wall = 0;
  double cpu = 0;
  long waits = 0;  // voluntary context switches during the scan
  long long records = 0;
  long long bytes = 0;
};

double CpuSeconds() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  return double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) +
         double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6;
}

long VoluntarySwitches() {
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  return self.ru_nvcsw;
}

// One reader, in this process: the table opened shared, every field of every record read.
ScanResult Scan(const std::string& table) {
  dbf::TDbf dbf;
  dbf.SetTableName(table);
  dbf.Open();
  std::vector<platform::TField*> fields;
  for (int i = 0; i < dbf.FieldCount(); ++i) fields.push_back(&dbf.Fields()[i]);
  ScanResult result;
  const double cpuStart = CpuSeconds();
  const long switchesStart = VoluntarySwitches();
  const auto start = std::chrono::steady_clock::now();
  for (dbf.First(); !dbf.Eof(); dbf.Next()) {
    for (platform::TField* field : fields) result.bytes += (long long)field->AsString().size();
    ++result.records;
  }
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.cpu = CpuSeconds() - cpuStart;
  result.waits = VoluntarySwitches() - switchesStart;
  return result;
}

// `readers` processes started together (each opens the table, then waits for the start), their
// results in the order they were started.
std::vector<ScanResult> RunReaders(const std::string& table, int readers) {
  int start[2];
  if (::pipe(start) != 0) std::exit(1);
  std::vector<pid_t> children;
  std::vector<int> answers;
  for (int r = 0; r < readers; ++r) {
    int answer[2];
    if (::pipe(answer) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      ::close(answer[0]);
      char go;
      if (::read(start[0], &go, 1) != 0) ::_exit(1);  // the end of the pipe says go
      const ScanResult result = Scan(table);
      const bool sent = ::write(answer[1], &result, sizeof result) == ssize_t(sizeof result);
      ::_exit(sent ? 0 : 1);
    }
    ::close(answer[1]);
    children.push_back(pid);
    answers.push_back(answer[0]);
  }
  ::close(start[0]);
  ::close(start[1]);  // every child's read returns at once: they start together
  std::vector<ScanResult> results(static_cast<size_t>(readers));
  for (int r = 0; r < readers; ++r) {
    if (::read(answers[size_t(r)], &results[size_t(r)], sizeof(ScanResult)) !=
        ssize_t(sizeof(ScanResult)))
      results[size_t(r)].records = -1;
    ::close(answers[size_t(r)]);
    int status = 0;
    ::waitpid(children[size_t(r)], &status, 0);
  }
  return results;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  bench::ScratchFolder scratch("shared_scan_bench_");
  const std::string table = scratch.File("people.dbf");
  bench::WriteElevenFieldTable(table, records, 0x57);
  const long long expectedBytes = (long long)records * bench::kFieldCount * bench::kFieldWidth;

  ScanResult alone{1e300, 1e300}, pair{1e300, 1e300};
  bool ok = true;
  const auto check = [&](const ScanResult& r) {
    if (r.records != records || r.bytes != expectedBytes) {
      std::printf("MISMATCH: a reader saw %lld records, %lld bytes (expected %d, %lld)\n",
                  r.records, r.bytes, records, expectedBytes);
      ok = false;
    }
  };
  for (int round = 1; round <= 3; ++round) {
    const ScanResult one = RunReaders(table, 1)[0];
    check(one);
    alone.wall = std::min(alone.wall, one.wall);
    alone.cpu = std::min(alone.cpu, one.cpu);
    const std::vector<ScanResult> two = RunReaders(table, 2);
    for (const ScanResult& r : two) check(r);
    // The pair is as fast as its slower reader.
    pair.wall = std::min(pair.wall, std::max(two[0].wall, two[1].wall));
    pair.cpu = std::min(pair.cpu, std::max(two[0].cpu, two[1].cpu));
    std::printf(
        "round %d: alone %.3f s (cpu %.3f s, %ld waits); together %.3f s and %.3f s "
        "(cpu %.3f s and %.3f s, %ld and %ld waits)\n",
        round, one.wall, one.cpu, one.waits, two[0].wall, two[1].wall, two[0].cpu, two[1].cpu,
        two[0].waits, two[1].waits);
  }
  std::printf("records: %d, eleven C(10) fields, table opened shared, AsString of every field\n",
              records);
  std::printf("%-44s %7.3f s   cpu %7.3f s\n", "one reader alone (best of 3)", alone.wall,
              alone.cpu);
  std::printf("%-44s %7.3f s   cpu %7.3f s\n", "slower of two readers at once (best of 3)",
              pair.wall, pair.cpu);
  const double ratio = pair.wall / alone.wall;
  std::printf("two readers / one: %5.2fx wall, %5.2fx cpu (aim within 1.3x) %s\n", ratio,
              pair.cpu / alone.cpu, ratio <= 1.3 ? "met" : "NOT MET");
  std::printf("results %s\n", ok ? "checked: every reader saw every record" : "DIFFER");
  return ok ? 0 : 1;
}
