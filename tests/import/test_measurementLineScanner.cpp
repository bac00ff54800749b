// The recogniser of ordinary measurement lines: what it accepts, what it leaves to the parser,
// and that a probe which skips the lines it accepts learns the same as one that parses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_shapes.h"
#include "import/import_test_support.h"
#include "import/unit_measurementLineScanner.h"
#include "platform/platform_error.h"
#include "platform/platform_json.h"

namespace qdat {
namespace {

const std::string kGps =
    R"([{"id":1,"eID":"GPS_0001","vT":1718179200200,"v":{"Date":1718179200200,"Lat":46.8999895,"hDOP":1.00}}])";

TEST(MeasurementLineScanner, AcceptsTheOrdinaryForms) {
    const char* const lines[] = {
        R"([{"id":1,"eID":"GPS_0001","vT":1718179200200,"v":{"Date":1718179200200,"Lat":46.8999895,"hDOP":1.00}}])",
        R"([{"id":0,"eID":"SPECTRO_1","vT":-5,"v":{"Spectrum":[0,1,-2,9999999],"Livetime":0.98}}])",
        R"([{"id":-7,"eID":"S","vT":1,"v":{}}])",
        R"([{"id":2,"eID":"S","vT":1,"v":{"Spectrum":[],"x y":0}}])",
        // Any member order, with or without "id" and "vT".
        R"([{"vT":1718179200200,"eID":"S","v":{"a":1}}])",
        R"([{"v":{"a":1},"eID":"S","id":4}])",
        R"([{"eID":"S","v":{"a":1},"vT":null,"id":null}])",
        // Any JSON whitespace between tokens.
        " [ {\t\"vT\" : 1 , \"id\" : 1 , \"eID\" : \"S\" , \"v\" : { \"a\" : [ 1 , 2 ] , \"b\" : 3 } } ] ",
        R"([{"vT": 1, "id": 1, "eID": "S", "v": {"a": [1, 2], "b": 3}}])",
        // Numbers in every JSON form, counts beyond 32 bits.
        R"([{"vT":1.718179200200E12,"id":5e0,"eID":"S","v":{"a":4.712349150e+01,"b":-1E-7,"c":[1.5,-2e3,4294967296,18446744073709551615]}}])",
        R"([{"vT":17181792002000e-1,"id":-2.0,"eID":"S","v":{"a":123456789012345678901234567890,"b":-0,"c":[-0,0.0]}}])",
        // Members that carry no data.
        R"([{"eID":"S","vT":1,"v":{"a":"text","b":true,"c":false,"d":null,"e":1}}])",
        // Texts beyond ASCII.
        "[{\"id\":1,\"eID\":\"S\xC3\xA9\",\"vT\":1,\"v\":{\"H\xC3\xB6he\":1,\"\xE2\x82\xAC\":\"\xF0\x9F\x98\x80\"}}]",
    };
    for (const std::string line : lines) {
        std::string_view eId;
        EXPECT_TRUE(scanOrdinaryMeasurement(line, eId)) << line;
        EXPECT_FALSE(eId.empty()) << line;
    }
    std::string_view eId;
    ASSERT_TRUE(scanOrdinaryMeasurement(kGps, eId));
    EXPECT_EQ(eId, "GPS_0001");
}

// Each of these is either an error for some import, or a form the parser must judge.
TEST(MeasurementLineScanner, LeavesEverythingElseToTheParser) {
    const char* const lines[] = {
        R"([{"id":1,"eID":"S","vT":0,"v":{"a":1}}])",                 // "Invalid timestamp"
        R"([{"id":1,"eID":"S","vT":-0,"v":{"a":1}}])",                //   the same
        R"([{"id":1,"eID":"S","vT":0.0e5,"v":{"a":1}}])",             //   the same
        R"([{"id":1,"eID":"S","vT":1.5,"v":{"a":1}}])",               // not a whole time stamp
        R"([{"id":1,"eID":"S","vT":"1","v":{"a":1}}])",
        R"([{"id":2147483648,"eID":"S","vT":1,"v":{"a":1}}])",        // beyond the Integer range
        R"([{"id":0.5,"eID":"S","vT":1,"v":{"a":1}}])",
        R"([{"id":01,"eID":"S","vT":1,"v":{"a":1}}])",                // leading zero
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1.}}])",                // empty fraction
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1e}}])",                // empty exponent
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":.5}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":+1}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":-}}])",                 // no digits
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1e400}}])",             // beyond the double range
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":[1e39]}}])",            // beyond the single range
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":{"b":1}}}])",           // a nested object
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":[[1]]}}])",             // a nested array
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":["1"]}}])",             // text in an array
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":tru}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":[1,]}}])",              // trailing commas
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":[,1]}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1,}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1},}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a" 1}}])",
        R"([{"id":1,"eID":"S\u0041","vT":1,"v":{"a":1}}])",           // escape
        R"([{"id":1,"eID":"S","vT":1,"v":{"a\"b":1}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":"\n"}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1}}],[])",              // more after the element
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1}})",                  // cut short
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1},"x":2}])",           // another member
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1},"MSGUID":"x"}])",
        R"([{"id":1,"eID":"S","eID":"S","vT":1,"v":{"a":1}}])",       // a repeated member
        R"([{"id":1,"eID":"S","vT":1,"vT":2,"v":{"a":1}}])",
        R"([{"id":1,"id":1,"eID":"S","vT":1,"v":{"a":1}}])",
        R"([{"id":1,"eID":"S","vT":1,"v":{"a":1},"v":{"a":1}}])",
        R"([{"id":1,"vT":1,"v":{"a":1}}])",                           // no sensor id
        R"([{"id":1,"eID":7,"vT":1,"v":{"a":1}}])",
        R"([{"id":1,"eID":null,"vT":1,"v":{"a":1}}])",
        R"([{"id":1,"eID":"S","vT":1}])",                             // no values
        R"([{"id":1,"eID":"S","vT":1,"v":[1]}])",                     // values in an array
        R"([{"eID":"MARKER","vT":1,"v":{"a":1}}])",                   // a marker
        R"([{}])",
        // Ill-formed UTF-8: cut short, overlong, a surrogate, beyond U+10FFFF, a lone trail byte.
        "[{\"id\":1,\"eID\":\"S\xC3\",\"vT\":1,\"v\":{\"a\":1}}]",
        "[{\"id\":1,\"eID\":\"S\",\"vT\":1,\"v\":{\"\xC0\xAF\":1}}]",
        "[{\"id\":1,\"eID\":\"S\",\"vT\":1,\"v\":{\"a\":\"\xED\xA0\x80\"}}]",
        "[{\"id\":1,\"eID\":\"S\",\"vT\":1,\"v\":{\"\xF4\x90\x80\x80\":1}}]",
        "[{\"id\":1,\"eID\":\"S\x80\",\"vT\":1,\"v\":{\"a\":1}}]",
        "[{\"id\":1,\"eID\":\"S\",\"vT\":1,\"v\":{\"a\":1\v}}]",          // no JSON whitespace
        "",
    };
    for (const char* line : lines) {
        std::string_view eId;
        EXPECT_FALSE(scanOrdinaryMeasurement(line, eId)) << line;
    }
    std::string tooLong = R"([{"id":1,"eID":"S","vT":1,"v":{"a":[0)";
    for (int i = 0; i < 65535; ++i) tooLong += ",0";
    tooLong += "]}}]";
    std::string_view eId;
    EXPECT_FALSE(scanOrdinaryMeasurement(tooLong, eId));  // 65536 elements: "Invalid data"
    const std::string withNul("[{\"eID\":\"S\",\"vT\":1,\"v\":{\"a\":1}}]\0", 33);
    EXPECT_FALSE(scanOrdinaryMeasurement(withNul, eId));
}

