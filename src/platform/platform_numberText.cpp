#include "platform/platform_numberText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/platform_jsonEscape.h"

namespace qdat {

namespace {

// Significant digits of a positive value: digit[0] is the first significant digit and
// value = digit[0].digit[1]... x 10^exponent. count == 0 stands for zero.
struct TDecimalDigits {
    static constexpr int kCapacity = 24;
    char digit[kCapacity];
    int count = 0;
    int exponent = 0;
};

constexpr int kGeneralDigits = 15;
constexpr int kPatternDigits = 18;
constexpr double kPatternLimit = 1e18;
// Below this, doubles lose precision and shortest digits may stray from the exact value.
constexpr double kSmallestNormal = std::numeric_limits<double>::min();
// Enough digits after the point to hold the exact expansion of every double (at most 767
// significant digits), so the text ends in padding zeros.
constexpr int kExactPrecision = 800;

// Reads to_chars scientific text ("d.ddde+XX" or "de-XX"), keeping at most maxDigits digits.
void parseScientific(const char* first, const char* last, int maxDigits, TDecimalDigits& out) {
    const char* e = last;
    while (*--e != 'e') {
    }
    out.count = 0;
    for (const char* p = first; p < e && out.count < maxDigits; ++p) {
        if (*p != '.') out.digit[out.count++] = *p;
    }
    const char* exponentText = e + 1;
    if (*exponentText == '+') ++exponentText;
    std::from_chars(exponentText, last, out.exponent);
}

// Adds one unit in the last held digit; a carry out of the first digit becomes "1" followed by
// zeros one decade higher.
void incrementLast(TDecimalDigits& d) {
    for (int i = d.count - 1; i >= 0; --i) {
        if (d.digit[i] != '9') {
            ++d.digit[i];
            return;
        }
        d.digit[i] = '0';
    }
    d.digit[0] = '1';
    ++d.exponent;
}

// Keeps the first `keep` digits, rounding half away from zero on the digits held.
void roundToDigits(TDecimalDigits& d, long long keep) {
    if (keep >= d.count) return;
    if (keep < 0) {
        d.count = 0;
        return;
    }
    const bool up = d.digit[keep] >= '5';
    if (keep == 0) {
        // Only a round-up survives: one unit in the place just above the first digit.
        d.count = up ? 1 : 0;
        d.digit[0] = '1';
        ++d.exponent;
        return;
    }
    d.count = static_cast<int>(keep);
    if (up) incrementLast(d);
}

// Shortest digits that read back as the same double.
void shortestDigits(double a, TDecimalDigits& out) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    parseScientific(buf, r.ptr, TDecimalDigits::kCapacity, out);
}

// `precision` significant digits of the exact binary value, rounded half away from zero.
// Two guard digits from correctly rounded text settle every case but a guard of exactly "50",
// where the value may lie on, below or above the midpoint: only then is the exact expansion read.
void roundedDigits(double a, int precision, TDecimalDigits& out) {
    char buf[48];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, precision + 1);
    parseScientific(buf, r.ptr, precision + 2, out);
    if (out.digit[precision] == '5' && out.digit[precision + 1] == '0') {
        char exact[kExactPrecision + 16];
        const auto x = std::to_chars(exact, exact + sizeof exact, a, std::chars_format::scientific,
                                     kExactPrecision);
        parseScientific(exact, x.ptr, precision + 1, out);
    }
    roundToDigits(out, precision);
}

void stripTrailingZeros(TDecimalDigits& d) {
    while (d.count > 0 && d.digit[d.count - 1] == '0') --d.count;
}

bool isZero(const TDecimalDigits& d) {
    for (int i = 0; i < d.count; ++i) {
        if (d.digit[i] != '0') return false;
    }
    return true;
}

// Fixed form with exactly `decimals` digits after the point (none and no point for 0) and at
// least one digit before it. A result of zero carries no sign.
void appendFixed(std::string& out, bool negative, const TDecimalDigits& d, long long decimals) {
    const bool zero = isZero(d);
    const bool sign = negative && !zero;
    const long long top = (zero || d.exponent < 0) ? 0 : d.exponent;  // highest place written
    const long long length = (sign ? 1 : 0) + top + 1 + (decimals > 0 ? decimals + 1 : 0);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length), '0');  // every place no digit reaches
    char* p = out.data() + start;
    if (sign) *p++ = '-';
    char* const ones = p + top;
    if (decimals > 0) ones[1] = '.';
    if (zero) return;
    for (int i = 0; i < d.count; ++i) {
        const long long place = d.exponent - i;
        if (place < -decimals) break;
        *(place >= 0 ? ones - place : ones + 1 - place) = d.digit[i];
    }
}

void appendScientific(std::string& out, bool negative, const TDecimalDigits& d) {
    if (negative) out.push_back('-');
    out.push_back(d.digit[0]);
    if (d.count > 1) {
        out.push_back('.');
        out.append(d.digit + 1, static_cast<std::size_t>(d.count - 1));
    }
    out.push_back('E');
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, d.exponent);
    out.append(buf, r.ptr);
}

void appendInteger(std::string& out, bool negative, std::int64_t magnitude) {
    char buf[24];
    char* p = buf;
    if (negative && magnitude != 0) *p++ = '-';
    p = std::to_chars(p, buf + sizeof buf, magnitude).ptr;
    out.append(buf, p);
}

