// The items expressions are made of: words (operators, functions, brackets, constants,
// variables), the sorted word lists that find them by name or alias, the node a compiled
// expression is built from, and the growable destinations nodes write their values into.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locale/locales.h"

namespace dbf {

// Value kind of a word's result. The letters of argument-type strings are I, S, B, L, F, D.
enum ResultKind : uint8_t {
  rkInteger,       // signed 32-bit
  rkString,        // bytes followed by a zero byte
  rkBoolean,       // one byte, 0 or 1
  rkLargeInt,      // signed 64-bit
  rkFloat,         // double
  rkDateTime,      // double, days since 1899-12-30
  rkLeftBracket,   // the "(" word
  rkRightBracket,  // the ")" word
  rkComma,         // the "," word
  rkUnknown,
};

ResultKind KindFromLetter(char letter);
char LetterOfKind(ResultKind kind);  // '?' for kinds without a letter
// "string", "integer", "large integer", "float", "date", "boolean"; "none" otherwise.
const char* ResultKindName(ResultKind kind);
// Bytes a fixed-size value of the kind takes (0 for strings and non-values).
int FixedValueSize(ResultKind kind);

// The most arguments any word takes.
constexpr int kMaxArgs = 6;

struct ExprNode;
using StepFunction = void (*)(ExprNode* node);

// A growable byte buffer with a write position: the result buffer of a parser and each
// argument buffer of a node. Positions are offsets, so growing never leaves a stale pointer.
struct ExprBuffer {
  std::unique_ptr<char[]> data;
  int32_t size = 0;
  int32_t pos = 0;

  ExprBuffer() = default;
  explicit ExprBuffer(int32_t initialSize);
  char* Begin() const { return data.get(); }
  // The text a string step appended (its terminating zero byte not counted).
  std::string_view Text() const { return {data.get(), size_t(pos)}; }
};

// A destination seen by a node: every accessor of one destination refers to the same buffer,
// so a grown buffer is seen by the reader of the argument too.
class TDynamicType {
 public:
  TDynamicType() = default;
  explicit TDynamicType(ExprBuffer* buffer) : buffer_(buffer) {}

  ExprBuffer* Buffer() const { return buffer_; }
  char* WritePos() const { return buffer_->data.get() + buffer_->pos; }
  void Rewind() const { buffer_->pos = 0; }
  // Makes room for n more bytes after the write position (grows in steps of 32).
  void EnsureRoom(size_t n) const;
  // Reallocates to newSize bytes (not exact: the next multiple of 32 above newSize), keeping
  // the contents and the write position.
  void Grow(size_t newSize, bool exact) const;
  // Appends length bytes and a zero byte; the position stays on the zero byte.
  void AppendText(const char* source, size_t length) const;
  // Appends count copies of c and a zero byte, as AppendText does.
  void AppendRepeated(char c, size_t count) const;
  // Writes a fixed-size value at the write position without moving it.
  void WriteFixed(const void* value, size_t length) const;

 private:
  ExprBuffer* buffer_ = nullptr;
};

// What steps read besides their arguments: the code page and locale string steps collate and
// case-map with (fixed when compiling), and the record being evaluated, for DELETED() and
// RECNO() (set before every evaluation; none and 0 when there is no record).
struct ExprContext {
  int codePage = 1252;
  platform::LCID locale = platform::kLocaleUsEnglish;
  const uint8_t* record = nullptr;  // a record image: the deletion flag, then the fields
  int32_t recNo = 0;
};

class TExprWord;
struct ExprNode;
// A compiled step list: nodes in post-order, each run after the nodes of its arguments.
using ExprStepList = std::vector<std::unique_ptr<ExprNode>>;

// One node of an expression tree, later one step of the compiled list.
struct ExprNode {
  StepFunction Step = nullptr;
  TDynamicType Result;  // where the step writes its value
  TExprWord* Word = nullptr;
  bool ResetResult = false;  // rewind the destination before running
  // For a value word: entry 0 is its ValueRef, entry 1 its LengthRef (fixed-length strings).
  const void* Args[kMaxArgs] = {};
  // For a function or operator: the buffer each argument's subtree writes into.
  ExprBuffer ArgBuffers[kMaxArgs];
  std::unique_ptr<ExprNode> Children[kMaxArgs];
  int ArgCount = 0;  // arguments given (leading non-empty children)
  const ExprContext* Context = nullptr;
  // For a word that chooses a branch (IIF): the steps of arguments 1 and 2, run by the step
  // itself for the branch it takes; they write into ArgBuffers[1] and ArgBuffers[2].
  ExprStepList Branches[2];

  const char* Arg(int i) const { return ArgBuffers[i].data.get(); }
  std::string_view ArgText(int i) const { return ArgBuffers[i].Text(); }
};

// Runs a step list once: each node rewinds its destination when it is the first writer, then
// runs its step.
void RunStepList(const ExprStepList& steps);

// Static length of a node's string result: the most bytes it can write, or -1 when unbounded.
using LengthFunction = int (*)(const ExprNode& node, const int* childLengths);

// Base of every word. Words are shared between lists by std::shared_ptr; RefCount counts the
// word lists (TExpressList) holding the word.
class TExprWord {
 public:
  TExprWord(std::string name, StepFunction step) : name_(std::move(name)), step_(step) {}
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  const std::string& Name() const { return name_; }
  StepFunction Step() const { return step_; }
  uint32_t RefCount() const { return refCount_; }