// Texts are judged many bytes at a time: a byte that ends or spoils a text is found at every
// place in names and values of every length, and near the line's end.
TEST(MeasurementLineScanner, JudgesTextsOfEveryLengthAtEveryPlace) {
    struct Insert {
        std::string bytes;
        bool accepted;
    };
    const Insert inserts[] = {{"a", true},         {"\xC3\xA9", true},  {"\xF0\x9F\x98\x80", true},
                              {"\\n", false},     {"\t", false},        {"\x7F", false},
                              {"\xC3", false},     {"\xE2\x82", false},  {std::string(1, '\0'), false}};
    for (size_t length = 0; length < 40; ++length) {
        for (size_t at = 0; at <= length; ++at) {
            for (const Insert& insert : inserts) {
                std::string text(length, 'x');
                text.insert(at, insert.bytes);
                for (const std::string& line :
                     {R"([{"eID":")" + text + R"(","v":{"a":1}}])", R"([{"eID":"S","v":{")" + text + R"(":1}}])",
                      R"([{"v":{"a":")" + text + R"("},"eID":"S"}])", R"([{"v":{"a":1},"eID":")" + text + R"("}])"}) {
                    std::string_view eId;
                    ASSERT_EQ(scanOrdinaryMeasurement(line, eId), insert.accepted) << line;
                    TOrdinaryMeasurement parts;
                    ASSERT_EQ(readOrdinaryMeasurement(line, parts), insert.accepted) << line;
                }
            }
        }
    }
    std::string_view eId;
    EXPECT_FALSE(scanOrdinaryMeasurement(R"([{"v":{"a":1},"eID":"SPECTROMETER_000)", eId));  // cut in a text
}

// A number read from the text is the double (a scalar) or single (an array element) that the
// JSON value tree takes from it, bit for bit: halfway cases, long digit runs, integers beyond
// 2^53 and 2^64, subnormals and signed zeros.
TEST(MeasurementLineScanner, ReadsNumbersAsTheValueTreeDoes) {
    const char* const numbers[] = {
        "0", "-0", "0.0", "-0.0", "1", "-1", "46.8999895", "4.712349150e+01", "1E-7", "-2.5E+3", "1.00",
        "0.1234567890123456789", "0.30000000000000004", "0.97999999999999999999", "123456789012345",
        "1234567890123456", "9007199254740993", "18446744073709551615", "18446744073709551616",
        "123456789012345678901234567890", "16777217", "16777219", "33554435", "4294967295", "4294967296",
        "4294967297", "2.2250738585072011e-308", "4.9e-324", "1e-45", "1.17549435e-38", "3.4028234e38",
        "1.7976931348623157e308", "0.000001", "1e22", "1e23", "8.589973e9", "7.038531e-26", "0.1", "0.3",
        "1.0000001", "9999999e10", "1234567e-10", "999999999999999e22", "123456789012345e-22", "2.5e-5",
        "3.4028235e38", "3.5e38", "1e38", "0.1e39", "1e-38", "1e-46", "-1e-300", "1e-320",
        "16777217.000000001", "-16777217.000000001", "1.00000005960464478", "7e-46", "-7.1e-46", "1e-400",
        "-1e-400", "-1e-99999999999999999999", "1e000000000000000000001",
    };
    for (const char* number : numbers) {
        SCOPED_TRACE(number);
        const std::string line = std::string(R"([{"eID":"S","v":{"a":)") + number + ",\"b\":[" + number + "]}}]";
        const std::optional<TJSONValue> tree = TJSONValue::parse(line);
        ASSERT_TRUE(tree);
        const TJSONValue& v = *(*tree)[0].find("v");
        TOrdinaryMeasurement parts;
        float single = 0;
        bool singleInRange = true;
        try {
            single = v.find("b")->elements()[0].asSingle();
        } catch (const EQdatError&) {
            singleInRange = false;  // the general path reports it: the line is refused
        }
        ASSERT_EQ(readOrdinaryMeasurement(line, parts), singleInRange);
        std::string_view eId;
        ASSERT_EQ(scanOrdinaryMeasurement(line, eId), singleInRange);  // the test alone judges alike
        if (!singleInRange) continue;
        ASSERT_EQ(parts.members.size(), 2u);
        const double scalar = v.find("a")->asDouble();
        EXPECT_EQ(std::bit_cast<uint64_t>(parts.members[0].value), std::bit_cast<uint64_t>(scalar));
        EXPECT_EQ(std::bit_cast<uint32_t>(parts.elements[0]), std::bit_cast<uint32_t>(single));
    }
}

// The same for many decimals of random length and scale, in both array and scalar form.
TEST(MeasurementLineScanner, ReadsRandomDecimalsAsTheValueTreeDoes) {
    uint64_t seed = 12345;
    const auto next = [&](uint64_t range) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return (seed >> 33) % range;
    };
    for (int line = 0; line < 200; ++line) {
        std::string text = R"([{"eID":"S","v":{)", array = "\"z\":[";
        for (int i = 0; i < 20; ++i) {
            std::string number = next(4) == 0 ? "-" : "";
            const uint64_t digits = 1 + next(19);
            for (uint64_t d = 0; d < digits; ++d) number += static_cast<char>('0' + (d == 0 ? 1 + next(9) : next(10)));
            if (next(2) == 0) number.insert(1 + next(number.size()), ".");
            if (number.back() == '.' || number[number.size() - 1] == '-') number += '5';
            if (number.find(".") == 1 && number[0] == '-') number.insert(1, "0");
            // Within the single range: at most 10^37.
            if (next(2) == 0) number += "e" + std::to_string(static_cast<int>(next(38 - digits + 25)) - 25);
            text += "\"m" + std::to_string(i) + "\":" + number + ",";
            array += (i == 0 ? "" : ",") + number;
        }
        text += array + "]}}]";
        const std::optional<TJSONValue> tree = TJSONValue::parse(text);
        ASSERT_TRUE(tree) << text;
        const TJSONValue& v = *(*tree)[0].find("v");
        TOrdinaryMeasurement parts;
        ASSERT_TRUE(readOrdinaryMeasurement(text, parts)) << text;
        ASSERT_EQ(parts.members.size(), 21u);
        for (size_t i = 0; i < 20; ++i) {
            const TJSONValue& number = v.members()[i].second;
            EXPECT_EQ(std::bit_cast<uint64_t>(parts.members[i].value), std::bit_cast<uint64_t>(number.asDouble()))
                << number.numberText();
            EXPECT_EQ(std::bit_cast<uint32_t>(parts.elements[i]), std::bit_cast<uint32_t>(number.asSingle()))
                << number.numberText();
        }
    }
}

