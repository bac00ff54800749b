#pragma once
// The same data file in other line shapes that acquisition systems may write and that read
// the same: every line's first element with its members in reverse order, a space after every
// ":" and "," between tokens, CR LF line ends, measurement lines without their "id", and every
// number of a measurement line in exponent form (the same decimal value). Written against the
// text alone (strings are skipped whole), not through the program's JSON layer.
#include <string>
#include <string_view>

namespace qdat::testing {

std::string withMembersReversed(std::string_view text);
std::string withSpacesAfterSeparators(std::string_view text);
std::string withCRLF(std::string_view text);
std::string withoutMeasurementIds(std::string_view text);
std::string withMeasurementNumbersInExponentForm(std::string_view text);

}  // namespace qdat::testing
