// Words, word lists and destinations of the expression engine.
#include "expr/expr_items.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "expr/expr_errors.h"
#include "tablefile/dbf_errors.h"

namespace dbf {

namespace {

// Buffers never grow past this: no expression over bounded fields and bounded function
// results comes near it, so reaching it means a runaway input.
constexpr size_t kMaxBufferSize = size_t(1) << 30;

// The value steps: each copies its word's value into the node's destination.
void StringVariableStep(ExprNode* node) {
  // Args[0] holds the variable's ValueRef, the address of the caller's character pointer, so each
  // run reads whatever pointer the caller stored there last; a null pointer appends an empty text
  // and its zero byte.
  const char* text = *static_cast<const char* const*>(node->Args[0]);
  node->Result.AppendText(text, text ? std::strlen(text) : 0);
}

void FixedStringVariableStep(ExprNode* node) {
  const char* text = *static_cast<const char* const*>(node->Args[0]);
  // Args[1] is the variable's LengthRef: exactly that many bytes are copied with no search for a
  // zero byte, and a length of 0 or a null pointer gives an empty text.
  const int32_t length = *static_cast<const int32_t*>(node->Args[1]);
  node->Result.AppendText(text, text && length > 0 ? size_t(length) : 0);
}

void StringConstantStep(ExprNode* node) {
  // The length comes from the std::string, not from a zero byte, so a folded value with embedded
  // zero bytes is copied whole.
  const auto* value = static_cast<const std::string*>(node->Args[0]);
  node->Result.AppendText(value->data(), value->size());
}

void BooleanStep(ExprNode* node) {
  // Fixed-size steps write at the write position without advancing it, so the sizes 1, 4 and 8
  // used here must match FixedValueSize for the reader of the destination.
  node->Result.WriteFixed(node->Args[0], 1);
}
void IntegerStep(ExprNode* node) {
  node->Result.WriteFixed(node->Args[0], 4);
}
void LargeIntStep(ExprNode* node) {
  node->Result.WriteFixed(node->Args[0], 8);
}
void FloatStep(ExprNode* node) {
  node->Result.WriteFixed(node->Args[0], 8);
}
void DateTimeStep(ExprNode* node) {
  node->Result.WriteFixed(node->Args[0], 8);
}

}  // namespace

ResultKind KindFromLetter(char letter) {
  // Only the six upper-case letters are recognised; a lower-case or any other letter gives
  // rkUnknown.
  switch (letter) {
    case 'I':
      return rkInteger;
    case 'S':
      return rkString;
    case 'B':
      return rkBoolean;
    case 'L':
      return rkLargeInt;
    case 'F':
      return rkFloat;
    case 'D':
      return rkDateTime;
    default:
      return rkUnknown;
  }
}

const char* ResultKindName(ResultKind kind) {
  switch (kind) {
    case rkString:
      return "string";
    case rkInteger:
      return "integer";
    case rkLargeInt:
      return "large integer";
    case rkFloat:
      return "float";
    case rkDateTime:
      return "date";
    case rkBoolean:
      return "boolean";
    default:
      return "none";
  }
}

char LetterOfKind(ResultKind kind) {
  // The letters are in enum order (rkInteger is 0 … rkDateTime is 5), so indexing by kind reverses
  // KindFromLetter; e.g. rkLargeInt (3) gives 'L', and rkLeftBracket or any later kind gives '?'.
  static constexpr char kLetters[] = "ISBLFD";
  return kind <= rkDateTime ? kLetters[kind] : '?';
}

int FixedValueSize(ResultKind kind) {
  switch (kind) {
    case rkBoolean:
      return 1;
    case rkInteger:
      return 4;
    case rkLargeInt:
    case rkFloat:
    case rkDateTime:
      return 8;
    default:
      return 0;
  }
}

void RunStepList(const ExprStepList& steps) {
  for (const auto& node : steps) {
    // A node without the flag appends after whatever earlier steps of this run left in the same
    // destination, which is how text results are built up across steps.
    if (node->ResetResult) node->Result.Rewind();
    node->Step(node.get());
  }
}

// ---- destinations ----

ExprBuffer::ExprBuffer(int32_t initialSize)
    : data(std::make_unique<char[]>(size_t(initialSize))), size(initialSize) {}

void TDynamicType::EnsureRoom(size_t n) const {
  // Room is counted from the write position, not from the start: with pos 30, n 10 and size 32,
  // needed is 40, which exceeds 32, so the buffer grows.
  const size_t needed = n + size_t(buffer_->pos);
  if (needed > size_t(buffer_->size)) Grow(needed, false);
}

void TDynamicType::Grow(size_t newSize, bool exact) const {
  // Rounds up to the next multiple of 32 strictly above the request: 40 becomes 64, and an exact
  // 64 becomes 96, so non-exact growth always leaves spare bytes.
  if (!exact) newSize = (newSize / 32) * 32 + 32;
  // The cap is checked on the rounded size and raises a parser error even when the growth happens
  // during evaluation.
  if (newSize > kMaxBufferSize) throw EParserException("Expression result too large");
  auto grown = std::make_unique<char[]>(newSize);
  // An exact shrink keeps only the first newSize bytes, and the write position is clamped to the
  // new size.
  const size_t keep = std::min(size_t(buffer_->size), newSize);
  if (keep > 0) std::memcpy(grown.get(), buffer_->data.get(), keep);
  buffer_->data = std::move(grown);
  buffer_->size = int32_t(newSize);
  if (size_t(buffer_->pos) > newSize) buffer_->pos = int32_t(newSize);
}

void TDynamicType::AppendText(const char* source, size_t length) const {
  // The 4 extra bytes cover the zero byte written after the position has moved past the text.
  EnsureRoom(length + 4);
  if (length > 0) std::memcpy(WritePos(), source, length);
  // The position stops on the zero byte, so the next append overwrites it and the texts join
  // without a gap.
  buffer_->pos += int32_t(length);
  *WritePos() = '\0';
}

void TDynamicType::AppendRepeated(char c, size_t count) const {
  EnsureRoom(count + 4);
  if (count > 0) std::memset(WritePos(), c, count);
  buffer_->pos += int32_t(count);
  *WritePos() = '\0';
}

void TDynamicType::WriteFixed(const void* value, size_t length) const {
  EnsureRoom(length);
  std::memcpy(WritePos(), value, length);
}

// ---- words ----

bool TExprWord::IsValueWord() const {
  // Value words are recognised by their step pointer alone, so a new constant or variable class
  // must use one of these steps to be treated as a value.
  const StepFunction s = step_;
  return s == StringVariableStep || s == FixedStringVariableStep || s == StringConstantStep ||
         s == BooleanStep || s == IntegerStep || s == LargeIntStep || s == FloatStep ||
         s == DateTimeStep;
}

int TExprWord::MaxLength(const ExprNode&, const int*) const {
  // For strings this is FixedLength, which is -1 (unbounded) unless a fixed-length variable set
  // it; other kinds give their byte size, e.g. 4 for rkInteger.
  if (GetResultKind() == rkString) return FixedLength();
  return FixedValueSize(GetResultKind());
}

TFunction::TFunction(std::string name, std::string argTypes, ResultKind resultKind,
                     StepFunction step, int precedence, LengthFunction length)
    : TExprWord(std::move(name), step),
      isOperator_(true),
      precedence_(precedence),
      minArgs_(int(argTypes.size())),
      maxArgs_(int(argTypes.size())),
      argTypes_(std::move(argTypes)),
      resultKind_(resultKind),
      length_(length) {
  // At most kMaxArgs (6) type letters are accepted, since an ExprNode has only six argument slots.
  if (argTypes_.size() > size_t(kMaxArgs)) throw EParserException(STRING_TOO_MANY_ARGUMENTS);
}

TFunction::TFunction(std::string name, std::string alias, std::string argTypes, int minArgs,
                     ResultKind resultKind, StepFunction step, std::string description,
                     LengthFunction length)
    : TExprWord(std::move(name), step),
      isOperator_(false),
      precedence_(0),
      minArgs_(minArgs < 0 ? int(argTypes.size()) : minArgs),
      maxArgs_(int(argTypes.size())),
      description_(std::move(description)),
      argTypes_(std::move(argTypes)),
      alias_(std::move(alias)),
      resultKind_(resultKind),
      length_(length) {
  if (argTypes_.size() > size_t(kMaxArgs)) throw EParserException(STRING_TOO_MANY_ARGUMENTS);
}

int TFunction::MaxLength(const ExprNode& node, const int* childLengths) const {
  // A word's own length function takes precedence; otherwise the result is the base rule from its
  // kind.
  if (length_) return length_(node, childLengths);
  return TExprWord::MaxLength(node, childLengths);
}

// A fixedLength of 0 or more selects the fixed-length step; -1 selects the zero-terminated one.
TStringVariable::TStringVariable(std::string name, const char* const* valueAddress, int fixedLength)
    : TVariable(std::move(name), rkString,
                fixedLength >= 0 ? FixedStringVariableStep : StringVariableStep),
      valueAddress_(valueAddress),
      fixedLength_(fixedLength) {}

TBooleanVariable::TBooleanVariable(std::string name, const uint8_t* valueAddress)
    : TVariable(std::move(name), rkBoolean, BooleanStep), value_(valueAddress) {}
TIntegerVariable::TIntegerVariable(std::string name, const int32_t* valueAddress)
    : TVariable(std::move(name), rkInteger, IntegerStep), value_(valueAddress) {}
TLargeIntVariable::TLargeIntVariable(std::string name, const int64_t* valueAddress)
    : TVariable(std::move(name), rkLargeInt, LargeIntStep), value_(valueAddress) {}
TFloatVariable::TFloatVariable(std::string name, const double* valueAddress)
    : TVariable(std::move(name), rkFloat, FloatStep), value_(valueAddress) {}
TDateTimeVariable::TDateTimeVariable(std::string name, const double* valueAddress)
    : TVariable(std::move(name), rkDateTime, DateTimeStep), value_(valueAddress) {}

namespace {
std::string StripQuotes(const std::string& text) {
  // Quotes are stripped only when the first and last characters are the same quote: 'abc' becomes
  // abc, but 'abc" stays as it is.
  if (!text.empty() && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front()) {
    // A lone quote is both the first and the last character: the value is empty.
    return text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
  }
  return text;
}
}  // namespace

// The name keeps the literal with its quotes; only the value loses them.
TStringConstant::TStringConstant(std::string text)
    : TConstant(text, rkString, StringConstantStep), value_(StripQuotes(text)) {}

TStringConstant::TStringConstant(std::string value, RawTag)
    : TConstant(std::string(), rkString, StringConstantStep), value_(std::move(value)) {}

std::shared_ptr<TStringConstant> TStringConstant::FromValue(std::string value) {
  // make_shared cannot reach the private RawTag constructor, so the object is created with new;
  // the name of such a constant is empty.
  return std::shared_ptr<TStringConstant>(new TStringConstant(std::move(value), RawTag{}));
}

TBooleanConstant::TBooleanConstant(std::string name, bool value)
    : TConstant(std::move(name), rkBoolean, BooleanStep), value_(value ? 1 : 0) {}

// The name is the decimal text of the value, e.g. -5 gives "-5".
TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(std::to_string(value), rkInteger, IntegerStep), value_(value) {}

TLargeIntConstant::TLargeIntConstant(int64_t value)
    : TConstant(std::to_string(value), rkLargeInt, LargeIntStep), value_(value) {}

namespace {
double ParseFloatConstant(std::string_view text) {
  if (text.empty()) return 0.0;
  // Only digits, one point, an exponent and signs make a number; strtod would also take
  // hexadecimal forms, "inf" and "nan", which no literal may be.
  bool digit = false;
  // digit ends true only when the text has at least one digit and no character outside digits,
  // '.', 'e', 'E', '+' and '-'; "1.5e3" passes, while "0x1A" and a lone "." fail.
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      digit = false;
      break;
    }
  }
  const std::string copy(text);
  if (digit) {
    // errno is cleared so that an ERANGE seen afterwards comes from this strtod call.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    const bool overflow = errno == ERANGE && std::isinf(value);
    // The whole text must be consumed: "1..2" stops at the second point and is rejected, and
    // "1e999" overflows to infinity and is rejected, while an underflow with a finite result is
    // accepted.
    if (end == copy.c_str() + copy.size() && !overflow && std::isfinite(value)) return value;
  }
  throw EParserException(Format(STRING_INVALID_FLOAT, {copy}));
}
}  // namespace

