// The runtime's number-to-text and text-to-number conversions as the dataset fields use
// them: '.' is always the decimal point, whatever the machine's locale.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

std::string IntToStr(int64_t value);
// General format with `precision` significant digits (15 by default, as the runtime's
// FloatToStr): fixed notation unless the exponent is below -4 or not below the precision, then
// d.dddE+x style as "1.5E20" / "1E-5". Trailing zeros are dropped.
std::string FloatToStr(double value, int precision = 15);

// Decimal integers with an optional sign; blanks around are accepted, nothing else is.
bool TryStrToInt(const std::string& text, int32_t& result);
bool TryStrToInt64(const std::string& text, int64_t& result);
// Decimal numbers with optional fraction and exponent; blanks around are accepted.
bool TryStrToFloat(const std::string& text, double& result);

std::string Trim(const std::string& text);
// Letter case folded in the ASCII range only: field names are ASCII in every dBase format.
bool SameText(const std::string& a, const std::string& b);
std::string UpperCase(const std::string& text);

}  // namespace platform
