// Hostile and damaged data lines: each gets its line error or is dropped silently, the good
// lines around it are imported, memory stays in proportion to the line, nothing hangs.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "import/unit_importTemplate.h"
#include "import/unit_importerJSON.h"
#include "import_test_support.h"

using namespace qdat;
using namespace qdat::test;

namespace {

using Errors = std::vector<TReportedError>;

const std::string kDescription =
    "[{\"classID\":\"GPS\",\"eID\":\"GPS_1\",\"objectVersion\":\"1\",\"sensorConfig\":{},"
    "\"sensorMeasures\":[{\"measureLabel\":\"Lat\"},{\"measureLabel\":\"Channels\"}]}]";

std::string measurement(const std::string& values, const std::string& eId = "GPS_1") {
    return "[{\"vT\":1700000000000,\"eID\":\"" + eId + "\",\"v\":{" + values + "}}]";
}

std::vector<double> latValues(const TKelvorProject& project) {
    std::vector<double> values;
    for (const auto& m : project.measurements)
        for (const auto& d : m->data)
            if (d->quantity->qLabel == "Lat") values.push_back(d->value);
    return values;
}

std::string repeat(const std::string& part, size_t count) {
    std::string out;
    out.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i) out += part;
    return out;
}

std::string numberList(size_t count) {
    std::string out = "0";
    for (size_t i = 1; i < count; ++i) out += ",1";
    return out;
}

struct TBadLine {
    const char* name;
    std::string line;
    std::string error;            // without the line suffix; empty: dropped silently
    std::vector<double> latValues;  // every Lat value imported from the whole file
};

// The bad line is the third non-empty line, between two good measurements.
std::string fileAround(const std::string& bad, const std::string& lineEnd) {
    return kDescription + lineEnd + measurement("\"Lat\":1") + lineEnd + bad + lineEnd + measurement("\"Lat\":2") +
           lineEnd;
}

}  // namespace

