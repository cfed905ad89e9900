// The table formats (versions and the levels programs name them by), the year of a table's last
// update as its header stores it, and how date-times are stored: shared by every layer.
#pragma once

#include <cstdint>

namespace dbf {

// The table format. Ordered: a rule for "dBase 7" means a version at least tvDBase7.
enum TableVersion : int { tvDBase3 = 2, tvDBase4 = 3, tvFoxPro = 5, tvDBase7 = 6 };

// The table level a program names a version by (3, 4, 7, 25 for FoxPro) and back; an unknown
// level means dBase IV.
TableVersion TableVersionForLevel(int level);
int TableLevelOf(TableVersion version);

// The year of a table's last update, from its header byte. dBase writes the years since 1900
// (122 is 2022); writers that keep only two digits of the year write 0..79 for 2000..2079, so
// those small values are this century.
int YearFromHeaderByte(uint8_t stored);

// How '@' time stamps are stored: as the data-access platform's date-time, or as BDE time stamps.
enum TDateTimeHandling { dtDateTime, dtBDETimeStamp };

}  // namespace dbf
