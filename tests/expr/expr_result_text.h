// The value of a parser's last evaluation as "<kind letter>:<value>", for comparing results of
// every kind in one table of cases.
#pragma once

#include <cstdio>
#include <string>

#include "expr/expr_parser.h"

namespace dbf {

inline std::string ShowResult(const TCustomExpressionParser& parser) {
  char out[64];
  switch (parser.GetResultKind()) {
    case rkInteger:
      return "I:" + std::to_string(parser.ResultInteger());
    case rkLargeInt:
      return "L:" + std::to_string(parser.ResultLargeInt());
    case rkFloat:
    case rkDateTime:
      std::snprintf(out, sizeof out, "%c:%.15g", parser.GetResultKind() == rkFloat ? 'F' : 'D',
                    parser.ResultFloat());
      return out;
    case rkBoolean:
      return parser.ResultBoolean() ? "B:T" : "B:F";
    case rkString:
      return "S:[" + std::string(parser.ResultText()) + "]";
    default:
      return "none";
  }
}

}  // namespace dbf
