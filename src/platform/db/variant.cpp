// Variant conversions and comparison.
#include "platform/db/variant.h"

#include <cmath>

#include "platform/db/db_consts.h"
#include "platform/db/db_error.h"
#include "platform/db/text_convert.h"

namespace platform {

TVariant TVariant::Null() {
  TVariant v;
  // A default-constructed variant holds monostate (varEmpty), so Null has to store NullTag
  // explicitly.
  v.value_ = NullTag{};
  return v;
}

TVariant TVariant::FromDateTime(TDateTime value) {
  TVariant v;
  // DateTag keeps a date as its own alternative, apart from double, so VarType reports varDate.
  v.value_ = DateTag{value};
  return v;
}

TVarType TVariant::VarType() const {
  // This table is indexed by the Storage alternative's position, so its order must match the
  // Storage declaration exactly. Reordering either one maps values to the wrong type.
  static const TVarType kTypes[] = {varEmpty,   varNull,   varInteger, varInt64, varDouble,
                                    varBoolean, varString, varDate,    varArray};
  return kTypes[value_.index()];
}

const char* TVariant::TypeName(TVarType type) {
  switch (type) {
    case varEmpty:
      return "Empty";
    case varNull:
      return "Null";
    case varInteger:
      return "Integer";
    case varInt64:
      return "Int64";
    case varDouble:
      return "Double";
    case varBoolean:
      return "Boolean";
    case varString:
      return "String";
    case varDate:
      return "Date";
    case varArray:
      return "Array";
  }
  return "Unknown";
}

void TVariant::ConvertError(TVarType target) const {
  throw EVariantError(FormatMessage(SVariantConvert, {TypeName(VarType()), TypeName(target)}));
}

std::string TVariant::AsString() const {
  switch (VarType()) {
    case varEmpty:
      return "";
    case varInteger:
      return IntToStr(std::get<int32_t>(value_));
    case varInt64:
      return IntToStr(std::get<int64_t>(value_));
    case varDouble:
      // FloatToStr uses its default of 15 significant digits, so 0.1 prints as "0.1" and not with
      // its binary tail.
      return FloatToStr(std::get<double>(value_));
    case varBoolean:
      return std::get<bool>(value_) ? "True" : "False";
    case varString:
      return std::get<std::string>(value_);
    case varDate:
      return DateTimeToStr(std::get<DateTag>(value_).value);
    default:
      ConvertError(varString);
  }
}

double TVariant::AsFloat() const {
  switch (VarType()) {
    case varEmpty:
      return 0;
    case varInteger:
      return std::get<int32_t>(value_);
    case varInt64:
      return double(std::get<int64_t>(value_));
    case varDouble:
      return std::get<double>(value_);
    case varBoolean:
      // True converts to -1, not 1.
      return std::get<bool>(value_) ? -1 : 0;
    case varDate:
      return std::get<DateTag>(value_).value;
    case varString: {
      double result = 0;
      if (!TryStrToFloat(std::get<std::string>(value_), result)) ConvertError(varDouble);
      return result;
    }
    default:
      ConvertError(varDouble);
  }
}

int64_t TVariant::AsInt64() const {
  switch (VarType()) {
    case varEmpty:
      return 0;
    case varInteger:
      return std::get<int32_t>(value_);
    case varInt64:
      return std::get<int64_t>(value_);
    case varBoolean:
      return std::get<bool>(value_) ? -1 : 0;
    case varString: {
      int64_t result = 0;
      // Integer text returns exactly. Other text such as "2.5" falls through to AsFloat and
      // rounding, while Null and arrays throw there.
      if (TryStrToInt64(std::get<std::string>(value_), result)) return result;
      break;
    }
    default:
      break;
  }
  // Floats (and float texts) round to the nearest integer, halves to the even one, as the
  // runtime's conversion does.
  const double value = std::nearbyint(AsFloat());
  // The bounds are plus and minus 2^63, and the top is exclusive because 2^63 does not fit int64.
  // The negated test also rejects NaN.
  if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18)) ConvertError(varInt64);
  return int64_t(value);
}

