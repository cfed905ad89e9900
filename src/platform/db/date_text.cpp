/*
 * Lets dates be typed as yyyymmdd as well as yyyy-mm-dd. DashedDate trims blanks, and when eight
 * digits lead and either end the text or come before 'T' or a blank, it inserts the dashes so the
 * strict parsers of date_time can read it.
 */
#include "platform/db/date_text.h"

#include <algorithm>

namespace platform {

namespace {

bool EightDigits(std::string_view text) {
  return text.size() >= 8 &&
         std::all_of(text.begin(), text.begin() + 8, [](char c) { return c >= '0' && c <= '9'; });
}

// yyyymmdd at the front becomes yyyy-mm-dd, the form the platform's reading takes.
std::string DashedDate(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string dashed(text);
  if (EightDigits(text) && (text.size() == 8 || text[8] == 'T' || text[8] == ' ')) {
    // Inserting at 6 before 4 keeps both offsets valid: 20230105 becomes 202301-05, then
    // 2023-01-05.
    dashed.insert(6, 1, '-');
    dashed.insert(4, 1, '-');
  }
  return dashed;
}

}  // namespace

bool ParseDateText(std::string_view text, TDateTime& date) {
  return TryStrToDate(DashedDate(text), date);
}

bool ParseDateTimeText(std::string_view text, TDateTime& stamp) {
  return TryStrToDateTime(DashedDate(text), stamp);
}

}  // namespace platform
