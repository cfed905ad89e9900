// The expression compiler and evaluator: turns the text of a dBase expression (an index key or
// a record filter) into a list of steps, and runs that list to compute the value. The parser
// knows nothing of tables: subclasses fill its word list and bind unknown names (fields).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/expr_items.h"

namespace dbf {

// The expression with its names and keywords in upper case, as dBase stores the expressions of
// indexes; string constants keep their text, and numbers their letters (only a lower-case "e"
// starts an exponent).
std::string UpperCaseNames(std::string_view text);

// Compiles one expression at a time; evaluation writes the value to the start of the result
// buffer. Not for concurrent use (compilation and evaluation share the buffers).
//
// Subclasses must call LoadWords() at the end of their constructor (a base constructor cannot
// reach the subclass's override).
class TCustomExpressionParser {
 public:
  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // Compiles text into a new step list, replacing any previous one. Does nothing for a text
  // of spaces and control characters only. Raises EParserException (or platform::EConvertError
  // for a bad number, or what ResolveUnknownWord raises) and then holds no step list.
  void Compile(std::string_view text);
  // Runs the step list once; the value is then at ResultBuffer(). Raises EDivByZero or
  // EZeroDivide for a division by zero. Does nothing without a step list.
  void RunSteps();
  virtual void ClearSteps();

  bool HasSteps() const { return !steps_.empty(); }
  size_t StepCount() const { return steps_.size(); }
  // rkUnknown when nothing is compiled.
  virtual ResultKind GetResultKind() const;

  // The value of the last RunSteps: integers little-endian, doubles, one byte for booleans,
  // the text followed by a zero byte for strings.
  const char* ResultBuffer() const { return resultBuffer_.Begin(); }
  std::string_view ResultText() const { return resultBuffer_.Text(); }  // rkString
  int32_t ResultInteger() const;
  int64_t ResultLargeInt() const;
  double ResultFloat() const;  // rkFloat and rkDateTime
  bool ResultBoolean() const;

  // The most bytes the compiled expression can produce, decided from the words alone: for a
  // string result the longest text any evaluation gives (-1 when it depends on a
  // zero-terminated variable), for other kinds the size of the value.
  int MaxResultLength() const { return maxResultLength_; }
  // Copies the string result of the last RunSteps into exactly `length` bytes: cut when
  // longer, padded with spaces when shorter (fixed-length index keys).
  void CopyResultPadded(char* dest, size_t length) const;

  // Code page of the texts and locale whose collation and case mapping string words use.
  // Defaults: the system ANSI code page and the user's default locale.
  const ExprContext& Context() const { return context_; }
  void SetCodePage(int codePage) { context_.codePage = codePage; }
  void SetLocale(platform::LCID locale) { context_.locale = locale; }
  // The record image the next evaluations see through DELETED() and RECNO(), and its number
  // (0 when not known). The image must stay valid while steps run.
  void SetRecord(const uint8_t* record, int32_t recNo) {
    context_.record = record;
    context_.recNo = recNo;
  }

  // Variables over the caller's storage, read at every evaluation. The storage must outlive
  // the compiled expression. A string variable reads a character pointer: zero-terminated text
  // with fixedLength -1, else exactly fixedLength bytes.
  TExprWord* AddStringVariable(const std::string& name, const char* const* valueAddress,
                               int fixedLength = -1);
  TExprWord* AddBooleanVariable(const std::string& name, const uint8_t* valueAddress);
  TExprWord* AddFloatVariable(const std::string& name, const double* valueAddress);
  TExprWord* AddIntegerVariable(const std::string& name, const int32_t* valueAddress);
  TExprWord* AddLargeIntVariable(const std::string& name, const int64_t* valueAddress);
  TExprWord* AddDateTimeVariable(const std::string& name, const double* valueAddress);
  // Removes a variable (or any word) from this parser's word list; clear the steps first.
  void RemoveWord(TExprWord* word) { words_.Remove(word); }

  const TExpressList& Words() const { return words_; }

  // Deepest nesting of brackets, calls and operators the compiler follows.
  static constexpr int kMaxNesting = 256;

  char HexPrefix = '$';
  char DecimalPoint = '.';
  bool FoldEnabled = true;

 protected:
  virtual std::unique_ptr<ExprNode> NewNode() { return std::make_unique<ExprNode>(); }
  // Fills Words(): called by subclass constructors and whenever their options change.
  virtual void LoadWords() = 0;
  // Called for a name that is not in Words(): either add a word of that name or raise.
  virtual void ResolveUnknownWord(const std::string& name) = 0;
  // Called for a function's name written without brackets: adds a variable of that name and
  // answers true when there is one to add (a table's field called DATE), else false.
  virtual bool ResolveVariable(const std::string&) { return false; }
  virtual std::string CurrentText() const = 0;

  TExpressList& MutableWords() { return words_; }
  TExprWord* AddWord(ExprWordPtr word);

 private:
  using Tokens = std::vector<TExprWord*>;
  using StepList = ExprStepList;

  Tokens Tokenize(std::string_view text);
  TExprWord* WordForName(const std::string& name, bool call);
  TExprWord* MakeConstant(const std::string& token);
  void MarkSigns(Tokens& tokens) const;
  void CheckTokens(const Tokens& tokens) const;
  std::unique_ptr<ExprNode> BuildTree(const Tokens& tokens, int first, int last, int depth);
  void BuildCall(ExprNode& node, const Tokens& tokens, int first, int last, int depth);
  void ResolveArguments(ExprNode& node);
  bool ComparesDates(const TExprWord& word) const;
  void ReadDateConstants(ExprNode& node, bool* resolved);
  bool CanVary(const ExprNode& node) const;
  void FoldConstants(std::unique_ptr<ExprNode>& node);
  int MeasureLength(const ExprNode& node) const;
  void LinkSteps(std::unique_ptr<ExprNode> node, ExprBuffer* dest, StepList& steps);

  std::vector<ExprWordPtr> constants_;  // literals and folded values of the current steps
  StepList steps_;
  ExprBuffer resultBuffer_;
  TExpressList words_;
  ExprContext context_;
  ResultKind resultKind_ = rkUnknown;
  int maxResultLength_ = 0;
};

// A parser over the function library with no table: names are the variables the caller adds.
// IgnoreCase chooses the string comparisons that ignore letter case (the default);
// WildcardEquals lets string "=" honour a leading and trailing "*".
class TExpressionParser : public TCustomExpressionParser {
 public:
  TExpressionParser();

  // Compiles text and keeps it as the current text (recompiled when an option changes).
  void Parse(std::string_view text);

  bool IgnoreCase() const { return ignoreCase_; }
  bool WildcardEquals() const { return wildcardEquals_; }
  void SetIgnoreCase(bool value);
  void SetWildcardEquals(bool value);
  std::string CurrentText() const override { return currentText_; }
  void ClearSteps() override;

 protected:
  void LoadWords() override;
  void ResolveUnknownWord(const std::string&) override {}

 private:
  bool ignoreCase_ = true;
  bool wildcardEquals_ = false;
  std::string currentText_;
};

}  // namespace dbf
