/*
 * Puts UTF-8 text into the fields of a TDbf record, refusing anything the field cannot hold. Put
 * chooses by the field's data type: integers, numbers, logicals, dates and base64 each go to their
 * own parser, and text goes to PutText and Encode. Encode checks that the text is valid UTF-8,
 * converts it to codePage_ and back, and refuses the text if the round trip changes it. encoded_,
 * roundTrip_ and native_ are scratch buffers reused by every call, so the reference Encode returns
 * holds only until its next call. The free functions open a table for writing, move to a physical
 * record, and wrap an edit so that a failure cancels it.
 */
#include "tools/field_input.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "dataset/dbf.h"
#include "platform/db/date_text.h"
#include "platform/db/date_time.h"
#include "platform/db/fields.h"
#include "platform/locale/code_pages.h"
#include "platform/os/file_services.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace dbftool {

using namespace dbf;
using namespace platform;

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  // Continuation bytes (0x80–0xBF) fall through to 1, so a stray byte moves the scan on by one.
  // For example, 0xE2 starts a 3-byte sequence.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// from_chars does not take a leading '+', so it is removed here first. The whole text must be
// consumed, so "12a", " 12" and an empty text all fail. A value outside int64_t gives
// result_out_of_range and fails too.
bool ParseInteger(std::string_view text, int64_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The isfinite test refuses the "inf" and "nan" spellings that from_chars accepts for double, and
// it also refuses any other result that is not finite.
bool ParseFloat(std::string_view text, double& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() &&
         std::isfinite(value);
}

}  // namespace

// The match ignores case because it compares a lowered copy, so "TRUE" and "Yes" match. "1" and
// "0" are accepted as well.
bool ParseLogicalText(std::string_view text, bool& value) {
  std::string lower(text);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true" || lower == "t" || lower == "y" || lower == "yes" || lower == "1") {
    value = true;
    return true;
  }
  if (lower == "false" || lower == "f" || lower == "n" || lower == "no" || lower == "0") {
    value = false;
    return true;
  }
  return false;
}

namespace {

int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The length must be a multiple of 4, and each group of four digits gives three bytes, less one
// per '='. For example, "TQ==" gives T=19 and Q=16, so chunk = 0x4C0000 | 0x10000 = 0x4D0000, and
// only the byte 0x4D is kept. An empty text succeeds with no bytes.
bool DecodeBase64(std::string_view text, std::string& bytes) {
  bytes.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int digits[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + size_t(k)];
      // '=' counts as padding only in the last group and only in its third or fourth place.
      // Anywhere else it reaches Base64Digit and is refused.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        digits[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return false;  // data after padding
      digits[k] = Base64Digit(c);
      if (digits[k] < 0) return false;
    }
    const uint32_t chunk = uint32_t(digits[0]) << 18 | uint32_t(digits[1]) << 12 |
                           uint32_t(digits[2]) << 6 | uint32_t(digits[3]);
    bytes += char(chunk >> 16);
    if (padding < 2) bytes += char((chunk >> 8) & 0xFF);
    if (padding < 1) bytes += char(chunk & 0xFF);
  }
  return true;
}

// Every refusal in this file raises InvalidArgument. The caller adds the place (cell, field,
// argument) to the message.
[[noreturn]] void Refuse(const std::string& message) {
  throw EDbfError(TDbfErrorCode::InvalidArgument, message);
}

}  // namespace

// SetRecNo runs only for a number inside the record count. The second test still catches a move
// that did not land on that physical record, so any miss ends in NotFound. The message uses the
// singular "record" when the count is 1.
void GoToRecord(TDbf& dataset, int64_t recordNumber) {
  if (recordNumber >= 1 && recordNumber <= dataset.RecordCount())
    dataset.SetRecNo(int(recordNumber));
  if (recordNumber < 1 || dataset.PhysicalRecNo() != recordNumber) {
    const int count = dataset.RecordCount();
    throw EDbfError(TDbfErrorCode::NotFound,
                    "Record " + std::to_string(recordNumber) + " does not exist (the table has " +
                        std::to_string(count) + (count == 1 ? " record)." : " records)."));
  }
}