TEST(ImporterBadInput, EachBadLineGetsItsMessageAndTheGoodLinesStay) {
    const std::string deepArray = repeat("[", 100000) + repeat("]", 100000);
    const std::vector<TBadLine> cases = {
        {"truncated", "[{\"vT\":1700000000500,\"eID\":\"GPS_1\",\"v\":{\"Lat\":5", "Invalid data", {1, 2}},
        {"truncated after a comma", "[{\"vT\":1700000000500,", "Invalid data", {1, 2}},
        {"nesting 100000 deep", deepArray, "Invalid data", {1, 2}},
        {"nesting 100000 deep, unclosed", repeat("[", 100000), "Invalid data", {1, 2}},
        {"nesting 100000 deep in a value", measurement("\"Lat\":" + repeat("{\"a\":", 100000) + "0" + repeat("}", 100000)),
         "Invalid data", {1, 2}},
        {"1e999", measurement("\"Lat\":1e999"), "Invalid data", {1, 2}},
        {"-1e999", measurement("\"Lat\":-1e999"), "Invalid data", {1, 2}},
        {"1e999 in an array", measurement("\"Channels\":[1,1e999]"), "Invalid data", {1, 2}},
        {"NaN", measurement("\"Lat\":NaN"), "Invalid data", {1, 2}},
        {"Infinity", measurement("\"Lat\":Infinity"), "Invalid data", {1, 2}},
        {"-Infinity", measurement("\"Lat\":-Infinity"), "Invalid data", {1, 2}},
        // Invalid bytes become U+FFFD: inside a string the line is still good JSON.
        {"invalid UTF-8 in a string", measurement("\"Lat\":3,\"note\":\"\xC3\x28\xFF\xED\xA0\x80\""), "", {1, 3, 2}},
        {"invalid UTF-8 in an id", measurement("\"Lat\":3", "GPS_\xFF"), "", {1, 2}},
        {"invalid UTF-8 outside strings", "\xFF" + measurement("\"Lat\":3"), "Invalid data", {1, 2}},
        {"NUL byte after the line", measurement("\"Lat\":3") + std::string(1, '\0'), "Invalid data", {1, 2}},
        {"NUL byte in a string", measurement("\"Lat\":3,\"note\":\"a" + std::string(1, '\0') + "b\""), "Invalid data",
         {1, 2}},
        {"byte-order mark in the middle", "\xEF\xBB\xBF" + measurement("\"Lat\":3"), "Invalid data", {1, 2}},
        {"UTF-16 byte-order mark in the middle", "\xFF\xFE" + measurement("\"Lat\":3"), "Invalid data", {1, 2}},
        {"array of 70000 numbers", measurement("\"Lat\":3,\"Channels\":[" + numberList(70000) + "]"), "Invalid data",
         {1, 2}},
        {"array of 70000 numbers, general path", measurement("\"Lat\":3,\"Channels\":[0.5," + numberList(69999) + "]"),
         "Invalid data", {1, 2}},
        {"\"v\" a string", "[{\"vT\":1700000000500,\"eID\":\"GPS_1\",\"v\":\"Lat\"}]", "Unknown data", {1, 2}},
        {"\"vT\" a string", "[{\"vT\":\"1700000000500\",\"eID\":\"GPS_1\",\"v\":{\"Lat\":3}}]", "Invalid data", {1, 2}},
        {"\"vT\" beyond Int64", "[{\"vT\":9223372036854775808,\"eID\":\"GPS_1\",\"v\":{\"Lat\":3}}]", "Invalid data",
         {1, 2}},
        {"\"eID\" a number", "[{\"vT\":1700000000500,\"eID\":7,\"v\":{\"Lat\":3}}]", "Invalid data", {1, 2}},
    };
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        for (const TBadLine& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (lineEnd[0] == '\r' ? lineEnd[1] ? " (CR LF)" : " (CR only)" : ""));
            for (const bool fastPath : {true, false}) {
                TImportRun run;
                run.importText(fileAround(c.line, lineEnd), "x.json",
                               [fastPath](TImporterJSON& i) { i.useFastPath = fastPath; });
                const Errors expected =
                    c.error.empty() ? Errors{} : Errors{{2, c.error + " on line 3 of file x.json."}};
                EXPECT_EQ(run.errors, expected) << "fast path " << fastPath;
                EXPECT_EQ(latValues(run.project), c.latValues) << "fast path " << fastPath;
            }
        }
    }
}

TEST(ImporterBadInput, ArrayAtTheLengthLimitIsImported) {
    TImportRun run;
    run.importText(kDescription + "\n" + measurement("\"Channels\":[" + numberList(65535) + "]") + "\n", "x.json");
    EXPECT_EQ(run.errors, Errors{});
    ASSERT_EQ(run.project.measurements.size(), 1u);
    const auto* array = dynamic_cast<const TRecordDataArray*>(run.project.measurements[0]->data[0].get());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->values().size(), 65535u);
    EXPECT_EQ(array->values()[65534], 1.0f);
}

// A line of 50 MB costs memory in proportion to it, and the good line after it is imported.
TEST(ImporterBadInput, LineOf50MegabytesStaysInProportion) {
    constexpr size_t kLineSize = 50u << 20;
    struct TCase {
        const char* name;
        std::string line;
        Errors errors;
    };
    std::string hugeString = measurement("\"note\":\"" + std::string(kLineSize, 'a') + "\"");
    std::string hugeNumbers = "[{\"vT\":1,\"eID\":\"GPS_1\",\"v\":{\"Channels\":[" + numberList(kLineSize / 2);
    std::vector<TCase> cases;
    // A member of another type is ignored; with no usable member the measurement is dropped.
    cases.push_back({"string member", std::move(hugeString), {}});
    cases.push_back({"unclosed array of numbers", std::move(hugeNumbers), {{1, "Invalid data on line 2 of file x.json."}}});
    cases.push_back({"no line end at all", std::string(kLineSize, '['), {{1, "Invalid data on line 2 of file x.json."}}});
    for (TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = kDescription + "\n" + c.line + "\n" + measurement("\"Lat\":2") + "\n";
        c.line.clear();
        c.line.shrink_to_fit();
        resetPeakRSS();
        const uint64_t before = statusField("VmRSS");
        TImportRun run;
        run.importText(text, "x.json");
        const uint64_t growth = statusField("VmHWM") - before;
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(latValues(run.project), std::vector<double>{2});
        // Copies of the line, the decoded text, the parser's tape; not the memory of a tree
        // node per number.
        EXPECT_LT(growth, 16 * kLineSize) << "peak growth " << (growth >> 20) << " MB";
    }
}