  virtual bool IsOperator() const { return false; }
  virtual int FixedLength() const { return -1; }
  virtual bool Varies() const { return false; }
  virtual ResultKind GetResultKind() const { return rkUnknown; }
  virtual int MinArgs() const { return 0; }
  virtual int MaxArgs() const { return 0; }
  virtual std::string Description() const { return {}; }
  virtual std::string ArgTypes() const { return {}; }
  virtual std::string Alias() const { return {}; }
  virtual const void* LengthRef() const { return nullptr; }
  virtual const void* ValueRef() const { return nullptr; }
  virtual bool IsFunction() const { return false; }
  // Precedence of an operator: the larger the number, the looser it binds.
  virtual int Precedence() const { return 0; }
  // Most bytes of a string result (see LengthFunction); -1 when unbounded.
  virtual int MaxLength(const ExprNode& node, const int* childLengths) const;
  // Evaluates only the one of arguments 1 and 2 that argument 0 picks (IIF), so the other may
  // divide by zero or read what it likes.
  virtual bool ChoosesBranch() const { return false; }

  // A constant or a variable (told by the step, as the compiler asks of tokens).
  bool IsValueWord() const;

 private:
  friend class TExpressList;
  std::string name_;
  StepFunction step_;
  uint32_t refCount_ = 0;
};

using ExprWordPtr = std::shared_ptr<TExprWord>;

class TLeftBracket : public TExprWord {
 public:
  TLeftBracket() : TExprWord("(", nullptr) {}
  ResultKind GetResultKind() const override { return rkLeftBracket; }
};

class TRightBracket : public TExprWord {
 public:
  TRightBracket() : TExprWord(")", nullptr) {}
  ResultKind GetResultKind() const override { return rkRightBracket; }
};

class TComma : public TExprWord {
 public:
  TComma() : TExprWord(",", nullptr) {}
  ResultKind GetResultKind() const override { return rkComma; }
};

// An operator or a named function, with its argument types and result kind.
class TFunction : public TExprWord {
 public:
  // Operator form: MinArgs and MaxArgs are both the length of argTypes.
  TFunction(std::string name, std::string argTypes, ResultKind resultKind, StepFunction step,
            int precedence, LengthFunction length = nullptr);
  // Function form: minArgs -1 means all of argTypes.
  TFunction(std::string name, std::string alias, std::string argTypes, int minArgs,
            ResultKind resultKind, StepFunction step, std::string description,
            LengthFunction length = nullptr);

  bool IsOperator() const override { return isOperator_; }
  ResultKind GetResultKind() const override { return resultKind_; }
  int MinArgs() const override { return minArgs_; }
  int MaxArgs() const override { return maxArgs_; }
  std::string Description() const override { return description_; }
  std::string ArgTypes() const override { return argTypes_; }
  std::string Alias() const override { return alias_; }
  bool IsFunction() const override { return true; }
  int Precedence() const override { return precedence_; }
  int MaxLength(const ExprNode& node, const int* childLengths) const override;

 private:
  bool isOperator_;
  int precedence_;
  int minArgs_;
  int maxArgs_;
  std::string description_;
  std::string argTypes_;
  std::string alias_;
  ResultKind resultKind_;
  LengthFunction length_;
};

// A function whose value depends on more than its arguments (today's date, the record being
// evaluated): never folded into a constant.
class TVaryingFunction : public TFunction {
 public:
  using TFunction::TFunction;
  bool Varies() const override { return true; }
};

// A function that evaluates one of its arguments 1 and 2, as argument 0 decides (IIF).
class TBranchFunction : public TFunction {
 public:
  using TFunction::TFunction;
  bool ChoosesBranch() const override { return true; }
};

// A named value read from the caller's storage at every evaluation.
class TVariable : public TExprWord {
 public:
  TVariable(std::string name, ResultKind kind, StepFunction step)
      : TExprWord(std::move(name), step), kind_(kind) {}
  bool Varies() const override { return true; }
  ResultKind GetResultKind() const override { return kind_; }

 private:
  ResultKind kind_;
};

// A text variable: the caller's storage is a character pointer. With a fixed length of 0 or
// more exactly that many bytes are read from it (raw field bytes, not zero-terminated); with
// -1 the text is zero-terminated.
class TStringVariable : public TVariable {
 public:
  TStringVariable(std::string name, const char* const* valueAddress, int fixedLength = -1);
  int FixedLength() const override { return fixedLength_; }
  const void* LengthRef() const override { return &fixedLength_; }
  const void* ValueRef() const override { return valueAddress_; }

