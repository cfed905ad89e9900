// Compilation in six stages (tokenizing, token checks, tree building, argument resolution,
// constant folding, linking) and evaluation of the step list.
#include "expr/expr_parser.h"

#include <algorithm>
#include <cstring>

#include "expr/expr_errors.h"
#include "expr/expr_library.h"
#include "platform/db/date_text.h"
#include "platform/locale/code_pages.h"
#include "tablefile/dbf_errors.h"

namespace dbf {

namespace {

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 32;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || IsDigit(c);
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsTruthLetter(char c) {
  c = char(c & ~0x20);
  return c == 'T' || c == 'F';
}

// Length of a dotted word at pos: a point, ASCII letters and a point (.AND., .T.); else 0.
size_t DottedWordLength(std::string_view text, size_t pos) {
  if (pos >= text.size() || text[pos] != '.') return 0;
  size_t end = pos + 1;
  while (end < text.size() && IsAsciiLetter(text[end])) ++end;
  if (end == pos + 1 || end >= text.size() || text[end] != '.') return 0;
  return end + 1 - pos;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsKind(const TExprWord* word, ResultKind kind) {
  return word->GetResultKind() == kind;
}
bool IsLeft(const TExprWord* word) {
  return IsKind(word, rkLeftBracket);
}
bool IsRight(const TExprWord* word) {
  return IsKind(word, rkRightBracket);
}
bool IsComma(const TExprWord* word) {
  return IsKind(word, rkComma);
}
bool IsPrefixOperator(const TExprWord* word) {
  return word->IsOperator() && word->MaxArgs() == 1;
}

int32_t ParseDecimalInteger(const std::string& token) {
  int64_t value = 0;
  bool valid = !token.empty();
  for (char c : token) {
    if (!IsDigit(c)) {
      valid = false;
      break;
    }
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) {
      valid = false;
      break;
    }
  }
  if (!valid) throw EParserException(Format(STRING_INVALID_INTEGER, {token}));
  return int32_t(value);
}

// Hexadecimal digits after the prefix: up to 32 bits, read as a signed 32-bit value.
int32_t ParseHexInteger(const std::string& token, size_t from) {
  uint64_t value = 0;
  bool valid = token.size() > from;
  for (size_t i = from; i < token.size() && valid; ++i) {
    const char c = token[i];
    if (!IsHexDigit(c)) {
      valid = false;
      break;
    }
    const int digit = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + uint64_t(digit);
    if (value > 0xFFFFFFFFu) valid = false;
  }
  if (!valid) throw EParserException(Format(STRING_INVALID_INTEGER, {token}));
  return int32_t(uint32_t(value));
}

}  // namespace

// ---- construction ----

TCustomExpressionParser::TCustomExpressionParser() : resultBuffer_(32) {
  context_.codePage = platform::GetACP();
  context_.locale = platform::GetUserDefaultLCID();
}

TCustomExpressionParser::~TCustomExpressionParser() = default;

TExprWord* TCustomExpressionParser::AddWord(ExprWordPtr word) {
  TExprWord* raw = word.get();
  words_.Insert(std::move(word));
  return raw;
}

TExprWord* TCustomExpressionParser::AddStringVariable(const std::string& name,
                                                      const char* const* valueAddress,
                                                      int fixedLength) {
  return AddWord(std::make_shared<TStringVariable>(name, valueAddress, fixedLength));
}
TExprWord* TCustomExpressionParser::AddBooleanVariable(const std::string& name,
                                                       const uint8_t* valueAddress) {
  return AddWord(std::make_shared<TBooleanVariable>(name, valueAddress));
}
TExprWord* TCustomExpressionParser::AddFloatVariable(const std::string& name,
                                                     const double* valueAddress) {
  return AddWord(std::make_shared<TFloatVariable>(name, valueAddress));
}
TExprWord* TCustomExpressionParser::AddIntegerVariable(const std::string& name,
                                                       const int32_t* valueAddress) {
  return AddWord(std::make_shared<TIntegerVariable>(name, valueAddress));
}
TExprWord* TCustomExpressionParser::AddLargeIntVariable(const std::string& name,
                                                        const int64_t* valueAddress) {
  return AddWord(std::make_shared<TLargeIntVariable>(name, valueAddress));
}
TExprWord* TCustomExpressionParser::AddDateTimeVariable(const std::string& name,
                                                        const double* valueAddress) {
  return AddWord(std::make_shared<TDateTimeVariable>(name, valueAddress));
}

// ---- results ----

ResultKind TCustomExpressionParser::GetResultKind() const {
  return steps_.empty() ? rkUnknown : resultKind_;
}

int32_t TCustomExpressionParser::ResultInteger() const {
  int32_t value;
  std::memcpy(&value, resultBuffer_.Begin(), sizeof value);
  return value;
}

int64_t TCustomExpressionParser::ResultLargeInt() const {
  int64_t value;
  std::memcpy(&value, resultBuffer_.Begin(), sizeof value);
  return value;
}

double TCustomExpressionParser::ResultFloat() const {
  double value;
  std::memcpy(&value, resultBuffer_.Begin(), sizeof value);
  return value;
}

bool TCustomExpressionParser::ResultBoolean() const {
  return resultBuffer_.Begin()[0] != 0;
}

void TCustomExpressionParser::CopyResultPadded(char* dest, size_t length) const {
  const std::string_view text = resultBuffer_.Text();
  const size_t copied = std::min(length, text.size());
  std::memcpy(dest, text.data(), copied);
  std::memset(dest + copied, ' ', length - copied);
}

// ---- evaluation ----

void TCustomExpressionParser::RunSteps() {
  RunStepList(steps_);
}

void TCustomExpressionParser::ClearSteps() {
  steps_.clear();
  constants_.clear();
  resultBuffer_.pos = 0;
  resultKind_ = rkUnknown;
  maxResultLength_ = 0;
}

// ---- compilation ----

void TCustomExpressionParser::Compile(std::string_view text) {
  TCustomExpressionParser::ClearSteps();
  text = TrimBlanks(text);
  if (text.empty()) return;
  Tokens tokens = Tokenize(text);
  if (tokens.empty()) return;
  MarkSigns(tokens);
  CheckTokens(tokens);
  std::unique_ptr<ExprNode> root = BuildTree(tokens, 0, int(tokens.size()) - 1, 0);
  if (!root) return;
  ResolveArguments(*root);
  if (FoldEnabled) FoldConstants(root);
  const ResultKind kind = root->Word->GetResultKind();
  const int maxLength = MeasureLength(*root);
  StepList steps;
  resultBuffer_.pos = 0;
  LinkSteps(std::move(root), &resultBuffer_, steps);
  resultBuffer_.pos = 0;
  steps_ = std::move(steps);
  resultKind_ = kind;
  maxResultLength_ = maxLength;
}

// Stage 1: the text becomes a list of words; literals become constants of this parser.
TCustomExpressionParser::Tokens TCustomExpressionParser::Tokenize(std::string_view text) {
  Tokens tokens;
  const size_t length = text.size();
  size_t pos = 0;
  // After a value or a closing bracket an operator is expected: there "$" is "contained in",
  // elsewhere it starts a hexadecimal number.
  const auto followsOperand = [&tokens] {
    return !tokens.empty() && (tokens.back()->IsValueWord() || IsRight(tokens.back()));
  };
  const auto readNumber = [&](bool hex) {
    while (pos < length && (hex ? IsHexDigit(text[pos]) : IsDigit(text[pos]))) ++pos;
    // A point that starts a dotted word (1.AND.) is not the number's.
    if (pos < length && text[pos] == DecimalPoint && DottedWordLength(text, pos) == 0) {
      ++pos;
      while (pos < length && IsDigit(text[pos])) ++pos;
    }
    // Only a lower-case "e" starts an exponent.
    if (pos < length && text[pos] == 'e') {
      ++pos;
      if (pos < length && (text[pos] == '+' || text[pos] == '-')) ++pos;
      while (pos < length && IsDigit(text[pos])) ++pos;
    }
  };
  while (pos < length) {
    bool isConstant = false;
    while (pos + 1 < length && text[pos] == ' ') ++pos;
    const size_t start = pos;
    const char c = text[pos];
    if (c == HexPrefix && !followsOperand()) {
      ++pos;
      if (pos < length && IsHexDigit(text[pos])) {
        isConstant = true;
        readNumber(true);
      } else {
        while (pos < length && IsIdentChar(text[pos])) ++pos;
      }
    } else if (const size_t dotted = DottedWordLength(text, pos)) {
      // .AND., .OR., .NOT., .T., .F.: the truth values are constants.
      pos += dotted;
      isConstant = dotted == 3 && IsTruthLetter(text[start + 1]);
    } else if (c == DecimalPoint) {
      isConstant = true;
      readNumber(false);
    } else if (c == '\'' || c == '"') {
      isConstant = true;
      const size_t close = text.find(c, pos + 1);
      pos = close == std::string_view::npos ? length : close + 1;
    } else if (IsIdentStart(c)) {
      while (pos < length && IsIdentChar(text[pos])) ++pos;
    } else if (IsDigit(c)) {
      isConstant = true;
      readNumber(false);
    } else {
      ++pos;
      const char next = pos < length ? text[pos] : '\0';
      if (c == '<' || c == '>' || c == '=') {
        if (next == '<' || next == '=' || next == '>') ++pos;
      } else if (c == '!' || c == ':') {
        if (next == '=') ++pos;
      } else if (c == '&' || c == '|') {
        if (next == c) ++pos;
      }
    }
    const std::string token(isConstant ? text.substr(start, pos - start)
                                       : TrimBlanks(text.substr(start, pos - start)));
    if (token.empty()) continue;
    if (isConstant) {
      tokens.push_back(MakeConstant(token));
      continue;
    }
    size_t after = pos;
    while (after < length && IsBlank(text[after])) ++after;
    tokens.push_back(WordForName(token, after < length && text[after] == '('));
  }
  return tokens;
}

std::string UpperCaseNames(std::string_view text) {
  std::string result(text);
  size_t pos = 0;
  while (pos < result.size()) {
    const char c = result[pos];
    if (c == '\'' || c == '"') {
      const size_t close = result.find(c, pos + 1);
      pos = close == std::string::npos ? result.size() : close + 1;
    } else if (IsDigit(c)) {
      while (pos < result.size() && IsIdentChar(result[pos])) ++pos;
    } else if (IsIdentStart(c)) {
      for (; pos < result.size() && IsIdentChar(result[pos]); ++pos) {
        result[pos] = platform::AsciiUpper(result[pos]);
      }
    } else {
      ++pos;
    }
  }
  return result;
}

TExprWord* TCustomExpressionParser::MakeConstant(const std::string& token) {
  const std::string& text = token;
  ExprWordPtr constant;
  if (DottedWordLength(text, 0) == text.size()) {  // .T. or .F.
    const bool truth = platform::AsciiUpper(text[1]) == 'T';
    constant = std::make_shared<TBooleanConstant>(text, truth);
  } else if (text[0] == HexPrefix) {
    constant = std::make_shared<TIntegerConstant>(ParseHexInteger(token, 1));
  } else if (text[0] == '\'' || text[0] == '"') {
    constant = std::make_shared<TStringConstant>(text);
  } else if (text.find(DecimalPoint) != std::string::npos) {
    std::string number = text;
    std::replace(number.begin(), number.end(), DecimalPoint, '.');
    constant = std::make_shared<TFloatConstant>(text, number);
  } else {
    constant = std::make_shared<TIntegerConstant>(ParseDecimalInteger(text));
  }
  constants_.push_back(constant);
  return constant.get();
}

// The word a name stands for. A name followed by "(" calls a function of that name; a name
// without brackets is a variable (a table's field) when there is one, and only otherwise the
// function: a field called DATE or YEAR stays reachable beside DATE() and YEAR().
TExprWord* TCustomExpressionParser::WordForName(const std::string& name, bool call) {
  const auto isCall = [](const TExprWord* w) { return w->IsFunction() && !w->IsOperator(); };
  const auto isOther = [&](const TExprWord* w) { return !isCall(w); };
  // The first word of the name's run of overloads that satisfies the test.
  const auto find = [this, &name](auto&& test) -> TExprWord* {
    int index = 0;
    if (!words_.Find(name, index)) return nullptr;
    const std::string& found = words_.Item(index)->Name();
    for (int i = index; i < words_.Count(); ++i) {
      TExprWord* word = words_.Item(i);
      if (CompareWordNames(word->Name(), found) != 0) break;
      if (test(word)) return word;
    }
    return nullptr;
  };
  if (call) {
    if (TExprWord* function = find(isCall)) return function;
  }
  if (TExprWord* word = find(isOther)) return word;
  if (TExprWord* function = find(isCall)) {
    if (!ResolveVariable(name)) return function;
    if (TExprWord* variable = find(isOther)) return variable;
    return function;
  }
  ResolveUnknownWord(name);
  if (TExprWord* word = find(isOther)) return word;
  throw EParserException(std::string(STRING_UNKNOWN_VARIABLE) + name + STRING_UNKNOWN_VARIABLE_END);
}

// A "-" or "+" where an operand is expected (at the start, after an operator, an opening
// bracket or a comma) is a sign, not an operator with a missing left operand.
void TCustomExpressionParser::MarkSigns(Tokens& tokens) const {
  TExprWord* negate = words_.Lookup(kNegateName);
  TExprWord* plusSign = words_.Lookup(kPlusSignName);
  for (size_t i = 0; i < tokens.size(); ++i) {
    TExprWord* word = tokens[i];
    if (!word->IsOperator() || (word->Name() != "-" && word->Name() != "+")) continue;
    const TExprWord* previous = i > 0 ? tokens[i - 1] : nullptr;
    if (previous && !previous->IsOperator() && !IsLeft(previous) && !IsComma(previous)) continue;
    TExprWord* sign = word->Name() == "-" ? negate : plusSign;
    if (sign) tokens[i] = sign;
  }
}

// Stage 2.
void TCustomExpressionParser::CheckTokens(const Tokens& tokens) const {
  int brackets = 0;
  for (const TExprWord* word : tokens) {
    if (IsLeft(word)) ++brackets;
    if (IsRight(word)) --brackets;
  }
  if (brackets != 0) throw EParserException(STRING_UNEQUAL_BRACKETS);
  const size_t count = tokens.size();
  for (size_t i = 0; i < count; ++i) {
    const TExprWord* word = tokens[i];
    const TExprWord* next = i + 1 < count ? tokens[i + 1] : nullptr;
    if (next && word->IsValueWord() && next->IsValueWord()) {
      throw EParserException(std::string(STRING_MISSING_OPERATOR_BETWEEN) + word->Name() +
                             "' and '" + next->Name() + "'");
    }
    // A function's empty brackets are a call without arguments (DATE()).
    const bool afterFunction = i > 0 && tokens[i - 1]->IsFunction() && !tokens[i - 1]->IsOperator();
    if (IsLeft(word) && (!next || (IsRight(next) && !afterFunction))) {
      throw EParserException(STRING_EMPTY_BRACKETS);
    }
    if (IsRight(word) && next && IsLeft(next)) {
      throw EParserException(STRING_MISSING_OPERATOR_BRACKETS);
    }
    if (IsRight(word) && next && next->IsValueWord()) {
      throw EParserException(STRING_MISSING_OPERATOR_AFTER_BRACKET);
    }
    if (IsLeft(word) && i > 0 && tokens[i - 1]->IsValueWord()) {
      throw EParserException(STRING_MISSING_OPERATOR_BEFORE_BRACKET);
    }
  }
}

// Stage 3: the root of tokens[first..last], or nullptr for an empty range.
std::unique_ptr<ExprNode> TCustomExpressionParser::BuildTree(const Tokens& tokens, int first,
                                                             int last, int depth) {
  if (depth > kMaxNesting) throw EParserException(STRING_EXPRESSION_TOO_DEEP);
  // Strip brackets enclosing the whole range (but not "(a) + (b)").
  int k = 0;
  while (first + k < last && IsLeft(tokens[size_t(first + k)])) ++k;
  int r = 0;
  while (last - r > first && IsRight(tokens[size_t(last - r)])) ++r;
  k = std::min(k, r);
  int m = k;
  for (int p = first + k, d = k; p <= last - d && d > 0; ++p) {
    if (IsLeft(tokens[size_t(p)])) ++d;
    if (IsRight(tokens[size_t(p)])) {
      --d;
      m = std::min(m, d);
    }
  }
  if (m > 0) {
    first += m;
    last -= m;
  }
  if (first > last) return nullptr;

  std::unique_ptr<ExprNode> node = NewNode();
  if (first == last) {
    TExprWord* word = tokens[size_t(first)];
    if (IsLeft(word) || IsRight(word) || IsComma(word)) {
      throw EParserException(STRING_OPERATOR_FUNCTION_MISSING);
    }
    node->Word = word;
    node->Step = word->Step();
    if (word->IsValueWord()) {
      node->Args[0] = word->ValueRef();
      if (word->FixedLength() >= 0) node->Args[1] = word->LengthRef();
    }
    return node;
  }

  // The loosest operator at bracket depth 0 is the root. Among two-operand operators of equal
  // precedence the rightmost wins, so that a - b - c is (a - b) - c; among prefix operators
  // (NOT, signs) the leftmost, so that NOT NOT a is NOT (NOT a).
  int op = -1;
  int best = -1;
  int depthHere = 0;
  for (int p = first; p <= last; ++p) {
    const TExprWord* word = tokens[size_t(p)];
    if (IsLeft(word)) ++depthHere;
    if (IsRight(word)) --depthHere;
    if (depthHere != 0 || !word->IsOperator()) continue;
    const int precedence = word->Precedence();
    if (precedence > best || (precedence == best && !IsPrefixOperator(word))) {
      best = precedence;
      op = p;
    }
  }
  if (op >= 0) {
    node->Word = tokens[size_t(op)];
    node->Step = node->Word->Step();
    int slot = 0;
    if (op > first) node->Children[slot++] = BuildTree(tokens, first, op - 1, depth + 1);
    if (op < last) node->Children[slot] = BuildTree(tokens, op + 1, last, depth + 1);
    return node;
  }
  if (tokens[size_t(first)]->IsFunction()) {
    BuildCall(*node, tokens, first, last, depth);
    return node;
  }
  throw EParserException(STRING_OPERATOR_FUNCTION_MISSING);
}

// A function call: the name, "(", arguments separated by commas at depth 1, ")".
void TCustomExpressionParser::BuildCall(ExprNode& node, const Tokens& tokens, int first, int last,
                                        int depth) {
  node.Word = tokens[size_t(first)];
  node.Step = node.Word->Step();
  // A name followed by anything but its bracketed arguments leaves tokens unaccounted for.
  if (!IsLeft(tokens[size_t(first + 1)])) throw EParserException(STRING_OPERATOR_FUNCTION_MISSING);
  int child = 0;
  int argStart = first + 2;
  int level = 1;
  int close = -1;
  for (int p = first + 2; p <= last; ++p) {
    const TExprWord* word = tokens[size_t(p)];
    if (IsLeft(word)) ++level;
    if (IsRight(word) && --level == 0) {
      close = p;
      break;
    }
    if (IsComma(word) && level == 1) {
      if (child >= kMaxArgs) throw EParserException(STRING_TOO_MANY_OPERANDS);
      node.Children[child++] = BuildTree(tokens, argStart, p - 1, depth + 1);
      argStart = p + 1;
    }
  }
  if (close < 0) throw EParserException(STRING_UNEQUAL_BRACKETS);
  if (close < last) throw EParserException(STRING_OPERATOR_FUNCTION_MISSING);
  if (child >= kMaxArgs) throw EParserException(STRING_TOO_MANY_OPERANDS);
  node.Children[child] = BuildTree(tokens, argStart, close - 1, depth + 1);
}

// Whether an operator of this word's name compares two dates.
bool TCustomExpressionParser::ComparesDates(const TExprWord& word) const {
  int index = 0;
  if (!word.IsOperator() || word.MaxArgs() != 2 || !words_.Find(word.Name(), index)) return false;
  for (int i = index; i < words_.Count(); ++i) {
    const TExprWord* overload = words_.Item(i);
    if (CompareWordNames(overload->Name(), word.Name()) != 0) break;
    if (overload->IsOperator() && overload->ArgTypes() == "DD") return true;
  }
  return false;
}

// A date compared with a text literal: the literal is read as a date here, once, in either form
// dbftool takes (or with a time after it), so that BORN >= "1990-05-01" compares dates. A blank
// literal is the blank date, the value an empty date field has.
void TCustomExpressionParser::ReadDateConstants(ExprNode& node, bool* resolved) {
  if (!node.Children[0] || !node.Children[1] || !ComparesDates(*node.Word)) return;
  for (int i = 0; i < 2; ++i) {
    ResolveArguments(*node.Children[i]);
    resolved[i] = true;
  }
  for (int i = 0; i < 2; ++i) {
    ExprNode& operand = *node.Children[i];
    const auto* literal = dynamic_cast<const TStringConstant*>(operand.Word);
    if (!literal || !IsKind(node.Children[1 - i]->Word, rkDateTime)) continue;
    const std::string_view text = TrimBlanks(literal->Value());
    platform::TDateTime date = 0;
    // A time alone reads as a date-time on day 0: not a date anyone means here.
    const bool withTime = text.find_first_of(" T") != std::string_view::npos;
    if (!text.empty() && !platform::ParseDateText(text, date) &&
        !(withTime && platform::ParseDateTimeText(text, date))) {
      throw EParserException(
          Format(STRING_INVALID_DATE_CONSTANT, {literal->Value(), platform::kDateForms}));
    }
    auto constant = std::make_shared<TDateTimeConstant>(literal->Name(), date);
    operand.Word = constant.get();
    operand.Step = constant->Step();
    operand.Args[0] = constant->ValueRef();
    operand.Args[1] = nullptr;
    constants_.push_back(std::move(constant));
  }
}

// Stage 4: among the words of the node's name, the first whose argument kinds match exactly.
void TCustomExpressionParser::ResolveArguments(ExprNode& node) {
  bool resolved[kMaxArgs] = {};
  ReadDateConstants(node, resolved);
  enum { kOk, kTooFew, kMismatch, kTooMany } state;
  // The error reported: a wrong number of arguments when some variant took the arguments'
  // kinds, which says more than the mismatch of the last variant tried.
  auto reported = kMismatch;
  int taken = 0;
  bool alternative;
  do {
    state = kOk;
    alternative = false;
    taken = 0;
    const TExprWord* word = node.Word;
    const std::string types = word->ArgTypes();
    for (int i = 0; i < word->MaxArgs() && node.Children[i] && state == kOk; ++i) {
      // Children do not depend on the variant tried, so each is resolved once.
      if (!resolved[i]) {
        ResolveArguments(*node.Children[i]);
        resolved[i] = true;
      }
      const ResultKind wanted = KindFromLetter(i < int(types.size()) ? types[size_t(i)] : '?');
      if (wanted != node.Children[i]->Word->GetResultKind()) state = kMismatch;
      ++taken;
    }
    if (state == kOk && taken < word->MinArgs()) state = kTooFew;
    if (state == kOk) {
      for (int i = std::max(word->MaxArgs(), 0); i < kMaxArgs; ++i) {
        if (node.Children[i]) state = kTooMany;
      }
    }
    if (state == kTooFew || state == kTooMany) reported = state;
    if (state != kOk) {
      const int index = words_.IndexOf(word);
      if (index >= 0 && index + 1 < words_.Count()) {
        TExprWord* next = words_.Item(index + 1);
        if (CompareWordNames(next->Name(), word->Name()) == 0) {
          node.Word = next;
          node.Step = next->Step();
          alternative = true;
        }
      }
    }
  } while (state != kOk && alternative);
  if (state != kOk) state = reported;
  switch (state) {
    case kTooFew:
      throw EParserException(STRING_TOO_FEW_OPERANDS);
    case kMismatch:
      throw EParserException(STRING_ARGUMENT_TYPE_MISMATCH);
    case kTooMany:
      throw EParserException(STRING_TOO_MANY_OPERANDS);
    case kOk:
      break;
  }
  // An empty argument ends the list: what follows it is not used.
  node.ArgCount = taken;
  for (int i = taken; i < kMaxArgs; ++i) node.Children[i].reset();
}

bool TCustomExpressionParser::CanVary(const ExprNode& node) const {
  if (node.Word->Varies()) return true;
  for (int i = 0; i < node.ArgCount; ++i) {
    if (node.Children[i] && CanVary(*node.Children[i])) return true;
  }
  return false;
}

// Stage 5: a function or operator over constants only becomes the constant it evaluates to.
void TCustomExpressionParser::FoldConstants(std::unique_ptr<ExprNode>& node) {
  if (CanVary(*node)) {
    for (int i = 0; i < node->ArgCount; ++i) FoldConstants(node->Children[i]);
    return;
  }
  if (!node->Word->IsFunction()) return;
  const ResultKind kind = node->Word->GetResultKind();
  StepList steps;
  resultBuffer_.pos = 0;
  LinkSteps(std::move(node), &resultBuffer_, steps);
  resultBuffer_.pos = 0;
  RunStepList(steps);
  ExprWordPtr constant;
  switch (kind) {
    case rkString:
      constant = TStringConstant::FromValue(std::string(ResultText()));
      break;
    case rkBoolean:
      constant = std::make_shared<TBooleanConstant>(std::string(), ResultBoolean());
      break;
    case rkInteger:
      constant = std::make_shared<TIntegerConstant>(ResultInteger());
      break;
    case rkLargeInt:
      constant = std::make_shared<TLargeIntConstant>(ResultLargeInt());
      break;
    case rkFloat:
      constant = std::make_shared<TFloatConstant>(std::string(), ResultFloat());
      break;
    default:
      constant = std::make_shared<TDateTimeConstant>(std::string(), ResultFloat());
      break;
  }
  constants_.push_back(constant);
  node = NewNode();
  node->Word = constant.get();
  node->Step = constant->Step();
  node->Args[0] = constant->ValueRef();
}

int TCustomExpressionParser::MeasureLength(const ExprNode& node) const {
  int lengths[kMaxArgs] = {};
  for (int i = 0; i < node.ArgCount; ++i) lengths[i] = MeasureLength(*node.Children[i]);
  return node.Word->MaxLength(node, lengths);
}

// Stage 6: post-order list of the nodes that have a step; a node without one (string
// concatenation) has its operands write one after the other into its own destination.
void TCustomExpressionParser::LinkSteps(std::unique_ptr<ExprNode> node, ExprBuffer* dest,
                                        StepList& steps) {
  if (!node->Step) {
    for (int i = 0; i < node->ArgCount; ++i) LinkSteps(std::move(node->Children[i]), dest, steps);
    return;
  }
  node->ResetResult = dest->pos == 0;
  dest->pos += 1;  // later writers into this destination append
  const bool branches = node->Word->ChoosesBranch();
  for (int i = 0; i < node->ArgCount; ++i) {
    node->ArgBuffers[i] = ExprBuffer(32);
    // The branches of IIF are steps of their own, run by its step for the branch taken.
    StepList& into = branches && i >= 1 && i <= 2 ? node->Branches[i - 1] : steps;
    LinkSteps(std::move(node->Children[i]), &node->ArgBuffers[i], into);
    node->ArgBuffers[i].pos = 0;
  }
  node->Result = TDynamicType(dest);
  node->Context = &context_;
  steps.push_back(std::move(node));
}

// ---- the library parser ----

TExpressionParser::TExpressionParser() {
  LoadWords();
}

void TExpressionParser::LoadWords() {
  const std::string text = currentText_;
  ClearSteps();
  // Variables the caller added stay; the library words are loaded anew for the options.
  std::vector<ExprWordPtr> variables;
  for (int i = 0; i < Words().Count(); ++i) {
    const TExprWord* word = Words().Item(i);
    if (word->Varies() && !word->IsFunction()) variables.push_back(Words().Shared(i));
  }
  TExpressList& words = MutableWords();
  words.DisposeAll();
  ExprLibrary().InsertWordsFor(words, ignoreCase_, wildcardEquals_);
  for (auto& variable : variables) words.Insert(std::move(variable));
  if (!text.empty()) Parse(text);
}

void TExpressionParser::Parse(std::string_view text) {
  ClearSteps();
  Compile(text);
  currentText_ = std::string(text);
}

void TExpressionParser::ClearSteps() {
  TCustomExpressionParser::ClearSteps();
  currentText_.clear();
}

void TExpressionParser::SetIgnoreCase(bool value) {
  if (value == ignoreCase_) return;
  ignoreCase_ = value;
  LoadWords();
}

void TExpressionParser::SetWildcardEquals(bool value) {
  if (value == wildcardEquals_) return;
  wildcardEquals_ = value;
  LoadWords();
}

}  // namespace dbf
