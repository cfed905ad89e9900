// Reading a memo-heavy dBase III table front to back: 200,000 records of C, N, D and L fields
// and one memo each (texts of one to several 512-byte blocks). Times, best of three runs each:
//  - the floor: a plain loop over the files with pread, no engine: it decodes the fields from
//    the record bytes (the table in 256 KiB pieces) and reads each memo's blocks with one
//    pread per block up to the 1A 1A end mark. It is the cost of reading just the blocks each
//    memo spans, one system call per block; dump reads the memo file through the engine's
//    256 KiB read-ahead window (one pread per window), so dump may come out below it;
//  - `dbftool dump --format csv` of the table, the built tool run as a process into /dev/null;
//  - `pgdbf -m` (Debian's pgdbf) converting the same files, when it is installed.
// Then one more run of dump and of pgdbf is read back and checked against the floor (record
// count, memo bytes in all, the memo texts of sample records), so no tool passes by doing less.
//
//   memo_scan_bench [records] [folder]     (the table is made there unless it exists)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/dbf_file.h"

namespace {

constexpr int kBlockSize = 512;
constexpr const char* kPgdbf = "/usr/bin/pgdbf";

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint32_t Mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// The memo of record r: words, commas and line breaks, now and then a quote; most fit one
// block, a fifth take two, a few up to six.
std::string MemoText(int r) {
  static const char* const words[] = {
      "invoice", "customer", "called", "about", "the",  "delivery", "of",       "parts", "and",
      "asked",   "for",      "a",      "new",   "date", "payment",  "received", "order", "closed"};
  const uint32_t h = Mix(uint32_t(r) + 1);
  const uint32_t pick = h % 100;
  size_t length = pick < 72   ? 16 + h / 100 % 490
                  : pick < 94 ? 511 + h / 100 % 510
                              : 1021 + h / 100 % 2000;
  std::string text;
  uint32_t w = h;
  size_t lineStart = 0;
  while (text.size() < length) {
    w = Mix(w);
    text += words[w % (sizeof words / sizeof *words)];
    if (w % 13 == 0) text += ',';
    if (w % 97 == 0) text += " \"noted\"";
    if (text.size() - lineStart > 70) {
      text += "\r\n";
      lineStart = text.size();
    } else {
      text += ' ';
    }
  }
  text.resize(length);
  // pgdbf drops a memo's trailing blanks; ending on a full stop keeps the readers comparable.
  if (text.back() == ' ' || text.back() == '\n' || text.back() == '\r') text.back() = '.';
  return text;
}

struct Paths {
  std::string table;
  std::string memo;
};

// The table through the engine (header, field descriptors, empty .dbt), the records and the
// .dbt then written as bytes: each memo from its first block, ended by 1A 1A, padded to the end
// of its last block.
void CreateTable(const Paths& paths, int records) {
  dbf::TDbfFieldDefs defs;
  defs.SetDbfVersion(dbf::tvDBase3);
  struct Def {
    const char* name;
    char type;
    int size;
    int precision;
  };
  for (const Def& d : {Def{"NAME", 'C', 24, 0}, Def{"CITY", 'C', 16, 0}, Def{"AMOUNT", 'N', 12, 2},
                       Def{"QTY", 'N', 6, 0}, Def{"BORN", 'D', 8, 0}, Def{"ACTIVE", 'L', 1, 0},
                       Def{"NOTES", 'M', 10, 0}}) {
    dbf::TDbfFieldDef* def = defs.AddDefinition();
    def->SetFieldName(d.name);
    def->SetNativeFieldType(d.type);
    def->SetSize(d.size);
    def->SetPrecision(d.precision);
  }
  {
    dbf::TDbfFile table;
    table.SetFileName(paths.table);
    table.SetMode(dbf::pmExclusiveNew);
    table.SetTableVersionOf(dbf::tvDBase3);
    table.OpenTable();
    table.CreateStructure(defs, kBlockSize);
    table.CloseTable();
  }
  std::ofstream memo(paths.memo, std::ios::binary | std::ios::trunc);
  std::string blocks(kBlockSize, '\0');
  blocks[16] = 3;             // dBase III memo file
  int64_t flushedBlocks = 0;  // blocks already in the file
  bench::FillCreatedTable(paths.table, records, [&](int r, std::string& chunk) {
    const int64_t first = flushedBlocks + int64_t(blocks.size()) / kBlockSize;
    blocks += MemoText(r);
    blocks += "\x1A\x1A";
    blocks.resize((blocks.size() + kBlockSize - 1) / kBlockSize * kBlockSize, ' ');
    char record[128];
    const uint32_t h = Mix(uint32_t(r) * 7 + 3);
    const int length = std::snprintf(
        record, sizeof record, " %-24.24s%-16.16s%12.2f%6d%04d%02d%02d%c%10lld",
        ("Customer " + std::to_string(r + 1)).c_str(), h % 3 == 0 ? "Berlin" : "Lisbon",
        double(int64_t(h % 10000000) - 5000000) / 100, int(h % 1000), 1940 + int(h % 70),
        1 + int(h / 70 % 12), 1 + int(h / 840 % 28), h % 2 ? 'T' : 'F',
        static_cast<long long>(first));
    chunk.append(record, size_t(length));
    if (blocks.size() > (1 << 20)) {
      memo.write(blocks.data(), std::streamsize(blocks.size()));
      flushedBlocks += int64_t(blocks.size()) / kBlockSize;
      blocks.clear();
    }
  });
  memo.write(blocks.data(), std::streamsize(blocks.size()));
  memo.close();
  // The next free block: the file's length in blocks.
  const int64_t fileBlocks = int64_t(std::filesystem::file_size(paths.memo)) / kBlockSize;
  std::fstream header(paths.memo, std::ios::binary | std::ios::in | std::ios::out);
  char next[4];
  dbf::PutLE32(next, uint32_t(fileBlocks));
  header.write(next, sizeof next);
}

// What a reader saw: records, memo bytes in all, and the memos of the sample records.
struct Summary {
  int64_t records = 0;
  int64_t memoBytes = 0;
  std::map<int64_t, std::string> samples;  // record number (from 1) -> memo text
};

bool IsSample(int64_t n, int64_t count) {
  return n == 1 || n == 2 || n == count / 3 || n == count / 2 || n == count || n % 9973 == 0;
}

// The floor: the table file read in 256 KiB pieces, each field decoded into a small buffer
// (text trimmed, numbers and dates as text, logicals as a flag), each memo's blocks read one
// pread at a time until the end mark.
Summary FloorScan(const Paths& paths, size_t& checksum) {
  Summary summary;
  const int table = ::open(paths.table.c_str(), O_RDONLY);
  const int memo = ::open(paths.memo.c_str(), O_RDONLY);
  if (table < 0 || memo < 0) {
    std::perror("open");
    std::exit(1);
  }
  uint8_t head[32];
  if (::pread(table, head, sizeof head, 0) != ssize_t(sizeof head)) std::exit(1);
  const int64_t count = dbf::GetLE32(head + 4);
  const int headerSize = dbf::GetLE16(head + 8);
  const int recordSize = dbf::GetLE16(head + 10);
  struct Field {
    char type;
    int offset;
    int size;
  };
  std::vector<Field> fields;
  std::vector<uint8_t> descriptors(size_t(headerSize), 0);
  if (::pread(table, descriptors.data(), descriptors.size(), 0) != ssize_t(descriptors.size()))
    std::exit(1);
  int offset = 1;
  for (size_t d = 32; d + 32 <= descriptors.size() && descriptors[d] != 0x0D; d += 32) {
    fields.push_back({char(descriptors[d + 11]), offset, descriptors[d + 16]});
    offset += descriptors[d + 16];
  }

  const int64_t perPiece = std::max<int64_t>(1, 256 * 1024 / recordSize);
  std::vector<uint8_t> piece(size_t(perPiece * recordSize));
  std::string memoText;
  char block[kBlockSize];
  char value[256];
  for (int64_t first = 0; first < count; first += perPiece) {
    const int64_t n = std::min(perPiece, count - first);
    const ssize_t want = ssize_t(n * recordSize);
    if (::pread(table, piece.data(), size_t(want), headerSize + first * recordSize) != want)
      std::exit(1);
    for (int64_t i = 0; i < n; ++i) {
      const char* record = reinterpret_cast<const char*>(&piece[size_t(i * recordSize)]);
      checksum += record[0] == '*';
      for (const Field& f : fields) {
        const char* bytes = record + f.offset;
        int begin = 0;
        int end = f.size;
        switch (f.type) {
          case 'C':
            while (end > 0 && bytes[end - 1] == ' ') --end;
            std::memcpy(value, bytes, size_t(end));
            checksum += size_t(end);
            break;
          case 'N':
            while (begin < end && bytes[begin] == ' ') ++begin;
            std::memcpy(value, bytes + begin, size_t(end - begin));
            checksum += size_t(end - begin);
            break;
          case 'D':
            std::memcpy(value, bytes, 4);
            value[4] = '-';
            std::memcpy(value + 5, bytes + 4, 2);
            value[7] = '-';
            std::memcpy(value + 8, bytes + 6, 2);
            checksum += uint8_t(value[9]);
            break;
          case 'L':
            checksum += bytes[0] == 'T' || bytes[0] == 't' || bytes[0] == 'Y' || bytes[0] == 'y';
            break;
          case 'M': {
            int64_t blockNo = 0;
            for (int k = 0; k < f.size; ++k) {
              if (bytes[k] >= '0' && bytes[k] <= '9') blockNo = blockNo * 10 + (bytes[k] - '0');
            }
            memoText.clear();
            for (int64_t b = blockNo; blockNo > 0; ++b) {
              const ssize_t got = ::pread(memo, block, sizeof block, b * kBlockSize);
              if (got <= 0) break;
              const char* mark = static_cast<const char*>(std::memchr(block, 0x1A, size_t(got)));
              while (mark != nullptr && mark + 1 < block + got && mark[1] != 0x1A)
                mark = static_cast<const char*>(
                    std::memchr(mark + 1, 0x1A, size_t(block + got - mark - 1)));
              if (mark != nullptr) {
                memoText.append(block, size_t(mark - block));
                break;
              }
              memoText.append(block, size_t(got));
            }
            summary.memoBytes += int64_t(memoText.size());
            checksum += memoText.size();
            const int64_t number = first + i + 1;
            if (IsSample(number, count)) summary.samples[number] = memoText;
            break;
          }
          default:
            break;
        }
      }
      ++summary.records;
    }
  }
  ::close(table);
  ::close(memo);
  return summary;
}

int RunQuiet(const std::string& command) {
  return std::system((command + " > /dev/null").c_str());
}

std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

// Reads a command's output line by line (lines keep no '\n').
bool ReadLines(const std::string& command, const std::function<void(std::string&)>& onLine) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string line;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        onLine(line);
        line.clear();
      } else {
        line += buffer[i];
      }
    }
  }
  if (!line.empty()) onLine(line);
  return ::pclose(pipe) == 0;
}

