/*
 * Checks the conversion of doubles to text and the pattern formatter, first on fixed cases and
 * then against an independent reference. The reference builds the exact decimal expansion of each
 * double with base-1e9 big-integer arithmetic and rounds it by hand. numberToText keeps 15
 * significant digits, uses plain form for decimal exponents -4 to 14 and E form otherwise.
 * formatNumber takes "0", "0." or "0." plus zeros, rounds to that many decimals from an
 * 18-significant-digit expansion, and gives the general text from 1E18 on. The JSON escaping and
 * the appending variants are checked too.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/platform_numberText.h"

namespace {

using qdat::formatNumber;
using qdat::numberToText;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct TextCase {
    double value;
    const char* expected;
};

TEST(NumberTextGeneral, DocumentedAndBoundaryValues) {
    const TextCase cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {static_cast<float>(0.01), "0.00999999977648258"},
        {FLT_MAX, "3.40282346638529E38"},
        {-FLT_MAX, "-3.40282346638529E38"},
        {static_cast<float>(1e-7), "1.0000000116861E-7"},
        {1e-7, "1E-7"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {-1.5e20, "-1.5E20"},
        {4294967296.0, "4294967296"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {12.345, "12.345"},
        {-12.5, "-12.5"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1E15"},
        {9.999999999999999e14, "1E15"},           // rounding carries into a new digit
        {std::nextafter(0.0001, 0.0), "0.0001"},  // the carry leaves scientific form
        {123456789012345678.0, "1.23456789012346E17"},
        {100000000000000.5, "100000000000001"},  // exact midpoint goes away from zero
        {-100000000000000.5, "-100000000000001"},
        {0.30000000000000004, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        {DBL_MIN, "2.2250738585072E-308"},
        {DBL_MAX, "1.79769313486232E308"},
        {kNaN, "NAN"},
        {kInf, "INF"},
        {-kInf, "-INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberToText(c.value), c.expected) << "value " << c.value;
    }
}

struct PatternCase {
    const char* pattern;
    double value;
    const char* expected;
};

// Rounding is half away from zero on the 18-significant-digit expansion, not on the exact value.
// The double 1000.005 is 1000.00499999999999545..., its 18 digits round up to 1000.00500000000000,
// and the second rounding then gives 1000.01.
TEST(NumberTextPattern, DocumentedAndBoundaryValues) {
    const PatternCase cases[] = {
        {"0.00", 2.675, "2.67"},  // the double is just below 2.675
        {"0.00", 0.125, "0.13"},
        {"", 12.345, "12.345"},
        {"", 0.1, "0.1"},
        {"0", 0.5, "1"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0.", 2.5, "3"},
        {"0.", -0.5, "-1"},
        {"0", 0.49999999999999994, "0"},  // largest double below 0.5
        {"0.00", 12.3, "12.30"},
        {"0.00", 12.5, "12.50"},
        {"0.00", 3.2, "3.20"},
        {"0.0", 0.05, "0.1"},
        {"0.00", 9.995, "9.99"},
        {"0.00", 9.996, "10.00"},
        {"0", 65535.0f, "65535"},
        {"0.00", 42.0, "42.00"},
        {"0", -7.0, "-7"},
        // Ties on the 18-digit expansion round away although the exact value is below them.
        {"0.00", 1000.005, "1000.01"},
        {"0.000", 0.0195, "0.020"},
        {"0.00", 1000000000000000.125, "1000000000000000.13"},
        {"0.0000000000000000000", 0.1, "0.1000000000000000060"},
        {"0.00000", 1e-300, "0.00000"},
        {"0.00", 0.005, "0.01"},
        // Results of zero carry no sign.
        {"0.00", -0.001, "0.00"},
        {"0", -0.4, "0"},
        {"0", -0.0, "0"},
        {"0.0", -0.0, "0.0"},
        {"0.00", -1e-300, "0.00"},
        // From 1E18 on, and for NaN and infinities, the general text.
        {"0", 999999999999999872.0, "999999999999999872"},
        {"0.00", 999999999999999872.0, "999999999999999872.00"},
        {"0", 1e18, "1E18"},
        {"0.00", -1e18, "-1E18"},
        {"0.000", kNaN, "NAN"},
        {"0", kInf, "INF"},
        {"0.0", -kInf, "-INF"},
        // Any other pattern falls back to the general text.
        {"#.##", 1.456, "1.456"},
        {"0.0#", 2.5, "2.5"},
        {"00", 7.25, "7.25"},
        {".00", 7.25, "7.25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatNumber(c.pattern, c.value), c.expected)
            << "pattern \"" << c.pattern << "\" value " << c.value;
    }
}

// The appending forms write after what the string already holds and give the same text as the
// returning forms.
TEST(NumberTextAppend, AppendsAfterExistingText) {
    std::string out = "x=";
    qdat::appendNumberToText(out, 0.5);
    out += ',';
    qdat::appendFormatNumber(out, "0.00", 2.675);
    out += ',';
    qdat::appendFormatNumber(out, "0", 17.0);
    out += ',';
    qdat::appendJSONSafe(out, "q\"");
    EXPECT_EQ(out, "x=0.5,2.67,17,q\\\"");
}

// Control characters, bytes above 127 and an embedded NUL pass through unchanged; only the
// backslash and the double quote get a backslash before them.
TEST(NumberTextJSONSafe, EscapesOnlyBackslashAndQuote) {
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\\\"", "\\\\\\\""},
        {"line\nfeed\r\ttab", "line\nfeed\r\ttab"},
        {"\xC3\xA4\x01", "\xC3\xA4\x01"},
        {std::string("nul\0x", 5), std::string("nul\0x", 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qdat::toJSONSafe(c.text), c.expected);
    }
}

// ---- Independent reference: exact decimal expansion by big-integer arithmetic, rounded by hand.

struct RefDecimal {
    std::string digits;  // significant digits, first one non-zero
    int exponent = 0;    // value = digits[0].digits[1]... x 10^exponent
};

// Expects a finite non-negative value; callers pass the magnitude. The value becomes mantissa x
// 2^q, and then it is multiplied out: by 2^q when q >= 0, otherwise by 5^-q, which gives mantissa
// x 10^q shifted -q places. For 0.5, frexp gives 0.5 and 0, the mantissa is 2^52 with q = -53, and
// halving leaves 1 with q = -1. Times 5 this gives "5" with one fraction digit, so the exponent is
// -1.
RefDecimal exactDecimal(double a) {
    if (a == 0) return {};
    int binaryExponent = 0;
    const double fraction = std::frexp(a, &binaryExponent);
    // The frexp fraction has at most 53 significant bits, so scaling by 2^53 gives an exact
    // integer, also for subnormals.
    std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    int q = binaryExponent - 53;
    // Each factor of two removed saves one multiplication by 5 and one fraction digit, and the
    // value stays the same.
    while (mantissa % 2 == 0 && q < 0) {
        mantissa /= 2;
        ++q;
    }
    // Base 1e9 keeps each limb below 1e9, so limb x factor + carry stays below 2^64 as long as
    // each factor is at most about 1.23e9.
    std::vector<std::uint64_t> limbs;  // base 1e9, least significant first
    for (std::uint64_t m = mantissa; m != 0; m /= 1000000000) limbs.push_back(m % 1000000000);
    const auto multiply = [&limbs](std::uint64_t factor) {
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            const std::uint64_t product = limb * factor + carry;
            limb = product % 1000000000;
            carry = product / 1000000000;
        }
        // The final carry can exceed one limb, so it is split until nothing is left.
        while (carry != 0) {
            limbs.push_back(carry % 1000000000);
            carry /= 1000000000;
        }
    };
    int fractionDigits = 0;
    if (q >= 0) {
        // The exponent goes in chunks of 2^29 to keep within the factor bound; the rest, possibly
        // 0, multiplies by 2^q.
        for (; q >= 29; q -= 29) multiply(std::uint64_t{1} << 29);
        multiply(std::uint64_t{1} << q);
    } else {
        int k = -q;
        fractionDigits = k;
        // After the chunks of 5^13, k is below 13, so the leftover power of five fits in one
        // factor.
        for (; k >= 13; k -= 13) multiply(1220703125);  // 5^13
        std::uint64_t power = 1;
        while (k-- > 0) power *= 5;
        multiply(power);
    }
    // Only the top limb is written without leading zeros; every lower limb is padded to nine
    // digits.
    std::string text = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        const std::string part = std::to_string(limbs[i]);
        text += std::string(9 - part.size(), '0') + part;
    }
    RefDecimal d;
    // The exponent is computed before the trailing zeros go, because it depends on the full digit
    // count. For 2^70 there are 22 digits and no fraction digits, which gives 21.
    d.exponent = static_cast<int>(text.size()) - 1 - fractionDigits;
    while (!text.empty() && text.back() == '0') text.pop_back();
    d.digits = text;
    return d;
}

// Adds one to a string of decimal digits; returns false when it grew by a digit.
bool incrementDigits(std::string& digits) {
    // Carries leftwards over nines, so "129" becomes "130". An all-nines string like "999" becomes
    // "1000".
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return true;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
    return false;
}

// Because the expansion is exact, the one digit after the cut decides: 5 or more means at or above
// half, and half goes up in magnitude. For "9995" at precision 3 the digits become "1000"; the
// extra zero is dropped and the exponent rises, giving "100".
RefDecimal roundSignificant(RefDecimal d, std::size_t precision) {
    if (d.digits.size() <= precision) return d;
    const bool up = d.digits[precision] >= '5';
    d.digits.resize(precision);
    if (up && !incrementDigits(d.digits)) {
        d.digits.pop_back();
        ++d.exponent;
    }
    return d;
}

// `exact` is the exact expansion of |v|, given when the caller has it already.
std::string refNumberToText(double v, const RefDecimal* exact = nullptr) {
    if (std::isnan(v)) return "NAN";
    if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
    if (v == 0) return "0";
    RefDecimal d = roundSignificant(exact ? *exact : exactDecimal(std::fabs(v)), 15);
    while (d.digits.back() == '0') d.digits.pop_back();
    std::string s = v < 0 ? "-" : "";
    // 0.00001 has exponent -5 and takes E form ("1E-5"), while 0.0001 has -4 and stays plain.
    if (d.exponent < -4 || d.exponent >= 15) {
        s += d.digits.substr(0, 1);
        if (d.digits.size() > 1) s.append(".").append(d.digits, 1);
        return s.append("E").append(std::to_string(d.exponent));
    }
    // Exponent -4 gives "0." followed by three zeros and then the digits: "0.0001".
    if (d.exponent < 0) return s.append("0.").append(-d.exponent - 1, '0').append(d.digits);
    const std::size_t whole = static_cast<std::size_t>(d.exponent) + 1;
    // For whole numbers the digits are padded with zeros up to the exponent: 1e14 is "1" followed
    // by 14 zeros.
    if (d.digits.size() <= whole) return s + d.digits + std::string(whole - d.digits.size(), '0');
    return s.append(d.digits, 0, whole).append(".").append(d.digits, whole);
}

// Two roundings, as the fixed cases expect: first to 18 significant digits, then half up on the
// digit after the kept decimals. From 1E18 on, and for NaN and infinities, it defers to the
// general text.
std::string refFormatNumber(std::size_t decimals, double v, const RefDecimal* exact = nullptr) {
    if (!std::isfinite(v) || std::fabs(v) >= 1e18) return refNumberToText(v, exact);
    std::string whole = "0";
    std::string fraction;
    if (v != 0) {
        const RefDecimal d = roundSignificant(exact ? *exact : exactDecimal(std::fabs(v)), 18);
        if (d.exponent >= 0) {
            std::string digits = d.digits;
            const std::size_t n = static_cast<std::size_t>(d.exponent) + 1;
            if (digits.size() < n) digits.append(n - digits.size(), '0');
            whole = digits.substr(0, n);
            fraction = digits.substr(n);
        } else {
            // Below one, the fraction starts with -exponent-1 zeros: 0.05 (exponent -2) gives "0"
            // followed by its digits.
            fraction = std::string(-d.exponent - 1, '0') + d.digits;
        }
    }
    // Padding makes sure fraction[decimals] exists. 1e-300 at five decimals sees only zeros there
    // and prints "0.00000".
    if (fraction.size() < decimals + 1) fraction.append(decimals + 1 - fraction.size(), '0');
    const bool up = fraction[decimals] >= '5';
    std::string digits = whole + fraction.substr(0, decimals);
    // For 9.996 at two decimals, "999" becomes "1000", which splits into whole "10" and fraction
    // "00".
    if (up) incrementDigits(digits);  // a carry may lengthen the whole part
    whole = digits.substr(0, digits.size() - decimals);
    fraction = digits.substr(digits.size() - decimals);
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    // The sign depends on the rounded digits, so -0.001 at two decimals prints "0.00" with no
    // minus.
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    std::string s = (v < 0 && !zero) ? "-" : "";
    s += whole;
    if (decimals > 0) s.append(".").append(fraction);
    return s;
}

// Pins the reference itself: known exact expansions, including the 751-digit smallest subnormal,
// and both rounding paths.
TEST(NumberTextReference, ExactExpansionMatchesKnownValues) {
    const RefDecimal a = exactDecimal(2.675);
    EXPECT_EQ(a.digits, "267499999999999982236431605997495353221893310546875");
    EXPECT_EQ(a.exponent, 0);
    const RefDecimal b = exactDecimal(std::ldexp(1.0, 70));
    EXPECT_EQ(b.digits, "1180591620717411303424");
    EXPECT_EQ(b.exponent, 21);
    const RefDecimal c = exactDecimal(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(c.digits.substr(0, 20), "49406564584124654417");
    EXPECT_EQ(c.digits.size(), 751u);
    EXPECT_EQ(c.exponent, -324);
    EXPECT_EQ(refFormatNumber(2, 1000.005), "1000.01");
    EXPECT_EQ(refFormatNumber(0, 9.5), "10");
}

const char* const kPatterns[] = {
    "0", "0.", "0.0", "0.00", "0.000", "0.000000", "0.000000000000", "0.00000000000000000000"};

// "0" and "0." both mean no decimals; any longer pattern has its length minus the "0." prefix.
std::size_t decimalsOf(const char* pattern) {
    const std::size_t length = std::strlen(pattern);
    return length <= 2 ? 0 : length - 2;
}

// Compares every form against the reference; stops after a few failures to keep the log short.
void checkAgainstReference(const std::vector<double>& values) {
    int failures = 0;
    for (const double v : values) {
        if (failures > 10) break;
        // Computed once and shared by all ten comparisons, since some expansions run to hundreds
        // of digits.
        const RefDecimal exact = exactDecimal(std::fabs(v));
        const std::string general = numberToText(v);
        const std::string wantGeneral = refNumberToText(v, &exact);
        if (general != wantGeneral) {
            // Hexfloat prints the exact bits, so a failing value can be rebuilt.
            ADD_FAILURE() << "numberToText(" << std::hexfloat << v << ") = " << general
                          << ", reference " << wantGeneral;
            ++failures;
        }
        if (formatNumber("", v) != general) {
            ADD_FAILURE() << "empty pattern differs for " << std::hexfloat << v;
            ++failures;
        }
        for (const char* pattern : kPatterns) {
            const std::string got = formatNumber(pattern, v);
            const std::string want = refFormatNumber(decimalsOf(pattern), v, &exact);
            if (got != want) {
                ADD_FAILURE() << "formatNumber(\"" << pattern << "\", " << std::hexfloat << v
                              << ") = " << got << ", reference " << want;
                ++failures;
            }
        }
    }
}

double fromBits(std::uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Random bit patterns reach every exponent, both signs and subnormals. NaN and infinities are
// skipped, because the fixed cases cover them. The fixed seed gives the same values on every run.
TEST(NumberTextReference, RandomDoublesOfEveryMagnitude) {
    std::mt19937_64 random(20240611);
    std::vector<double> values;
    while (values.size() < 20000) {
        const double v = fromBits(random());
        if (std::isfinite(v)) values.push_back(v);
    }
    checkAgainstReference(values);
}

// Widened floats have short exact expansions, like 0.01f, and so test the trailing-zero paths.
TEST(NumberTextReference, RandomSinglesWidened) {
    std::mt19937 random(7);
    std::vector<double> values;
    while (values.size() < 20000) {
        const std::uint32_t bits = static_cast<std::uint32_t>(random());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f)) values.push_back(f);
    }
    checkAgainstReference(values);
}

// Values on and next to decimal midpoints, with few and many digits, where rounding decides.
TEST(NumberTextReference, MidpointsAndTheirNeighbours) {
    std::mt19937_64 random(99);
    std::vector<double> values;
    // Each value goes in with its two neighbouring doubles and its negation.
    const auto addWithNeighbours = [&values](double v) {
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(std::nextafter(v, kInf));
        values.push_back(-v);
    };
    for (int i = 0; i < 3000; ++i) {
        // Decimal midpoints of every length up to 19 digits, at any scale.
        const int length = 1 + static_cast<int>(random() % 18);
        // The first length digits of a number below 1e18, then a 5, give a decimal midpoint of up
        // to 19 digits.
        std::string text = std::to_string(random() % 1000000000000000000ULL).substr(0, length);
        text += '5';
        const int scale = static_cast<int>(random() % 60) - 30;
        addWithNeighbours(std::stod(text + "e" + std::to_string(scale)));
        // Binary fractions with short exact expansions: x.5, x.25, x.125, ...
        const std::uint64_t mantissa = random() >> (11 + random() % 40);
        addWithNeighbours(
            std::ldexp(static_cast<double>(mantissa), -static_cast<int>(random() % 12)));
    }
    // 15-digit midpoints that doubles hold exactly (100000000000000.5 and kin).
    for (int i = 0; i < 2000; ++i) {
        // Integers in [1e14, 1e15) lie below 2^50, where doubles are spaced 1/8 apart, so adding
        // 0.5 is exact.
        const double whole =
            static_cast<double>(100000000000000ULL + random() % 900000000000000ULL);
        addWithNeighbours(whole + 0.5);
    }
    checkAgainstReference(values);
}

// Each power of ten from 1E-320 to 1E308, its neighbours, and values just below it with 16, 17 and
// 18 significant digits that round up into it. Zero and infinite parses are dropped.
TEST(NumberTextReference, CarriesAndFormBoundaries) {
    std::vector<double> values;
    for (int e = -320; e <= 308; ++e) {
        const auto parse = [](const std::string& text) {
            return std::strtod(text.c_str(), nullptr);
        };
        const double power = parse("1e" + std::to_string(e));
        for (const double v : {power, std::nextafter(power, 0.0), std::nextafter(power, kInf),
                               parse("9.999999999999995e" + std::to_string(e - 1)),
                               parse("9.9999999999999995e" + std::to_string(e - 1)),
                               parse("9.99999999999999999e" + std::to_string(e - 1))}) {
            if (v != 0 && std::isfinite(v)) values.push_back(v);
        }
    }
    // Fixed points where the form or rounding changes: 1E18, 1E15, 1E-5, small midpoints and
    // values near 2^52 and 2^53.
    for (const double v :
         {1e18, 1e15, 1e-5, 0.5, 9.5, 99.95, 999999999999999999.0, 4503599627370495.5,
          9007199254740993.0, 9007199254740991.0, 0.95, 0.995, 0.9995}) {
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(std::nextafter(v, kInf));
    }
    checkAgainstReference(values);
}

}  // namespace