// Every measurement line of the example survey is recognised in every shape it may come in.
TEST(MeasurementLineScanner, RecognisesTheSurveyInEveryShape) {
    std::ifstream file(std::string(QDAT_TEST_DATA_DIR) + "/../../examples/survey.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string survey = text.str();
    const std::string shapes[] = {survey, testing::withMembersReversed(survey), testing::withSpacesAfterSeparators(survey),
                                  testing::withoutMeasurementIds(survey),
                                  testing::withMeasurementNumbersInExponentForm(survey)};
    for (const std::string& shape : shapes) {
        std::istringstream lines(shape);
        size_t measurements = 0, recognised = 0;
        for (std::string line; std::getline(lines, line);) {
            const bool measurement = line.find("\"vT\"") != std::string::npos && line.find("MARKER") == std::string::npos;
            std::string_view eId;
            const bool accepted = scanOrdinaryMeasurement(line, eId);
            EXPECT_EQ(accepted, measurement) << line.substr(0, 200);
            measurements += measurement ? 1 : 0;
            recognised += accepted ? 1 : 0;
        }
        EXPECT_GT(measurements, 1000u);
        EXPECT_EQ(recognised, measurements);
    }
}

// The members of the element in any order; "id" and "vT" as the record reader takes them.
TEST(MeasurementLineScanner, ReadsTheHeaderInAnyOrder) {
    struct TCase {
        const char* line;
        int32_t id;
        int64_t vT;
    };
    const TCase cases[] = {
        {R"([{"vT":1718179200200,"eID":"E","v":{}}])", -1, 1718179200200},
        {R"([{"v":{},"vT":17181792002e2,"id":-2147483648,"eID":"E"}])", INT32_MIN, 1718179200200},
        {R"([{"eID":"E","id":2.147483647E9,"v":{}}])", INT32_MAX, 0},
        {R"([{"eID":"E","id":null,"vT":null,"v":{}}])", -1, 0},
        {R"([{"eID":"E","id":-0,"vT":-999999999999999999,"v":{}}])", 0, -999999999999999999},
    };
    for (const TCase& c : cases) {
        const std::string line = c.line;
        TOrdinaryMeasurement parts;
        ASSERT_TRUE(readOrdinaryMeasurement(line, parts)) << line;
        EXPECT_EQ(parts.eId, "E");
        EXPECT_EQ(parts.id, c.id) << c.line;
        EXPECT_EQ(parts.vT, c.vT) << c.line;
    }
}

// The test alone checks arrays a block of bytes at a time, the reading of the parts one
// element at a time: both must judge every array alike, wherever in a block a fault falls.
TEST(MeasurementLineScanner, TestAndReadJudgeArraysAlike) {
    const std::string head = R"([{"id":1,"eID":"S","vT":1,"v":{"a":[)";
    const std::string tail = R"(],"b":2}}])";
    std::vector<std::string> bodies;
    uint32_t seed = 7;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000003u; };
    // Separated as writers do, with any JSON whitespace.
    const std::string separators[] = {",", ", ", " , ", ",\t\r\n"};
    for (int length = 1; length < 200; length += 3) {
        const std::string& separator = separators[static_cast<size_t>(length) % std::size(separators)];
        std::string body = length % 5 == 0 ? " " : "";
        for (int i = 0; i < length; ++i) {
            if (i > 0) body += separator;
            const uint32_t kind = next() % 10;
            if (kind == 0) body += '-';
            body += std::to_string(kind < 8 ? next() % 1000 : next() % 10000000);
            if (kind == 1 || kind == 8) body += "." + std::to_string(next() % 1000000000).substr(0, 1 + next() % 8);
        }
        if (length % 7 == 0) body += "\t";
        bodies.push_back(body);
        // Each fault at every place it can take in the first blocks.
        const std::string faults[] = {"-", ",", "0", "00", "-0", "x", "]", "12345678", "1234567", " ", "\t",
                                      " -", "- ", ", ,", ".", ".0", "0.", std::string(1, '\0')};
        for (const std::string& fault : faults)
            for (size_t at = 0; at <= std::min<size_t>(body.size(), 140); at += 1 + next() % 5)
                bodies.push_back(body.substr(0, at) + fault + body.substr(at));
        bodies.push_back(body.substr(0, body.size() - 1));  // and cut short at every length
        bodies.push_back(body + ",");
    }
    std::string many = "1";
    for (int i = 1; i < 65535; ++i) many += ",0";
    bodies.push_back(many);          // the most elements a data array holds
    bodies.push_back(many + ",-7");  // one more
    bodies.push_back("");            // an empty array
    bodies.push_back(" ");
    size_t accepted = 0, checked = 0;
    TOrdinaryMeasurement parts;
    for (const std::string& body : bodies) {
        // Also cut at the line's end, and closed by a brace where the bracket belongs.
        for (const std::string& line : {head + body + tail, head + body, head + body + "}}}]"}) {
            std::string_view eId;
            const bool tested = scanOrdinaryMeasurement(line, eId);
            ASSERT_EQ(tested, readOrdinaryMeasurement(line, parts)) << line;
            accepted += tested ? 1 : 0;
            ++checked;
        }
    }
    // Both verdicts occur often among the complete lines (the others are all refused): the
    // table is no series of easy cases.
    EXPECT_GT(accepted, 1000u);
    EXPECT_LT(accepted, checked / 3);
}

