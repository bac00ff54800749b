#pragma once
// Recognises, without parsing it into a document, the measurement line that acquisition
// systems write by the million:
//   [{"vT":T,"id":I,"eID":"E","v":{"name":number-or-array,...}}]
// with its members in any order, "id" and "vT" optional, any JSON whitespace between tokens
// and numbers in any JSON form. A line it accepts is one that every import takes without
// error, whatever sensors and quantities the project knows, and reads as the general path
// reads it. Anything else (escapes, control characters, ill-formed UTF-8, other members, nested
// objects, a repeated member of the element, numbers beyond the double range) is refused
// and takes the general way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qdat {

// The parts of an accepted line. Member names point into the line.
struct TOrdinaryMeasurement {
    struct TMember {
        std::string_view name;
        bool isArray;
        double value;   // a number member
        size_t first;   // an array member: its elements are elements[first, first + length)
        size_t length;
    };
    int32_t id = -1;
    std::string_view eId;
    int64_t vT = 0;
    std::vector<TMember> members;  // the members that carry data, in line order
    std::vector<float> elements;   // of every array member
};

// True for a line of the form above where I is a whole number in the 32-bit range (or null),
// T a non-zero whole number of at most 18 significant digits (or null, or missing: 0),
// E a text other than "MARKER", E and every member name plain text (printable ASCII but
// quotes and backslashes, and well-formed UTF-8), and every member of v a number within the double range, an array
// of at most 65535 numbers within the single range, a plain text, true, false or null (the
// last four carry no data). `eId` is then E.
bool scanOrdinaryMeasurement(const std::string& line, std::string_view& eId);

// The same test, with the names of v's members that carry data (pointing into `line`) in
// line order.
bool scanOrdinaryMeasurement(const std::string& line, std::string_view& eId, std::vector<std::string_view>& names);

// The same test, and for an accepted line its parts: numbers as a JSON reader takes them
// (the double nearest to the text), array elements as the single nearest to the text.
// `parts` is overwritten; its buffers are reused from call to call. Member names and the id
// point into `line`.
bool readOrdinaryMeasurement(const std::string& line, TOrdinaryMeasurement& parts);

}  // namespace qdat
