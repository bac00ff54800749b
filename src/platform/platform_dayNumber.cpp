/*
 * Converts between day-number time stamps and whole Unix milliseconds.
 */
#include "platform/platform_dayNumber.h"

#include <cmath>
#include <limits>

namespace qdat {

int64_t dayNumberToMilliseconds(double dayNumber) {
    if (std::isnan(dayNumber)) return 0;
    // For example, day 25570.5 gives 1.5 × 86400000 = 129600000 ms.
    const long double ms = (static_cast<long double>(dayNumber) - 25569.0L) * 86400000.0L;
    // Default rounding mode: to nearest, ties to even.
    const long double rounded = std::nearbyint(ms);
    constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
    // Checked before the cast, because converting an out-of-range value to int64_t is undefined.
    if (rounded >= kLimit) return std::numeric_limits<int64_t>::max();
    if (rounded < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(rounded);
}

double millisecondsToDayNumber(int64_t milliseconds) {
    return static_cast<double>(milliseconds) / kMillisecondsPerDay + kUnixEpochDayNumber;
}

}  // namespace qdat
