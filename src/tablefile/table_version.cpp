/*
 * Maps the table levels programs use to format versions and back, treating unknown values as dBase
 * IV, and turns a header's stored year byte into a full year.
 */
#include "tablefile/table_version.h"

namespace dbf {

TableVersion TableVersionForLevel(int level) {
  switch (level) {
    case 3:
      return tvDBase3;
    case 7:
      return tvDBase7;
    case 25:
      return tvFoxPro;
    default:
      return tvDBase4;
  }
}

int TableLevelOf(TableVersion version) {
  switch (version) {
    case tvDBase3:
      return 3;
    case tvDBase7:
      return 7;
    case tvFoxPro:
      return 25;
    default:
      return 4;
  }
}

int YearFromHeaderByte(uint8_t stored) {
  // No dBase table was written before 1980.
  constexpr int kTwoDigitPivot = 80;
  // 22 is below the pivot and gives 2022; 122 gives 1900 + 122 = 2022 as well; 95 gives 1995.
  return stored < kTwoDigitPivot ? 2000 + stored : 1900 + stored;
}

}  // namespace dbf