TFloatConstant::TFloatConstant(std::string name, std::string_view text)
    : TConstant(std::move(name), rkFloat, FloatStep), value_(ParseFloatConstant(text)) {}

TFloatConstant::TFloatConstant(std::string name, double value)
    : TConstant(std::move(name), rkFloat, FloatStep), value_(value) {}

TDateTimeConstant::TDateTimeConstant(std::string name, double value)
    : TConstant(std::move(name), rkDateTime, DateTimeStep), value_(value) {}

// ---- word lists ----

int CompareWordNames(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Only ASCII letters are folded; other bytes compare by their unsigned code.
    const auto ca = static_cast<unsigned char>(platform::AsciiUpper(a[i]));
    const auto cb = static_cast<unsigned char>(platform::AsciiUpper(b[i]));
    if (ca != cb) return int(ca) - int(cb);
    if (ca == 0) return 0;
  }
  // A name that runs out compares as if followed by a zero byte: "ABS" against "abs2" gives 0 -
  // '2', which is negative, and "ab" against "AB" gives 0.
  const int ca = a.size() > n ? static_cast<unsigned char>(platform::AsciiUpper(a[n])) : 0;
  const int cb = b.size() > n ? static_cast<unsigned char>(platform::AsciiUpper(b[n])) : 0;
  return ca - cb;
}

