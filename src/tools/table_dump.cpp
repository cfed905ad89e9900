#include "tools/table_dump.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "dataset/dbf.h"
#include "dataset/record_walker.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/locale/code_pages.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_str.h"
#include "tablefile/field_types.h"
#include "tablefile/record_decoder.h"

namespace dbftool {

using namespace dbf;
using namespace platform;

namespace {

// A dump reads the table front to back: whole windows at a time.
constexpr int32_t kDumpReadAhead = 256 * 1024;

// Bytes that stand for themselves in UTF-8 CSV: printable ASCII but the comma and the quote.
constexpr auto kPlainCsvByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c <= 0x7E; ++c) plain[size_t(c)] = c != ',' && c != '"';
  return plain;
}();

// Text that goes into CSV exactly as it lies: plain bytes, not beginning with a blank.
bool IsPlainCsvText(std::string_view text) {
  if (!text.empty() && text.front() == ' ') return false;
  bool plain = true;
  for (char c : text) plain &= kPlainCsvByte[static_cast<unsigned char>(c)];
  return plain;
}

using Kind = FieldValueKind;

// Appends text as a JSON string body (no quotes). Valid UTF-8 is kept; raw mode maps each
// byte to the code point of the same number.
void AppendJsonEscaped(std::string& out, const char* text, size_t n, bool bytesAsCodePoints) {
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else if (c >= 0x80 && bytesAsCodePoints) {
          out += char(0xC0 | (c >> 6));
          out += char(0x80 | (c & 0x3F));
        } else {
          out += char(c);
        }
    }
  }
}

bool NeedsCsvQuotes(const std::string& text) {
  if (text.empty()) return false;
  if (text.front() == ' ' || text.back() == ' ') return true;
  for (char c : text) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AppendCsvField(std::string& out, const std::string& value) {
  if (!NeedsCsvQuotes(value)) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The stored text of an N or F field in JSON's number grammar, or "" when it holds no number.
// dBase writes forms JSON lacks ("1234.", ".5", "-.5", "+7"): they get the digits JSON asks for.
std::string JsonNumber(const std::string& text) {
  const auto digitAt = [&](size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
  };
  std::string out;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    if (text[i] == '-') out += '-';
    ++i;
  }
  const size_t intStart = i;
  while (digitAt(i)) ++i;
  // Leading zeros are not JSON: keep one.
  size_t first = intStart;
  while (first + 1 < i && text[first] == '0') ++first;
  out.append(text, first, i - first);
  bool fraction = false;
  if (i < text.size() && text[i] == '.') {
    const size_t fracStart = ++i;
    while (digitAt(i)) ++i;
    fraction = i > fracStart;
    if (i == intStart + 1 && !fraction) return "";  // a lone point
    if (out.empty() || out == "-") out += '0';
    if (fraction) out += '.' + text.substr(fracStart, i - fracStart);
  } else if (i == intStart) {
    return "";
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    out += 'e';
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) out += text[i++];
    if (!digitAt(i)) return "";
    while (digitAt(i)) out += text[i++];
  }
  return i == text.size() ? out : "";
}

}  // namespace

