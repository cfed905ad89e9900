#include "tools/table_dump.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "dataset/dbf.h"
#include "dataset/record_walker.h"
#include "expr/dbf_parser.h"
#include "index/index_cursor.h"
#include "index/table_indexes.h"
#include "platform/db/date_text.h"
#include "platform/locale/code_pages.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"
#include "tablefile/field_types.h"
#include "tablefile/record_decoder.h"
#include "tools/tool_output.h"
#include "tools/wide_csv_copier.h"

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

// Eight bytes at once: whether every one of them is plain (see kPlainCsvByte). Each test is
// exact as a whole: a borrow or carry between bytes only ever follows a byte that is caught.
bool PlainWord(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t high = 0x8080808080808080ULL;
  const auto hasZero = [](uint64_t v) { return (v - ones) & ~v & high; };
  const uint64_t control = (word - ones * 0x20) & ~word & high;  // a byte below 0x20
  const uint64_t beyond = ((word + ones) | word) & high;         // a byte from 0x7F
  return (control | beyond | hasZero(word ^ (ones * ',')) | hasZero(word ^ (ones * '"'))) == 0;
}

uint64_t LoadWord(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Whether every byte of a whole record image is plain: then each text field of it is copied
// after a trim alone. Sixteen bytes at a time where SSE2 is at hand (plain bytes are the
// signed bytes from 0x20 to 0x7E but the comma and the quote).
bool PlainImage(const uint8_t* image, size_t size) {
#if defined(__SSE2__)
  if (size >= 16) {
    // A byte plus one is above 0x20 as a signed byte exactly when the byte is from 0x20 to
    // 0x7E; the comma and the quote are the two exceptions.
    const __m128i one = _mm_set1_epi8(1), floor = _mm_set1_epi8(0x20);
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const auto plain16 = [&](const uint8_t* at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i special =
          _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote));
      return _mm_andnot_si128(special, _mm_cmpgt_epi8(_mm_add_epi8(bytes, one), floor));
    };
    __m128i plain = plain16(image + size - 16);  // the rest, overlapping
    for (size_t k = 0; k + 16 <= size; k += 16) plain = _mm_and_si128(plain, plain16(image + k));
    return _mm_movemask_epi8(plain) == 0xFFFF;
  }
#endif
  bool plain = true;
  for (size_t k = 0; k < size; ++k) plain &= kPlainCsvByte[image[k]];
  return plain;
}

// The length of text from a bit for each of its bytes that is not blank: one past the highest
// bit set, 0 for none (31 ^ clz is the bit's number, one instruction on x86).
inline int TextLength(uint32_t text) {
  return 31 ^ __builtin_clz((text << 1) | 1);
}

// Copies `size` bytes in whole words (out has room for them all).
void CopyField(const char* field, size_t size, char* out) {
  if (size < sizeof(uint64_t)) {
    std::memcpy(out, field, size);
    return;
  }
  for (size_t k = 0; k + sizeof(uint64_t) <= size; k += sizeof(uint64_t))
    std::memcpy(out + k, field + k, sizeof(uint64_t));
  std::memcpy(out + size - sizeof(uint64_t), field + size - sizeof(uint64_t), sizeof(uint64_t));
}

