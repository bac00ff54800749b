/*
 * Converts and compares JSON number texts that scanJSONNumber tokenizes. Values come from
 * std::from_chars, except that an underflow gives a signed zero. Integers are rebuilt from the
 * significant digits, so a whole number is accepted in any notation. Equality compares sign,
 * decimal places and digits rather than converted values, so big integers stay distinct.
 * significantDigits is the shared step that finds a token's first and last non-zero digits and
 * their places.
 */
#include "platform/platform_jsonNumber.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace qdat {

namespace {

// The digits of a token from its first non-zero one to its last, with the decimal places of
// both (0 for the ones); none for a zero.
struct TSignificantDigits {
    bool zero = true;
    const char* first = nullptr;
    const char* last = nullptr;
    int64_t firstPlace = 0;
    int64_t lastPlace = 0;
};

// Each digit before the exponent, zeros included, gets a running index, and its place follows from
// digitCount and powerOfTen. For "120.5", first is '1' at place 2 and last is '5' at place -1,
// while "0.00" stays zero.
TSignificantDigits significantDigits(const TJSONNumberToken& t) {
    TSignificantDigits s;
    int64_t index = 0;
    for (const char* p = t.start + (t.negative ? 1 : 0); p < t.end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') continue;
        if (*p != '0') {
            const int64_t place = t.digitCount - 1 - index + t.powerOfTen;
            if (s.zero) {
                s.zero = false;
                s.first = p;
                s.firstPlace = place;
            }
            s.last = p;
            s.lastPlace = place;
        }
        ++index;
    }
    return s;
}

// A whole text as one token.
bool scanWhole(std::string_view text, TJSONNumberToken& t) {
    const char* const end = text.data() + text.size();
    // A token that ends before the text does, as with trailing spaces, counts as no number.
    return scanJSONNumber(text.data(), end, t) == end;
}

// Out of range: below it (the first significant digit after the point) a zero of the text's
// sign, beyond it nothing.
template <class T>
bool outOfRange(const TJSONNumberToken& t, T& value) {
    // A first significant digit at place 0 or above means the magnitude is at least 1, so the
    // range was exceeded upward and the conversion fails. Otherwise it underflowed, as with
    // "1e-400", and gives 0 or -0.
    if (significantDigits(t).firstPlace >= 0) return false;
    value = t.negative ? -T(0) : T(0);
    return true;
}

template <class T>
bool nearestOfToken(const TJSONNumberToken& t, T& value) {
    const auto [ptr, ec] = std::from_chars(t.start, t.end, value);
    if (ec == std::errc()) return ptr == t.end;
    return ec == std::errc::result_out_of_range && outOfRange(t, value);
}

}  // namespace

bool doubleOfJSONNumberText(const TJSONNumberToken& t, double& value) { return nearestOfToken(t, value); }
bool singleOfJSONNumberText(const TJSONNumberToken& t, float& value) { return nearestOfToken(t, value); }

std::optional<double> doubleOfJSONNumber(std::string_view text) {
    TJSONNumberToken t;
    double value;
    if (!scanWhole(text, t) || !doubleOfJSONNumber(t, value)) return std::nullopt;
    return value;
}

std::optional<float> singleOfJSONNumber(std::string_view text) {
    TJSONNumberToken t;
    float value;
    if (!scanWhole(text, t) || !singleOfJSONNumber(t, value)) return std::nullopt;
    return value;
}

template <class T>
std::optional<T> integerOfJSONNumber(std::string_view text) {
    TJSONNumberToken t;
    if (!scanWhole(text, t)) return std::nullopt;
    return integerOfJSONNumber<T>(t);
}

