#pragma once
// Recognises, without parsing it into a document, the measurement line that acquisition
// systems write by the million:
//   [{"id":I,"eID":"E","vT":T,"v":{"name":number-or-array,...}}]
// byte for byte in that form and strict JSON. A line it accepts is one that every import takes
// without error, whatever sensors and quantities the project knows, so a probe that already
// knows the sensor has nothing to learn from it. Anything else (whitespace, escapes, exponents,
// other members or value kinds) is refused and takes the ordinary way.
#include <string_view>

namespace qdat {

// True for a line of the form above where I is an integer of at most 9 digits, T a non-zero
// integer of at most 18 digits, E and every member name plain printable ASCII without quotes or
// backslashes, and every member of v either a number (at most 15 integer and 17 fraction digits,
// no exponent) or an array of at most 65535 integers of at most 7 digits. `eId` is then E.
bool scanOrdinaryMeasurement(std::string_view line, std::string_view& eId);

}  // namespace qdat