// Copies a text field of plain bytes (blanks are plain) that does not begin with a blank to
// out, without its trailing blanks, and answers the end of the copy; nullptr (nothing decided)
// for any other field. Whole words are read and written: out has room for all `size` bytes.
char* CopyPlainCsvField(const char* field, size_t size, char* out) {
  bool plain = true;
  if (size >= sizeof(uint64_t)) {
    for (size_t k = 0; k + sizeof(uint64_t) <= size; k += sizeof(uint64_t))
      plain &= PlainWord(LoadWord(field + k));
    plain &= PlainWord(LoadWord(field + size - sizeof(uint64_t)));  // the rest, overlapping
  } else {
    for (size_t k = 0; k < size; ++k) plain &= kPlainCsvByte[static_cast<unsigned char>(field[k])];
  }
  if (!plain) return nullptr;
  const size_t length = StoredTextLength(field, size);
  if (length > 0 && field[0] == ' ') return nullptr;
  CopyField(field, size, out);
  return out + length;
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

// Output gathered in one block and written to the file in large pieces.
class OutputBuffer {
 public:
  static constexpr size_t kChunk = 256 * 1024;

  explicit OutputBuffer(std::FILE* file) : file_(file), bytes_(new char[capacity_]) {}

  // Room for n more bytes at End(); what is written there is kept by Commit.
  char* Room(size_t n) {
    if (used_ + n > capacity_) {
      Flush();
      if (n > capacity_) {
        capacity_ = n;
        bytes_.reset(new char[capacity_]);
      }
    }
    return bytes_.get() + used_;
  }
  void Commit(const char* end) { used_ = size_t(end - bytes_.get()); }
  // The end of the room Room gives.
  const char* Limit() const { return bytes_.get() + capacity_; }
  void Append(std::string_view text) {
    char* at = Room(text.size());
    std::memcpy(at, text.data(), text.size());
    Commit(at + text.size());
  }
  bool Full() const { return used_ >= kChunk; }
  // Raises EOutputError when the file takes less than all of it: a dump to a full disk stops
  // there instead of reading the rest of the table for nothing.
  void Flush() {
    const size_t used = used_;
    used_ = 0;
    WriteOutput(file_, bytes_.get(), used);
  }

 private:
  std::FILE* file_;
  size_t capacity_ = kChunk + kChunk / 4;
  std::unique_ptr<char[]> bytes_;
  size_t used_ = 0;
};

class RecordWriter::Impl {
 public:
  Impl(TDbfFile& table, const DumpOptions& options, std::FILE* file)
      : decoder_(table, options.codePage, options.raw),
        json_(options.format == "json"),
        includeDeleted_(options.includeDeleted),
        recordNumbers_(options.recordNumbers),
        recordSize_(size_t(std::max(table.RecordSize(), 0))),
        out_(file) {
    // Column names are translated once; in JSON each value follows its ready-made key.
    const auto& columns = decoder_.Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
      plainRoom_ += size_t(columns[i].def->Size()) + 1;
      const std::string& fieldName = columns[i].def->FieldName();
      std::string name;
      decoder_.AppendText(fieldName, name);
      names_.push_back(name);
      std::string key = i || recordNumbers_ ? ",\"" : "\"";
      AppendJsonEscaped(key, name.data(), name.size(), options.raw);
      key += "\":";
      jsonKeys_.push_back(std::move(key));
    }
    plainRoom_ += sizeof(
                      ","
                      "false"
                      "\r\n") +
                  kShortField + (recordNumbers_ ? kRecNoRoom : 0);
    // Fields with 16 bytes of the record from their start go first, the others (near its end)
    // after them: otherwise the record is not taken field by field.
    for (const auto& column : columns) {
      const uint32_t offset = uint32_t(column.def->Offset()), size = uint32_t(column.def->Size());
      const bool direct = size_t(offset) + kShortField <= recordSize_;
      if (!column.storedText || size == 0 || size > kShortField || recordSize_ < kShortField ||
          (direct && directFields_ < shortFields_.size())) {
        shortFields_.clear();
        directFields_ = 0;
        break;
      }
      shortFields_.push_back({offset, size, (1u << size) - 1});
      if (direct) ++directFields_;
    }
    const bool allStoredText = std::all_of(columns.begin(), columns.end(),
                                           [](const auto& column) { return column.storedText; });
    if (options.wideVectors && !json_ && allStoredText) {
      std::vector<WideCsvCopier::Field> fields;
      for (const auto& column : columns)
        fields.push_back({uint32_t(column.def->Offset()), uint32_t(column.def->Size())});
      wide_ = WideCsvCopier(fields, recordSize_);
      if (wide_.Usable()) {
        plainRoom_ = std::max(plainRoom_, WideCsvCopier::kRoom + (recordNumbers_ ? kRecNoRoom : 0));
      }
    }
  }

  void WriteBegin() {
    line_.clear();
    if (json_) {
      line_ += '[';
    } else {
      if (recordNumbers_) line_ += names_.empty() ? "_recno" : "_recno,";
      for (size_t i = 0; i < names_.size(); ++i) {
        if (i) line_ += ',';
        AppendCsvField(line_, names_[i]);
      }
      if (includeDeleted_) line_ += names_.empty() ? "_deleted" : ",_deleted";
      line_ += "\r\n";
    }
    out_.Append(line_);
  }

  void Write(const uint8_t* record, int64_t recNo) {
    if (json_) {
      line_.clear();
      AppendJsonRecord(line_, record, recNo);
      if (includeDeleted_) {
        line_ += names_.empty() ? "\"_deleted\":" : ",\"_deleted\":";
        line_ += record[0] == kRecordDeleted ? "true" : "false";
      }
      line_ += '}';
      out_.Append(line_);
    } else {
      WriteCsvRecord(record, recNo);
    }
    if (out_.Full()) out_.Flush();
  }

  // A run of records of text fields goes out by whole lines through the vector copy, as far
  // as each record is plain; the others one by one.
  void WriteRun(const uint8_t* first, int64_t count, int64_t recNo) {
    size_t left = size_t(std::max<int64_t>(count, 0));
    const bool byLines = wide_.Usable() && !json_ && !includeDeleted_ && !recordNumbers_;
    while (left > 0) {
      if (byLines) {
        char* end = out_.Room(plainRoom_);
        const size_t done = wide_.CopyLines(first, left, recordSize_, "\r\n", end, out_.Limit());
        out_.Commit(end);
        if (out_.Full()) out_.Flush();
        first += done * recordSize_;
        left -= done;
        if (done > 0) continue;
      }
      Write(first, recNo++);
      first += recordSize_;
      --left;
    }
  }

  void WriteEnd() {
    if (json_) out_.Append(first_ ? "]\n" : "\n]\n");
    out_.Flush();
  }

  void Flush() { out_.Flush(); }

 private:
  // Most text is printable ASCII that needs neither translation nor quoting: it is copied
  // straight from the record into room made for a record of such text, so the common record
  // costs one size check. Other values go through the decoder.
  void WriteCsvRecord(const uint8_t* record, int64_t recNo) {
    const auto& columns = decoder_.Columns();
    char* end = out_.Room(plainRoom_);
    if (recordNumbers_) {
      end = std::to_chars(end, end + kRecNoRoom, recNo).ptr;
      if (!columns.empty()) *end++ = ',';
    }
    if (wide_.Usable()) {
      if (char* copied = wide_.Copy(record, end)) {
        FinishCsvRecord(record, copied);
        return;
      }
    }
#if defined(__SSE2__)
    if (!shortFields_.empty()) {
      if (char* copied = CopyShortPlainRecord(record, end)) {
        FinishCsvRecord(record, copied);
        return;
      }
    }
#endif
    const bool plainImage = PlainImage(record, recordSize_);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i) *end++ = ',';
      const TDbfFieldDef& def = *columns[i].def;
      if (columns[i].storedText) {
        const char* field = reinterpret_cast<const char*>(record) + def.Offset();
        if (plainImage) {
          const size_t length = StoredTextLength(field, size_t(def.Size()));
          if (length == 0 || field[0] != ' ') {
            CopyField(field, size_t(def.Size()), end);
            end += length;
            continue;
          }
        } else if (char* copied = CopyPlainCsvField(field, size_t(def.Size()), end)) {
          end = copied;
          continue;
        }
        // Trailing NULs, say: the same test on the text without them.
        const std::string_view text = decoder_.StoredText(i, record);
        if (IsPlainCsvText(text)) {
          std::memcpy(end, text.data(), text.size());
          end += text.size();
          continue;
        }
      }
      out_.Commit(end);
      value_.clear();
      if (decoder_.AppendValue(i, record, value_)) {
        if (NeedsCsvQuotes(value_)) {
          char* at = out_.Room(2 * value_.size() + 2);
          out_.Commit(QuoteCsvField(value_, at));
        } else {
          out_.Append(value_);
        }
      }
      end = out_.Room(plainRoom_);
    }
    FinishCsvRecord(record, end);
  }

