#pragma once
// JSON number text, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read the one way every reader
// of the program reads it, so that the fast readers of a line and the value tree agree bit for bit:
// - a double is the one nearest to the text; "-0" is -0.0; a value below the double range is a
//   zero of the text's sign, one beyond it has no value;
// - a single is the one nearest to the text itself, not to its double: the double may fall on
//   the midpoint between two singles where the text lies off it. Whole numbers of up to 18
//   digits round once from the integer (16777217 gives 16777216). Below the single range a
//   signed zero, beyond it no value;
// - an integer is a whole number in any notation ("5", "5.0", "5E2", "-0") within the type's
//   range; a fraction has none.
// The exact-power shortcuts below take two to three times less than std::from_chars on the
// files' number forms (bench_jsonNumber); other texts go to std::from_chars.
#include <cstdint>
#include <optional>
#include <string_view>

namespace qdat {

// What a scan learns of a number token, so that its value needs no second pass over the text.
// A successful scan sets every member; none has a default, which the element loops would pay
// for on every number.
struct TJSONNumberToken {
    const char* start;
    const char* end;
    bool negative;
    bool plain;          // neither a fraction nor an exponent
    uint64_t mantissa;   // the integer and fraction digits; exact up to 19 of them
    int64_t digitCount;  // the integer and fraction digits, leading zeros counted
    int64_t powerOfTen;  // mantissa x 10^powerOfTen is the number
};

namespace json_number_detail {

// Within the text: always, for a text that ends in a byte no number continues into.
template <bool cBounded>
inline bool within(const char* p, const char* end) {
    return !cBounded || p < end;
}

template <bool cBounded>
inline bool isDigit(const char* p, const char* end) {
    return within<cBounded>(p, end) && static_cast<unsigned char>(*p - '0') <= 9;
}

// Far beyond any double's exponent, so that no run of digits overflows the arithmetic.
constexpr int64_t kExponentCap = 100000000000000000;

// Powers of ten that a double or a single holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kExactSinglePowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

}  // namespace json_number_detail

// The value of a scanned token from its text alone, without the mantissa: what the readers
// below give when no shortcut applies, and all that a scan without the mantissa can ask for.
bool doubleOfJSONNumberText(const TJSONNumberToken& t, double& value);
bool singleOfJSONNumberText(const TJSONNumberToken& t, float& value);

namespace json_number_detail {

template <bool cMantissa, bool cBounded>
[[gnu::always_inline]] inline const char* scanJSONNumberIn(const char* p, const char* end, TJSONNumberToken& t) {
    t.start = p;
    t.negative = within<cBounded>(p, end) && *p == '-';
    if (t.negative) ++p;
    const char* const digits = p;
    uint64_t mantissa = 0;  // wraps harmlessly beyond 19 digits, which digitCount tells
    if (within<cBounded>(p, end) && *p == '0') {
        ++p;
    } else {
        for (; isDigit<cBounded>(p, end); ++p)
            if constexpr (cMantissa) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (p == digits) return nullptr;
    const int64_t integerDigits = p - digits;
    int64_t fractionDigits = 0;
    t.plain = true;
    if (within<cBounded>(p, end) && *p == '.') {
        const char* const fraction = ++p;
        for (; isDigit<cBounded>(p, end); ++p)
            if constexpr (cMantissa) mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        fractionDigits = p - fraction;
        if (fractionDigits == 0) return nullptr;
        t.plain = false;
    }
    int64_t exponent = 0;
    if (within<cBounded>(p, end) && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negativeExponent = within<cBounded>(p, end) && *p == '-';
        if (within<cBounded>(p, end) && (*p == '+' || *p == '-')) ++p;
        const char* const first = p;
        for (; isDigit<cBounded>(p, end); ++p)
            if (exponent < kExponentCap) exponent = exponent * 10 + (*p - '0');
        if (p == first) return nullptr;
        if (negativeExponent) exponent = -exponent;
        t.plain = false;
    }
    t.end = p;
    t.mantissa = mantissa;
    t.digitCount = integerDigits + fractionDigits;
    t.powerOfTen = exponent - fractionDigits;
    return p;
}

}  // namespace json_number_detail

// Scans the token that starts at `p`; nullptr when no number starts there, else the end of the
// token, which may be followed by anything (the caller judges what may). Without `cMantissa`
// the digits are only counted, for a reader that needs to know only that the text is a number.
template <bool cMantissa = true>
[[gnu::always_inline]] inline const char* scanJSONNumber(const char* p, const char* end, TJSONNumberToken& t) {
    return json_number_detail::scanJSONNumberIn<cMantissa, true>(p, end, t);
}

// The same in a text that holds, after any token, a byte that no number continues into (the
// NUL of a std::string, a closing brace): no bounds to test, as the line readers' loops want.
template <bool cMantissa = true>
[[gnu::always_inline]] inline const char* scanTerminatedJSONNumber(const char* p, TJSONNumberToken& t) {
    return json_number_detail::scanJSONNumberIn<cMantissa, false>(p, nullptr, t);
}

// The double of a scanned token (with its mantissa); false beyond the double range. Up to 15
// digits times a power of ten up to 10^22 is one correctly rounded operation on exact doubles.
inline bool doubleOfJSONNumber(const TJSONNumberToken& t, double& value) {
    using json_number_detail::kExactPowers;
    if (t.digitCount <= 15 && t.powerOfTen >= -22 && t.powerOfTen <= 22) {
        const auto m = static_cast<double>(t.mantissa);
        const double d = t.powerOfTen < 0 ? m / kExactPowers[-t.powerOfTen] : m * kExactPowers[t.powerOfTen];
        value = t.negative ? -d : d;  // "-0" is -0
        return true;
    }
    return doubleOfJSONNumberText(t, value);
}

// The single of an integer: one rounding, to even between two singles (16777217 gives
// 16777216), never through the double.
inline float singleOfInteger(int64_t value) { return static_cast<float>(value); }

// The same for a sign and a magnitude of up to 18 digits, "-0" giving -0.
inline float singleOfWholeNumber(bool negative, uint64_t magnitude) {
    const float f = singleOfInteger(static_cast<int64_t>(magnitude));
    return negative ? -f : f;
}

// The single of a scanned token (with its mantissa); false beyond the single range. The exact
// operation as for the double, in single precision: up to 7 digits, powers up to 10^10.
inline bool singleOfJSONNumber(const TJSONNumberToken& t, float& value) {
    using json_number_detail::kExactSinglePowers;
    if (t.plain && t.digitCount <= 18) {
        value = singleOfWholeNumber(t.negative, t.mantissa);
        return true;
    }
    if (t.digitCount <= 7 && t.powerOfTen >= -10 && t.powerOfTen <= 10) {
        const auto m = static_cast<float>(t.mantissa);
        const float f = t.powerOfTen < 0 ? m / kExactSinglePowers[-t.powerOfTen] : m * kExactSinglePowers[t.powerOfTen];
        value = t.negative ? -f : f;
        return true;
    }
    return singleOfJSONNumberText(t, value);
}

// The same from a whole text, which must be one number token and nothing else; no value for
// any other text.
std::optional<double> doubleOfJSONNumber(std::string_view text);
std::optional<float> singleOfJSONNumber(std::string_view text);
// For int32_t, int64_t, uint32_t and uint64_t.
template <class T>
std::optional<T> integerOfJSONNumber(std::string_view text);
template <class T>
std::optional<T> integerOfJSONNumber(const TJSONNumberToken& t);

// Whether two number texts stand for the same decimal value (0 and -0 alike), digit for digit
// however long; false when either is no number text, unless both are the same text.
bool sameJSONNumber(std::string_view a, std::string_view b);

// The single of a text whose nearest double is `d`, when `d` decides it: false when `d` lies
// beyond the single range or on the midpoint between two singles, where only the text can tell.
bool singleOfNearestDouble(double d, float& value);

}  // namespace qdat
