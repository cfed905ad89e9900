// Dates and date-times as users type them: yyyy-mm-dd (what dump writes) or yyyymmdd (what date
// index keys hold), a date-time either date form then "T" or a blank and hh:mm[:ss[.zzz]]. One
// reading for dbftool's append, set, seek and key ranges and for the date constants of
// expressions, so what dump prints can be typed back anywhere a date is asked for.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/date_time.h"

namespace platform {

// False for anything else, and for a day the calendar lacks (2023-02-29).
bool ParseDateText(std::string_view text, TDateTime& date);
bool ParseDateTimeText(std::string_view text, TDateTime& stamp);

// The forms ParseDateText takes, for messages.
inline constexpr const char* kDateForms = "yyyy-mm-dd or yyyymmdd";

}  // namespace platform
