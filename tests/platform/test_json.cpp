/*
 * Unit tests for TJSONValue covering parsing, compact writing, number text and conversion, typed
 * reads, member helpers, structure and copying. The helper parsed turns a failed parse into a test
 * failure and returns a default value so the test can carry on; expectError requires an EQdatError
 * whose message matches exactly. Most tests loop over case tables and use SCOPED_TRACE so each
 * failure names the input that caused it. Round-trip checks compare written text, the reparsed
 * value and a second write, so the writer and the parser are tested against each other.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "platform/platform_error.h"
#include "platform/platform_json.h"

namespace qdat {

// Readable values in failure messages.
static void PrintTo(const TJSONValue& value, std::ostream* os) { *os << value.toJSON(); }

namespace {

// Runs `action` and expects EQdatError with exactly `message`.
template <typename Action>
void expectError(Action&& action, const std::string& message) {
    // If action returns normally, the failure is recorded; exception types other than EQdatError
    // are not caught and escape to the test.
    try {
        action();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const EQdatError& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TJSONValue parsed(std::string_view text) {
    auto value = TJSONValue::parse(text);
    if (!value) {
        ADD_FAILURE() << "does not parse: " << text;
        // A default-constructed value stands in, so the caller keeps running and reports its own
        // mismatches too.
        return TJSONValue();
    }
    return std::move(*value);
}

// For example, nested(3) gives "[[[]]]", three arrays each inside the one before.
std::string nested(unsigned depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---- Round trips ---------------------------------------------------------------------------

struct RoundTripCase {
    std::string input;
    std::string written;
};

// The cases require that numbers keep their source spelling, that strings are re-escaped in this
// writer's form with upper-case hex and surrogate pairs, and that duplicate keys stay in order.
TEST(JsonRoundTrip, WritesCompactTextThatParsesToTheSameValue) {
    const RoundTripCase cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"false", "false"},
        {"\"\"", "\"\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {" [ 1 , 2 ,\t3 ]\r\n", "[1,2,3]"},
        {"{ \"b\" : 1 , \"a\" : [ ] , \"b\" : { } }", "{\"b\":1,\"a\":[],\"b\":{}}"},
        // numbers keep their text
        {"[1.50,1E5,1e+5,-0,0.0,1e-400,2.5e-3]", "[1.50,1E5,1e+5,-0,0.0,1e-400,2.5e-3]"},
        {"18446744073709551616", "18446744073709551616"},
        {"[-9223372036854775809,123456789012345678901234567890]",
         "[-9223372036854775809,123456789012345678901234567890]"},
        {"1.7976931348623157e308", "1.7976931348623157e308"},
        // strings are written with this writer's escapes, whatever the source used
        {"\"a\\/b/c\"", "\"a\\/b\\/c\""},
        {"\"\\u0041\\u00e9\\u00E9\"", "\"A\\u00E9\\u00E9\""},
        {"\"\xC3\xA9\xE2\x82\xAC\"", "\"\\u00E9\\u20AC\""},
        {"\"\xF0\x9F\x98\x80 \\ud83d\\ude00\"", "\"\\uD83D\\uDE00 \\uD83D\\uDE00\""},
        {"\"\\u0000\\u001f\\b\\t\\n\\f\\r\\\"\\\\\"", "\"\\u0000\\u001F\\b\\t\\n\\f\\r\\\"\\\\\""},
        {"{\"k\\u00e9y/\":\"v\"}", "{\"k\\u00E9y\\/\":\"v\"}"},
        {"[[[{\"a\":[null,true,false,\"x\",{}]}]]]", "[[[{\"a\":[null,true,false,\"x\",{}]}]]]"},
        // each number keeps its own text, whatever strings, escapes and blanks come between
        {"{ \"1\\\"2\" :\t-3.5e+07 ,\"a\\\\\":[ \"4,5\" ,6E-1,\"\\\\\",7 ] , \"8\":[[9],{}],\"t\":true,\"n\":0 }",
         "{\"1\\\"2\":-3.5e+07,\"a\\\\\":[\"4,5\",6E-1,\"\\\\\",7],\"8\":[[9],{}],\"t\":true,\"n\":0}"},
        {" -12.50e-3 ", "-12.50e-3"},
        {R"(["\\\"",1.5e0,"\u0022",2.50,"ab\\",3e1,"\"\"",4E2,"\n\"",-0.0])",
         R"(["\\\"",1.5e0,"\"",2.50,"ab\\",3e1,"\"\"",4E2,"\n\"",-0.0])"},
        {"[123456789012345678901234567890123456789]", "[123456789012345678901234567890123456789]"},
        {"[0.1234567890123456789012345678901234567890]", "[0.1234567890123456789012345678901234567890]"},
    };
    // Three checks per case: the exact written text, equality after reparsing it, and a second
    // write that gives identical text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const TJSONValue value = parsed(c.input);
        const std::string text = value.toJSON();
        EXPECT_EQ(text, c.written);
        EXPECT_EQ(parsed(text), value);
        EXPECT_EQ(parsed(text).toJSON(), text);
    }
}

TEST(JsonRoundTrip, ManyMembersAndElementsKeepTheirOrder) {
    TJSONValue object = TJSONValue::makeObject();
    TJSONValue array = TJSONValue::makeArray();
    std::string expectedObject = "{";
    std::string expectedArray = "[";
    // Counting down from 999 with keys "k" + i % 300 gives repeated keys, e.g. the first member is
    // "k99":999; the expected text proves members and elements stay in insertion order with no
    // sorting or merging.
    for (int i = 999; i >= 0; --i) {
        const std::string key = "k" + std::to_string(i % 300);  // duplicates included
        object.addMember(key, TJSONValue::makeNumber(int64_t(i)));
        array.addElement(TJSONValue::makeString(key));
        expectedObject += (i == 999 ? "\"" : ",\"") + key + "\":" + std::to_string(i);
        expectedArray += (i == 999 ? "\"" : ",\"") + key + "\"";
    }
    EXPECT_EQ(object.toJSON(), expectedObject + "}");
    EXPECT_EQ(array.toJSON(), expectedArray + "]");
    EXPECT_EQ(parsed(object.toJSON()), object);
    EXPECT_EQ(parsed(array.toJSON()).size(), 1000u);
}

// ---- Writer --------------------------------------------------------------------------------

struct EscapeCase {
    std::string text;
    std::string written;  // inside the quotes
};

// Control characters below 0x20 are escaped, while 0x7F is written as it stands.
TEST(JsonWriter, EscapesEveryCharacterClass) {
    const EscapeCase cases[] = {
        {"plain ASCII ~!@#$%^&*()_+", "plain ASCII ~!@#$%^&*()_+"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"/", "\\/"},
        {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
        {std::string("\0\x01\x0B\x0E\x1F", 5), "\\u0000\\u0001\\u000B\\u000E\\u001F"},
        {"\x7F", "\x7F"},
        {"\xC2\x80", "\\u0080"},
        {"\xC3\xA9", "\\u00E9"},
        {"\xEF\xBF\xBF", "\\uFFFF"},
        {"\xF0\x90\x80\x80", "\\uD800\\uDC00"},
        {"\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
        // bad bytes in text built by code: one U+FFFD per maximal ill-formed part
        {"a\xFF" "b", "a\\uFFFDb"},
        {"a\xE2\x82" "b", "a\\uFFFDb"},
        {"\xE2\x82", "\\uFFFD"},
        {"\xC0\xAF", "\\uFFFD\\uFFFD"},
        {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},
        {"\xF4\x90\x80\x80", "\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},
        {"\x80\xC3\xA9", "\\uFFFD\\u00E9"},
        {"\xF0\x9F\x98", "\\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string value = TJSONValue::makeString(c.text).toJSON();
        EXPECT_EQ(value, "\"" + c.written + "\"");
        for (const unsigned char ch : value) EXPECT_LT(ch, 0x80);
        ASSERT_TRUE(TJSONValue::parse(value));

        // Object keys must be escaped exactly like string values.
        TJSONValue object = TJSONValue::makeObject();
        object.addMember(c.text, TJSONValue::makeNull());
        EXPECT_EQ(object.toJSON(), "{\"" + c.written + "\":null}");
    }
}

// writeTo appends to the existing text rather than replacing it.
TEST(JsonWriter, WriteToAppends) {
    std::string out = "x=";
    parsed("[1,\"a\"]").writeTo(out);
    EXPECT_EQ(out, "x=[1,\"a\"]");
}

// ---- Invalid input -------------------------------------------------------------------------

TEST(JsonParse, RejectsInvalidText) {
    // Rejected: trailing content, words in other cases, leading zeros, bare signs and dots,
    // numbers that overflow a double (while "1e-400" elsewhere parses), raw control characters and
    // NUL in strings, lone surrogates, invalid UTF-8, and a byte-order mark.
    const std::string cases[] = {
        "", " ", "[", "]", "{", "[1,]", "[,1]", "[1 2]", "[1}", "{\"a\":1]", "{\"a\":1,}",
        "{\"a\" 1}", "{\"a\"}", "{\"a\":}", "{,}", "{1:2}", "{'a':1}", "['a']",
        // trailing content
        "[1]x", "[1]]", "{\"a\":1}}", "[1] [2]", "1 2", "\"a\" \"b\"", "true false", "nullx",
        // words
        "tru", "True", "nul", "NULL", "[NaN]", "[Infinity]", "[-Infinity]", "undefined",
        // numbers
        "-", "01", "-01", "1.", ".5", "+1", "1e", "1e+", "0x10", "1.5x", "1,5", "1e999",
        "-1e999", "1E400", std::string(400, '9'), "[1e309]",
        // strings
        "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\uD800\"", "\"\\uDC00\"",
        "\"\\uD800\\u0041\"", "\"\\uDBFF\"", "\"a\tb\"", "\"a\nb\"", std::string("\"a\0b\"", 5),
        // invalid UTF-8 inside and outside strings
        "\"\xFF\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xE2\x82\"",
        "[1]\xFF", "\xEF\xBB\xBF[1]",
        // stray bytes
        std::string("[1]\0", 4), std::string("[\0]", 3),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // Failure is an empty optional, not an exception.
        EXPECT_FALSE(TJSONValue::parse(text).has_value());
    }
}

TEST(JsonParse, LimitsNestingDepth) {
    // Exactly maxDepth levels parse; one more is refused, for objects as well as arrays.
    ASSERT_TRUE(TJSONValue::parse(nested(TJSONValue::maxDepth)));
    EXPECT_FALSE(TJSONValue::parse(nested(TJSONValue::maxDepth + 1)));
    std::string objects;
    for (unsigned i = 0; i < TJSONValue::maxDepth + 1; ++i) objects += "{\"a\":";
    objects += "1" + std::string(TJSONValue::maxDepth + 1, '}');
    EXPECT_FALSE(TJSONValue::parse(objects));
    // Very deep input, balanced or left unclosed, must be refused rather than parsed.
    EXPECT_FALSE(TJSONValue::parse(nested(200000)));
    EXPECT_FALSE(TJSONValue::parse(std::string(200000, '[')));

    // A value at the maximum depth must also survive writing and copy construction.
    const TJSONValue deepest = parsed(nested(TJSONValue::maxDepth));
    EXPECT_EQ(deepest.toJSON(), nested(TJSONValue::maxDepth));
    EXPECT_EQ(TJSONValue(deepest), deepest);
}

TEST(JsonParse, LargeTextsAndOtherThreads) {
    std::string big = "[";
    for (int i = 0; i < 300000; ++i) big += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    big += "]";
    // More than 1 MiB of text with 300000 string elements.
    ASSERT_GT(big.size(), size_t(1) << 20);
    const TJSONValue value = parsed(big);
    ASSERT_EQ(value.size(), 300000u);
    EXPECT_EQ(value[299999].asString(), "299999");
    EXPECT_EQ(parsed("[7]")[0].asInteger(), 7);  // the kept parser still works afterwards

    // Parsing must also work on a thread other than the one that parsed before.
    std::optional<TJSONValue> fromThread;
    std::thread([&] { fromThread = TJSONValue::parse("{\"t\":[1,2]}"); }).join();
    ASSERT_TRUE(fromThread);
    EXPECT_EQ(fromThread->toJSON(), "{\"t\":[1,2]}");
}

// ---- Numbers -------------------------------------------------------------------------------

TEST(JsonNumber, KeepsTextAndGivesTheNearestDouble) {
    const TJSONValue v = parsed("[18446744073709551616,-9223372036854775809,0.1,1e-400,-0,2.5E+3]");
    EXPECT_EQ(v[0].numberText(), "18446744073709551616");
    // Integers outside int64 keep their text, and asDouble gives the nearest double;
    // -9223372036854775809 rounds to the double -2^63.
    EXPECT_EQ(v[0].asDouble(), 18446744073709551616.0);
    EXPECT_EQ(v[1].numberText(), "-9223372036854775809");
    EXPECT_EQ(v[1].asDouble(), -9223372036854775808.0);
    EXPECT_EQ(v[2].asDouble(), 0.1);
    // An underflowing exponent reads as zero rather than failing.
    EXPECT_EQ(v[3].asDouble(), 0.0);
    EXPECT_TRUE(std::signbit(v[4].asDouble()));
    EXPECT_EQ(v[5].asDouble(), 2500.0);
    EXPECT_EQ(v[5].numberText(), "2.5E+3");
    // A string has no number text.
    EXPECT_EQ(parsed("\"1\"").numberText(), "");
    // without a big integer beside them, signed zeros too
    const TJSONValue zeros = parsed("[-0,-0.0,-0e3,0,-1e-400]");
    // Every entry but "0" at index 3 is negative zero, including "-1e-400", which underflows.
    for (size_t i = 0; i < zeros.size(); ++i) EXPECT_EQ(std::signbit(zeros[i].asDouble()), i != 3) << i;
}

TEST(JsonNumber, BuildersGiveValidText) {
    EXPECT_EQ(TJSONValue::makeNumber(int64_t(0)).toJSON(), "0");
    EXPECT_EQ(TJSONValue::makeNumber(std::numeric_limits<int64_t>::min()).toJSON(), "-9223372036854775808");
    EXPECT_EQ(TJSONValue::makeNumber(std::numeric_limits<int64_t>::min()).asInt64(),
              std::numeric_limits<int64_t>::min());

    EXPECT_EQ(TJSONValue::makeNumber(-7).toJSON(), "-7");
    EXPECT_EQ(TJSONValue::makeNumber(4000000000u).asCardinal(), 4000000000u);
    EXPECT_EQ(TJSONValue::makeNumber(std::numeric_limits<uint64_t>::max()).toJSON(), "18446744073709551615");
    EXPECT_EQ(TJSONValue::makeNumber(uint16_t(65535)).toJSON(), "65535");

    EXPECT_EQ(TJSONValue::makeNumber(0.5).toJSON(), "0.5");
    // A double is written with 15 significant digits, so the float 0.01 widened to double shows
    // its error.
    EXPECT_EQ(TJSONValue::makeNumber(double(0.01f)).toJSON(), "0.00999999977648258");
    EXPECT_EQ(TJSONValue::makeNumber(double(FLT_MAX)).toJSON(), "3.40282346638529E38");
    // Exponents are written with upper-case E and no plus sign.
    EXPECT_EQ(TJSONValue::makeNumber(-1.5e20).toJSON(), "-1.5E20");
    EXPECT_EQ(TJSONValue::makeNumber(1e-7).asDouble(), 1e-7);
    // the value is what the text says
    EXPECT_EQ(TJSONValue::makeNumber(0.1 + 0.2).asDouble(), 0.3);

    // JSON has no NaN or infinity, and 15 digits of the double maximum would overflow
    EXPECT_TRUE(TJSONValue::makeNumber(std::nan("")).isNull());
    EXPECT_TRUE(TJSONValue::makeNumber(HUGE_VAL).isNull());
    EXPECT_TRUE(TJSONValue::makeNumber(-HUGE_VAL).isNull());
    // Each must come back as the same double, so its text needs more digits than the usual 15.
    for (const double big : {DBL_MAX, -DBL_MAX, std::nextafter(DBL_MAX, 0.0)}) {
        const TJSONValue v = TJSONValue::makeNumber(big);
        EXPECT_EQ(v.asDouble(), big);
        ASSERT_TRUE(TJSONValue::parse(v.toJSON())) << v.toJSON();
        EXPECT_EQ(parsed(v.toJSON()).asDouble(), big);
    }

    EXPECT_EQ(TJSONValue::makeNumberText("1.50").toJSON(), "1.50");
    // makeNumberText keeps the text as given; underflow gives zero and the smallest subnormal is
    // exact.
    EXPECT_EQ(TJSONValue::makeNumberText("1e-400").asDouble(), 0.0);
    EXPECT_EQ(TJSONValue::makeNumberText("4.9e-324").asDouble(), 4.9e-324);
    // Exponents of any length are JSON, as the document and the line recogniser take them.
    EXPECT_EQ(TJSONValue::makeNumberText("1e000000000000000000001").asDouble(), 10.0);
    EXPECT_EQ(parsed("[1e000000000000000000001,-25E-00000000000000000000000001]").toJSON(),
              "[1e000000000000000000001,-25E-00000000000000000000000001]");
    EXPECT_EQ(parsed("[-25E-00000000000000000000000001]")[0].asDouble(), -2.5);
    // Blanks, other spellings of infinity or NaN, overflow and forms JSON forbids all throw the
    // same message.
    for (const char* bad : {"", "abc", "01", "1.", "+1", "1e999", "-1e999", "NAN", "INF", " 1", "1 "})
        expectError([&] { TJSONValue::makeNumberText(bad); },
                    "Invalid number text in TJSONValue.makeNumberText.");
}

// ---- Typed reads ---------------------------------------------------------------------------

enum class Target { Integer, Int64, Cardinal };

struct IntegerCase {
    std::string text;
    Target target;
    int64_t expected;  // ignored when `fails`
    bool fails;
};

TEST(JsonTypedRead, IntegersAreExactWholeNumbers) {
    const char* const names[] = {"Integer", "Int64", "Cardinal"};
    // A read succeeds only if the exact value is whole and fits the target: Integer 32-bit signed,
    // Int64 64-bit signed, Cardinal 32-bit unsigned. So "12.5e1" gives 125, "1200e-2" gives 12 and
    // "-0" is a valid Cardinal, while "1e-400" fails because it is not whole, even though its
    // double is zero.
    const IntegerCase cases[] = {
        {"0", Target::Integer, 0, false},
        {"-0", Target::Integer, 0, false},
        {"-0", Target::Cardinal, 0, false},
        {"-0.0e5", Target::Cardinal, 0, false},
        {"42", Target::Integer, 42, false},
        {"5.0", Target::Integer, 5, false},
        {"5E2", Target::Integer, 500, false},
        {"12.5e1", Target::Integer, 125, false},
        {"1200e-2", Target::Integer, 12, false},
        {"0e9999999999999999999", Target::Integer, 0, false},
        {"2147483647", Target::Integer, 2147483647, false},
        {"-2147483648", Target::Integer, -2147483648LL, false},
        {"9223372036854775807", Target::Int64, 9223372036854775807LL, false},
        {"-9223372036854775808", Target::Int64, std::numeric_limits<int64_t>::min(), false},
        {"9.223372036854775807E18", Target::Int64, 9223372036854775807LL, false},
        {"1690000000000", Target::Int64, 1690000000000LL, false},
        {"4294967295", Target::Cardinal, 4294967295LL, false},
        {"3", Target::Cardinal, 3, false},
        // fractions are refused, not truncated
        {"1.5", Target::Integer, 0, true},
        {"-0.5", Target::Int64, 0, true},
        {"1e-400", Target::Int64, 0, true},
        {"1234567.000001", Target::Cardinal, 0, true},
        // out of range
        {"2147483648", Target::Integer, 0, true},
        {"-2147483649", Target::Integer, 0, true},
        {"9223372036854775808", Target::Int64, 0, true},
        {"-9223372036854775809", Target::Int64, 0, true},
        {"18446744073709551616", Target::Int64, 0, true},
        {"1e19", Target::Int64, 0, true},
        {"1e300", Target::Integer, 0, true},
        {"4294967296", Target::Cardinal, 0, true},
        {"-1", Target::Cardinal, 0, true},
    };
    for (const auto& c : cases) {
        // The names array is indexed by the enum value, so its order must follow Target.
        const char* name = names[int(c.target)];
        SCOPED_TRACE(c.text + " as " + name);
        const TJSONValue v = parsed(c.text);
        auto read = [&]() -> int64_t {
            switch (c.target) {
                case Target::Integer: return v.asInteger();
                case Target::Int64: return v.asInt64();
                case Target::Cardinal: return v.asCardinal();
            }
            // Unreached for the three enum values.
            return 0;
        };
        if (c.fails)
            expectError(read, std::string("Conversion from TJSONNumber to ") + name + " is not supported");
        else
            EXPECT_EQ(read(), c.expected);
    }
}

// The nearest single is found from the text itself, not by rounding the double again.
TEST(JsonTypedRead, SingleIsTheNearestSingleOfTheText) {
    EXPECT_EQ(parsed("0.01").asSingle(), 0.01f);
    EXPECT_EQ(parsed("-3.40282346638529E38").asSingle(), -FLT_MAX);
    EXPECT_EQ(parsed("3.40282346638529E38").asSingle(), FLT_MAX);
    EXPECT_EQ(parsed("1.0000000116861E-7").asSingle(), 1e-7f);
    // halfway between two singles after rounding to double, just above it as written
    EXPECT_EQ(parsed("1.00000005960464478").asSingle(), std::nextafter(1.0f, 2.0f));
    // Underflow gives zero and keeps the sign.
    EXPECT_EQ(parsed("1e-50").asSingle(), 0.0f);
    EXPECT_TRUE(std::signbit(parsed("-1e-50").asSingle()));
    EXPECT_EQ(parsed("1e-45").asSingle(), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(parsed("123456789012345678901234567890").asSingle(), 1.2345679e29f);
    // Values beyond the float range throw instead of giving infinity.
    for (const char* beyond : {"3.5e38", "-1e39", "1e300"})
        expectError([&] { parsed(beyond).asSingle(); }, "Conversion from TJSONNumber to Single is not supported");
}

// Each message names the source kind and the target; string appears in lower case.
TEST(JsonTypedRead, WrongKindsNameBothTypes) {
    const TJSONValue v = parsed("[\"5\",7,true,false,null,[],{}]");
    expectError([&] { v[0].asInteger(); }, "Conversion from TJSONString to Integer is not supported");
    expectError([&] { v[0].asDouble(); }, "Conversion from TJSONString to Double is not supported");
    expectError([&] { v[1].asString(); }, "Conversion from TJSONNumber to string is not supported");
    expectError([&] { v[1].asBoolean(); }, "Conversion from TJSONNumber to Boolean is not supported");
    expectError([&] { v[2].asDouble(); }, "Conversion from TJSONTrue to Double is not supported");
    expectError([&] { v[3].asSingle(); }, "Conversion from TJSONFalse to Single is not supported");
    expectError([&] { v[4].asBoolean(); }, "Conversion from TJSONNull to Boolean is not supported");
    expectError([&] { v[5].asInt64(); }, "Conversion from TJSONArray to Int64 is not supported");
    expectError([&] { v[6].asCardinal(); }, "Conversion from TJSONObject to Cardinal is not supported");
    expectError([&] { v[6].asString(); }, "Conversion from TJSONObject to string is not supported");
    EXPECT_EQ(v[0].asString(), "5");
    EXPECT_TRUE(v[2].asBoolean());
    EXPECT_FALSE(v[3].asBoolean());
    EXPECT_EQ(v[1].asDouble(), 7.0);
}

TEST(JsonTypedRead, MemberReadsUseDefaultsForMissingAndNull) {
    const TJSONValue o = parsed(
        "{\"s\":\"text\",\"i\":-7,\"big\":1690000000000,\"c\":4000000000,\"d\":2.5,\"f\":0.01,"
        "\"b\":false,\"n\":null,\"s\":\"second\",\"inner\":{\"x\":1},\"S\":\"upper\"}");
    EXPECT_EQ(readString(o, "s", "def"), "text");  // the first of duplicate keys
    EXPECT_EQ(readInteger(o, "i", 0), -7);
    EXPECT_EQ(readInt64(o, "big", 0), 1690000000000LL);
    EXPECT_EQ(readCardinal(o, "c", 0), 4000000000u);
    EXPECT_EQ(readDouble(o, "d", 0), 2.5);
    EXPECT_EQ(readSingle(o, "f", 0), 0.01f);
    EXPECT_FALSE(readBoolean(o, "b", true));

    // A null member, a missing key, a key found only in a nested object, a key in another case and
    // the empty key all give the default.
    for (const char* absent : {"n", "missing", "x", "B", ""}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(readString(o, absent, "def"), "def");
        EXPECT_EQ(readInteger(o, absent, -1), -1);
        EXPECT_EQ(readInt64(o, absent, -2), -2);
        EXPECT_EQ(readCardinal(o, absent, 3), 3u);
        EXPECT_EQ(readDouble(o, absent, 1.5), 1.5);
        EXPECT_EQ(readSingle(o, absent, 2.5f), 2.5f);
        EXPECT_TRUE(readBoolean(o, absent, true));
    }
    expectError([&] { readInteger(o, "s", 0); }, "Conversion from TJSONString to Integer is not supported");
    // A number stands for a text member as its own text; other kinds do not.
    EXPECT_EQ(readString(o, "big", ""), "1690000000000");
    EXPECT_EQ(readString(o, "d", ""), "2.5");
    expectError([&] { readString(o, "b", ""); }, "Conversion from TJSONFalse to string is not supported");
    // A member that is present but does not fit throws; the default is not used, e.g. 4000000000
    // is beyond Integer.
    expectError([&] { readInteger(o, "c", 0); }, "Conversion from TJSONNumber to Integer is not supported");
    expectError([&] { readBoolean(o, "inner", false); }, "Conversion from TJSONObject to Boolean is not supported");

    EXPECT_TRUE(readRequired(o, "n").isNull());  // present, even if null
    EXPECT_EQ(readRequired(o, "inner").toJSON(), "{\"x\":1}");
    expectError([&] { readRequired(o, "sensorConfig"); }, "Value 'sensorConfig' not found");
    expectError([&] { readRequired(o, "x"); }, "Value 'x' not found");  // nested objects are not searched
    // Reading a key from an array counts as not found; a read with a default then gives the
    // default.
    expectError([&] { readRequired(parsed("[1]"), "id"); }, "Value 'id' not found");
    EXPECT_EQ(readInteger(parsed("[1]"), "id", 9), 9);
}

// ---- Structure -----------------------------------------------------------------------------

TEST(JsonStructure, MembersKeepOrderAndDuplicates) {
    // find gives the first member with the key, and assigning through the pointer changes that
    // member in place.
    TJSONValue o = parsed("{\"b\":1,\"a\":2,\"b\":3,\"\":4}");
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o.members()[0].first, "b");
    EXPECT_EQ(o.members()[1].first, "a");
    EXPECT_EQ(o.members()[2].first, "b");
    EXPECT_EQ(o.find("b")->asInteger(), 1);
    EXPECT_EQ(o.find("")->asInteger(), 4);
    // Keys compare case-sensitively; no match gives nullptr.
    EXPECT_EQ(o.find("B"), nullptr);
    *o.find("b") = TJSONValue::makeString("z");
    EXPECT_EQ(o.toJSON(), "{\"b\":\"z\",\"a\":2,\"b\":3,\"\":4}");
}

TEST(JsonStructure, KindsAndAccessorsOnOtherKinds) {
    const TJSONValue v = parsed("[null,true,false,1,\"s\",[],{}]");
    const TJSONType types[] = {TJSONType::jtNull, TJSONType::jtTrue,  TJSONType::jtFalse, TJSONType::jtNumber,
                               TJSONType::jtString, TJSONType::jtArray, TJSONType::jtObject};
    const char* names[] = {"TJSONNull", "TJSONTrue", "TJSONFalse", "TJSONNumber", "TJSONString", "TJSONArray",
                           "TJSONObject"};
    // Scalars and empty containers report size 0, and find gives nullptr on anything that is not
    // an object.
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(v[i].type(), types[i]);
        EXPECT_STREQ(v[i].typeName(), names[i]);
        EXPECT_EQ(v[i].isNull(), i == 0);
        EXPECT_EQ(v[i].isBoolean(), i == 1 || i == 2);
        EXPECT_EQ(v[i].isNumber(), i == 3);
        EXPECT_EQ(v[i].isString(), i == 4);
        EXPECT_EQ(v[i].isArray(), i == 5);
        EXPECT_EQ(v[i].isObject(), i == 6);
        EXPECT_EQ(v[i].size(), 0u);
        EXPECT_EQ(v[i].find("a"), nullptr);
    }
    // Index 7 is one past the last element, and indexing a string throws the same error.
    expectError([&] { v[7]; }, "Index out of bounds in TJSONValue.operator[].");
    expectError([&] { v[4][0]; }, "Index out of bounds in TJSONValue.operator[].");
    TJSONValue number = TJSONValue::makeNumber(int64_t(1));
    // Adding members or elements to a number throws rather than changing its kind.
    expectError([&] { number.addMember("a", TJSONValue()); }, "TJSONValue.addMember needs an object.");
    expectError([&] { number.addElement(TJSONValue()); }, "TJSONValue.addElement needs an array.");
}

// Changes to a copy, or to the original after an assignment, must not show up in the other.
TEST(JsonStructure, CopiesAreDeepAndIndependent) {
    TJSONValue original = parsed("{\"cfg\":{\"list\":[1,{\"x\":\"y\"}]},\"n\":2}");
    const std::string before = original.toJSON();

    TJSONValue copy(original);
    EXPECT_EQ(copy, original);
    copy.find("cfg")->addMember("added", TJSONValue::makeBoolean(true));
    *copy.find("n") = TJSONValue::makeString("changed");
    EXPECT_EQ(original.toJSON(), before);
    EXPECT_NE(copy, original);

    TJSONValue assigned = TJSONValue::makeArray();
    assigned = original;
    original.find("cfg")->addMember("later", TJSONValue());
    EXPECT_EQ(assigned.toJSON(), before);
    assigned = assigned;  // self-assignment keeps the value
    EXPECT_EQ(assigned.toJSON(), before);

    TJSONValue moved(std::move(assigned));
    EXPECT_EQ(moved.toJSON(), before);
    EXPECT_TRUE(assigned.isNull());  // NOLINT: a moved-from value is null
    EXPECT_EQ(assigned.toJSON(), "null");
}

// Arrays longer than deferredArrayLength are kept as their text until read: every read
// must see the same value as for a short array.
TEST(JsonStructure, LongArraysReadAsAnyOther) {
    // Two elements beyond deferredArrayLength, so this array is held as text.
    const size_t n = TJSONValue::deferredArrayLength + 2;
    std::string text = "{\"x\":1,\"long\":[ ";
    // Element kinds repeat by i % 3: a number with "e0", a string with a lower-case escape, and a
    // nested array.
    for (size_t i = 0; i < n; ++i) text += (i ? ", " : "") + (i % 3 == 0 ? std::to_string(i) + "e0" : i % 3 == 1 ? "\"s\\u00e9\"" : "[1.50]");
    text += " ],\"y\":[2]}";
    const TJSONValue value = parsed(text);
    const TJSONValue& array = *value.find("long");
    ASSERT_TRUE(array.isArray());
    EXPECT_EQ(array.size(), n);
    EXPECT_EQ(value.find("y")->toJSON(), "[2]");

    const TJSONValue copy = value;
    EXPECT_EQ(copy.find("long")->size(), n);
    static_assert(TJSONValue::deferredArrayLength % 3 == 0);  // element i is of kind i % 3
    // deferredArrayLength is a multiple of 3, so n - 3 has kind 2 (array), n - 2 kind 0 (number)
    // and n - 1 kind 1 (string), the last three elements.
    EXPECT_EQ(array[n - 3].toJSON(), "[1.50]");
    EXPECT_EQ(array[n - 2].numberText(), std::to_string(n - 2) + "e0");
    EXPECT_EQ(array[n - 1].asString(), "s\xC3\xA9");
    EXPECT_EQ(array.elements().size(), n);
    EXPECT_EQ(copy, value);

    std::string compact = text;  // the writer's form: no blanks, upper-case hex escapes
    std::erase(compact, ' ');
    // Searching again from the same position is enough, since the replaced text no longer matches.
    for (size_t at = compact.find("u00e9"); at != std::string::npos; at = compact.find("u00e9", at))
        compact.replace(at, 5, "u00E9");
    const std::string written = value.toJSON();
    EXPECT_EQ(written, compact);
    EXPECT_EQ(parsed(written), value);

    // Adding to a long array appends after every existing element and keeps them readable.
    TJSONValue grown = *parsed(text).find("long");
    grown.addElement(TJSONValue::makeNull());
    EXPECT_EQ(grown.size(), n + 1);
    EXPECT_TRUE(grown[n].isNull());
    EXPECT_EQ(grown[n - 3].toJSON(), "[1.50]");

    // Invalid anywhere inside is invalid as a whole.
    std::string bad = text;
    // rfind picks the last "1.50", near the end of the long array.
    bad.replace(bad.rfind("1.50"), 4, "1.5.");
    EXPECT_FALSE(TJSONValue::parse(bad));
}

TEST(JsonStructure, EqualityComparesNumbersByValue) {
    // Equal values with different spellings compare equal, such as 100 and 1E2, or -0 and 0.
    EXPECT_EQ(parsed("[1,-0,100,0.25,0e9]"), parsed("[1.0,0,1E2,25e-2,0]"));
    EXPECT_NE(parsed("1e-400"), parsed("0"));  // exact values, not their doubles
    EXPECT_NE(parsed("18446744073709551616"), parsed("18446744073709551617"));
    EXPECT_NE(parsed("1"), parsed("-1"));
    // Different texts that round to the same double still compare unequal.
    EXPECT_NE(parsed("0.1"), parsed("0.10000000000000000555"));
    EXPECT_NE(parsed("1"), parsed("\"1\""));
    EXPECT_NE(parsed("true"), parsed("false"));
    // Member order counts, so the same members in a different order differ.
    EXPECT_NE(parsed("{\"a\":1,\"b\":2}"), parsed("{\"b\":2,\"a\":1}"));
    EXPECT_NE(parsed("[1,2]"), parsed("[1,2,3]"));
    EXPECT_NE(parsed("{\"a\":1}"), parsed("{\"A\":1}"));
    // A built number equals a parsed number of the same value.
    EXPECT_EQ(TJSONValue::makeNumber(int64_t(5)), parsed("5.0"));
}

}  // namespace
}  // namespace qdat