#if defined(__SSE2__)
  // A record whose every column is a short text field (see shortFields_), copied field by
  // field without trailing blanks when its fields' bytes are all plain; nullptr otherwise, or
  // when a field begins with a blank (it needs quotes). A field with 16 bytes of the record
  // from its start goes out by one 16-byte load and store (out has room for 16 bytes past the
  // record's text); the others are read from the record's last 16 bytes. The bytes loaded
  // cover every field (and other fields' bytes beside them), and are judged plain together.
  char* CopyShortPlainRecord(const uint8_t* record, char* out) const {
    const char* image = reinterpret_cast<const char*>(record);
    const ShortField* fields = shortFields_.data();
    const size_t count = shortFields_.size(), direct = directFields_;
    // The lowest and highest byte seen, and whether a comma or a quote was.
    __m128i lowest = _mm_set1_epi8(char(0xFF)), highest = _mm_setzero_si128();
    __m128i special = _mm_setzero_si128();
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"');
    const auto judge = [&](__m128i bytes) {
      lowest = _mm_min_epu8(lowest, bytes);
      highest = _mm_max_epu8(highest, bytes);
      special = _mm_or_si128(
          special, _mm_or_si128(_mm_cmpeq_epi8(bytes, comma), _mm_cmpeq_epi8(bytes, quote)));
    };
    // The lowest bit of each field's text: a bit above the first means a leading blank.
    uint32_t firstText = 0;
    const __m128i blank = _mm_set1_epi8(' ');
    size_t i = 0;
    for (; i < direct; ++i) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + fields[i].offset));
      judge(bytes);
      const uint32_t blanks = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank)));
      const uint32_t text = ~blanks & fields[i].bytes;
      firstText |= text & (0u - text);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      out += TextLength(text);
      *out++ = ',';
    }
    if (i < count) {
      const size_t lastStart = recordSize_ - kShortField;
      const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + lastStart));
      judge(last);
      const uint32_t lastBlanks = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(last, blank)));
      for (; i < count; ++i) {
        const uint32_t text = ~(lastBlanks >> (fields[i].offset - lastStart)) & fields[i].bytes;
        firstText |= text & (0u - text);
        CopyField(image + fields[i].offset, fields[i].size, out);
        out += TextLength(text);
        *out++ = ',';
      }
    }
    // Plain: every byte from 0x20 to 0x7E, none a comma or a quote.
    const __m128i inRange =
        _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(lowest, blank), lowest),
                      _mm_cmpeq_epi8(_mm_min_epu8(highest, _mm_set1_epi8(0x7E)), highest));
    const bool plain = _mm_movemask_epi8(_mm_andnot_si128(special, inRange)) == 0xFFFF;
    return plain && firstText <= 1 ? out - 1 : nullptr;
  }