template <class T>
std::optional<T> integerOfJSONNumber(const TJSONNumberToken& t) {
    uint64_t m = t.mantissa;  // the usual case: plain digits, at most 18 of them
    // Other forms are rebuilt from their significant digits. "5E2" gives 5 and then two
    // multiplications by 10, for 500. "5.0" gives 5 because the trailing zero is not significant.
    // "5.5" fails because its last place is -1.
    if (!t.plain || t.digitCount > 18) {
        const TSignificantDigits s = significantDigits(t);
        if (s.zero) return T(0);
        // Up to 20 digits before the point and none after it, then no more than 2^64 - 1.
        if (s.lastPlace < 0 || s.firstPlace >= 20) return std::nullopt;
        m = 0;
        for (const char* p = s.first; p <= s.last; ++p) {
            if (*p == '.') continue;
            if (__builtin_mul_overflow(m, 10u, &m) || __builtin_add_overflow(m, unsigned(*p - '0'), &m))
                return std::nullopt;
        }
        for (int64_t k = 0; k < s.lastPlace; ++k)
            if (__builtin_mul_overflow(m, 10u, &m)) return std::nullopt;
    }
    if (m == 0) return T(0);  // "-0" too, for any integer type
    using U = std::make_unsigned_t<T>;
    // The largest magnitude for T, which is 2147483647 for int32_t. A negative value may reach one
    // more, and that maps to the minimum.
    constexpr uint64_t maxMagnitude = static_cast<U>(std::numeric_limits<T>::max());
    if (!t.negative) {
        if (m > maxMagnitude) return std::nullopt;
        return static_cast<T>(m);
    }
    // A negative non-zero value never fits an unsigned type.
    if constexpr (std::is_unsigned_v<T>) {
        return std::nullopt;
    } else {
        if (m > maxMagnitude + 1) return std::nullopt;
        if (m == maxMagnitude + 1) return std::numeric_limits<T>::min();
        return static_cast<T>(-static_cast<T>(m));
    }
}

template std::optional<int32_t> integerOfJSONNumber<int32_t>(std::string_view);
template std::optional<int64_t> integerOfJSONNumber<int64_t>(std::string_view);
template std::optional<uint32_t> integerOfJSONNumber<uint32_t>(std::string_view);
template std::optional<uint64_t> integerOfJSONNumber<uint64_t>(std::string_view);
template std::optional<int32_t> integerOfJSONNumber<int32_t>(const TJSONNumberToken&);
template std::optional<int64_t> integerOfJSONNumber<int64_t>(const TJSONNumberToken&);
template std::optional<uint32_t> integerOfJSONNumber<uint32_t>(const TJSONNumberToken&);
template std::optional<uint64_t> integerOfJSONNumber<uint64_t>(const TJSONNumberToken&);

bool sameJSONNumber(std::string_view a, std::string_view b) {
    if (a == b) return true;
    TJSONNumberToken x, y;
    if (!scanWhole(a, x) || !scanWhole(b, y)) return false;
    const TSignificantDigits s = significantDigits(x), r = significantDigits(y);
    if (s.zero || r.zero) return s.zero && r.zero;  // -0 equals 0
    if (x.negative != y.negative || s.firstPlace != r.firstPlace || s.lastPlace != r.lastPlace) return false;
    // With the same sign and places, both digit runs have the same length, so they are walked in
    // step, skipping points. "1.50" and "15E-1" both run from place 0 to place -1, and their
    // digits match.
    const char* p = s.first;
    const char* q = r.first;
    for (;;) {
        if (*p == '.') ++p;
        if (*q == '.') ++q;
        if (*p != *q) return false;
        if (p == s.last) return q == r.last;
        ++p;
        ++q;
    }
}

bool singleOfNearestDouble(double d, float& value) {
    // Rejects NaN and any magnitude above the largest single.
    if (!(std::fabs(d) <= std::numeric_limits<float>::max())) return false;
    const float f = static_cast<float>(d);
    // When d lies between two singles, g is the neighbour on d's other side. A d exactly halfway
    // between them gives false instead of a value.
    if (static_cast<double>(f) != d) {
        const float g = std::nextafter(f, d > static_cast<double>(f) ? std::numeric_limits<float>::infinity()
                                                                     : -std::numeric_limits<float>::infinity());
        if ((static_cast<double>(f) + static_cast<double>(g)) * 0.5 == d) return false;
    }
    value = f;
    return true;
}

}  // namespace qdat
