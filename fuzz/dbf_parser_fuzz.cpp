// Fuzz target: compiles arbitrary text against a small table with a field of every type and
// evaluates it on a record image, part of which may come from the input too (the deletion
// flag for DELETED() among it). Engine and
// compile errors and arithmetic faults are expected exceptions; a crash, a hang, a sanitizer
// report or a string result that is not exactly its key length is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "expr/dbf_parser.h"
#include "expr/expr_errors.h"
#include "expr_words.h"
#include "platform/db/date_time.h"
#include "platform/locale/code_pages.h"
#include "platform/locale/locales.h"
#include "platform/os/streams.h"
#include "tablefile/dbf_errors.h"
#include "tablefile/dbf_file.h"

namespace {

using namespace dbf;

struct FieldSpec {
  const char* name;
  char letter;
  int size;
  int decimals;
};

// A table in memory with one filled record.
struct FuzzTable {
  FuzzTable(TableVersion version, uint8_t languageId, const std::vector<FieldSpec>& fields) {
    TDbfFieldDefs defs;
    defs.SetDbfVersion(version);
    for (const FieldSpec& f : fields) {
      TDbfFieldDef* def = defs.AddDefinition();
      def->SetFieldName(f.name);
      if (f.size > 0) def->SetSize(f.size);
      def->SetPrecision(f.decimals);
      def->SetNativeFieldType(f.letter);
    }
    file.SetStream(&stream);
    file.SetMode(pmMemoryNew);
    file.SetTableVersionOf(version);
    file.SetFileLanguageId(languageId);
    file.OpenTable();
    file.CreateStructure(defs, 512);
    record.resize(size_t(file.RecordSize()));
    file.InitNewRecord(record.data());
    for (int i = 0; i < file.FieldDefs().Count(); ++i) {
      const TDbfFieldDef& def = *file.FieldDefs()[i];
      switch (def.FieldType()) {
        case platform::ftString:
          file.SetFieldValueByDef(def, platform::ftString, "Smith", record.data());
          break;
        case platform::ftDate:
        case platform::ftDateTime: {
          const double value = platform::EncodeDate(1999, 12, 31) + 0.25;
          file.SetFieldValueByDef(def, platform::ftDateTime, &value, record.data());
          break;
        }
        case platform::ftBoolean: {
          const int16_t value = 1;
          file.SetFieldValueByDef(def, platform::ftBoolean, &value, record.data());
          break;
        }
        case platform::ftMemo:
        case platform::ftBlob:
        case platform::ftDBaseOle:
        case platform::ftBytes:
          break;
        default: {
          const double value = -12.5;
          file.SetFieldValueByDef(def, platform::ftFloat, &value, record.data());
          break;
        }
      }
    }
  }

  platform::TMemoryStream stream;
  TDbfFile file;
  std::vector<uint8_t> record;
};

FuzzTable& FoxProTable() {
  static FuzzTable table(tvFoxPro, 0x65,  // code page 866
                         {{"NAME", 'C', 12, 0},
                          {"AGE", 'N', 3, 0},
                          {"COUNT", 'N', 8, 0},
                          {"BIG", 'N', 15, 0},
                          {"PRICE", 'N', 9, 2},
                          {"BORN", 'D', 0, 0},
                          {"OK", 'L', 0, 0},
                          {"ID", 'I', 0, 0},
                          {"RATE", 'B', 0, 0},
                          {"STAMP", 'T', 0, 0},
                          {"CASH", 'Y', 0, 0},
                          {"NOTE", 'M', 0, 0},
                          {"LONG", 'C', 99, 0}});
  return table;
}

FuzzTable& DBase7Table() {
  static FuzzTable table(tvDBase7, 0x57,
                         {{"NAME", 'C', 40, 0},
                          {"ID", 'I', 0, 0},
                          {"SEQ", '+', 0, 0},
                          {"RATE", 'O', 0, 0},
                          {"WHEN", '@', 0, 0},
                          {"BORN", 'D', 0, 0}});
  return table;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void EvaluateAndCheck(TDbfParser& parser, const uint8_t* record, int32_t recNo) {
  const ResultKind kind = parser.GetResultKind();
  if (kind == rkUnknown) return;
  const int length = parser.ResultLength();
  Check(length >= 0 && length <= TDbfParser::kMaxResultLength);
  const char* value = parser.EvaluateRecord(record, recNo);
  Check(value != nullptr);
  // Every byte of the answer must be readable (the sanitizer checks the reads).
  volatile unsigned sum = 0;
  const int readable = kind == rkString ? length : FixedValueSize(kind);
  for (int i = 0; i < readable; ++i) sum = sum + static_cast<unsigned char>(value[i]);
  if (kind == rkString && parser.IsComputed()) Check(value[length] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool pinned = [] {
    platform::SetSystemCodePages(platform::kCodePageUtf8, 866);
    platform::SetUserDefaultLCID(platform::kLocaleUsEnglish);
    return true;
  }();
  (void)pinned;
  if (size == 0) return 0;
  // Byte 0: options and table. Then the expression up to a zero byte, as text or (bit 6) one
  // whole word per byte; what follows the zero byte overwrites the start of the record image.
  const uint8_t options = data[0];
  FuzzTable& table = (options & 8) ? DBase7Table() : FoxProTable();
  static const std::vector<std::string> vocabulary = [] {
    std::vector<std::string> names;
    for (FuzzTable* t : {&FoxProTable(), &DBase7Table()}) {
      for (int i = 0; i < t->file.FieldDefs().Count(); ++i)
        names.push_back(t->file.FieldDefs()[i]->FieldName());
    }
    return fuzz_support::ExpressionVocabulary(names);
  }();
  const char* textStart = reinterpret_cast<const char*>(data) + 1;
  const size_t rest = size - 1;
  const void* zero = std::memchr(textStart, 0, rest);
  const size_t textLength = zero ? size_t(static_cast<const char*>(zero) - textStart) : rest;
  const std::string words =
      (options & 64)
          ? fuzz_support::TextFromWordNumbers(std::string_view(textStart, textLength), vocabulary)
          : std::string();
  const std::string_view text =
      (options & 64) ? std::string_view(words) : std::string_view(textStart, textLength);
  const int32_t recNo = int32_t(size);
  std::vector<uint8_t> record = table.record;
  if (zero) {
    const size_t tail = rest - textLength - 1;
    std::memcpy(record.data(), textStart + textLength + 1, std::min(tail, record.size()));
  }

  TDbfParser parser(&table.file);
  parser.SetIgnoreCase((options & 1) != 0);
  parser.SetWildcardEquals((options & 2) != 0);
  parser.SetRawStrings((options & 4) == 0);
  try {
    parser.Parse(text);
  } catch (const platform::Exception&) {
    Check(parser.CurrentText().empty() && parser.GetResultKind() == rkUnknown);
    return 0;
  }
  try {
    EvaluateAndCheck(parser, record.data(), recNo);
    // Switching the options reloads and compiles the same text again.
    if (options & 16) {
      parser.SetRawStrings(!parser.RawStrings());
      EvaluateAndCheck(parser, record.data(), recNo);
    }
    if (options & 32) {
      parser.SetIgnoreCase(!parser.IgnoreCase());
      parser.SetWildcardEquals(!parser.WildcardEquals());
      EvaluateAndCheck(parser, record.data(), recNo);
    }
  } catch (const EDivByZero&) {
  } catch (const EZeroDivide&) {
  } catch (const EDbfError&) {
    // Only re-parsing with translated text can be refused (a longer key than raw text).
    Check((options & 16) != 0);
  }
  return 0;
}