// dump's CSV: a header row, then records whose quoted fields may span lines (RFC 4180). The
// memo is the last column.
Summary ReadDumpCsv(const std::string& command, int64_t count, bool& ok) {
  Summary summary;
  bool header = true;
  bool inQuotes = false;
  std::string field;
  std::vector<std::string> row;
  ok = ReadLines(command, [&](std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (inQuotes) {
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (c == '"') {
          inQuotes = false;
        } else {
          field += c;
        }
      } else if (c == '"') {
        inQuotes = true;
      } else if (c == ',') {
        row.push_back(std::move(field));
        field.clear();
      } else if (c != '\r' || i + 1 != line.size()) {
        field += c;
      }
    }
    if (inQuotes) {
      field += '\n';
      return;
    }
    row.push_back(std::move(field));
    field.clear();
    if (!header) {
      ++summary.records;
      summary.memoBytes += int64_t(row.back().size());
      if (IsSample(summary.records, count)) summary.samples[summary.records] = row.back();
    }
    header = false;
    row.clear();
  });
  return summary;
}

// pgdbf's COPY data: tab-separated, backslash escapes; ends at "\.".
Summary ReadPgdbfCopy(const std::string& command, int64_t count, bool& ok) {
  Summary summary;
  bool inData = false;
  ok = ReadLines(command, [&](std::string& line) {
    if (!inData) {
      inData = line.rfind("COPY ", 0) == 0 || line.rfind("\\COPY ", 0) == 0;
      return;
    }
    if (line == "\\.") {
      inData = false;
      return;
    }
    const size_t tab = line.rfind('\t');
    std::string memo;
    for (size_t i = tab == std::string::npos ? 0 : tab + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        const char e = line[++i];
        memo += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      } else {
        memo += line[i];
      }
    }
    ++summary.records;
    summary.memoBytes += int64_t(memo.size());
    if (IsSample(summary.records, count)) summary.samples[summary.records] = memo;
  });
  return summary;
}