 private:
  const char* const* valueAddress_;
  int32_t fixedLength_;
};

// Variables of the fixed-size kinds over the caller's storage of that type.
class TBooleanVariable : public TVariable {
 public:
  TBooleanVariable(std::string name, const uint8_t* valueAddress);
  const void* ValueRef() const override { return value_; }

 private:
  const uint8_t* value_;
};

class TIntegerVariable : public TVariable {
 public:
  TIntegerVariable(std::string name, const int32_t* valueAddress);
  const void* ValueRef() const override { return value_; }

 private:
  const int32_t* value_;
};

class TLargeIntVariable : public TVariable {
 public:
  TLargeIntVariable(std::string name, const int64_t* valueAddress);
  const void* ValueRef() const override { return value_; }

 private:
  const int64_t* value_;
};

class TFloatVariable : public TVariable {
 public:
  TFloatVariable(std::string name, const double* valueAddress);
  const void* ValueRef() const override { return value_; }

 private:
  const double* value_;
};

class TDateTimeVariable : public TVariable {
 public:
  TDateTimeVariable(std::string name, const double* valueAddress);
  const void* ValueRef() const override { return value_; }

 private:
  const double* value_;
};

class TConstant : public TExprWord {
 public:
  TConstant(std::string name, ResultKind kind, StepFunction step)
      : TExprWord(std::move(name), step), kind_(kind) {}
  ResultKind GetResultKind() const override { return kind_; }

 private:
  ResultKind kind_;
};

class TStringConstant : public TConstant {
 public:
  // From a literal: one enclosing pair of equal quotes (' or ") is removed.
  explicit TStringConstant(std::string text);
  // Holding exactly value (a folded result).
  static std::shared_ptr<TStringConstant> FromValue(std::string value);
  const std::string& Value() const { return value_; }
  const void* ValueRef() const override { return &value_; }
  int MaxLength(const ExprNode&, const int*) const override { return int(value_.size()); }

 private:
  struct RawTag {};
  TStringConstant(std::string value, RawTag);
  std::string value_;
};

class TBooleanConstant : public TConstant {
 public:
  TBooleanConstant(std::string name, bool value);
  const void* ValueRef() const override { return &value_; }

 private:
  uint8_t value_;
};

class TIntegerConstant : public TConstant {
 public:
  explicit TIntegerConstant(int32_t value);
  int32_t Value() const { return value_; }
  const void* ValueRef() const override { return &value_; }

 private:
  int32_t value_;
};

class TLargeIntConstant : public TConstant {
 public:
  explicit TLargeIntConstant(int64_t value);
  const void* ValueRef() const override { return &value_; }

 private:
  int64_t value_;
};

class TFloatConstant : public TConstant {
 public:
  // From the text of a literal ('.' is the decimal point); an empty text is 0. Raises
  // EParserException for a text that is no number or out of range.
  TFloatConstant(std::string name, std::string_view text);
  TFloatConstant(std::string name, double value);
  double Value() const { return value_; }
  const void* ValueRef() const override { return &value_; }

 private:
  double value_;
};

class TDateTimeConstant : public TConstant {
 public:
  TDateTimeConstant(std::string name, double value);
  const void* ValueRef() const override { return &value_; }

 private:
  double value_;
};

// Compares two names as the word lists do: ASCII letters without regard to case, every other
// byte by its code; stops at a zero byte as the zero-terminated names always did.
int CompareWordNames(std::string_view a, std::string_view b);

// A word list sorted by name (ASCII case-insensitive), with an index of aliases. Words of
// equal name sit side by side as overloads; the one inserted last is first. Each list holding
// a word counts one in its RefCount.
class TExpressList {
 public:
  TExpressList() = default;
  ~TExpressList();
  TExpressList(const TExpressList&) = delete;
  TExpressList& operator=(const TExpressList&) = delete;

  int Count() const { return int(items_.size()); }
  TExprWord* Item(int index) const { return items_[size_t(index)].get(); }
  const ExprWordPtr& Shared(int index) const { return items_[size_t(index)]; }

  // Binary search by name, then by alias: true when found; index is the first position whose
  // name is not below the key (or the position of the word found by its alias).
  bool Find(std::string_view key, int& index) const;
  // The first word named (or aliased) key, or nullptr.
  TExprWord* Lookup(std::string_view key) const;
  // Inserts before all words of an equal name.
  void Insert(ExprWordPtr word);
  // Inserts, first removing the word found at the position of an equal name.
  void InsertReplacing(ExprWordPtr word);
  void InsertRange(const TExpressList& source, int from, int to);
  void InsertAll(const TExpressList& source) { InsertRange(source, 0, source.Count() - 1); }
  // Position of this very word, or -1.
  int IndexOf(const TExprWord* word) const;
  // Removes this very word (it lives on while another list or owner holds it).
  void Remove(const TExprWord* word);
  void DisposeAll();

 private:
  bool FindName(std::string_view key, int& index) const;
  bool FindAlias(std::string_view key, int& index) const;
  void RemoveAt(int index);

  std::vector<ExprWordPtr> items_;
  std::vector<TExprWord*> aliases_;  // sorted by alias; words held by items_
};

}  // namespace dbf
