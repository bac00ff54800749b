/*
 * Tests TGammaSpectrum, which holds a channel array with a time stamp, a livetime, an A1
 * stabilization value and a validity flag, along with the free helpers fixedText, dateTimeText and
 * rebinSpectrum. Most tests start from sample() or setData, run one operation, and then compare
 * fields bit for bit through expectSame, so NaN payloads and signed zeros also have to match. The
 * stream tests build the expected records with RecordBytes and header instead of the stream
 * helpers, so a layout error cannot hide by appearing in both the writer and the reader. Rebinning
 * is checked against worked examples and against an independent overlap integration on random
 * data.
 */
#include "gammatools/Unit_GammaSpectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/model_testSupport.h"
#include "platform/platform_stream.h"

namespace qdat {
namespace {

// These are the expected messages for a version above the newest the code reads, and for a stream
// too short to hold the four-byte version.
constexpr const char* kNewerMessage =
    "Error in TGammaspectrum.SerializeFromStream - OCF file object newer than code";
constexpr const char* kNoVersionMessage = "cannot read objectversion in Unit_GammaSpectrum";

// The three channels cover a fractional, a negative and a large count. A1 1.0625 and stabValid
// true are set so that the clear tests can see which fields survive.
TGammaSpectrum sample() {
    TGammaSpectrum s(3);
    s.setData(45455.5, 0.75f, {1.5f, -2.0f, 1e6f}, 1.0625f, true);
    return s;
}

// Values are compared through bit_cast, so a NaN only matches a NaN with the same bits, and -0
// differs from +0. The ASSERT on length stops the loop before it indexes past the shorter
// spectrum.
void expectSame(const TGammaSpectrum& a, const TGammaSpectrum& b) {
    EXPECT_EQ(std::bit_cast<uint64_t>(a.timeStamp), std::bit_cast<uint64_t>(b.timeStamp));
    EXPECT_EQ(std::bit_cast<uint32_t>(a.livetime), std::bit_cast<uint32_t>(b.livetime));
    EXPECT_EQ(std::bit_cast<uint32_t>(a.A1), std::bit_cast<uint32_t>(b.A1));
    EXPECT_EQ(a.stabValid, b.stabValid);
    ASSERT_EQ(a.getLength(), b.getLength());
    for (int32_t i = 0; i < a.getLength(); ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(a.MCASpectrum()[i]), std::bit_cast<uint32_t>(b.MCASpectrum()[i]))
            << i;
    }
}

// Little-endian bytes of a record built field by field, independent of the stream helpers.
struct RecordBytes {
    std::string bytes;
    template <class T>
    RecordBytes& field(T value) {
        // sizeof(T) sets the width: 8 bytes for double, 4 for float and int32_t. A literal such as
        // 2.25 is therefore written as a double and 0.5f as a float.
        const auto raw = std::bit_cast<std::array<char, sizeof(T)>>(value);
        bytes.append(raw.data(), raw.size());  // the test machine is little-endian
        return *this;
    }
    // This appends one raw byte, which the records use for the stabValid flag.
    RecordBytes& byte(uint8_t b) {
        bytes.push_back(static_cast<char>(b));
        return *this;
    }
};

// The layout is version (4 bytes), time stamp double (8), livetime float (4), A1 float (4), flag
// byte (1) and count (4), so the header is 25 bytes. The flag sits at offset 20 and the count at
// offsets 21 to 24. The refused-record cases cut at 9 (inside the time stamp) and at 23 (inside
// the count) based on these offsets.
std::string header(int32_t version, int32_t count) {
    return RecordBytes{}.field(version).field(2.25).field(0.5f).field(1.5f).byte(1).field(count).bytes;
}

// A default spectrum and a negative length both give zero channels, and CreateSized zero-fills
// every field. clear resets the time stamp, livetime, flag and channels but keeps A1, including
// one set through setStabilization. clearData also keeps A1. Both keep the length.
TEST(GammaSpectrum, NewSpectrumIsZeroAndClearKeepsA1) {
    const TGammaSpectrum fresh;
    EXPECT_EQ(fresh.getLength(), 0);
    EXPECT_EQ(TGammaSpectrum(-4).getLength(), 0);
    TGammaSpectrum s = TGammaSpectrum::CreateSized(512);
    ASSERT_EQ(s.getLength(), 512);
    EXPECT_EQ(s.timeStamp, 0);
    EXPECT_EQ(s.livetime, 0);
    EXPECT_EQ(s.A1, 0);
    EXPECT_FALSE(s.stabValid);
    EXPECT_EQ(s.getTC(0, 511), 0);

    s = sample();
    s.setStabilization(1.05f, true);
    s.clear();
    EXPECT_EQ(s.A1, 1.05f);
    EXPECT_FALSE(s.stabValid);
    EXPECT_EQ(s.timeStamp, 0);
    EXPECT_EQ(s.livetime, 0);
    EXPECT_EQ(s.MCASpectrum(), (TMCASpectrum{0, 0, 0}));
    s = sample();
    s.clearData();
    EXPECT_EQ(s.A1, 1.0625f);
    EXPECT_EQ(s.MCASpectrum(), (TMCASpectrum{0, 0, 0}));
}

// Other arrays shorter, as long and longer than the own 4 channels.
TEST(GammaSpectrum, CombiningWorksOverTheCommonLength) {
    // afterSet shows that channels beyond other's length become zero. afterAdd shows that those
    // channels keep their own value, and that the channels of a longer other beyond 4 are ignored.
    struct Case {
        TMCASpectrum other;
        TMCASpectrum afterSet, afterAdd;
    };
    const std::vector<Case> cases = {
        {{}, {0, 0, 0, 0}, {1, 2, 3, 4}},
        {{10, 20}, {10, 20, 0, 0}, {11, 22, 3, 4}},
        {{10, 20, 30, 40}, {10, 20, 30, 40}, {11, 22, 33, 44}},
        {{10, 20, 30, 40, 50, 60}, {10, 20, 30, 40}, {11, 22, 33, 44}},
    };
    const TMCASpectrum own = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other.size());
        // The own length stays 4 throughout, so setSpectrum, addSpectrum and copyFrom are all seen
        // never to resize it.
        TGammaSpectrum s(4);
        s.setSpectrum(own);
        s.addSpectrum(c.other);
        EXPECT_EQ(s.MCASpectrum(), c.afterAdd);
        s.setSpectrum(c.other);
        EXPECT_EQ(s.MCASpectrum(), c.afterSet);

