/*
 * Turns CSV or JSON text into InputRecords and hands them to a handler one at a time. For JSON,
 * LineCountingBuffer wraps the input's streambuf so that the SAX events in JsonRecordEvents can
 * stamp each record and each error with a line. Those events track a depth (0 outside, 1 in the
 * array, 2 in an object) and reuse one InputRecord, comparing its names with the previous object's
 * to set sameNames. For CSV, a loop reads characters straight from the streambuf, takes the first
 * non-blank line as the header and checks every later record's width against it.
 */
#include "tools/record_reader.h"

#include <algorithm>
#include <array>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "tablefile/dbf_errors.h"

namespace dbftool {

using dbf::EDbfError;

namespace {

// Throws InvalidArgument with a "Line N: " prefix and never returns, so it can stand where a
// return value is expected, as in Nested.
[[noreturn]] void MalformedAt(int line, const std::string& what) {
  throw EDbfError(dbf::TDbfErrorCode::InvalidArgument,
                  "Line " + std::to_string(line) + ": " + what);
}

// Reads another stream in large blocks and knows the line of the next character it hands
// out (the line numbers of records in a parser that reads one character at a time).
class LineCountingBuffer : public std::streambuf {
 public:
  // The get area starts empty, so the first read calls underflow.
  explicit LineCountingBuffer(std::streambuf* source) : source_(source) {
    setg(buffer_.data(), buffer_.data(), buffer_.data());
  }

  // Newlines between counted_ and gptr() are counted only when asked. Only characters already
  // handed out are counted, and a second call at the same position adds nothing.
  int Line() {
    CountUpTo(gptr());
    return line_;
  }

 protected:
  int_type underflow() override {
    // The rest of the old block must be counted before counted_ moves to the new block, or its
    // newlines would be lost.
    CountUpTo(egptr());
    const std::streamsize got = source_->sgetn(buffer_.data(), std::streamsize(buffer_.size()));
    // A negative result from sgetn is clamped to 0, which leaves an empty get area and returns
    // eof.
    setg(buffer_.data(), buffer_.data(), buffer_.data() + std::max<std::streamsize>(got, 0));
    counted_ = buffer_.data();
    return got > 0 ? traits_type::to_int_type(buffer_[0]) : traits_type::eof();
  }

 private:
  // end must lie at or after counted_ in the current block.
  void CountUpTo(const char* end) {
    line_ += int(std::count(static_cast<const char*>(counted_), end, '\n'));
    counted_ = end;
  }

  std::streambuf* source_;
  std::array<char, 64 * 1024> buffer_;
  const char* counted_ = buffer_.data();
  // Lines are numbered from 1, as InputRecord::line is.
  int line_ = 1;
};

// Builds InputRecords from the parser's events: an array at the top, objects in it, plain
// values in those.
class JsonRecordEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Only references are kept, so lines and handler must outlive the events object.
  JsonRecordEvents(LineCountingBuffer& lines, const RecordHandler& handler)
      : lines_(lines), handler_(handler) {}

  bool null() override { return Value(nullptr); }
  // JSON true and false arrive as the texts "true" and "false", and null as an absent value.
  bool boolean(bool value) override { return Value(value ? "true" : "false"); }
  // Integers become their decimal text, so -5 gives "-5".
  bool number_integer(number_integer_t value) override {
    const std::string text = std::to_string(value);
    return Value(&text);
  }
  bool number_unsigned(number_unsigned_t value) override {
    const std::string text = std::to_string(value);
    return Value(&text);
  }
  // A float keeps the text as written in the input, so 1.50 stays "1.50" rather than the parsed
  // double's form.
  bool number_float(number_float_t, const string_t& text) override { return Value(&text); }
  bool string(string_t& value) override { return Value(&value); }
  // Binary values cannot come from JSON text and are rejected like a nested value.
  bool binary(binary_t&) override { return Nested(); }

  // Only an object directly inside the top array (depth 1) starts a record. The finished record's
  // names are swapped into previousNames_ before clearing, so end_object can compare the two.
  bool start_object(std::size_t) override {
    if (depth_ != 1) return Nested();
    ++depth_;
    record_.line = lines_.Line();
    previousNames_.swap(record_.names);
    record_.names.clear();
    record_.values.clear();
    record_.present.clear();
    return true;
  }
  bool key(string_t& name) override {
    // Keys are pushed before their values, and Value pushes the value and its presence in the same
    // order, so the three vectors stay aligned. The duplicate search is linear per key.
    if (std::find(record_.names.begin(), record_.names.end(), name) != record_.names.end())
      MalformedAt(lines_.Line(), "the key \"" + name + "\" appears twice in one object.");
    record_.names.push_back(name);
    return true;
  }
  // sameNames needs the same keys in the same order; the handler gets the same reused record
  // object each time.
  bool end_object() override {
    --depth_;
    record_.sameNames = record_.names == previousNames_;
    handler_(record_);
    return true;
  }
  // Only the outermost array is accepted; an array at any deeper level is rejected as nested.
  bool start_array(std::size_t) override {
    if (depth_ != 0) return Nested();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    // Any syntax error stops the parse with the line the buffer has reached.
    std::string what = error.what();
    // The parser's own text names its class; what matters is after it.
    const size_t colon = what.find("]: ");
    // Without a "]: " the parser's whole message is kept.
    if (colon != std::string::npos) what = what.substr(colon + 3);
    MalformedAt(lines_.Line(), "not valid JSON: " + what);
  }