class RecordWriter::Impl {
 public:
  Impl(TDbfFile& table, const DumpOptions& options)
      : decoder_(table, options.codePage, options.raw),
        json_(options.format == "json"),
        includeDeleted_(options.includeDeleted) {
    // Column names are translated once; in JSON each value follows its ready-made key.
    const auto& columns = decoder_.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::string& fieldName = columns[i].def->FieldName();
      std::string name;
      decoder_.AppendText(fieldName, name);
      names_.push_back(name);
      std::string key = i ? ",\"" : "\"";
      AppendJsonEscaped(key, name.data(), name.size(), options.raw);
      key += "\":";
      jsonKeys_.push_back(std::move(key));
    }
  }

  void AppendBegin(std::string& out) {
    if (json_) {
      out += '[';
      return;
    }
    for (size_t i = 0; i < names_.size(); ++i) {
      if (i) out += ',';
      AppendCsvField(out, names_[i]);
    }
    if (includeDeleted_) out += names_.empty() ? "_deleted" : ",_deleted";
    out += "\r\n";
  }

  void AppendRecord(std::string& out, const uint8_t* record) {
    if (json_)
      AppendJsonRecord(out, record);
    else
      AppendCsvRecord(out, record);
    if (includeDeleted_) {
      if (json_)
        out += names_.empty() ? "\"_deleted\":" : ",\"_deleted\":";
      else if (!names_.empty())
        out += ',';
      out += record[0] == kRecordDeleted ? "true" : "false";
    }
    out += json_ ? "}" : "\r\n";
  }

  void AppendEnd(std::string& out) {
    if (json_) out += first_ ? "]\n" : "\n]\n";
  }

 private:
  void AppendCsvRecord(std::string& out, const uint8_t* record) {
    const auto& columns = decoder_.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) out += ',';
      // Most text is printable ASCII that needs neither translation nor quoting: it is copied
      // straight from the record.
      if (columns[i].storedText) {
        const std::string_view text = decoder_.StoredText(i, record);
        if (IsPlainCsvText(text)) {
          out.append(text);
          continue;
        }
      }
      value_.clear();
      if (decoder_.AppendValue(i, record, value_)) AppendCsvField(out, value_);
    }
  }

  void AppendJsonRecord(std::string& out, const uint8_t* record) {
    out += first_ ? "\n{" : ",\n{";
    first_ = false;
    const auto& columns = decoder_.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      out += jsonKeys_[i];
      value_.clear();
      const bool hasValue = decoder_.AppendValue(i, record, value_);
      AppendJsonValue(out, columns[i].kind, hasValue);
    }
  }

  void AppendJsonValue(std::string& out, Kind kind, bool hasValue) {
    if (!hasValue) {
      out += "null";
      return;
    }
    switch (kind) {
      case Kind::Number:
        if (const std::string number = JsonNumber(value_); !number.empty()) {
          out += number;
          return;
        }
        break;
      case Kind::Integer:
      case Kind::Float:
      case Kind::Currency:
        if (value_.find_first_of("ni") == std::string::npos) {  // not inf or nan
          out += value_;
          return;
        }
        break;
      case Kind::Logical:
        out += value_;
        return;
      default:
        break;
    }
    out += '"';
    AppendJsonEscaped(out, value_.data(), value_.size(), decoder_.Raw());
    out += '"';
  }

  TRecordDecoder decoder_;
  const bool json_;
  const bool includeDeleted_;
  bool first_ = true;
  std::vector<std::string> names_;     // column names as written
  std::vector<std::string> jsonKeys_;  // "NAME": with the comma before all but the first
  std::string value_;                  // one value's text, reused
};

RecordWriter::RecordWriter(TDbfFile& table, const DumpOptions& options)
    : impl_(std::make_unique<Impl>(table, options)) {}
RecordWriter::~RecordWriter() = default;
void RecordWriter::AppendBegin(std::string& out) {
  impl_->AppendBegin(out);
}
void RecordWriter::AppendRecord(std::string& out, const uint8_t* record) {
  impl_->AppendRecord(out, record);
}
void RecordWriter::AppendEnd(std::string& out) {
  impl_->AppendEnd(out);
}

namespace {

// Output is gathered into one buffer and written in pieces of about this size.
constexpr size_t kOutputChunk = 256 * 1024;

void WriteRecords(TRecordWalker& walker, RecordWriter& writer, std::string& out, std::FILE* file) {
  while (walker.Next()) {
    writer.AppendRecord(out, walker.Record());
    if (out.size() >= kOutputChunk) WriteOutput(out, file);
  }
}

// The index file and tag an index name names: a tag of the open production MDX, or an NDX
// (or other MDX) file opened by its name.
TIndexFile& FindDumpIndex(TDbf& dataset, const std::string& name, int& tag) {
  TTableIndexes& indexes = *dataset.Indexes();
  tag = 0;
  TIndexFile* file = indexes.FindIndexFile(name, &tag);
  if (!file) {
    if (std::filesystem::path(name).extension().empty()) {
      throw EDbfError(Format(STRING_INDEX_NOT_FOUND, {name}));
    }
    file = &indexes.OpenIndexFile(name);
    tag = 0;
  }
  if (!file->Tag(tag).Usable()) {
    const TIndexTagSlot& slot = file->Tag(tag);
    throw EDbfError(
        Format(STRING_INDEX_TAG_UNUSABLE, {slot.name, file->FileName(), slot.unusableReason}));
  }
  return *file;
}

// A range bound as typed, as the value the index's keys are made of.
TVariant RangeValue(const TIndexTagSlot& slot, const std::string& text) {
  switch (slot.keyFormat.kind) {
    case kkCharacter:
      return TVariant(text);
    case kkDate: {
      int y = 0, m = 0, d = 0;
      TDateTime date = 0;
      if (text.size() != 8 || std::sscanf(text.c_str(), "%4d%2d%2d", &y, &m, &d) != 3 ||
          !TryEncodeDate(y, m, d, date)) {
        throw EDbfError(Format(STRING_INVALID_DATE_KEY, {text}));
      }
      return TVariant::FromDateTime(date);
    }
    default: {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0') {
        throw EDbfError(Format(STRING_INVALID_NUMBER_KEY, {text}));
      }
      return TVariant(value);
    }
  }
}

