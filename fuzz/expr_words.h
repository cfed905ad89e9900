// A second reading of fuzz input for the expression targets: each byte picks one whole token
// (a word of the expression library by name or alias, a variable or field name, a bracket, a
// comma or a literal), so every function and operator is one byte away from the fuzzer, however
// long its name.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr_library.h"

namespace fuzz_support {

inline std::vector<std::string> ExpressionVocabulary(const std::vector<std::string>& names) {
  std::set<std::string> words(names.begin(), names.end());
  const dbf::TExprLibrary& library = dbf::ExprLibrary();
  for (const dbf::TExpressList* list :
       {&library.GeneralWords, &library.IgnoreCaseCompareWords, &library.IgnoreCaseExactEquals,
        &library.IgnoreCaseWildcardEquals, &library.CaseCompareWords, &library.CaseExactEquals,
        &library.CaseWildcardEquals}) {
    for (int i = 0; i < list->Count(); ++i) {
      const dbf::TExprWord* word = list->Item(i);
      // Names with a space (the signs) are put in place by the compiler, never written.
      if (word->Name().find(' ') == std::string::npos) words.insert(word->Name());
      if (!word->Alias().empty()) words.insert(word->Alias());
    }
  }
  for (const char* literal :
       {"0", "1", "-1", "10", "255", "2147483647", "2.5", "0.005", "$1F", "''", "'abc'", "' a b '",
        "'*b*'", "'12/31/1999'", "'2/30/2000'", "' -12.5e3x'", ".T.", ".F.", "()"}) {
    words.insert(literal);
  }
  return {words.begin(), words.end()};
}

// The text the bytes spell, one token per byte, separated by spaces.
inline std::string TextFromWordNumbers(std::string_view bytes,
                                       const std::vector<std::string>& vocabulary) {
  std::string text;
  for (unsigned char b : bytes) {
    text += vocabulary[b % vocabulary.size()];
    text += ' ';
  }
  return text;
}

}  // namespace fuzz_support