TExpressList::~TExpressList() {
  DisposeAll();
}

bool TExpressList::FindName(std::string_view key, int& index) const {
  int low = 0;
  int high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int c = CompareWordNames(items_[size_t(mid)]->Name(), key);
    // On a match the search keeps going left, so low ends on the first of the equal names; with
    // [ABS, ABS, CHR] and key "abs", index is 0 and found is true.
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}

bool TExpressList::FindAlias(std::string_view key, int& index) const {
  int low = 0;
  int high = int(aliases_.size()) - 1;
  bool found = false;
  while (low <= high) {
    const int mid = (low + high) / 2;
    // The same lower-bound search as FindName, over the alias index.
    const int c = CompareWordNames(aliases_[size_t(mid)]->Alias(), key);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) found = true;
    }
  }
  index = low;
  return found;
}

bool TExpressList::Find(std::string_view key, int& index) const {
  if (FindName(key, index)) return true;
  int aliasIndex = 0;
  if (FindAlias(key, aliasIndex)) {
    // The alias index holds raw pointers, so IndexOf converts the word back to its position in
    // items_; if the alias misses, index keeps the lower bound FindName left.
    const int at = IndexOf(aliases_[size_t(aliasIndex)]);
    if (at >= 0) {
      index = at;
      return true;
    }
  }
  return false;
}

