#pragma once
// Recognises, without parsing it into a document, the measurement line that acquisition
// systems write by the million:
//   [{"id":I,"eID":"E","vT":T,"v":{"name":number-or-array,...}}]
// byte for byte in that form and strict JSON. A line it accepts is one that every import takes
// without error, whatever sensors and quantities the project knows. Anything else (whitespace,
// escapes, exponents, other members or value kinds) is refused and takes the ordinary way.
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
    int32_t id = 0;
    std::string_view eId;
    int64_t vT = 0;
    std::vector<TMember> members;  // in line order
    std::vector<float> elements;   // of every array member
};

// True for a line of the form above where I is an integer of at most 9 digits, T a non-zero
// integer of at most 18 digits, E and every member name plain printable ASCII without quotes or
// backslashes, and every member of v either a number (at most 15 integer and 17 fraction digits,
// no exponent) or an array of at most 65535 integers of at most 7 digits. `eId` is then E.
bool scanOrdinaryMeasurement(const std::string& line, std::string_view& eId);

// The same test, with the names of v's members (pointing into `line`) in line order.
bool scanOrdinaryMeasurement(const std::string& line, std::string_view& eId, std::vector<std::string_view>& names);

// The same test, and for an accepted line its parts: numbers as a JSON reader takes them
// (an integer as that integer, a fraction as the nearest double), array elements as singles.
// `parts` is overwritten; its buffers are reused from call to call. Member names and the id
// point into `line`.
bool readOrdinaryMeasurement(const std::string& line, TOrdinaryMeasurement& parts);

}  // namespace qdat
