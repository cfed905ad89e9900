// The runtime's variant: one value of any field type, Null, Unassigned, or an array of
// variants (the key values of a multi-field lookup). Values of one kind compare by value;
// numbers of different kinds compare numerically.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/db/date_time.h"

namespace platform {

enum TVarType {
  varEmpty,
  varNull,
  varInteger,
  varInt64,
  varDouble,
  varBoolean,
  varString,
  varDate,
  varArray
};

class TVariant {
 public:
  // Unassigned (varEmpty), as a fresh variant is.
  TVariant() = default;
  TVariant(int32_t value) : value_(value) {}
  TVariant(int64_t value) : value_(value) {}
  TVariant(double value) : value_(value) {}
  TVariant(bool value) : value_(value) {}
  TVariant(const char* value) : value_(std::string(value)) {}
  TVariant(std::string value) : value_(std::move(value)) {}
  TVariant(std::vector<TVariant> elements) : value_(std::move(elements)) {}

  static TVariant Null();
  static TVariant Unassigned() { return TVariant(); }
  static TVariant FromDateTime(TDateTime value);

  TVarType VarType() const;
  bool IsEmpty() const { return VarType() == varEmpty; }
  bool IsNull() const { return VarType() == varNull; }
  bool IsArray() const { return VarType() == varArray; }
  // Unassigned or Null: no value at all.
  bool IsClear() const { return IsEmpty() || IsNull(); }

  // Conversions as the runtime makes them: numbers and booleans to each other, text parsed
  // (with '.' as the decimal point), Unassigned as 0 / "" / false. Null and arrays convert to
  // nothing: EVariantError "Could not convert variant of type (...) into type (...)".
  std::string AsString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  // Arrays: one dimension, low bound 0. On other variants HighBound raises EVariantError.
  int ArrayHighBound() const;
  const TVariant& operator[](int index) const;
  const std::vector<TVariant>& Elements() const;

  // Variant equality: Null equals Null, Unassigned equals Unassigned; numbers (integers,
  // floats, booleans, dates) compare by numeric value; a text and a number compare as numbers
  // when the text is one, else they differ; arrays compare element by element.
  bool operator==(const TVariant& other) const;
  bool operator!=(const TVariant& other) const { return !(*this == other); }

  // The type name used in messages ("Null", "String", ...).
  static const char* TypeName(TVarType type);

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  struct DateTag {
    TDateTime value;
  };
  using Storage = std::variant<std::monostate, NullTag, int32_t, int64_t, double, bool, std::string,
                               DateTag, std::vector<TVariant>>;
  Storage value_;

  [[noreturn]] void ConvertError(TVarType target) const;
};

// A variant array of the given values (the runtime's VarArrayOf).
TVariant VarArrayOf(std::vector<TVariant> elements);

}  // namespace platform