// An exception from change or from Post cancels the edit. An exception from Cancel itself is
// swallowed, so the rethrow carries the first error.
void PostOrCancel(TDbf& dataset, const std::function<void()>& change) {
  try {
    change();
    dataset.Post();
  } catch (...) {
    // The edit is dropped; a failure to drop it must not hide why.
    try {
      dataset.Cancel();
    } catch (...) {
    }
    throw;
  }
}

// A codePage of 0 skips the installed check. CheckWritable runs before CanModify, so an index that
// cannot be kept up to date is reported ahead of the code-page message.
void OpenTableForWriting(TDbf& dataset, const std::string& file, bool exclusive, int codePage) {
  if (codePage != 0 && !IsCodePageInstalled(codePage))
    throw EDbfError(TDbfErrorCode::Unsupported,
                    "Code page " + std::to_string(codePage) + " is not installed.");
  dataset.SetTableName(ExpandFileName(file));
  dataset.SetExclusive(exclusive);
  dataset.Open();
  // The table file says first why it cannot be written (an index it cannot keep up to date).
  dataset.DbfFile()->CheckWritable();
  if (!dataset.CanModify())
    throw EDbfError(TDbfErrorCode::Unsupported,
                    "The table " + file + " cannot be changed: its code page is not installed.");
}

// A codePage of 0 takes the table's active code page. asciiIsItself_ is true only when printable
// ASCII, tab, CR and LF all convert to identical bytes. In that case Encode copies pure ASCII text
// without converting it.
FieldInput::FieldInput(TDbf& dataset, int codePage)
    : dataset_(dataset), codePage_(codePage != 0 ? codePage : dataset.DbfFile()->ActiveCodePage()) {
  std::string ascii;
  for (int c = 0x20; c < 0x7F; ++c) ascii += char(c);
  ascii += "\t\r\n";
  asciiIsItself_ = ConvertCodePage(ascii, kCodePageUtf8, codePage_) == ascii;
  // Memo text is converted here, with every character checked, not by the blob stream.
  for (int i = 0; i < dataset.FieldCount(); ++i) {
    TField& field = dataset.Fields()[i];
    if (field.DataType() == ftMemo) field.SetTransliterate(false);
  }
}

TField* FieldInput::FindField(const std::string& name) const {
  return dataset_.FindField(name);
}