#endif

  // The deletion column when asked for, and the line's end.
  void FinishCsvRecord(const uint8_t* record, char* end) {
    const auto& columns = decoder_.Columns();
    if (includeDeleted_) {
      if (!columns.empty()) *end++ = ',';
      const std::string_view flag = record[0] == kRecordDeleted ? "true" : "false";
      std::memcpy(end, flag.data(), flag.size());
      end += flag.size();
    }
    *end++ = '\r';
    *end++ = '\n';
    out_.Commit(end);
  }

  void AppendJsonRecord(std::string& out, const uint8_t* record, int64_t recNo) {
    out += first_ ? "\n{" : ",\n{";
    first_ = false;
    if (recordNumbers_) {
      out += "\"_recno\":";
      out += std::to_string(recNo);
    }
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
  const bool recordNumbers_;
  // Room for a record number and the comma after it.
  static constexpr size_t kRecNoRoom = 21;
  bool first_ = true;
  std::vector<std::string> names_;     // column names as written
  std::vector<std::string> jsonKeys_;  // "NAME": with the comma before all but the first
  std::string value_;                  // one value's text, reused
  std::string line_;                   // text made before it goes out
  // Room for a record of plain text: every field's bytes, separators, the deletion column.
  size_t plainRoom_ = 0;
  const size_t recordSize_;
  // When every column is a text field of at most 16 bytes, where each lies: first those with
  // 16 bytes of the record from their start (directFields_ of them), then the rest. Empty
  // otherwise.
  static constexpr size_t kShortField = 16;
  struct ShortField {
    uint32_t offset;
    uint32_t size;
    uint32_t bytes;  // a bit for each of the field's bytes
  };
  std::vector<ShortField> shortFields_;
  size_t directFields_ = 0;
  // A record of text fields that fit 128 bytes, by 64-byte vectors (where the CPU has them).
  WideCsvCopier wide_;
  OutputBuffer out_;
};

