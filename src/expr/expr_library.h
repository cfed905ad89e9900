// The vocabulary of the expression language: every operator and function with its argument
// types, result kind and precedence, kept in seven shared word lists that parsers copy from.
#pragma once

#include "expr/expr_items.h"

namespace dbf {

// Precedence numbers: the larger, the looser an operator binds.
inline constexpr int kPrecedenceSign = 20;  // "-" and "+" before an operand
inline constexpr int kPrecedenceMultiply = 30;
inline constexpr int kPrecedenceAdd = 40;
inline constexpr int kPrecedenceCompare = 80;
inline constexpr int kPrecedenceNot = 85;
inline constexpr int kPrecedenceAnd = 90;
inline constexpr int kPrecedenceOr = 100;

// Names of the sign operators. They contain a space, so no text names them directly: the
// compiler puts them in place of a "-" or "+" that stands where an operand is expected.
inline constexpr const char* kNegateName = "unary -";
inline constexpr const char* kPlusSignName = "unary +";

// Widest text "STR" writes for a width or decimals argument; larger values are cut to this so
// that a number read from a record cannot ask for an unbounded allocation.
inline constexpr int kMaxStrWidth = 255;
// Width of "STR" when no width is given, as in dBase.
inline constexpr int kDefaultStrWidth = 10;

// The seven global word lists, filled once in this order at first use and shared (by
// reference count) with every parser; freed at program exit.
struct TExprLibrary {
  TExpressList GeneralWords;
  TExpressList IgnoreCaseCompareWords;
  TExpressList IgnoreCaseExactEquals;
  TExpressList IgnoreCaseWildcardEquals;
  TExpressList CaseCompareWords;
  TExpressList CaseExactEquals;
  TExpressList CaseWildcardEquals;

  TExprLibrary();

  // The words a parser compiles with: the general words, then the comparisons and the equality
  // for its letter-case and wildcard options.
  void InsertWordsFor(TExpressList& words, bool ignoreCase, bool wildcardEquals) const;
};

// Created on first call (thread-safe); call before creating parsers in several threads.
const TExprLibrary& ExprLibrary();

}  // namespace dbf