// A catastrophic template pattern against a long id stops at the match limit: the sensor
// line is reported, the import goes on.
TEST(ImporterBadInput, CatastrophicTemplatePatternIsReportedNotAHang) {
    TImportTemplate importTemplate;
    std::istringstream templateText(
        "Description=\nSynchronizer=GPS\n"
        "={\"classID\":\"GPS\",\"eID\":\"^(a+)+$\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"Lat\"}]}\n"
        "={\"classID\":\"GPS\",\"eID\":\"GPS_1\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"Lat\"}]}\n");
    ASSERT_TRUE(importTemplate.readFromStream(templateText, "t")) << importTemplate.lastError();
    const std::string longId = std::string(5000, 'a') + "b";
    const std::string text = "[{\"classID\":\"GPS\",\"eID\":\"" + longId +
                             "\",\"sensorConfig\":{},\"sensorMeasures\":[{\"measureLabel\":\"Lat\"}]}]\n" +
                             kDescription + "\n" + measurement("\"Lat\":2") + "\n";
    TImportRun run;
    run.importText(text, "x.json", [&](TImporterJSON& i) { i.importTemplate = &importTemplate; });
    EXPECT_EQ(run.errors, (Errors{{0, "Pattern '^(a+)+$' failed on '" + longId +
                                          "': match limit exceeded on line 1 of file x.json."}}));
    EXPECT_EQ(latValues(run.project), std::vector<double>{2});
}

// Found by fuzzing: numbers of more than 19 digits took a wrong value on the general path
// (0.9799999999999999999999999999999999 became 3.2e-16).
TEST(ImporterBadInput, NumbersWithManyDigitsKeepTheirValueOnBothPaths) {
    for (const bool fastPath : {true, false}) {
        SCOPED_TRACE(fastPath ? "fast path" : "general path");
        TImportRun run;
        run.importFile(importFixture("long_digits.json"), [fastPath](TImporterJSON& i) { i.useFastPath = fastPath; });
        EXPECT_EQ(run.errors, Errors{});
        std::vector<double> values;
        for (const auto& m : run.project.measurements) values.push_back(m->data.at(0)->value);
        EXPECT_EQ(values, (std::vector<double>{0.98, -1.23456789012345678905}));
    }
}

namespace {

struct THostileProjectFile {
    const char* name;
    std::string text;
    std::string error;  // without the line suffix; empty: read without error
    uint32_t line;      // of the error, from 1
    size_t sets;        // read, and kept
};

const std::string kGoodSet = R"({"label":"good","description":"{\"}\"[:,\\"})";

}  // namespace

