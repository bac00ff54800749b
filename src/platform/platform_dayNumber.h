#pragma once
// Time stamps: day numbers (days since 1899-12-30) against whole milliseconds since 1970.
#include <cstdint>

namespace qdat {

inline constexpr double kUnixEpochDayNumber = 25569.0;
inline constexpr double kMillisecondsPerDay = 86400000.0;
// (dayNumber - 25569) x 86400000 in extended precision, rounded half to even; NaN gives 0
// and values beyond the 64-bit range saturate.
int64_t dayNumberToMilliseconds(double dayNumber);
// milliseconds / 86400000 + 25569.
double millisecondsToDayNumber(int64_t milliseconds);

}  // namespace qdat
