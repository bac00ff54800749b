#include <gtest/gtest.h>
#include <malloc.h>

#include <string>

#include "import/unit_jsonLineParser.h"
#include "import_test_support.h"

namespace qdat::test {
namespace {

TEST(JsonLineParser, ValueIsTheTreeOfTheLineParsedOnce) {
    const std::string texts[] = {
        "[{\"eID\":\"GPS\",\"vT\":1718179200000,\"v\":{\"Lat\":4.689999770e+01,\"hDOP\":9.9e-01}}]",
        "[{\"s\\\"1\":\"a,b\",\"n\":-0}]",
        "[18446744073709551616]",  // refused by the document parser, taken by the tree
        "[1,]",
        "[1] x",
    };
    TJSONLineParser parser;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::optional<TJSONValue> expected = TJSONValue::parse(text);
        simdjson::dom::element document;
        static_cast<void>(parser.parse(text, document));
        const uint64_t parsed = parser.generation();
        const std::optional<TJSONValue> value = parser.value(text);
        EXPECT_EQ(parser.generation(), parsed);  // the kept document served
        ASSERT_EQ(value.has_value(), expected.has_value());
        if (value) {
            EXPECT_EQ(value->toJSON(), expected->toJSON());
        }
    }
    // A line of its own is parsed for it.
    EXPECT_EQ(parser.value("[2.5e0]")->toJSON(), "[2.5e0]");
}

// The kept tree, rebuilt from line to line whatever the shapes before, is the line's value:
// kinds changing in place, long number texts after short ones, containers growing and shrinking.
TEST(JsonLineParser, TheKeptTreeRebuiltInPlaceIsTheLinesValue) {
    const std::string hugeArray = "[{\"v\":[" + std::string(65536 * 2 - 1, ',').replace(0, 1, "1") + "]}]";
    std::string deferred = "[{\"v\":[";
    for (int i = 0; i < 65536; ++i) deferred += i ? ",2" : "2";
    deferred += "]}]";
    const std::string texts[] = {
        "[{\"eID\":\"S1\",\"v\":{\"A\":1,\"B\":[1,2,3],\"C\":\"short\"}}]",
        "[{\"eID\":\"S1\",\"v\":{\"A\":1.2345678901234567890123456789,\"B\":-2.5000000000000000000000000001e-3,\"C\":{\"x\":null}}}]",
        "[{\"eID\":\"a text longer than any short string buffer\",\"v\":{\"A\":true,\"B\":2.5,\"C\":[]}}]",
        "[{\"eID\":5,\"v\":{\"A\":\"t\",\"B\":-0,\"C\":false,\"D\":[[1],[2,[3]]]}},{\"extra\":1}]",
        deferred,
        "[{\"v\":[1,2]}]",
        "[18446744073709551616,{\"a\":1}]",  // the tree's own parser
        "[1,]",
        "{\"a\":{\"b\":[\"c\",1e000000000000000000001]}}",
        "[]",
        "[{\"eID\":\"S1\",\"v\":{\"A\":1,\"B\":[1,2,3],\"C\":\"short\"}}]",
    };
    TJSONLineParser parser;
    for (int round = 0; round < 2; ++round)
        for (const std::string& text : texts) {
            SCOPED_TRACE(text.substr(0, 80));
            const std::optional<TJSONValue> expected = TJSONValue::parse(text);
            const TJSONValue* tree = parser.tree(text);
            ASSERT_EQ(tree != nullptr, expected.has_value());
            if (tree) {
                EXPECT_EQ(*tree, *expected);
                EXPECT_EQ(tree->toJSON(), expected->toJSON());
            }
        }
    EXPECT_EQ(parser.tree(hugeArray), nullptr);
}

// Readings with negative exponents and negative zeros import alike on either path.
TEST(JsonLineParser, ExponentReadingsImportAlikeOnEitherPath) {
    const std::string text =
        "[{\"classID\":\"GPS\",\"eID\":\"G\",\"objectVersion\":\"1\",\"sensorConfig\":{},\"sensorMeasures\":["
        "{\"measureLabel\":\"Lat\"},{\"measureLabel\":\"hDOP\"},{\"measureLabel\":\"S\",\"measureType\":\"array\"}]}]\n"
        "[{\"eID\":\"G\",\"vT\":1718179200000,\"v\":{\"Lat\":4.689999770e+01,\"hDOP\":9.900000000e-01}}]\n"
        "[{\"eID\":\"G\",\"vT\":1718179200200,\"v\":{\"Lat\":-0,\"hDOP\":-0.0,\"S\":[1e-01,-0,2.5E-0]}}]\n"
        "[{\"eID\":\"G\",\"vT\":1718179200400,\"v\":{\"Lat\":-4.7e-05,\"S\":[3.0000001e-01]}}]\n";
    std::string dumps[2];
    for (int fast = 0; fast < 2; ++fast) {
        TImportRun run;
        run.importText(text, "gps.json", [&](TImporterJSON& i) { i.useFastPath = fast == 1; });
        EXPECT_TRUE(run.errors.empty());
        ASSERT_EQ(run.project.measurements.size(), 3u);
        dumps[fast] = dumpProject(run.project);
    }
    EXPECT_EQ(dumps[1], dumps[0]);
}

// Resident memory says nothing under AddressSanitizer (shadow memory, quarantine).
#if !defined(__SANITIZE_ADDRESS__)
// Growth of resident memory while `action` runs, in bytes: the high-water mark is reset first.
template <typename Action>
double peakGrowth(Action&& action) {
    malloc_trim(0);
    resetPeakRSS();
    const double start = static_cast<double>(statusField("VmRSS"));
    action();
    return static_cast<double>(statusField("VmHWM")) - start;
}

// A huge line on the general path (its "vT" is no plain integer) costs a bounded multiple of
// its length, whether the import rejects it or takes the rest of it.
TEST(JsonLineParser, HugeLinesOnTheGeneralPathCostABoundedMultiple) {
    const std::string header =
        "[{\"classID\":\"S\",\"eID\":\"GAMMA\",\"objectVersion\":\"1\",\"sensorConfig\":{},\"sensorMeasures\":["
        "{\"measureLabel\":\"Spectrum\",\"measureType\":\"array\"},{\"measureLabel\":\"Livetime\"}]}]\n";
    std::string zeros;
    for (int i = 0; i < 10000000; ++i) zeros += "0,";
    zeros += "0";
    struct TCase {
        const char* head;
        const char* tail;
        size_t measurements;
        std::vector<TReportedError> errors;
    };
    const TCase cases[] = {
        {"[{\"eID\":\"GAMMA\",\"vT\":1.5,\"v\":{\"Spectrum\":[", "]}}]", 0,
         {{1, "Invalid data on line 2 of file huge.json."}}},
        {"[{\"eID\":\"GAMMA\",\"vT\":1.7e12,\"v\":{\"Other\":[", "],\"Livetime\":0.98}}]", 1, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.head);
        const std::string line = c.head + zeros + c.tail;
        const std::string text = header + line + "\n";
        TImportRun run;
        const double peak = peakGrowth([&] { run.importText(text, "huge.json"); });
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.project.measurements.size(), c.measurements);
        EXPECT_LT(peak, 16.0 * static_cast<double>(line.size())) << peak / static_cast<double>(line.size());
    }
}

// A tree beyond what is kept from line to line is freed with its line, not held while the lines
// after it take other ways.
TEST(JsonLineParser, AHugeTreeIsNotKeptPastItsLine) {
    const auto heapInUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;  // small blocks and mapped ones
    };
    std::string line = "[{\"v\":{\"A\":[";
    for (int i = 0; i < 60000; ++i) line += i ? ",7" : "7";
    line += "]}}]";
    TJSONLineParser parser;
    ASSERT_NE(parser.tree(line), nullptr);
    const size_t held = heapInUse();
    parser.trimTree();
    EXPECT_LT(heapInUse() + 60000 * sizeof(TJSONValue) / 2, held);
    const std::string small = "[{\"v\":{\"A\":[1,2]}}]";
    ASSERT_NE(parser.tree(small), nullptr);
    const size_t kept = heapInUse();
    parser.trimTree();
    EXPECT_EQ(heapInUse(), kept);  // a small tree stays for the next line
}
#endif

}  // namespace
}  // namespace qdat::test