// Hostile project files: each is read whole or stops with its error on its line, keeping what
// came before; the window stays within its bound, nothing hangs.
TEST(ImporterBadInput, HostileProjectFilesStopWithTheirLineOrReadWhole) {
    const std::string deep = repeat("{\"a\":", 100000) + "0" + repeat("}", 100000);
    const std::vector<THostileProjectFile> cases = {
        {"unclosed record", "{\"sets\":[" + kGoodSet + ",\n{\"label\":\"x\"", "Unexpected end of file", 2, 1},
        {"unclosed project", "{\"sets\":[" + kGoodSet + "]\n", "Unexpected end of file", 2, 1},
        {"unclosed list", "{\"sets\":[" + kGoodSet + "}", "Invalid data", 1, 1},
        {"closing brace too many", "{\"sets\":[" + kGoodSet + "]}\n}", "Invalid data", 2, 1},
        {"braces 100000 deep, unclosed", "{\"sets\":[" + kGoodSet + ",\n" + repeat("{", 100000), "Unexpected end of file", 2, 1},
        {"braces 100000 deep for a key", repeat("{", 100000), "Invalid data", 1, 0},
        {"object 100000 deep in a record", "{\"sets\":[" + kGoodSet + ",\n{\"label\":" + deep + "}]}", "Invalid data", 2, 1},
        {"object 100000 deep in a measurement", "{\"measurements\":[\n{\"data\":" + deep + "}]}", "Invalid data", 2, 0},
        {"arrays 100000 deep as a value", "{\"sets\":[" + kGoodSet + "],\"x\":" + repeat("[", 100000) + repeat("]", 100000) + "}",
         "", 0, 1},
        {"arrays 100000 deep, unclosed", "{\"sets\":[" + kGoodSet + "],\n\"x\":" + repeat("[", 100000) + "}", "Invalid data", 2, 1},
        {"braces and quotes in texts", "{\"sets\":[" + kGoodSet + ",{\"label\":\"}}}}\\\"{{{{\",\"script\":\"\\\\\"}]}", "", 0, 2},
        {"quote never closed", "{\"sets\":[" + kGoodSet + ",\n{\"label\":\"}]}\n\n", "Unexpected end of file", 2, 1},
    };
    for (const THostileProjectFile& c : cases) {
        SCOPED_TRACE(c.name);
        TProjectFileRun run(c.text);
        const Errors expected = c.error.empty() ? Errors{}
                                                : Errors{{c.line - 1, c.error + " on line " + std::to_string(c.line) +
                                                                          " of file x.okp."}};
        EXPECT_EQ(run.errors, expected);
        ASSERT_EQ(run.project.sets.size(), c.sets);
        if (c.sets > 0) {
            EXPECT_EQ(run.project.sets[0]->description, "{\"}\"[:,\\");
        }
    }
}

// A record of 100 MB is refused once it passes the bound: the window grows to the bound and no
// further, and the good record before it stays.
TEST(ImporterBadInput, ProjectFileRecordOf100MegabytesStopsAtTheBound) {
    constexpr size_t kRecordSize = 100u << 20;
    const std::string numbers = repeat("1,", size_t{1} << 19);
    const std::vector<std::pair<const char*, std::function<void(std::string&)>>> records = {
        {"text", [&](std::string& t) { t.append("{\"label\":\"").append(kRecordSize, 'a').append("\"}"); }},
        {"numbers",
         [&](std::string& t) {
             t.append("{\"data\":[{\"q\":0,\"v\":[");
             for (size_t i = 0; i < kRecordSize / numbers.size(); ++i) t.append(numbers);
             t.append("1]}]}");
         }},
    };
    for (const auto& [name, record] : records) {
        SCOPED_TRACE(name);
        std::string text;
        text.reserve(kRecordSize + 1000);
        text.append("{\"sets\":[" + kGoodSet + "],\"measurements\":[\n");
        record(text);
        text.append("]}");
        resetPeakRSS();
        const auto before = static_cast<int64_t>(statusField("VmRSS"));
        TProjectFileRun run(std::move(text));
        const int64_t growth = static_cast<int64_t>(statusField("VmHWM")) - before;
        EXPECT_EQ(run.errors, (Errors{{1, "Record longer than 16777216 bytes on line 2 of file x.okp."}}));
        EXPECT_EQ(run.project.sets.size(), 1u);
        // The window at its bound, and the copy it grew from; the address sanitizer's allocator
        // keeps freed blocks in quarantine, which still stays well below the record's size.
#if defined(__SANITIZE_ADDRESS__)
        constexpr int64_t kBound = int64_t{80} << 20;
#else
        constexpr int64_t kBound = int64_t{48} << 20;
#endif
        EXPECT_LT(growth, kBound) << "peak growth " << (growth >> 20) << " MB";
    }
}