int32_t TVariant::AsInteger() const {
  // AsInteger goes through AsInt64, so it rounds the same way. 3e9 passes that step and then fails
  // the 32-bit range check.
  const int64_t value = AsInt64();
  if (value < INT32_MIN || value > INT32_MAX) ConvertError(varInteger);
  return int32_t(value);
}

bool TVariant::AsBoolean() const {
  switch (VarType()) {
    case varEmpty:
      return false;
    case varBoolean:
      return std::get<bool>(value_);
    case varString: {
      const std::string& text = std::get<std::string>(value_);
      // "True" and "False" match after trimming, ignoring ASCII case. Other text counts by its
      // numeric value, so "0.0" is false and "yes" throws.
      if (SameText(Trim(text), "True")) return true;
      if (SameText(Trim(text), "False")) return false;
      double number = 0;
      if (TryStrToFloat(text, number)) return number != 0;
      ConvertError(varBoolean);
    }
    default:
      return AsFloat() != 0;
  }
}

TDateTime TVariant::AsDateTime() const {
  if (VarType() == varString) {
    TDateTime result = 0;
    if (!TryStrToDateTime(std::get<std::string>(value_), result)) ConvertError(varDate);
    return result;
  }
  // Every kind but text goes through AsFloat, so an integer is read as a date serial, Unassigned
  // is 0, and Null throws.
  return AsFloat();
}

int TVariant::ArrayHighBound() const {
  if (!IsArray()) throw EVariantError(SVariantArrayIndex);
  // An empty array gives -1.
  return int(std::get<std::vector<TVariant>>(value_).size()) - 1;
}

const std::vector<TVariant>& TVariant::Elements() const {
  if (!IsArray()) throw EVariantError(SVariantArrayIndex);
  return std::get<std::vector<TVariant>>(value_);
}

const TVariant& TVariant::operator[](int index) const {
  const auto& elements = Elements();
  if (index < 0 || size_t(index) >= elements.size()) throw EVariantError(SVariantArrayIndex);
  return elements[size_t(index)];
}

bool TVariant::operator==(const TVariant& other) const {
  const TVarType a = VarType();
  const TVarType b = other.VarType();
  // Unassigned and Null each equal only their own kind, so Unassigned never equals Null.
  if (a == varEmpty || b == varEmpty || a == varNull || b == varNull) return a == b;
  if (a == varArray || b == varArray) {
    if (a != b) return false;
    const auto& x = Elements();
    const auto& y = other.Elements();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      // Element comparison recurses, so nested arrays compare by value too.
      if (x[i] != y[i]) return false;
    }
    return true;
  }
  if (a == varString && b == varString) {
    // Two texts compare byte for byte, so "1" and "1.0" differ even though both are numbers.
    return std::get<std::string>(value_) == std::get<std::string>(other.value_);
  }
  if ((a == varInteger || a == varInt64) && (b == varInteger || b == varInt64)) {
    // Integer kinds compare as int64, which avoids the precision loss of double above 2^53.
    return AsInt64() == other.AsInt64();
  }
  // Mixed kinds: compare as numbers when both are numbers.
  double x = 0, y = 0;
  if (a == varString) {
    // A text that is not a number never equals anything outside the text kind, while "1.0" equals
    // 1 and "-1" equals True.
    if (!TryStrToFloat(std::get<std::string>(value_), x)) return false;
  } else {
    x = AsFloat();
  }
  if (b == varString) {
    if (!TryStrToFloat(std::get<std::string>(other.value_), y)) return false;
  } else {
    y = other.AsFloat();
  }
  return x == y;
}

TVariant VarArrayOf(std::vector<TVariant> elements) {
  return TVariant(std::move(elements));
}

}  // namespace platform