// The text is refused unless AppendValidUtf8 reproduces it byte for byte. Only then is it copied
// (UTF-8 target) or converted and converted back.
const std::string& FieldInput::Encode(std::string_view text) {
  if (asciiIsItself_ && IsAscii(text)) {
    encoded_.assign(text);
    return encoded_;
  }
  roundTrip_.clear();
  AppendValidUtf8(text, roundTrip_);
  if (roundTrip_ != text) Refuse("The text is not valid UTF-8.");
  if (codePage_ == kCodePageUtf8) {
    encoded_.assign(text);
    return encoded_;
  }
  // A character the code page lacks comes back as something else: find and name it.
  encoded_.clear();
  ConvertCodePage(text, kCodePageUtf8, codePage_, encoded_);
  roundTrip_.clear();
  ConvertCodePage(encoded_, codePage_, kCodePageUtf8, roundTrip_);
  if (roundTrip_ != text) {
    std::string back;
    // When the whole text fails the round trip, each character is converted alone, stepping by
    // SequenceLength cut to what is left, so the first one that does not survive can be named. If
    // every character survives alone, the general refusal below is raised.
    for (size_t i = 0; i < text.size();) {
      const size_t length =
          std::min(SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
      const std::string_view character = text.substr(i, length);
      back = ConvertCodePage(ConvertCodePage(character, kCodePageUtf8, codePage_), codePage_,
                             kCodePageUtf8);
      if (back != character) {
        Refuse("The character \"" + std::string(character) + "\" is not in code page " +
               std::to_string(codePage_) + ".");
      }
      i += length;
    }
    Refuse("The text does not convert to code page " + std::to_string(codePage_) + ".");
  }
  return encoded_;
}

// The length limit counts bytes in the target code page, not UTF-8 bytes. For example, "é" is 2
// bytes in UTF-8 but 1 byte in a single-byte code page, so it uses 1 byte of the field's size.
void FieldInput::PutText(TField& field, std::string_view text) {
  // A text field's value ends at its first NUL: what follows would be lost unseen.
  if (text.find('\0') != std::string_view::npos)
    Refuse("The text holds a NUL character, where the field's value would end.");
  const std::string& bytes = Encode(text);
  const size_t size = size_t(field.Size());
  if (bytes.size() > size) {
    Refuse("The text is too long: " + std::to_string(bytes.size()) + " bytes in code page " +
           std::to_string(codePage_) + ", the field holds " + std::to_string(size) + ".");
  }
  // The field's native form: the bytes in the table's code page, NUL-terminated.
  native_.assign(size + 1, '\0');
  // native_ was filled with size + 1 zeros, so the value is padded with NULs and always
  // terminated, even when bytes fills the whole field.
  std::memcpy(native_.data(), bytes.data(), bytes.size());
  TDbfFile& table = *dataset_.DbfFile();
  if (codePage_ == table.ActiveCodePage()) {
    field.SetData(native_.data());
  } else {
    // Bytes of another code page than the dataset reads the table in (a dBase III table names
    // none): the dataset would cut them as its own characters, so the table file's encoder
    // stores them as they are.
    table.SetFieldValueByDef(*table.FieldDefs()[field.FieldNo() - 1], ftString, native_.data(),
                             dataset_.ActiveBuffer() + TDbf::kRecordHeaderSize);
  }
}

// Autoincrement fields ignore any given value. A null or empty value clears every other field
// type.
void FieldInput::Put(TField& field, const std::string* value) {
  if (field.DataType() == ftAutoInc) return;
  if (value == nullptr || value->empty()) {
    field.Clear();
    return;
  }
  const std::string& text = *value;
  // All integer types are tested before the switch, so they share ParseInteger and SetAsLargeInt.
  if (IsIntegerType(field.DataType())) {
    int64_t number = 0;
    if (!ParseInteger(text, number)) Refuse("\"" + text + "\" is not a whole number.");
    field.SetAsLargeInt(number);
    return;
  }
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      PutText(field, text);
      return;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd: {
      double number = 0;
      if (!ParseFloat(text, number)) Refuse("\"" + text + "\" is not a number.");
      field.SetAsFloat(number);
      return;
    }
    case ftBoolean: {
      bool logical = false;
      if (!ParseLogicalText(text, logical)) Refuse("\"" + text + "\" is not true or false.");
      field.SetAsBoolean(logical);
      return;
    }
    case ftDate: {
      TDateTime date = 0;
      if (!ParseDateText(text, date))
        Refuse("\"" + text + "\" is not a date (" + kDateForms + ").");
      field.SetAsDateTime(date);
      return;
    }
    case ftDateTime:
    case ftTime: {
      TDateTime stamp = 0;
      if (!ParseDateTimeText(text, stamp)) {
        Refuse("\"" + text + "\" is not a date and time (" + kDateForms + ", then Thh:mm:ss).");
      }
      field.SetAsDateTime(stamp);
      return;
    }
    case ftMemo: {
      const std::string& bytes = Encode(text);
      // A dBase III memo ends at a 0x1A: a text holding one would be cut there.
      if (dataset_.DbfFile()->TableVersionOf() == tvDBase3 &&
          bytes.find('\x1A') != std::string::npos) {
        Refuse(
            "The text holds the character 0x1A, which ends a dBase III memo: the memo would "
            "be cut there.");
      }
      field.SetAsString(bytes);
      return;
    }
    case ftBlob:
    case ftGraphic:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftVarBytes: {
      std::string bytes;
      // All binary types take base64. The size limit applies only to ftVarBytes, whose bytes are
      // kept inside the record.
      if (!DecodeBase64(text, bytes)) Refuse("The value is not base64.");
      // Varbinary bytes live in the record: more than its room would be cut off unseen.
      if (field.DataType() == ftVarBytes && bytes.size() > size_t(field.Size())) {
        Refuse("The value is too long: " + std::to_string(bytes.size()) +
               " bytes, the field holds " + std::to_string(field.Size()) + ".");
      }
      field.SetAsString(bytes);
      return;
    }
    default:
      // Any data type not listed above is refused by name.
      Refuse("Fields of type " + FieldTypeName(field.DataType()) + " take no values here.");
  }
}

}  // namespace dbftool