RecordWriter::RecordWriter(TDbfFile& table, const DumpOptions& options, std::FILE* out)
    : impl_(std::make_unique<Impl>(table, options, out)) {}
RecordWriter::~RecordWriter() = default;
void RecordWriter::WriteBegin() {
  impl_->WriteBegin();
}
void RecordWriter::Write(const uint8_t* record, int64_t recNo) {
  impl_->Write(record, recNo);
}
void RecordWriter::WriteRun(const uint8_t* first, int64_t count, int64_t firstRecNo) {
  impl_->WriteRun(first, count, firstRecNo);
}
void RecordWriter::WriteEnd() {
  impl_->WriteEnd();
}
void RecordWriter::Flush() {
  impl_->Flush();
}

namespace {

// Answers how many records it wrote.
int64_t WriteRecords(TRecordWalker& walker, RecordWriter& writer) {
  int64_t written = 0;
  while (walker.NextRun()) {
    writer.WriteRun(walker.Record(), walker.RunLength(), walker.RecNo());
    written += walker.RunLength();
  }
  return written;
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

// A date key as typed, in either of the forms dump writes and date keys hold.
TDateTime DateKeyValue(const std::string& text) {
  TDateTime date = 0;
  if (!ParseDateText(text, date)) {
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "\"" + text + "\" is not a date key (" + kDateForms + ").");
  }
  return date;
}

// A range bound as typed, as the value the index's keys are made of.
TVariant RangeValue(const TIndexTagSlot& slot, const std::string& text) {
  switch (slot.keyFormat.kind) {
    case kkCharacter:
      return TVariant(text);
    case kkDate:
      return TVariant::FromDateTime(DateKeyValue(text));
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

// A seek key as typed (UTF-8, a date in either form) as the index cursor reads keys: text in
// the table's code page, as the dataset's searches and key ranges convert it; a date as
// YYYYMMDD; a number only when the whole text is one.
std::string SeekKeyText(TDbf& dataset, const TIndexTagSlot& slot, const std::string& text) {
  switch (slot.keyFormat.kind) {
    case kkCharacter: {
      std::string converted(4 * text.size() + 1, '\0');
      converted.resize(size_t(dataset.Translate(text.c_str(), converted.data(), true)));
      return converted;
    }
    case kkDate: {
      int year = 0, month = 0, day = 0;
      DecodeDate(DateKeyValue(text), year, month, day);
      char key[16];
      std::snprintf(key, sizeof key, "%04d%02d%02d", year, month, day);
      return key;
    }
    default:
      RangeValue(slot, text);  // refuses what is not a whole number
      return text;
  }
}

// seek: the records of one key (or the next larger one), in the order of an index cursor;
// false when there are none (no such key, or only deleted records have it).
bool WriteSeekResult(TDbf& dataset, const DumpOptions& options, RecordWriter& writer) {
  int tag = 0;
  TIndexFile* indexFile = &FindDumpIndex(dataset, options.index, tag);
  auto cursor = std::make_unique<TIndexCursor>(indexFile, tag);
  const auto kind =
      options.near ? TIndexCursor::TSearch::EqualOrGreater : TIndexCursor::TSearch::Exact;
  if (!cursor->SearchKey(
          cursor->KeyFromText(SeekKeyText(dataset, indexFile->Tag(tag), options.seekKey)), kind))
    return false;
  const std::vector<uint8_t> found(cursor->CurrentKey(),
                                   cursor->CurrentKey() + indexFile->Tag(tag).keyFormat.length);
  cursor->SetRange(found, found);
  TRecordWalker walker(dataset, std::move(cursor));
  return WriteRecords(walker, writer) > 0;
}

// Orders the dataset by the index (within the range) and filters it, as asked.
void ApplyOrderAndFilter(TDbf& dataset, const DumpOptions& options) {
  if (!options.index.empty()) {
    int tag = 0;
    TIndexFile& file = FindDumpIndex(dataset, options.index, tag);
    dataset.SetIndexName(file.HasNamedTags() ? file.Tag(tag).name : file.FileName());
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
    CheckStringsClosed(options.filter, "Filter");
    try {
      dataset.SetFilterText(options.filter);
      dataset.SetFiltered(true);
    } catch (const Exception& error) {
      // The compiler's message alone does not say which expression it is about.
      throw EDbfError(TDbfErrorCode::Expression, error.what(), options.file,
                      "in the filter \"" + options.filter + "\"");
    }
  }
}

}  // namespace

int RunDump(const DumpOptions& options, std::FILE* out) {
  if (options.format != "csv" && options.format != "json")
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "Unknown format \"" + options.format + "\": use csv or json.");
  if (options.codePage != 0 && !IsCodePageInstalled(options.codePage))
    throw EDbfError(TDbfErrorCode::Unsupported,
                    "Code page " + std::to_string(options.codePage) + " is not installed.");
  if (!options.range.empty() && options.index.empty())
    throw EDbfError(TDbfErrorCode::InvalidArgument,
                    "--range needs --index: a key range is a range of an index's keys.");
  // Keys and filter constants are typed in UTF-8, as the output is written.
  SetSystemCodePages(kCodePageUtf8, GetOEMCP());
  TDbf dataset;
  dataset.SetTableName(ExpandFileName(options.file));
  dataset.SetReadOnly(true);
  dataset.SetShowDeleted(options.includeDeleted);
  dataset.Open();
  TDbfFile& table = *dataset.DbfFile();
  table.SetReadAhead(kDumpReadAhead);
  table.SetBackgroundReadAhead(true);
  RecordWriter writer(table, options, out);
  writer.WriteBegin();
  bool found = true;
  if (options.seek) {
    found = WriteSeekResult(dataset, options, writer);
  } else {
    // The records the dataset shows, in its order (deleted and filtered-out ones skipped).
    ApplyOrderAndFilter(dataset, options);
    TRecordWalker walker(dataset);
    WriteRecords(walker, writer);
  }
  writer.WriteEnd();
  dataset.Close();
  FinishOutput(out);
  // A seek that finds nothing fails, as grep does: a script can tell by the status alone.
  if (!found) {
    throw EDbfError(TDbfErrorCode::NotFound,
                    "No record of " + options.file + " has the key \"" + options.seekKey + "\"" +
                        (options.near ? " or a larger one" : "") + " in index " + options.index +
                        ".",
                    options.file);
  }
  return 0;
}

}  // namespace dbftool
