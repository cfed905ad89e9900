// Fuzz target: compiles arbitrary text as an expression over a few variables of every kind,
// then evaluates it, with a record image for DELETED() and RECNO(). Compile errors and
// arithmetic faults are expected exceptions; anything else (a crash, a hang, a sanitizer
// report) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr_errors.h"
#include "expr/expr_parser.h"
#include "expr_words.h"
#include "tablefile/dbf_errors.h"

namespace {

struct Variables {
  int32_t i = 7;
  int32_t zero = 0;
  int64_t large = -3;
  double f = 2.5;
  double date = 39083.0;
  uint8_t flag = 1;
  const char* text = "Hello";
  const char* raw = "Smith     ";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Variables vars;
  static dbf::TExpressionParser* parser = [] {
    static dbf::TExpressionParser instance;
    instance.SetCodePage(1252);
    instance.SetLocale(0x0409);
    instance.AddIntegerVariable("I", &vars.i);
    instance.AddIntegerVariable("Z", &vars.zero);
    instance.AddLargeIntVariable("L", &vars.large);
    instance.AddFloatVariable("F", &vars.f);
    instance.AddDateTimeVariable("D", &vars.date);
    instance.AddBooleanVariable("B", &vars.flag);
    instance.AddStringVariable("S", &vars.text);
    instance.AddStringVariable("R", &vars.raw, 10);
    return &instance;
  }();
  static const std::vector<std::string> vocabulary =
      fuzz_support::ExpressionVocabulary({"I", "Z", "L", "F", "D", "B", "S", "R"});
  if (size == 0) return 0;
  // The first byte picks the comparison options and how the rest reads: as the expression's
  // text, or (bit 2) one whole word per byte. Bit 3 marks the record deleted.
  parser->SetIgnoreCase((data[0] & 1) != 0);
  parser->SetWildcardEquals((data[0] & 2) != 0);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string words =
      (data[0] & 4) ? fuzz_support::TextFromWordNumbers(rest, vocabulary) : std::string();
  const std::string_view text = (data[0] & 4) ? std::string_view(words) : rest;
  static uint8_t record[2] = {' ', 'x'};
  record[0] = (data[0] & 8) ? '*' : ' ';
  parser->SetRecord(record, int32_t(size));
  try {
    parser->Parse(text);
  } catch (const platform::Exception&) {
    return 0;
  }
  try {
    parser->RunSteps();
    if (parser->GetResultKind() == dbf::rkString) {
      const int max = parser->MaxResultLength();
      // The length measured at compile time bounds every value.
      if (max >= 0 && parser->ResultText().size() > size_t(max)) __builtin_trap();
      std::string key(size_t(max >= 0 ? max : 16), '\0');
      parser->CopyResultPadded(key.data(), key.size());
    }
  } catch (const dbf::EDivByZero&) {
  } catch (const dbf::EZeroDivide&) {
  }
  return 0;
}
