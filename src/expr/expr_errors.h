// The errors of the expression engine: compile errors (EParserException) with their message
// texts, and the arithmetic faults an evaluation can raise; all are EDbfError with code
// Expression.
#pragma once

#include <string>

#include "tablefile/dbf_errors.h"

namespace dbf {

// The expression engine's errors are engine errors of code Expression, so a caller that catches
// EDbfError also gets a filter that does not compile or a key that divides by zero.
class EExpressionError : public EDbfError {
 public:
  explicit EExpressionError(const std::string& message)
      : EDbfError(TDbfErrorCode::Expression, message) {}
};

// A text that is no valid expression, or a word that cannot be created.
class EParserException : public EExpressionError {
 public:
  using EExpressionError::EExpressionError;
};

// Integer division by zero during evaluation (or while folding a constant subexpression).
class EDivByZero : public EExpressionError {
 public:
  using EExpressionError::EExpressionError;
};

// Floating-point division by zero during evaluation.
class EZeroDivide : public EExpressionError {
 public:
  using EExpressionError::EExpressionError;
};

// Compile error texts.
inline constexpr const char* STRING_TOO_MANY_ARGUMENTS = "Too many arguments";
inline constexpr const char* STRING_UNEQUAL_BRACKETS = "Unequal brackets";
inline constexpr const char* STRING_MISSING_OPERATOR_BETWEEN = "Missing operator between '";
inline constexpr const char* STRING_EMPTY_BRACKETS = "Empty brackets ()";
inline constexpr const char* STRING_MISSING_OPERATOR_BRACKETS = "Missing operator between )(";
inline constexpr const char* STRING_MISSING_OPERATOR_AFTER_BRACKET =
    "Missing operator between ) and constant/variable";
inline constexpr const char* STRING_MISSING_OPERATOR_BEFORE_BRACKET =
    "Missing operator between constant/variable and (";
inline constexpr const char* STRING_OPERATOR_FUNCTION_MISSING = "Operator/function missing";
inline constexpr const char* STRING_TOO_FEW_OPERANDS = "Function or operand has too few arguments";
inline constexpr const char* STRING_ARGUMENT_TYPE_MISMATCH = "Argument type mismatch";
inline constexpr const char* STRING_TOO_MANY_OPERANDS =
    "Function or operand has too many arguments";
inline constexpr const char* STRING_UNKNOWN_VARIABLE = "Unknown variable '";
inline constexpr const char* STRING_UNKNOWN_VARIABLE_END = "' found.";
// Beyond the classic set: nesting deeper than the compiler follows.
inline constexpr const char* STRING_EXPRESSION_TOO_DEEP = "Expression nested too deeply";
// A text constant compared with a date that reads as no date; the second %s names the forms.
inline constexpr const char* STRING_INVALID_DATE_CONSTANT = "'%s' is not a valid date (%s)";

// Conversion errors of numeric constants (the runtime's texts).
inline constexpr const char* STRING_INVALID_INTEGER = "'%s' is not a valid integer value";
inline constexpr const char* STRING_INVALID_FLOAT = "'%s' is not a valid floating point value";

// Evaluation faults (the runtime's texts).
inline constexpr const char* STRING_DIVISION_BY_ZERO = "Division by zero";
inline constexpr const char* STRING_FLOAT_DIVISION_BY_ZERO = "Floating point division by zero";

}  // namespace dbf
