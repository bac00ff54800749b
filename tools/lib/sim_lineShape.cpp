/*
 * Parses and checks the member order of a measurement line, and rewrites a fixed-form decimal text
 * into the other JSON number forms the simulator can write. parseMemberOrder splits the
 * comma-separated text into members and then hands them to checkMemberOrder for the count rules,
 * so both kinds of error name the whole text. writeNumber reduces the number to a sign, a string
 * of significant digits and the decimal exponent of the first digit. It then prints that in the
 * chosen variant, with exponentDigits writing the exponent.
 */
#include "lib/sim_lineShape.h"

#include <algorithm>
#include <cstdlib>

#include "lib/sim_textBuffer.h"
#include "platform/platform_error.h"

namespace qdat {

namespace {

// Every name the order text may resolve to; checkMemberOrder also counts over this set.
constexpr TSimMember cAllMembers[] = {TSimMember::smId, TSimMember::smEID, TSimMember::smVT, TSimMember::smV};
// Mantissa length of variant 1: shorter digit strings are padded with zeros to it, so 1412 gives
// 1.412000000e+03, and longer ones are kept whole.
constexpr size_t cExponentDigits = 10;  // as printf's "%.9e" writes

// Tail of the parse error: it closes the quote opened before the rejected text, so it must follow
// that text directly.
const char* const cMemberOrderRule =
    "\": name \"vT\", \"eID\" and \"v\" once each and \"id\" at most once, separated by commas.";

// Minus for negative exponents, plus only when asked, and a zero before single digits when two
// digits are wanted: 1 with both flags gives +01.
void exponentDigits(TTextBuffer& out, int exponent, bool plusSign, bool twoDigits) {
    if (exponent < 0) out.character('-');
    else if (plusSign) out.character('+');
    const int magnitude = std::abs(exponent);
    if (twoDigits && magnitude < 10) out.character('0');
    out.integer(magnitude);
}

}  // namespace

bool TSimLineShape::hasId() const { return std::find(members.begin(), members.end(), TSimMember::smId) != members.end(); }

const char* memberName(TSimMember member) {
    switch (member) {
        case TSimMember::smId:
            return "id";
        case TSimMember::smEID:
            return "eID";
        case TSimMember::smVT:
            return "vT";
        case TSimMember::smV:
            return "v";
    }
    return "";
}

std::vector<TSimMember> parseMemberOrder(std::string_view text) {
    std::vector<TSimMember> members;
    // The bound start <= size turns an empty text or a trailing comma into one empty name, which
    // matches no member and throws.
    for (size_t start = 0; start <= text.size();) {
        // find gives npos when no comma is left; the min maps that to the end, so the last name is
        // taken too.
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view name = text.substr(start, comma - start);
        const auto known = std::find_if(std::begin(cAllMembers), std::end(cAllMembers),
                                        [name](TSimMember m) { return name == memberName(m); });
        if (known == std::end(cAllMembers))
            throw EQdatError("Invalid member order \"" + std::string(text) + cMemberOrderRule);
        members.push_back(*known);
        start = comma + 1;
    }
    // The count rules run after parsing so that a duplicate or missing member also reports the
    // whole text.
    try {
        checkMemberOrder(members);
    } catch (const EQdatError&) {
        throw EQdatError("Invalid member order \"" + std::string(text) + cMemberOrderRule);
    }
    return members;
}

void checkMemberOrder(const std::vector<TSimMember>& members) {
    for (TSimMember m : cAllMembers) {
        const auto count = std::count(members.begin(), members.end(), m);
        // id may be absent; vT, eID and v must each appear exactly once, and no member twice.
        if (count > 1 || (count == 0 && m != TSimMember::smId))
            throw EQdatError("The member order must name \"vT\", \"eID\" and \"v\" once each and \"id\" at most once.");
    }
}

void writeNumber(TTextBuffer& out, std::string_view plain, int variant) {
    if (variant == 0) {
        out.text(plain);
        return;
    }
    const bool negative = !plain.empty() && plain.front() == '-';
    if (negative) plain.remove_prefix(1);
    const size_t point = std::min(plain.find('.'), plain.size());
    std::string digits(plain.substr(0, point));
    if (point < plain.size()) digits.append(plain.substr(point + 1));
    // Example: 0.0470 gives digits 00470, point 1 and leadingZeros 2, so the exponent is 1 - 2 - 1
    // = -2, as in 4.7e-2.
    const size_t leadingZeros = std::min(digits.find_first_not_of('0'), digits.size());
    // Decimal exponent of the first significant digit.
    const int exponent = static_cast<int>(point) - static_cast<int>(leadingZeros) - 1;
    digits.erase(0, leadingZeros);
    // Trailing zeros go too: 1412.000 leaves 1412, and 10 leaves 1 with exponent 1.
    digits.erase(std::min(digits.find_last_not_of('0') + 1, digits.size()));
    const bool zero = digits.empty();
    // An all-zero value keeps one 0 digit and exponent 0, printing 0.000000000e+00, 0E0 or 0e0.
    if (zero) digits = "0";
    const int shown = zero ? 0 : exponent;

    if (negative) out.character('-');
    switch (variant) {
        case 1:
            digits.resize(std::max(digits.size(), cExponentDigits), '0');
            out.character(digits[0]);
            out.character('.');
            out.text(std::string_view(digits).substr(1));
            out.character('e');
            exponentDigits(out, shown, true, true);
            break;
        case 2:
            out.character(digits[0]);
            if (digits.size() > 1) {
                out.character('.');
                out.text(std::string_view(digits).substr(1));
            }
            out.character('E');
            exponentDigits(out, shown, false, false);
            break;
        default:
            out.text(digits);
            out.character('e');
            // The exponent moves the point from after the first digit to after the last: 471234915
            // with exponent 1 gives 1 - 9 + 1 = -7.
            exponentDigits(out, shown - static_cast<int>(digits.size()) + 1, false, false);
    }
}

}  // namespace qdat