// Decimals of the pattern "0", "0." or "0." followed by zeros; -1 for any other pattern, which
// then falls back to the general form so that no pattern can lose or invent digits.
long long patternDecimals(std::string_view pattern) {
    if (pattern.empty() || pattern[0] != '0') return -1;
    if (pattern.size() == 1) return 0;
    if (pattern[1] != '.') return -1;
    for (std::size_t i = 2; i < pattern.size(); ++i) {
        if (pattern[i] != '0') return -1;
    }
    return static_cast<long long>(pattern.size() - 2);
}

// True when the value is a whole number small enough for the integer path; every such number
// has at most 18 digits, so no rounding applies to it.
bool asWholeNumber(double a, std::int64_t& whole) {
    if (!(a < kPatternLimit)) return false;
    whole = static_cast<std::int64_t>(a);
    return static_cast<double>(whole) == a;
}

// Digits of the value rounded to 18 significant digits, then to `decimals` decimals.
// Shortcuts for a normal double, taken from its shortest digits:
// - at most 15 of them and at most 15 kept: the exact value lies so close to them that
//   rounding them gives the same result;
// - some of them dropped: the exact value and its 18-digit rounding lie on the same side of
//   the midpoint the dropped digits are measured against, since a decimal of no more digits
//   between the value and its shortest digits would itself be the shortest (and closest) one.
// Both fail only when the dropped tail is exactly "5", the midpoint itself.
void patternDigits(double a, long long decimals, TDecimalDigits& d) {
    shortestDigits(a, d);
    const long long keep = d.exponent + 1 + decimals;
    const bool fewDigits = d.count <= kGeneralDigits && keep <= kGeneralDigits;
    const bool someDropped = keep >= 0 && keep < d.count;
    const bool midpointTail = keep >= 0 && keep == d.count - 1 && d.digit[keep] == '5';
    if (a < kSmallestNormal || !(fewDigits || someDropped) || midpointTail) {
        roundedDigits(a, kPatternDigits, d);
    }
    roundToDigits(d, d.exponent + 1 + decimals);
}

}  // namespace

void appendNumberToText(std::string& out, double value) {
    if (std::isnan(value)) {
        out.append("NAN");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "-INF" : "INF");
        return;
    }
    // -0.0 is written "0": a sign on zero carries no information for a reader.
    if (value == 0) {
        out.push_back('0');
        return;
    }
    const bool negative = std::signbit(value);
    const double a = std::fabs(value);
    std::int64_t whole = 0;
    if (a < 1e15 && asWholeNumber(a, whole)) {
        appendInteger(out, negative, whole);
        return;
    }
    TDecimalDigits d;
    // Shortest digits of 15 or fewer are the exact value rounded to 15 digits: a normal double
    // lies within half a binary unit of them, far less than half a unit of the 15th digit.
    shortestDigits(a, d);
    if (d.count > kGeneralDigits || a < kSmallestNormal) roundedDigits(a, kGeneralDigits, d);
    stripTrailingZeros(d);
    if (d.exponent < -4 || d.exponent >= kGeneralDigits) {
        appendScientific(out, negative, d);
    } else {
        const long long decimals = d.count - 1 - d.exponent;
        appendFixed(out, negative, d, decimals > 0 ? decimals : 0);
    }
}

std::string numberToText(double value) {
    std::string out;
    appendNumberToText(out, value);
    return out;
}

void appendFormatNumber(std::string& out, std::string_view pattern, double value) {
    const long long decimals = patternDecimals(pattern);
    const double a = std::fabs(value);
    if (decimals < 0 || !(a < kPatternLimit)) {  // also NaN
        appendNumberToText(out, value);
        return;
    }
    const bool negative = std::signbit(value);
    std::int64_t whole = 0;
    if (asWholeNumber(a, whole)) {
        appendInteger(out, negative, whole);
        if (decimals > 0) {
            out.push_back('.');
            out.append(static_cast<std::size_t>(decimals), '0');
        }
        return;
    }
    TDecimalDigits d;
    patternDigits(a, decimals, d);
    appendFixed(out, negative, d, decimals);
}

std::string formatNumber(std::string_view pattern, double value) {
    std::string out;
    appendFormatNumber(out, pattern, value);
    return out;
}

void appendJSONNumber(std::string& out, std::string_view pattern, double value) {
    if (std::isnan(value)) {
        out.append("\"NaN\"");
        return;
    }
    if (std::isinf(value)) {
        out.append(value < 0 ? "\"-Infinity\"" : "\"Infinity\"");
        return;
    }
    const size_t start = out.size();
    appendFormatNumber(out, pattern, value);
    if (std::fabs(value) < 1e308) return;
    double back = 0;
    const auto [ptr, ec] = std::from_chars(out.data() + start, out.data() + out.size(), back);
    if (ec == std::errc() && ptr == out.data() + out.size()) return;
    out.resize(start);
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

bool nonFiniteOfText(std::string_view text, double& value) {
    if (text == "NaN") {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (text == "Infinity") {
        value = std::numeric_limits<double>::infinity();
    } else if (text == "-Infinity") {
        value = -std::numeric_limits<double>::infinity();
    } else {
        return false;
    }
    return true;
}

void appendJSONSafe(std::string& out, std::string_view text) { jeModelText.append(out, text); }

std::string toJSONSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendJSONSafe(out, text);
    return out;
}

}  // namespace qdat