TExprWord* TExpressList::Lookup(std::string_view key) const {
  int index = 0;
  // Item(index) is the first of the equal names, which is the overload inserted last.
  return Find(key, index) ? Item(index) : nullptr;
}

void TExpressList::Insert(ExprWordPtr word) {
  int index = 0;
  // The found flag is ignored: the lower bound places the new word before every equal name.
  FindName(word->Name(), index);
  TExprWord* raw = word.get();
  items_.insert(items_.begin() + index, std::move(word));
  // Each insertion counts once, so the same word inserted twice into one list is counted twice.
  ++raw->refCount_;
  const std::string alias = raw->Alias();
  if (!alias.empty()) {
    int aliasIndex = 0;
    FindAlias(alias, aliasIndex);
    aliases_.insert(aliases_.begin() + aliasIndex, raw);
  }
}

void TExpressList::InsertReplacing(ExprWordPtr word) {
  int index = 0;
  if (FindName(word->Name(), index)) RemoveAt(index);
  Insert(std::move(word));
}

void TExpressList::InsertRange(const TExpressList& source, int from, int to) {
  // Words are shared rather than copied, and to is capped at the source's last index.
  for (int i = from; i <= to && i < source.Count(); ++i) Insert(source.Shared(i));
}

int TExpressList::IndexOf(const TExprWord* word) const {
  int index = 0;
  FindName(word->Name(), index);
  // Scans the run of equal names from its lower bound, comparing pointers, and stops at the first
  // name that differs.
  for (int i = index; i < Count(); ++i) {
    if (items_[size_t(i)].get() == word) return i;
    if (CompareWordNames(items_[size_t(i)]->Name(), word->Name()) != 0) break;
  }
  return -1;
}

void TExpressList::RemoveAt(int index) {
  // The moved-out pointer keeps the word alive while its alias entry is looked up by address.
  ExprWordPtr word = std::move(items_[size_t(index)]);
  items_.erase(items_.begin() + index);
  --word->refCount_;
  // The aliases are searched linearly by pointer, and only the first matching entry is erased.
  for (auto it = aliases_.begin(); it != aliases_.end(); ++it) {
    if (*it == word.get()) {
      aliases_.erase(it);
      break;
    }
  }
  // The word itself goes when its last holder lets go of the shared pointer.
}

void TExpressList::Remove(const TExprWord* word) {
  const int index = IndexOf(word);
  if (index >= 0) RemoveAt(index);
}

void TExpressList::DisposeAll() {
  // Called from the destructor as well, so every word's RefCount drops when a list holding it is
  // destroyed.
  for (auto& word : items_) --word->refCount_;
  aliases_.clear();
  items_.clear();
}

}  // namespace dbf