        // Sizing other to c.other makes add and copyFrom see every length case: 0, 2, 4 and 6.
        TGammaSpectrum other(static_cast<int32_t>(c.other.size()));
        other.setData(7.0, 2.0f, c.other, 1.2f, true);
        s.setData(1.0, 3.0f, own, 0.9f, false);
        s.add(other);
        EXPECT_EQ(s.MCASpectrum(), c.afterAdd);
        // 3 + 2 = 5: add sums the livetimes but keeps the receiver's A1 and flag.
        EXPECT_EQ(s.livetime, 5.0f);
        EXPECT_EQ(s.timeStamp, 1.0);  // add keeps the time stamp
        EXPECT_EQ(s.A1, 0.9f);
        EXPECT_FALSE(s.stabValid);

        s.setData(1.0, 3.0f, own, 0.9f, false);
        s.addData(8.0, 0.5f, c.other);
        EXPECT_EQ(s.MCASpectrum(), c.afterAdd);
        EXPECT_EQ(s.timeStamp, 8.0);  // addData replaces it
        // 3 + 0.5 = 3.5: addData sums the livetime as add does.
        EXPECT_EQ(s.livetime, 3.5f);
        EXPECT_EQ(s.A1, 0.9f);
        EXPECT_FALSE(s.stabValid);

        s.setData(1.0, 3.0f, own, 0.9f, false);
        // copyFrom takes every scalar from other but fills the channels like setSpectrum, so the
        // length stays 4.
        s.copyFrom(other);
        EXPECT_EQ(s.getLength(), 4);
        EXPECT_EQ(s.MCASpectrum(), c.afterSet);
        EXPECT_EQ(s.timeStamp, 7.0);
        EXPECT_EQ(s.livetime, 2.0f);
        EXPECT_EQ(s.A1, 1.2f);
        EXPECT_TRUE(s.stabValid);
    }
    TGammaSpectrum s = sample();
    // Copying from itself must change nothing.
    s.copyFrom(s);
    expectSame(s, sample());
}