 private:
  // A null pointer is an absent value; any other text is copied into a string.
  bool Value(const char* text) {
    if (text == nullptr) return Value(static_cast<const std::string*>(nullptr));
    const std::string value(text);
    return Value(&value);
  }
  bool Value(std::nullptr_t) { return Value(static_cast<const std::string*>(nullptr)); }
  bool Value(const std::string* text) {
    // Plain values are accepted only inside an object. Depth 0 means a scalar at the top, and
    // depth 1 a scalar directly in the array.
    if (depth_ != 2) {
      MalformedAt(lines_.Line(), depth_ == 0 ? "the input must be a JSON array of objects."
                                             : "every element of the array must be an object.");
    }
    // An absent value is stored as an empty string, with present set to false.
    record_.values.push_back(text ? *text : std::string());
    record_.present.push_back(text != nullptr);
    return true;
  }
  // Declared bool so callbacks can return it, though it always throws.
  [[noreturn]] bool Nested() {
    MalformedAt(lines_.Line(), depth_ == 0 ? "the input must be a JSON array of objects."
                               : depth_ == 1
                                   ? "every element of the array must be an object."
                                   : "a field value must be a string, number, true, false or "
                                     "null.");
  }

  LineCountingBuffer& lines_;
  const RecordHandler& handler_;
  // The number of open containers that matter: 0 outside, 1 in the top array, 2 in a record
  // object.
  int depth_ = 0;
  InputRecord record_;
  std::vector<std::string> previousNames_;
};

}  // namespace

void ReadJsonRecords(std::istream& input, const RecordHandler& handler) {
  // The parser reads through this counted stream, not input directly, so every character passes
  // the line counter.
  LineCountingBuffer lines(input.rdbuf());
  std::istream counted(&lines);
  JsonRecordEvents events(lines, handler);
  nlohmann::json::sax_parse(counted, &events);
}

void ReadCsvRecords(std::istream& input, const RecordHandler& handler, char delimiter,
                    const NamesHandler& names) {
  std::streambuf& in = *input.rdbuf();
  using traits = std::char_traits<char>;
  // One record object is reused for every row, and names is set once from the header.
  InputRecord record;
  std::vector<std::string> header;
  // line is the line of the next character; recordLine below is where the current record began.
  int line = 1;
  bool atStart = true;  // the UTF-8 byte order mark some programs write is skipped
  for (;;) {
    // One record: cells up to an unquoted line end.
    const int recordLine = line;
    record.values.clear();
    record.present.clear();
    std::string cell;
    bool quoted = false;  // the cell began with a quote
    bool inQuotes = false;
    bool cellStarted = false;
    bool endOfInput = false;
    for (;;) {
      int c = in.sbumpc();
      if (c == traits::eof()) {
        if (inQuotes) MalformedAt(recordLine, "a quoted value is not closed.");
        endOfInput = true;
        break;
      }
      if (atStart) {
        atStart = false;
        // The UTF-8 byte order mark EF BB BF is skipped. EF followed by BB but not by BF is an
        // error, and an EF not followed by BB stays as cell text.
        if (c == 0xEF && in.sgetc() == 0xBB) {
          in.sbumpc();
          if (in.sbumpc() != 0xBF) MalformedAt(line, "the input starts with stray bytes.");
          continue;
        }
      }
      if (inQuotes) {
        if (c == '"') {
          // A doubled quote inside quotes is one literal quote.
          if (in.sgetc() == '"') {
            in.sbumpc();
            cell += '"';
          } else {
            inQuotes = false;
          }
        } else {
          // LF, or a CR not followed by LF, counts one line, so CRLF counts once; the line break
          // stays in the cell.
          if (c == '\n' || (c == '\r' && in.sgetc() != '\n')) ++line;
          cell += char(c);
        }
        continue;
      }
      if (c == delimiter) {
        record.values.push_back(cell);
        // A cell is present when it has text or was quoted. In `a,"",`, the cells "a" and "" are
        // present and the last, empty cell is absent.
        record.present.push_back(!cell.empty() || quoted);
        cell.clear();
        quoted = false;
        cellStarted = true;
        continue;
      }
      // A line ends in LF, CRLF or a lone CR.
      if (c == '\r' || c == '\n') {
        // CRLF is consumed as one line end.
        if (c == '\r' && in.sgetc() == '\n') in.sbumpc();
        ++line;
        break;
      }
      if (c == '"') {
        // A quote may only open a cell.
        if (!cell.empty() || quoted) MalformedAt(line, "a quote inside an unquoted value.");
        quoted = true;
        inQuotes = true;
        continue;
      }
      // After a closing quote, only a delimiter or a line end may follow.
      if (quoted) MalformedAt(line, "text after the closing quote of a value.");
      cell += char(c);
    }
    // A line with no delimiter, no text and no quotes is blank. A line holding just `""` is a
    // record, not a blank line.
    const bool emptyLine = !cellStarted && cell.empty() && !quoted;
    if (emptyLine) {
      // Empty input ends here, with no header, no names call and no records.
      if (endOfInput) break;
      if (header.empty()) MalformedAt(recordLine, "the first line must name the fields.");
      continue;  // blank lines between records carry nothing
    }
    record.values.push_back(cell);
    record.present.push_back(!cell.empty() || quoted);
    if (header.empty()) {
      // The header's cells become the names, and their presence flags are ignored. The names
      // handler runs once, before any record.
      header = record.values;
      record.names = header;
      if (names) names(header, recordLine);
    } else {
      // Every record must have exactly as many cells as the header, absent ones included.
      if (record.values.size() != header.size()) {
        MalformedAt(recordLine, std::to_string(record.values.size()) + " values for " +
                                    std::to_string(header.size()) + " columns.");
      }
      record.line = recordLine;
      handler(record);
      // The first record reaches the handler with sameNames false; every later one has it true.
      record.sameNames = true;
    }
    // A last line without a line end is handled before stopping here.
    if (endOfInput) break;
  }
}

}  // namespace dbftool