// seek: the records of one key (or the next larger one), in the order of an index cursor.
void WriteSeekResult(TDbf& dataset, const DumpOptions& options, RecordWriter& writer,
                     std::string& out, std::FILE* file) {
  int tag = 0;
  TIndexFile* indexFile = &FindDumpIndex(dataset, options.index, tag);
  auto cursor = std::make_unique<TIndexCursor>(indexFile, tag);
  const auto kind =
      options.near ? TIndexCursor::TSearch::EqualOrGreater : TIndexCursor::TSearch::Exact;
  if (!cursor->SearchKey(cursor->KeyFromText(options.seekKey), kind)) return;
  const std::vector<uint8_t> found(cursor->CurrentKey(),
                                   cursor->CurrentKey() + indexFile->Tag(tag).keyFormat.length);
  cursor->SetRange(found, found);
  TRecordWalker walker(dataset, std::move(cursor));
  WriteRecords(walker, writer, out, file);
}

// Orders the dataset by the index (within the range) and filters it, as asked.
void ApplyOrderAndFilter(TDbf& dataset, const DumpOptions& options) {
  if (!options.index.empty()) {
    int tag = 0;
    TIndexFile& file = FindDumpIndex(dataset, options.index, tag);
    dataset.SetIndexName(file.IsMdx() ? file.Tag(tag).name : file.FileName());
    if (options.range.size() == 2) {
      dataset.SetRange(RangeValue(file.Tag(tag), options.range[0]),
                       RangeValue(file.Tag(tag), options.range[1]));
    }
  }
  if (!options.filter.empty()) {
    TFilterOptions filterOptions = 0;
    if (!options.caseSensitive) filterOptions |= foCaseInsensitive;
    if (options.exactEquals) filterOptions |= foNoPartialCompare;
    dataset.SetFilterOptions(filterOptions);
    dataset.SetFilterText(options.filter);
    dataset.SetFiltered(true);
  }
}

}  // namespace

void WriteOutput(std::string& buffer, std::FILE* file) {
  std::fwrite(buffer.data(), 1, buffer.size(), file);
  buffer.clear();
}

int RunDump(const DumpOptions& options, std::FILE* out) {
  if (options.format != "csv" && options.format != "json")
    throw EDbfError("Unknown format \"" + options.format + "\": use csv or json.");
  if (options.codePage != 0 && !IsCodePageInstalled(options.codePage))
    throw EDbfError("Code page " + std::to_string(options.codePage) + " is not installed.");
  if (!options.range.empty() && options.index.empty())
    throw EDbfError("--range needs --index: a key range is a range of an index's keys.");
  // Keys and filter constants are typed in UTF-8, as the output is written.
  SetSystemCodePages(kCodePageUtf8, GetOEMCP());
  TDbf dataset;
  dataset.SetTableName(ExpandFileName(options.file));
  dataset.SetReadOnly(true);
  dataset.SetShowDeleted(options.includeDeleted);
  dataset.Open();
  TDbfFile& table = *dataset.DbfFile();
  table.SetReadAhead(kDumpReadAhead);
  RecordWriter writer(table, options);
  std::string buffer;
  buffer.reserve(kOutputChunk + kOutputChunk / 4);
  writer.AppendBegin(buffer);
  if (options.seek) {
    WriteSeekResult(dataset, options, writer, buffer, out);
  } else {
    // The records the dataset shows, in its order (deleted and filtered-out ones skipped).
    ApplyOrderAndFilter(dataset, options);
    TRecordWalker walker(dataset);
    WriteRecords(walker, writer, buffer, out);
  }
  writer.AppendEnd(buffer);
  WriteOutput(buffer, out);
  dataset.Close();
  std::fflush(out);
  return std::ferror(out) ? 1 : 0;
}

}  // namespace dbftool