TEST(GammaSpectrum, NormalizeGivesCountsPerSecondAndRefusesInvalidLivetime) {
    TGammaSpectrum s(3);
    // normalize divides each channel by the livetime: 8/4 = 2, 2/4 = 0.5, -1/4 = -0.25. It then
    // sets the livetime to 1.
    s.setData(1.0, 4.0f, {8, 2, -1}, 1.0f, true);
    s.normalize();
    EXPECT_EQ(s.MCASpectrum(), (TMCASpectrum{2, 0.5f, -0.25f}));
    EXPECT_EQ(s.livetime, 1.0f);

    // Zero, negative zero, NaN and infinity are each refused. After the throw the channels and the
    // livetime bits must be as they were.
    for (const float livetime : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity()}) {
        TGammaSpectrum bad = sample();
        bad.livetime = livetime;
        MODEL_EXPECT_THROW_MSG(bad.normalize(), "Invalid livetime in TGammaSpectrum.normalize.");
        EXPECT_EQ(bad.MCASpectrum(), sample().MCASpectrum());
        EXPECT_EQ(std::bit_cast<uint32_t>(bad.livetime), std::bit_cast<uint32_t>(livetime));
    }
}

TEST(GammaSpectrum, TotalCountsClampTheRange) {
    TGammaSpectrum s(512);
    // With 512 ones and channel 0 raised to 3, the full total is 511 + 3 = 514.
    TMCASpectrum ones(512, 1.0f);
    ones[0] = 3;
    s.setSpectrum(ones);
    struct Case {
        int32_t lld, uld;
        float expected;
    };
    // The limits are clamped to 0..511, so the out-of-range and extreme int32 bounds still give
    // 514. lld > uld gives 0. [0,0] gives 3, [511,511] gives 1, ranges wholly above or below give
    // 0, and [100,199] covers 100 ones.
    const std::vector<Case> cases = {
        {-5, 100000, 514},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 514},
        {10, 5, 0},
        {0, 0, 3},
        {511, 511, 1},
        {512, 1000, 0},
        {-10, -1, 0},
        {100, 199, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(s.getTC(c.lld, c.uld), c.expected) << c.lld << ".." << c.uld;

    TGammaSpectrum negative(3);
    negative.setSpectrum({1, -5, 2});
    // 1 - 5 + 2 = -2, yet 0 is expected, so a negative total is reported as zero. The single
    // channel 2 still gives 2.
    EXPECT_EQ(negative.getTC(0, 2), 0);
    EXPECT_EQ(negative.getTC(2, 2), 2);
    EXPECT_EQ(TGammaSpectrum().getTC(-1, 10), 0);

    // Accumulated in single precision: 2^24 + 1 + 1 stays 2^24.
    TGammaSpectrum big(3);
    // In float arithmetic 16777216 + 1 rounds back to 16777216, and so does the second + 1. A
    // double accumulator would give 16777218.
    big.setSpectrum({16777216.0f, 1.0f, 1.0f});
    EXPECT_EQ(big.getTC(0, 2), 16777216.0f);
}

TEST(GammaSpectrum, LastChannelContentNeedsAChannel) {
    // The last of sample's three channels is 1e6. An empty spectrum has no last channel and
    // throws.
    EXPECT_EQ(sample().getLastChannelContent(), 1e6f);
    MODEL_EXPECT_THROW_MSG(TGammaSpectrum().getLastChannelContent(),
                           "Index out of bounds in TGammaSpectrum.getLastChannelContent.");
}

TEST(GammaSpectrum, FixedTextRoundsHalfAwayFromZero) {
    struct Case {
        double value;
        int decimals;
        std::string text;
    };
    // 2.5 becomes 3 and -2.5 becomes -3. 0.125 and 1.0625 are exact in binary, so their halves
    // round outward. -0.001 shows as "0.00" with no sign. Fifteen integer digits stay fixed, while
    // 1e15 and beyond switch to exponent form and drop the requested decimals. NaN and infinities
    // print in upper case.
    const std::vector<Case> cases = {
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {1.0625, 3, "1.063"},
        {7, 2, "7.00"},
        {-0.001, 2, "0.00"},
        {123456789012345.0, 0, "123456789012345"},
        {999999999999999.0, 2, "999999999999999.00"},
        {1e15, 0, "1E15"},
        {-1099511627776000.0, 2, "-1.099511627776E15"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "NAN"},
        {-std::numeric_limits<double>::infinity(), 0, "-INF"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixedText(c.value, c.decimals), c.text) << c.text;
}

TEST(GammaSpectrum, DateTimeTextIsIsoLike) {
    struct Case {
        double dayNumber;
        std::string text;
    };
    // The day number counts days from day 0, shown in the first case, and its fraction is the time
    // of day. 86399.999 s is truncated to second 59. -1.25 lies 1.25 days before day 0 on a
    // continuous line, so it lands at 18:00 two calendar days back. Day numbers past the last or
    // before the first representable day fall back to the plain integer text.
    const std::vector<Case> cases = {
        {0.0, "1899-12-30 00:00:00"},
        {45455.5, "2024-06-12 12:00:00"},
        {45455.0 + 86399.999 / 86400, "2024-06-12 23:59:59"},  // seconds are not rounded up
        {25569.0 + 1.0 / 86400, "1970-01-01 00:00:01"},
        {-1.25, "1899-12-28 18:00:00"},
        {-693593.0, "0001-01-01 00:00:00"},
        {2958465.0 + 86399.0 / 86400, "9999-12-31 23:59:59"},
        {2958466.0, "2958466"},
        {-693594.0, "-693594"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
    };
    for (const Case& c : cases) EXPECT_EQ(dateTimeText(c.dayNumber), c.text) << c.text;
}

TEST(GammaSpectrum, TextForms) {
    TGammaSpectrum s(4);
    s.setData(45455.5, 1.125f, {2.5f, -2.5f, 0, 0.125f}, 1.0625f, true);
    // There are five header lines, then one "index<TAB>value" line per channel with the value
    // rounded to whole counts (2.5 to 3, -2.5 to -3, 0.125 to 0). The livetime has two decimals
    // (1.125 to 1.13) and A1 three, and a true flag prints as -1.
    const TStringList lines = s.getDataAsStrings();
    const std::vector<std::string> expected = {
        "Timestamp: \t2024-06-12 12:00:00", "Livetime: \t1.13", "Stabilization: \t1.063",
        "StabValid: \t-1", "Histogram channels:", "0\t3", "1\t-3", "2\t0", "3\t0",
    };
    ASSERT_EQ(lines.count(), static_cast<int>(expected.size()));
    for (int i = 0; i < lines.count(); ++i) EXPECT_EQ(lines[i], expected[i]);
    // The CSV form uses two decimals with commas between values and none at the end.
    EXPECT_EQ(s.getSpectrumAsCSV(), "2.50,-2.50,0.00,0.13");

    s.stabValid = false;
    EXPECT_EQ(s.getDataAsStrings()[3], "StabValid: \t0");
    const TGammaSpectrum empty;
    EXPECT_EQ(empty.getSpectrumAsCSV(), "");
    // An empty spectrum gives an empty CSV and only the five header lines.
    EXPECT_EQ(empty.getDataAsStrings().count(), 5);
}

TEST(GammaSpectrum, StreamRecordLayoutAndRoundTrip) {
    TGammaSpectrum s(2);
    s.setData(2.25, 0.5f, {3.0f, -1.0f}, 1.5f, true);
    TMemoryStream stream;
    s.serializeToStream(stream);
    // The writer emits version 1325, the 25-byte header and then each channel as a float in order.
    const std::string expected = header(1325, 2) + RecordBytes{}.field(3.0f).field(-1.0f).bytes;
    EXPECT_EQ(stream.bytes(), expected);

    // Reading into a 7-channel spectrum must resize it to the record's 2 channels and consume the
    // whole stream.
    TGammaSpectrum back(7);
    stream.setPosition(0);
    back.serializeFromStream(stream);
    expectSame(back, s);
    EXPECT_EQ(stream.position(), stream.size());

    TGammaSpectrum nan(3);
    // A NaN time stamp, a negative-zero livetime, a NaN with a payload, infinity, a denormal and a
    // near-maximal A1 must all round trip without any bit changing.
    nan.setData(std::numeric_limits<double>::quiet_NaN(), -0.0f,
                {std::bit_cast<float>(0x7FC00123u), std::numeric_limits<float>::infinity(), 1e-45f}, 3e38f,
                false);
    TMemoryStream nanStream;
    nan.serializeToStream(nanStream);
    nanStream.setPosition(0);
    back.serializeFromStream(nanStream);
    expectSame(back, nan);

    const TGammaSpectrum empty;
    TMemoryStream emptyStream;
    empty.serializeToStream(emptyStream);
    // An empty spectrum writes only the header, with count 0.
    EXPECT_EQ(emptyStream.size(), 25);
    emptyStream.setPosition(0);
    back.serializeFromStream(emptyStream);
    EXPECT_EQ(back.getLength(), 0);
}

TEST(GammaSpectrum, OlderVersionsAreReadAndAnyNonzeroByteIsValid) {
    // Every version up to 1325 shares this layout.
    for (const int32_t version : {1, 1000, 1324, 1325}) {
        std::string bytes = header(version, 1) + RecordBytes{}.field(9.0f).bytes;
        // Offset 20 is the flag byte, and 0x7F must read as true, just as 1 does.
        bytes[20] = '\x7F';
        TMemoryStream stream(bytes);
        TGammaSpectrum s;
        s.serializeFromStream(stream);
        EXPECT_EQ(s.timeStamp, 2.25);
        EXPECT_EQ(s.livetime, 0.5f);
        EXPECT_EQ(s.A1, 1.5f);
        EXPECT_TRUE(s.stabValid);
        EXPECT_EQ(s.MCASpectrum(), (TMCASpectrum{9.0f}));
    }
}

// Every refused record leaves the receiving spectrum as it was.
TEST(GammaSpectrum, RefusedRecordsChangeNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const std::string one = RecordBytes{}.field(9.0f).bytes;
    // The first two cases carry versions above 1325. Empty and three-byte streams cannot hold the
    // version. The cuts at 9 and 23 fall inside the time stamp and the count. For the large-count
    // cases, the bytes after the header are fewer than the count needs: two channels need 8 bytes,
    // and only 4 + 3 follow.
    const std::vector<Case> cases = {
        {"newer", header(1326, 1) + one, kNewerMessage},
        {"far newer", header(std::numeric_limits<int32_t>::max(), 0), kNewerMessage},
        {"empty", "", kNoVersionMessage},
        {"three bytes", header(1325, 0).substr(0, 3), kNoVersionMessage},
        {"cut in the time stamp", header(1325, 0).substr(0, 9), "Stream read error"},
        {"cut in the count", header(1325, 0).substr(0, 23), "Stream read error"},
        {"negative count", header(1325, -1) + one, "Stream read error"},
        {"most negative count", header(1325, std::numeric_limits<int32_t>::min()), "Stream read error"},
        {"huge count", header(1325, std::numeric_limits<int32_t>::max()) + one, "Stream read error"},
        {"count one too many", header(1325, 2) + one + "abc", "Stream read error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream stream(c.bytes);
        // Each case starts from sample() and expects it back unchanged, so the reader must check
        // everything before it assigns any field.
        TGammaSpectrum s = sample();
        MODEL_EXPECT_THROW_MSG(s.serializeFromStream(stream), c.message);
        expectSame(s, sample());
    }
    // The version error reads nothing past the version.
    TMemoryStream newer(header(1326, 1) + one);
    TGammaSpectrum s;
    EXPECT_THROW(s.serializeFromStream(newer), EQdatError);
    // The failed read leaves the stream just past the version, not back at 0.
    EXPECT_EQ(newer.position(), 4);
}

TEST(RebinSpectrum, WorkedExamples) {
    struct Case {
        TMCASpectrum source;
        size_t targetLength;
        TMCASpectrum expected;
    };
    // 4 to 2 sums pairs: 10+20 and 30+40. 4 to 8 halves each channel. 4 to 1 gives the total. 3 to
    // 2 gives each target 1.5 source channels: 10 + 20/2 = 20 and 20/2 + 30 = 40.
    const std::vector<Case> cases = {
        {{10, 20, 30, 40}, 2, {30, 70}},
        {{10, 20, 30, 40}, 8, {5, 5, 10, 10, 15, 15, 20, 20}},
        {{10, 20, 30, 40}, 4, {10, 20, 30, 40}},
        {{10, 20, 30, 40}, 1, {100}},
        {{10, 20, 30}, 2, {20, 40}},
    };
    for (const Case& c : cases) {
        // The target is prefilled with -1, so every element must be written, not accumulated into.
        TMCASpectrum target(c.targetLength, -1.0f);
        rebinSpectrum(c.source, target);
        EXPECT_EQ(target, c.expected) << c.source.size() << " -> " << c.targetLength;
    }
}

// Overlap of [a0, a1) and [b0, b1).
double overlap(double a0, double a1, double b0, double b1) {
    // The result is the length of the intersection, clamped to 0 when the intervals are disjoint.
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}

// Independent reference: integrates the source as a step function over each target channel.
TMCASpectrum rebinByOverlap(const TMCASpectrum& source, size_t m) {
    const double n = static_cast<double>(source.size());
    TMCASpectrum target(m);
    for (size_t i = 0; i < m; ++i) {
        // Target channel i spans [i*n/m, (i+1)*n/m) in source units, computed in double. For n = 3
        // and m = 2, channel 1 spans [1.5, 3).
        const double lo = static_cast<double>(i) * n / static_cast<double>(m);
        const double hi = static_cast<double>(i + 1) * n / static_cast<double>(m);
        double sum = 0;
        // The loop starts at the source channel holding lo and stops once a channel starts at or
        // beyond hi or the source ends.
        for (size_t k = static_cast<size_t>(lo); k < source.size() && static_cast<double>(k) < hi; ++k) {
            sum += source[k] * overlap(static_cast<double>(k), static_cast<double>(k + 1), lo, hi);
        }
        target[i] = static_cast<float>(sum);
    }
    return target;
}

TEST(RebinSpectrum, SharesCountsByOverlapAndKeepsTheTotal) {
    // The fixed seed makes the random counts the same on every run. Each length is tried against
    // every other length, in both directions.
    std::mt19937 random(13);
    std::uniform_real_distribution<float> counts(0.0f, 1000.0f);
    const std::vector<size_t> lengths = {1, 2, 3, 5, 7, 64, 299, 300, 512, 1000, 1024, 4096};
    for (const size_t n : lengths) {
        TMCASpectrum source(n);
        for (float& v : source) v = counts(random);
        const double total = std::accumulate(source.begin(), source.end(), 0.0);
        for (const size_t m : lengths) {
            SCOPED_TRACE(std::to_string(n) + " -> " + std::to_string(m));
            TMCASpectrum target(m);
            rebinSpectrum(source, target);
            const TMCASpectrum reference = rebinByOverlap(source, m);
            // Boundaries are singles: near 4096 each may be off by 2.4E-4 of a channel.
            const double boundaryError = 2 * static_cast<double>(n) * 6e-8 * 1000.0;
            for (size_t i = 0; i < m; ++i) {
                // A relative term covers float rounding of the result, and 1e-4 covers near-zero
                // channels.
                const double tolerance = boundaryError + std::fabs(reference[i]) * 2e-7 + 1e-4;
                ASSERT_NEAR(target[i], reference[i], tolerance) << i;
            }
            const double sum = std::accumulate(target.begin(), target.end(), 0.0);
            // Rebinning must keep the total to within one part in a million.
            EXPECT_NEAR(sum, total, total * 1e-6);
        }
    }
}

TEST(RebinSpectrum, EmptyOrLongArrays) {
    TMCASpectrum target(5, 7.0f);
    // An empty source zeroes every target channel, and an empty target stays empty.
    rebinSpectrum({}, target);
    EXPECT_EQ(target, TMCASpectrum(5, 0.0f));
    TMCASpectrum none;
    rebinSpectrum({1, 2, 3}, none);
    EXPECT_TRUE(none.empty());

    // i * n exceeds 32 bits here.
    const TMCASpectrum ones(70000, 1.0f);
    TMCASpectrum same(70000);
    rebinSpectrum(ones, same);
    // With equal lengths every channel must come out as 1, and halving the length must keep the
    // total of 70000.
    for (size_t i = 0; i < same.size(); ++i) ASSERT_NEAR(same[i], 1.0f, 1e-2f) << i;
    TMCASpectrum half(35000);
    rebinSpectrum(ones, half);
    EXPECT_NEAR(std::accumulate(half.begin(), half.end(), 0.0), 70000.0, 1e-2);
}

}  // namespace
}  // namespace qdat