// Lines read from their text give the project that parsing them gives, number for number:
// long fractions, exponents, signed zeros, integers as numbers, repeated and unknown members,
// members without data, empty arrays, no time stamp, and lines while recording is paused.
TEST(MeasurementLineScanner, RecognisedLinesImportAsParsedOnes) {
    const std::vector<std::string> lines = {
        R"([{"id":3,"eID":"S1","vT":1700000000001,"v":{"A":[0,-0,9999999,-9999999],"B":0.1234567890123456789,"C":-0}}])",
        R"([{"id":3,"eID":"S1","vT":1700000000001,"v":{"A":[0,-0,9999999,-9999999],"B":0.12345678901234567,"C":-0}}])",
        R"([{"id":-4,"eID":"S1","vT":1700000000002,"v":{"B":-0.0,"C":123456789012345,"X":7,"B":2.5e0}}])",
        R"([{"id":5,"eID":"S1","vT":1700000000003,"v":{"A":[],"C":0.30000000000000004,"B":1.00}}])",
        R"([{"id":6,"eID":"S1","vT":-1700000000004,"v":{"B":1,"B":2,"A":[1]}}])",
        R"([{"id":7,"eID":"S2","vT":1700000000005,"v":{"A":[1]}}])",
        R"([{"eID":"MARKER","vT":1700000000006,"v":{"type":"startStop","value":"stop"}}])",
        R"([{"id":8,"eID":"S1","vT":1700000000007,"v":{"B":3}}])",
        R"([{"eID":"MARKER","vT":1700000000008,"v":{"type":"startStop","value":"start"}}])",
        R"([{"id":9,"eID":"S1","vT":1700000000009,"v":{"B":4,"C":5.5}}])",
        R"([{"vT":1700000000010,"eID":"S1","v":{"A":[1.5e0,4294967296,-3E-2],"B":4.712349150e+01,"s":"x"}}])",
        " [ { \"v\" : { \"C\" : -1E-7 } , \"eID\" : \"S1\" } ] ",
        R"([{"id":null,"eID":"S1","vT":1.7e12,"v":{"B":null,"C":true}}])",
        "[{\"eID\":\"S1\",\"vT\":1700000000011,\"v\":{\"H\xC3\xB6he\":2.5,\"C\":\"\xC2\xB0\"}}]",
    };
    std::string file =
        R"([{"classID":"S","eID":"S1","objectVersion":"1","sensorConfig":{},"sensorMeasures":[)"
        R"({"measureLabel":"A"},{"measureLabel":"B"},{"measureLabel":"C"},{"measureLabel":"H\u00f6he"}]}])" "\n";
    size_t recognised = 0;
    for (const std::string& line : lines) {
        std::string_view eId;
        recognised += scanOrdinaryMeasurement(line, eId) ? 1 : 0;
        file += line + "\n";
    }
    EXPECT_EQ(recognised, 12u);  // all but the markers

    std::string dumps[2];
    for (const bool fastPath : {true, false}) {
        test::TImportRun run;
        run.importText(file, "survey.json", [&](TImporterJSON& importer) { importer.useFastPath = fastPath; });
        EXPECT_TRUE(run.errors.empty());
        EXPECT_EQ(run.project.measurements.size(), 9u);
        dumps[fastPath ? 0 : 1] = test::dumpProject(run.project);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
}

// The probe of a file whose later lines are errors only for a sensor that already delivered
// data must still count them: ten of them end the probe before the second sensor is described.
TEST(MeasurementLineScanner, ProbeSkipsOnlyLinesWithoutEffect) {
    std::string file =
        R"([{"classID":"GPS","eID":"GPS_0001","objectVersion":"1","sensorConfig":{},"sensorMeasures":[{"measureLabel":"Lat"}]}])" "\n" + kGps + "\n" + kGps +
        "\n";
    for (int i = 0; i < 10; ++i) file += R"([{"id":1,"eID":"GPS_0001","vT":0,"v":{"Lat":1}}])" "\n";
    file += R"([{"classID":"Spectrometer","eID":"SPECTRO_1","objectVersion":"1","sensorConfig":{},"sensorMeasures":[{"measureLabel":"Spectrum"}]}])" "\n";
    file += R"([{"id":1,"eID":"SPECTRO_1","vT":5,"v":{"Spectrum":[1,2]}}])" "\n";

    for (const bool probe : {false, true}) {
        SCOPED_TRACE(probe ? "probe" : "import");
        test::TImportRun run;
        run.probe = probe;
        run.importText(file, "survey.json");
        const std::vector<const TRecordSensor*>& dataSensors = run.dataSensors;
        ASSERT_EQ(run.errors.size(), 11u);
        EXPECT_EQ(run.errors.front().message, "Invalid timestamp on line 4 of file survey.json.");
        EXPECT_EQ(run.project.sensors.size(), 1u);
        if (probe) {
            ASSERT_EQ(dataSensors.size(), 1u);
            EXPECT_EQ(dataSensors[0]->eId, "GPS_0001");
        }
    }
}

}  // namespace
}  // namespace qdat
