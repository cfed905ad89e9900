// What the benchmarks share: a scratch folder removed at exit, and tables of text fields
// written in one stream (the benchmarks are about what comes after).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tablefile/byte_order.h"
#include "tablefile/dbf_fields.h"
#include "tablefile/dbf_file.h"

namespace bench {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix) {
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(int(getpid())));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Fills a table just created (header written, no records) with `records` record images:
// appendRecord(r, chunk) appends record r (from 0), deletion flag first. The images go behind
// the header in large writes, then the end mark and the record count.
inline void FillCreatedTable(const std::string& file, int records,
                             const std::function<void(int r, std::string& chunk)>& appendRecord) {
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  char header[12];
  out.read(header, sizeof header);
  out.seekp(dbf::GetLE16(header + 8));
  std::string chunk;
  for (int r = 0; r < records; ++r) {
    appendRecord(r, chunk);
    if (chunk.size() > (1 << 20)) {
      out.write(chunk.data(), std::streamsize(chunk.size()));
      chunk.clear();
    }
  }
  chunk += char(0x1A);
  out.write(chunk.data(), std::streamsize(chunk.size()));
  char count[4];
  dbf::PutLE32(count, uint32_t(records));
  out.seekp(4);
  out.write(count, sizeof count);
}

// A dBase IV table of C(width) fields with the given names, under a language driver (0x57
// orders by bytes, 0x26 is Russian cp866, collated); record n (from 1) is the image record(n)
// returns, deletion flag first.
inline void WriteTextTable(const std::string& file, const std::vector<std::string>& names,
                           int width, int records, const std::function<std::string(int n)>& record,
                           uint8_t languageId = 0x57) {
  dbf::TDbfFieldDefs defs;
  defs.SetDbfVersion(dbf::tvDBase4);
  for (const std::string& name : names) {
    dbf::TDbfFieldDef* def = defs.AddDefinition();
    def->SetFieldName(name);
    def->SetSize(width);
    def->SetNativeFieldType('C');
  }
  {
    dbf::TDbfFile table;
    table.SetFileName(file);
    table.SetMode(dbf::pmExclusiveNew);
    table.SetTableVersionOf(dbf::tvDBase4);
    table.SetFileLanguageId(languageId);
    table.OpenTable();
    table.CreateStructure(defs, 512);
    table.CloseTable();
  }
  FillCreatedTable(file, records, [&](int r, std::string& chunk) { chunk += record(r + 1); });
}

}  // namespace bench
