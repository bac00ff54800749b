/*
 * Checks the JSON number readers: text to double, float and integer, scanning a number token
 * inside a line, exact decimal equality of two texts, and the float a double alone decides. Most
 * expected values come from std::from_chars on the same text, which rounds to nearest. Other cases
 * give a constant or no value at all. Results are compared by their bytes, so the sign of a zero
 * counts. Each case passes through the whole-text reader, both token scans and the value tree, and
 * all of them must agree.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_json.h"
#include "platform/platform_jsonNumber.h"

namespace {

using namespace qdat;

// The smallest positive subnormals: 2^-1074 for double and 2^-149 for float. Cases below them
// round to these or to a zero.
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
constexpr float kSingleDenormMin = std::numeric_limits<float>::denorm_min();

// An expected value: the nearest one as std::from_chars gives it, a constant, or none.
template <class T>
struct Expected {
    // kFromChars is the default, so a case written as {} asks std::from_chars for the nearest
    // value of its own text.
    enum { kFromChars, kValue, kNone } kind = kFromChars;
    T value{};
    // none() marks a text with no value of the type, such as one beyond its range. of() pins a
    // value, such as a signed zero or a limit.
    static Expected none() { return {kNone, {}}; }
    static Expected of(T v) { return {kValue, v}; }
};
using ED = Expected<double>;
using ES = Expected<float>;

// Turns an expectation into the value to compare with, or nullopt where none is expected.
template <class T>
std::optional<T> expectedOf(const std::string& text, const Expected<T>& e) {
    if (e.kind == Expected<T>::kNone) return std::nullopt;
    if (e.kind == Expected<T>::kValue) return e.value;
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must read the whole text without error. A text it rejects, such as one that
    // overflows, needs a constant or none in its case.
    EXPECT_TRUE(ec == std::errc() && ptr == text.data() + text.size()) << "no nearest value: " << text;
    return value;
}

template <class T>
std::string show(const std::optional<T>& v) {
    if (!v) return "none";
    char buf[64];
    // Prints the shortest text that reads back as the value, and adds a marker when the sign bit
    // is set.
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, *v).ptr) + (std::signbit(*v) ? " (sign)" : "");
}

template <class T>
bool sameBits(const std::optional<T>& a, const std::optional<T>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Bytes rather than ==, so -0.0 and 0.0 count as different, although == holds them equal.
    return !a || std::memcmp(&*a, &*b, sizeof(T)) == 0;
}

struct NumberCase {
    std::string text;
    ED asDouble;
    ES asSingle;
};

// Builds the long digit runs below, such as 400 zeros after a point.
std::string repeated(char c, size_t n) { return std::string(n, c); }

// Each rule with both signs where the sign matters, the limits of both types, subnormals,
// digit runs beyond any precision and exponents beyond any range.
std::vector<NumberCase> numberCases() {
    // The float just above 1, 1 + 2^-23. The text 1.000000059604644775390625 is exactly 1 + 2^-24,
    // midway between 1.0f and it, so it rounds to even: 1.0f. Any text above that midpoint rounds
    // up to above1.
    const float above1 = std::nextafter(1.0f, 2.0f);
    // 16777217 is 2^24 + 1: exact as a double but midway between the floats 16777216 and 16777218,
    // so it rounds to even, 16777216. 16777219 lies midway between 16777218 and 16777220 and goes
    // to 16777220.
    std::vector<NumberCase> cases = {
        // Signed zeros keep their sign in every notation.
        {"0", ED::of(0.0), ES::of(0.0f)},
        {"-0", ED::of(-0.0), ES::of(-0.0f)},
        {"-0.0", ED::of(-0.0), ES::of(-0.0f)},
        {"-0e12", ED::of(-0.0), ES::of(-0.0f)},
        {"0E-99999999999999999999", ED::of(0.0), ES::of(0.0f)},
        // The exact shortcuts and the general conversion on the same forms.
        {"46.8999895", {}, {}},
        {"-33.9123456", {}, {}},
        {"4.712349150e+01", {}, {}},
        {"1.718179251000e+12", {}, {}},
        {"0.1", ED::of(0.1), ES::of(0.1f)},
        {"-2.5E+3", ED::of(-2500.0), ES::of(-2500.0f)},
        {"999999999999999e22", {}, {}},
        {"123456789012345e-22", {}, {}},
        {"1234567e-10", {}, {}},
        {"9999999e10", {}, {}},
        {"0.30000000000000004", {}, {}},
        // 2^24 and 2^53: whole numbers round once, to even between two values.
        {"16777216", ED::of(16777216.0), ES::of(16777216.0f)},
        {"16777217", ED::of(16777217.0), ES::of(16777216.0f)},
        {"-16777217", ED::of(-16777217.0), ES::of(-16777216.0f)},
        {"16777219", ED::of(16777219.0), ES::of(16777220.0f)},
        {"9007199254740993", ED::of(9007199254740992.0), ES::of(9007199254740992.0f)},
        {"18446744073709551617", ED::of(18446744073709551616.0), ES::of(18446744073709551616.0f)},
        // The halfway single: the double of these texts is the midpoint between two singles,
        // the text itself lies just above it (or on it: to even).
        {"16777217.000000001", ED::of(16777217.0), ES::of(16777218.0f)},
        {"-16777217.000000001", ED::of(-16777217.0), ES::of(-16777218.0f)},
        {"1.000000059604644775390625", {}, ES::of(1.0f)},
        {"1.00000005960464478", {}, ES::of(above1)},
        {"-1.00000005960464478", {}, ES::of(-above1)},
        {"1.0000000596046447753906250000000001", {}, ES::of(above1)},
        // The limits: the largest values, and the first texts beyond them.
        {"1.7976931348623157e308", ED::of(DBL_MAX), ES::none()},
        {"-1.7976931348623158e308", ED::of(-DBL_MAX), ES::none()},
        {"1.7976931348623159e308", ED::none(), ES::none()},
        {"3.4028234663852886e38", {}, ES::of(FLT_MAX)},
        {"-3.40282356779733661e38", {}, ES::of(-FLT_MAX)},
        {"3.40282356779733662e38", {}, ES::none()},
        {"3.5e38", {}, ES::none()},
        // Subnormals, and the halfway points below the smallest of them.
        {"4.9e-324", ED::of(kDenormMin), ES::of(0.0f)},
        {"-4.9e-324", ED::of(-kDenormMin), ES::of(-0.0f)},
        {"2.2250738585072011e-308", {}, ES::of(0.0f)},
        {"2.4703282292062328e-324", ED::of(kDenormMin), ES::of(0.0f)},
        {"2.4703282292062327e-324", ED::of(0.0), ES::of(0.0f)},
        {"1e-45", {}, ES::of(kSingleDenormMin)},
        {"7.1e-46", {}, ES::of(kSingleDenormMin)},
        {"-7.1e-46", {}, ES::of(-kSingleDenormMin)},
        {"7e-46", {}, ES::of(0.0f)},
        {"1.17549435e-38", {}, ES::of(FLT_MIN)},
        // Below the range: a zero of the text's sign; beyond it, none.
        {"1e-400", ED::of(0.0), ES::of(0.0f)},
        {"-1e-400", ED::of(-0.0), ES::of(-0.0f)},
        {"1e400", ED::none(), ES::none()},
        {"-1e400", ED::none(), ES::none()},
        // Exponents beyond any counter.
        {"1e99999999999999999999999999", ED::none(), ES::none()},
        {"-1e-99999999999999999999999999", ED::of(-0.0), ES::of(-0.0f)},
        {"1e000000000000000000000000001", ED::of(10.0), ES::of(10.0f)},
        {"25E-00000000000000000000000001", ED::of(2.5), ES::of(2.5f)},
        // Digit runs beyond any precision, and leading zeros that decide the scale.
        {"1." + repeated('0', 400) + "1", ED::of(1.0), ES::of(1.0f)},
        {"0." + repeated('0', 400) + "1", ED::of(0.0), ES::of(0.0f)},
        {"-0." + repeated('0', 400) + "1e400", ED::of(-0.1), ES::of(-0.1f)},
        {"0." + repeated('0', 400) + "1e360", ED::of(1e-41), ES::of(1e-41f)},
        {"1" + repeated('0', 400), ED::none(), ES::none()},
        {"1" + repeated('0', 400) + "e-400", ED::of(1.0), ES::of(1.0f)},
        {"123456789012345678901234567890", {}, ES::of(1.2345679e29f)},
    };
    return cases;
}

TEST(JsonNumberReader, ReadsEachRuleAsTheNearestValueOfTheText) {
    for (const NumberCase& c : numberCases()) {
        // Names the text in every failure inside this iteration.
        SCOPED_TRACE(c.text);
        const std::optional<double> d = expectedOf(c.text, c.asDouble);
        const std::optional<float> f = expectedOf(c.text, c.asSingle);
        // The second call only supplies the printed value when the check fails.
        EXPECT_TRUE(sameBits(doubleOfJSONNumber(c.text), d)) << show(doubleOfJSONNumber(c.text)) << " for " << show(d);
        EXPECT_TRUE(sameBits(singleOfJSONNumber(c.text), f)) << show(singleOfJSONNumber(c.text)) << " for " << show(f);

        // A token scanned in a line, followed by its separator, reads the same, with the
        // mantissa or from its text alone.
        const std::string line = c.text + ",";
        TJSONNumberToken t;
        // The scan must stop before the comma, return a pointer to the first byte after the
        // number, and fill t for the token readers.
        ASSERT_EQ(scanJSONNumber(line.data(), line.data() + line.size(), t), line.data() + c.text.size());
        double dt;
        float ft;
        EXPECT_TRUE(sameBits(doubleOfJSONNumber(t, dt) ? std::optional(dt) : std::nullopt, d));
        EXPECT_TRUE(sameBits(singleOfJSONNumber(t, ft) ? std::optional(ft) : std::nullopt, f));
        TJSONNumberToken counted;
        // The <false> scan must end at the same byte as the default one. Its token is then read
        // through the Text readers, which must give the same bits.
        ASSERT_EQ(scanJSONNumber<false>(line.data(), line.data() + line.size(), counted), t.end);
        EXPECT_TRUE(sameBits(doubleOfJSONNumberText(counted, dt) ? std::optional(dt) : std::nullopt, d));
        EXPECT_TRUE(sameBits(singleOfJSONNumberText(counted, ft) ? std::optional(ft) : std::nullopt, f));

        // The value tree reads its numbers so; it holds only numbers within the double range.
        if (!d) continue;
        // Wrapped in an array so the text parses as a document, with the number as element 0.
        const std::optional<TJSONValue> tree = TJSONValue::parse("[" + c.text + "]");
        ASSERT_TRUE(tree);
        EXPECT_TRUE(sameBits(std::optional((*tree)[0].asDouble()), d));
        // The single is checked only where the text has a float value.
        if (f) {
            EXPECT_TRUE(sameBits(std::optional((*tree)[0].asSingle()), f));
        }
    }
}

// These texts break the number grammar in different ways. They include a plus sign, leading zeros,
// a point or exponent without digits, and surrounding spaces or trailing bytes. Hex and the names
// of non-finite values are refused too.
TEST(JsonNumberReader, RefusesTextsThatAreNoNumber) {
    for (const char* text : {"", "-", "+1", "01", "-01", "1.", ".5", "1e", "1e+", "1.e5", "--1", "1 ", " 1", "1,",
                             "0x10", "NaN", "Infinity", "-Infinity", "1e5.0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(doubleOfJSONNumber(text));
        EXPECT_FALSE(singleOfJSONNumber(text));
        EXPECT_FALSE(integerOfJSONNumber<int64_t>(text));
        // Even against a valid "1", a text that is no number never compares equal.
        EXPECT_FALSE(sameJSONNumber(text, "1"));
    }
    // A scan stops where the number stops; the caller judges what follows.
    const std::string line = "01";
    TJSONNumberToken t;
    // In "01" the number is the single 0, because a leading zero takes no further digits. The scan
    // returns a pointer to the "1" and leaves that byte to the caller.
    EXPECT_EQ(scanJSONNumber(line.data(), line.data() + line.size(), t), line.data() + 1);
    const std::string cut = "-1.";
    // A point must be followed by a digit. The scan fails with nullptr rather than stopping after
    // "-1".
    EXPECT_EQ(scanJSONNumber(cut.data(), cut.data() + cut.size(), t), nullptr);
}

// An integer reader takes any notation whose exact decimal value is whole and fits the type. For
// example, -92233720368547758.08e2 is -9223372036854775808, which is INT64_MIN, and
// 123000000000000000000000e-20 is 1230. By contrast, -25e-1 is -2.5 and is refused.
TEST(JsonNumberReader, IntegersAreWholeNumbersInAnyNotationWithinTheirType) {
    struct IntegerCase {
        const char* text;
        std::optional<int64_t> asInt64;
        std::optional<int32_t> asInt32;
        std::optional<uint32_t> asUInt32;
    };
    // "-0" reads as 0 even for unsigned. 2147483648 fits int64 and uint32 but not int32.
    const IntegerCase cases[] = {
        {"0", 0, 0, 0u},
        {"-0", 0, 0, 0u},
        {"-0.0e5", 0, 0, 0u},
        {"5.0", 5, 5, 5u},
        {"5E2", 500, 500, 500u},
        {"-25e-1", std::nullopt, std::nullopt, std::nullopt},
        {"0.5", std::nullopt, std::nullopt, std::nullopt},
        {"2147483647", 2147483647, 2147483647, 2147483647u},
        {"2147483648", 2147483648, std::nullopt, 2147483648u},
        {"-2147483648", -2147483648LL, INT32_MIN, std::nullopt},
        {"-2147483649", -2147483649LL, std::nullopt, std::nullopt},
        {"4294967295", 4294967295, std::nullopt, 4294967295u},
        {"4294967296", 4294967296, std::nullopt, std::nullopt},
        {"-1", -1, -1, std::nullopt},
        {"9223372036854775807", INT64_MAX, std::nullopt, std::nullopt},
        {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt, std::nullopt},
        {"-92233720368547758.08e2", INT64_MIN, std::nullopt, std::nullopt},
        {"1000000000000000000", 1000000000000000000, std::nullopt, std::nullopt},
        {"1e18", 1000000000000000000, std::nullopt, std::nullopt},
        {"1e19", std::nullopt, std::nullopt, std::nullopt},
        {"1e99999999999999999999", std::nullopt, std::nullopt, std::nullopt},
        {"123000000000000000000000e-20", 1230, 1230, 1230u},
    };
    for (const IntegerCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(integerOfJSONNumber<int64_t>(c.text), c.asInt64);
        EXPECT_EQ(integerOfJSONNumber<int32_t>(c.text), c.asInt32);
        EXPECT_EQ(integerOfJSONNumber<uint32_t>(c.text), c.asUInt32);
    }
    // The uint64 limit is read in both plain and exponent form. One past it, or any negative,
    // gives nullopt.
    EXPECT_EQ(integerOfJSONNumber<uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(integerOfJSONNumber<uint64_t>("1.8446744073709551615E19"), UINT64_MAX);
    EXPECT_EQ(integerOfJSONNumber<uint64_t>("18446744073709551616"), std::nullopt);
    EXPECT_EQ(integerOfJSONNumber<uint64_t>("-1"), std::nullopt);
}

// The texts are compared as exact decimals, not as doubles. 18446744073709551616 and
// 18446744073709551617 round to the same double yet differ, and 1e400, beyond double range, still
// equals 10e399. Zeros of either sign are equal.
TEST(JsonNumberReader, SameNumberComparesDecimalValues) {
    struct SameCase {
        const char* a;
        const char* b;
        bool same;
    };
    const SameCase cases[] = {
        {"1.50", "15e-1", true},      {"0", "-0.0", true},        {"-0", "0e99", true},
        {"100", "1E2", true},         {"-1.5", "1.5", false},     {"1", "1.0000000000000000000001", false},
        {"12", "21", false},          {"0.012", "1.2e-2", true},  {"18446744073709551616", "18446744073709551617", false},
        {"1e400", "10e399", true},    {"1", "1x", false},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(sameJSONNumber(c.a, c.b), c.same);
        // Each pair is checked both ways, so the result must not depend on the order.
        EXPECT_EQ(sameJSONNumber(c.b, c.a), c.same);
    }
}

// A double decides its single unless it lies on a midpoint, where only the text can tell.
TEST(JsonNumberReader, SingleOfTheNearestDoubleOnlyWhereItDecides) {
    struct DoubleCase {
        double d;
        std::optional<float> single;
    };
    const DoubleCase cases[] = {
        {0.1, 0.1f},
        {-0.0, -0.0f},
        {16777216.0, 16777216.0f},
        {16777217.0, std::nullopt},
        {-16777219.0, std::nullopt},
        {16777217.5, 16777218.0f},
        {1.0 + std::ldexp(1.0, -24), std::nullopt},
        {static_cast<double>(FLT_MAX), FLT_MAX},
        {1e39, std::nullopt},
        {std::ldexp(1.0, -150), std::nullopt},
        {std::ldexp(1.0, -151), 0.0f},
        {std::ldexp(3.0, -151), kSingleDenormMin},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.d);
        float f = 0;
        // False means the double has no float or lies on a midpoint between two floats. 16777217.0
        // sits between 16777216 and 16777218, so only the text can decide, while 16777217.5 lies
        // above that midpoint and gives 16777218. 2^-150 is half the smallest subnormal, a
        // midpoint. 2^-151 lies below it and gives 0, and 3·2^-151 lies above it and gives 2^-149.
        const bool decided = singleOfNearestDouble(c.d, f);
        EXPECT_EQ(decided, c.single.has_value());
        // f is compared only when decided, and by its bits, so -0.0f and 0.0f differ.
        if (decided && c.single) {
            EXPECT_EQ(std::bit_cast<uint32_t>(f), std::bit_cast<uint32_t>(*c.single));
        }
    }
}

}  // namespace
