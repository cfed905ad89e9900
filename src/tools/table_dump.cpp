#include "tools/table_dump.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dataset/dbf.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "platform/os/file_services.h"
#include "platform/os/streams.h"
#include "tablefile/byte_order.h"
#include "tablefile/dbf_file.h"
#include "tablefile/dbf_lang.h"
#include "tablefile/dbf_str.h"
#include "tablefile/field_types.h"
#include "tablefile/memo_file.h"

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

using Kind = FieldValueKind;

struct Column {
  const TDbfFieldDef* def;
  Kind kind;
};

void AppendDate(std::string& out, TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  out += text;
}

void AppendDateTime(std::string& out, TDateTime value) {
  AppendDate(out, value);
  int hour, minute, second, ms;
  DecodeTime(value, hour, minute, second, ms);
  char text[24];
  if (ms != 0)
    std::snprintf(text, sizeof text, "T%02d:%02d:%02d.%03d", hour, minute, second, ms);
  else
    std::snprintf(text, sizeof text, "T%02d:%02d:%02d", hour, minute, second);
  out += text;
}

void AppendBase64(std::string& out, const uint8_t* data, size_t n) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < n; i += 3) {
    const uint32_t chunk = (uint32_t(data[i]) << 16) |
                           (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < n ? uint32_t(data[i + 2]) : 0);
    out += digits[(chunk >> 18) & 63];
    out += digits[(chunk >> 12) & 63];
    out += i + 1 < n ? digits[(chunk >> 6) & 63] : '=';
    out += i + 2 < n ? digits[chunk & 63] : '=';
  }
}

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
  Impl(TDbfFile& table, const DumpOptions& options) : table_(table), options_(options) {
    fromCodePage_ = options.codePage != 0 ? options.codePage : table.ActiveCodePage();
    for (int i = 0; i < table.FieldDefs().Count(); ++i) {
      const TDbfFieldDef* def = table.FieldDefs()[i];
      if (!def->Row() || def->Row()->kind == Kind::Flags) continue;  // bookkeeping, no value
      columns_.push_back({def, def->Row()->kind});
      textBuffer_.resize(std::max(textBuffer_.size(), size_t(def->Size()) + 3));
    }
  }

  void AppendBegin(std::string& out) {
    if (options_.format == "json") {
      out += '[';
      return;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) out += ',';
      Translate(columns_[i].def->FieldName().data(), columns_[i].def->FieldName().size());
      AppendCsvField(out, text_);
    }
    if (options_.includeDeleted) out += columns_.empty() ? "_deleted" : ",_deleted";
    out += "\r\n";
  }

  void AppendRecord(std::string& out, const uint8_t* record) {
    record_ = record;
    const bool json = options_.format == "json";
    const bool deleted = record_[0] == kRecordDeleted;
    if (json) {
      out += first_ ? "\n{" : ",\n{";
      first_ = false;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (!json && columns_[i].kind == Kind::Text && AppendPlainCsvText(out, *columns_[i].def, i))
        continue;
      const bool hasValue = FormatValue(columns_[i]);
      if (i) out += ',';
      if (json) {
        out += '"';
        Translate(columns_[i].def->FieldName().data(), columns_[i].def->FieldName().size());
        AppendJsonEscaped(out, text_.data(), text_.size(), options_.raw);
        out += "\":";
        AppendJsonValue(out, columns_[i].kind, hasValue);
      } else if (hasValue) {
        AppendCsvField(out, value_);
      }
    }
    if (options_.includeDeleted) {
      if (json)
        out += columns_.empty() ? "\"_deleted\":" : ",\"_deleted\":";
      else if (!columns_.empty())
        out += ',';
      out += deleted ? "true" : "false";
    }
    out += json ? "}" : "\r\n";
  }

  // Most text is printable ASCII that needs neither translation nor quoting: it is copied
  // straight from the record. False for anything else (the general path then writes it).
  bool AppendPlainCsvText(std::string& out, const TDbfFieldDef& def, size_t column) {
    if (def.NullPosition() >= 0 && table_.NullFlagsField()) return false;
    if (def.Row()->storage != FieldStorage::Text) return false;
    const char* bytes = reinterpret_cast<const char*>(record_) + def.Offset();
    const size_t length = StoredTextLength(bytes, size_t(def.Size()));
    if (length > 0 && bytes[0] == ' ') return false;
    for (size_t k = 0; k < length; ++k) {
      if (!kPlainCsvByte[static_cast<unsigned char>(bytes[k])]) return false;
    }
    if (column) out += ',';
    out.append(bytes, length);
    return true;
  }

  void AppendEnd(std::string& out) {
    if (options_.format == "json") out += first_ ? "]\n" : "\n]\n";
  }

 private:
  // text_ := bytes translated to UTF-8 (or kept, raw).
  void Translate(const char* bytes, size_t n) {
    if (options_.raw) {
      text_.assign(bytes, n);
    } else {
      ToUtf8(bytes, n, text_);
    }
  }

  // Text of a table said to be in UTF-8 may still hold other bytes: they become U+FFFD.
  void ToUtf8(const char* bytes, size_t n, std::string& out) {
    if (fromCodePage_ == kCodePageUtf8) {
      out.clear();
      AppendValidUtf8(std::string_view(bytes, n), out);
    } else {
      TranslateText(fromCodePage_, kCodePageUtf8, bytes, n, out);
    }
  }

  // value_ := the field's text form; false for no value.
  bool FormatValue(const Column& column) {
    const TDbfFieldDef& def = *column.def;
    const uint8_t* record = record_;
    value_.clear();
    if (def.NullPosition() >= 0 && table_.NullFlagsField() &&
        !table_.GetFieldValueByDef(def, ftString, record, nullptr)) {
      return false;
    }
    switch (column.kind) {
      case Kind::Text: {
        // The field's text as the decoder reads it (without trailing blanks; V fields as
        // long as stored), translated.
        if (!table_.GetFieldValueByDef(def, ftString, record, textBuffer_.data())) return false;
        const size_t length = std::strlen(textBuffer_.data());
        if (options_.raw)
          value_.assign(textBuffer_.data(), length);
        else
          ToUtf8(textBuffer_.data(), length, value_);
        return true;
      }
      case Kind::Number: {
        const char* text = reinterpret_cast<const char*>(record) + def.Offset();
        size_t begin = 0;
        const size_t end = StoredTextLength(text, size_t(def.Size()));
        while (begin < end && text[begin] == ' ') ++begin;
        if (begin == end) return false;
        // Text that holds no number ("****", garbage) is no value, as the dataset reads it.
        if (!table_.GetFieldValueByDef(def, ftFloat, record, nullptr)) return false;
        value_.assign(text + begin, end - begin);
        return true;
      }
      case Kind::Bytes: {
        if (!table_.GetFieldValueByDef(def, ftVarBytes, record, textBuffer_.data())) return false;
        const auto* bytes = reinterpret_cast<const uint8_t*>(textBuffer_.data());
        AppendBase64(value_, bytes + 2, GetLE16(bytes));
        return true;
      }
      case Kind::Integer: {
        int64_t v = 0;
        if (!table_.GetFieldValueByDef(def, ftLargeint, record, &v)) return false;
        value_ = std::to_string(v);
        return true;
      }
      case Kind::Float: {
        double v = 0;
        if (!table_.GetFieldValueByDef(def, ftFloat, record, &v)) return false;
        char text[32];
        const auto result = std::to_chars(text, text + sizeof text, v);
        value_.assign(text, result.ptr);
        return true;
      }
      case Kind::Currency: {
        int64_t scaled = 0;
        if (!table_.GetFieldValueByDef(def, ftBCD, record, &scaled)) return false;
        char text[32];
        const uint64_t magnitude = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
        std::snprintf(text, sizeof text, "%s%llu.%04llu", scaled < 0 ? "-" : "",
                      (unsigned long long)(magnitude / 10000),
                      (unsigned long long)(magnitude % 10000));
        value_ = text;
        return true;
      }
      case Kind::Logical: {
        int16_t v = 0;
        if (!table_.GetFieldValueByDef(def, ftBoolean, record, &v)) return false;
        value_ = v ? "true" : "false";
        return true;
      }
      case Kind::Date: {
        double v = 0;
        if (!table_.GetFieldValueByDef(def, ftDate, record, &v)) return false;
        AppendDate(value_, v);
        return true;
      }
      case Kind::DateTime: {
        double v = 0;
        if (!table_.GetFieldValueByDef(def, ftDateTime, record, &v)) return false;
        AppendDateTime(value_, v);
        return true;
      }
      case Kind::Memo:
      case Kind::Blob:
        return FormatMemo(column);
      case Kind::Flags:
        return false;
    }
    return false;
  }

  bool FormatMemo(const Column& column) {
    int32_t block = 0;
    if (!table_.GetFieldValueByDef(*column.def, ftInteger, record_, &block) || block <= 0)
      return false;
    TMemoFile* memo = table_.MemoFile();
    if (memo == nullptr) return false;
    memoStream_.Clear();
    memo->ReadMemo(block, memoStream_);
    const auto& bytes = memoStream_.Bytes();
    if (column.kind == Kind::Blob) {
      AppendBase64(value_, bytes.data(), bytes.size());
    } else {
      Translate(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      value_ = text_;
    }
    return true;
  }

  void AppendJsonValue(std::string& line_, Kind kind, bool hasValue) {
    if (!hasValue) {
      line_ += "null";
      return;
    }
    switch (kind) {
      case Kind::Number:
        if (const std::string number = JsonNumber(value_); !number.empty()) {
          line_ += number;
          return;
        }
        break;
      case Kind::Integer:
      case Kind::Float:
      case Kind::Currency:
        if (value_.find_first_of("ni") == std::string::npos) {  // not inf or nan
          line_ += value_;
          return;
        }
        break;
      case Kind::Logical:
        line_ += value_;
        return;
      default:
        break;
    }
    line_ += '"';
    AppendJsonEscaped(line_, value_.data(), value_.size(), options_.raw);
    line_ += '"';
  }

  TDbfFile& table_;
  const DumpOptions options_;
  int fromCodePage_ = 0;
  std::vector<Column> columns_;
  const uint8_t* record_ = nullptr;
  bool first_ = true;
  std::string text_;
  std::string value_;
  // Room for the widest field's value: its bytes, a length word and a NUL.
  std::vector<char> textBuffer_;
  TMemoryStream memoStream_;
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

void WriteInTableOrder(TDbf& dataset, RecordWriter& writer, std::FILE* out) {
  std::string line;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    writer.AppendRecord(line, dataset.ActiveBuffer() + TDbf::kRecordHeaderSize);
    std::fwrite(line.data(), 1, line.size(), out);
    line.clear();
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

// seek: the records of one key (or the next larger one), read through an index cursor.
void WriteSeekResult(TDbf& dataset, const DumpOptions& options, RecordWriter& writer,
                     std::FILE* out) {
  int tag = 0;
  TIndexFile* file = &FindDumpIndex(dataset, options.index, tag);
  TIndexCursor cursor(file, tag);
  const auto kind =
      options.near ? TIndexCursor::TSearch::EqualOrGreater : TIndexCursor::TSearch::Exact;
  if (!cursor.SearchKey(cursor.KeyFromText(options.seekKey), kind)) return;
  const std::vector<uint8_t> found(cursor.CurrentKey(),
                                   cursor.CurrentKey() + file->Tag(tag).keyFormat.length);
  cursor.SetRange(found, found);
  TDbfFile& table = *dataset.DbfFile();
  std::vector<uint8_t> record(size_t(table.RecordSize()));
  std::string line;
  cursor.First();
  while (cursor.Next()) {
    if (table.ReadRecord(cursor.PhysicalRecNo(), record.data()) < table.RecordSize()) continue;
    if (record[0] == kRecordDeleted && !options.includeDeleted) continue;
    writer.AppendRecord(line, record.data());
    std::fwrite(line.data(), 1, line.size(), out);
    line.clear();
  }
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
  std::string line;
  writer.AppendBegin(line);
  std::fwrite(line.data(), 1, line.size(), out);
  line.clear();
  if (options.seek) {
    WriteSeekResult(dataset, options, writer, out);
  } else {
    // The dataset walks the table in the chosen order (skipping deleted and filtered-out
    // records); each record image is written from its buffer.
    ApplyOrderAndFilter(dataset, options);
    WriteInTableOrder(dataset, writer, out);
  }
  writer.AppendEnd(line);
  std::fwrite(line.data(), 1, line.size(), out);
  dataset.Close();
  std::fflush(out);
  return std::ferror(out) ? 1 : 0;
}

}  // namespace dbftool