// Tells where a reader's summary departs from the floor's; true when they agree.
bool Agrees(const char* who, const Summary& floor, const Summary& other) {
  bool agree = true;
  if (other.records != floor.records) {
    std::printf("MISMATCH %s: %lld records, the floor read %lld\n", who,
                static_cast<long long>(other.records), static_cast<long long>(floor.records));
    agree = false;
  }
  if (other.memoBytes != floor.memoBytes) {
    std::printf("MISMATCH %s: %lld memo bytes, the floor read %lld\n", who,
                static_cast<long long>(other.memoBytes), static_cast<long long>(floor.memoBytes));
    agree = false;
  }
  for (const auto& [number, text] : floor.samples) {
    const auto it = other.samples.find(number);
    if (it == other.samples.end() || it->second != text) {
      std::printf("MISMATCH %s: the memo of record %lld differs\n", who,
                  static_cast<long long>(number));
      agree = false;
      break;
    }
  }
  return agree;
}

// CPU seconds (user and system) of this process and of the children it waited for: on a
// machine shared with other work the wall clock also counts the time spent waiting for a core.
double CpuSeconds() {
  const auto seconds = [](const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return seconds(self) + seconds(children);
}

struct Timing {
  double wall = 1e300;
  double cpu = 1e300;
};

template <typename F>
Timing BestOfThree(F&& run) {
  Timing best;
  for (int i = 0; i < 3; ++i) {
    const double cpuStart = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    best.wall = std::min(best.wall, Seconds(start));
    best.cpu = std::min(best.cpu, CpuSeconds() - cpuStart);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 200000;
  std::unique_ptr<bench::ScratchFolder> scratch;
  std::string folder = argc > 2 ? argv[2] : "";
  if (folder.empty()) {
    scratch = std::make_unique<bench::ScratchFolder>("memo_scan_bench_");
    folder = std::filesystem::path(scratch->File("x")).parent_path().string();
  }
  const Paths paths{folder + "/notes.dbf", folder + "/notes.dbt"};
  if (!std::filesystem::exists(paths.table)) CreateTable(paths, records);
  const double megabytes =
      double(std::filesystem::file_size(paths.table) + std::filesystem::file_size(paths.memo)) /
      1e6;

  size_t checksum = 0;
  Summary floor;
  const Timing floorTime = BestOfThree([&] { floor = FloorScan(paths, checksum); });

  const std::string dump = Quote(DBFTOOL_PATH) + " dump --format csv " + Quote(paths.table);
  int dumpStatus = 0;
  const Timing dumpTime = BestOfThree([&] { dumpStatus |= RunQuiet(dump); });

  const bool havePgdbf = ::access(kPgdbf, X_OK) == 0;
  const std::string pgdbf =
      std::string(kPgdbf) + " -m " + Quote(paths.memo) + " " + Quote(paths.table);
  int pgdbfStatus = 0;
  const Timing pgdbfTime =
      havePgdbf ? BestOfThree([&] { pgdbfStatus |= RunQuiet(pgdbf); }) : Timing{};

  std::printf("records: %lld, table and memo file: %.1f MB (checksum %zu)\n",
              static_cast<long long>(floor.records), megabytes, checksum);
  std::printf("best of 3; wall clock, and CPU seconds (user + system) beside it\n");
  const double perRecord = 1e9 / double(std::max<int64_t>(1, floor.records));
  const auto row = [&](const char* what, const Timing& t) {
    std::printf("%-40s %7.3f s %7.1f ns/record   cpu %7.3f s\n", what, t.wall, t.wall * perRecord,
                t.cpu);
  };
  row("floor (pread fields and memo blocks)", floorTime);
  row("dbftool dump --format csv", dumpTime);
  std::printf("  dump / floor: %5.2fx wall, %5.2fx cpu (aim within 1.5x)\n",
              dumpTime.wall / floorTime.wall, dumpTime.cpu / floorTime.cpu);
  if (havePgdbf) {
    row("pgdbf -m", pgdbfTime);
    std::printf("  dump / pgdbf: %5.2fx wall, %5.2fx cpu (aim < 1)\n",
                dumpTime.wall / pgdbfTime.wall, dumpTime.cpu / pgdbfTime.cpu);
  } else {
    std::printf("pgdbf: skipped, %s is not installed (apt-get install pgdbf)\n", kPgdbf);
  }

  // The outputs, read back once more.
  bool ok = dumpStatus == 0 && pgdbfStatus == 0;
  bool ran = false;
  const Summary dumped = ReadDumpCsv(dump, floor.records, ran);
  ok = ran && Agrees("dbftool dump", floor, dumped) && ok;
  if (havePgdbf) {
    const Summary converted = ReadPgdbfCopy(pgdbf, floor.records, ran);
    ok = ran && Agrees("pgdbf", floor, converted) && ok;
  }
  std::printf("outputs %s: %lld records, %lld memo bytes, %zu sample memos compared\n",
              ok ? "agree" : "DIFFER", static_cast<long long>(floor.records),
              static_cast<long long>(floor.memoBytes), floor.samples.size());
  return ok ? 0 : 1;
}
