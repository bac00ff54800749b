/*
 * Tests the survey simulator and the pieces behind it: option checks, line shapes and number
 * forms, the calibration record, the detector model and the random source. The simulator writes a
 * data file of one JSON record per line and a CSV truth table through two block callbacks.
 * simulate runs a simulator and splits its data into line views. forEachRecord parses each line
 * with simdjson and hands the single object inside to a visitor, and kindOf sorts that object by
 * the data-file rules. truthRows reads the truth table back so spectra can be checked against the
 * values that made them.
 */
#include <gtest/gtest.h>

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_runner.h"
#include "lib/sim_detectorModel.h"
#include "lib/sim_randomSource.h"
#include "lib/sim_surveySimulator.h"
#include "platform/platform_encrypt.h"
#include "platform/platform_error.h"

namespace {

using qdat::TDetectorModel;
using qdat::TSimCalibrationForm;
using qdat::TSimMember;
using qdat::TSimNumberForm;
using qdat::TSurveyOptions;
using qdat::TSurveySimulator;
using simdjson::dom::element;
using simdjson::dom::object;

// Start of a spectrum line in the default shape, where id comes first.
constexpr const char* cSpectrumPrefix = "[{\"id\":";

// The views in lines point into data, so data must not change once they are built. sim stays alive
// so tests can ask it for counters and calibrations.
struct TSurvey {
    std::unique_ptr<TSurveySimulator> sim;
    std::string data;
    std::string truth;
    std::vector<std::string_view> lines;
};

TSurvey simulate(const TSurveyOptions& options) {
    TSurvey s;
    s.sim = std::make_unique<TSurveySimulator>(options);
    s.sim->run([&s](std::string_view block) { s.data.append(block); },
               [&s](std::string_view block) { s.truth.append(block); });
    // Each line leaves out its line feed but keeps a carriage return, which the CR LF shape case
    // checks. A last part without a line feed fails the test and is dropped.
    size_t start = 0;
    while (start < s.data.size()) {
        const size_t end = s.data.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
        if (end == std::string::npos) break;
        s.lines.push_back(std::string_view(s.data).substr(start, end - start));
        start = end + 1;
    }
    return s;
}

TSurveyOptions withSpectra(int64_t spectra) {
    TSurveyOptions o;
    o.spectra = spectra;
    return o;
}

// Keeps empty parts: a,,b, gives "a", "", "b" and "". The last part runs to the end through npos.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// from_chars leaves value untouched on failure, so text that is not a number reads as NaN.
// Anything after a leading number is ignored.
double toDouble(std::string_view text) {
    double value = NAN;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// One truth-table row. truthRows fills it from columns 0, 1, 8 and 9 as integers, then 2 (a1), 7
// (live), 3 to 6 (amounts) and 10 (recording when it is "1").
struct TTruthRow {
    int64_t index, vT, total, cosmics;
    double a1, live;
    qdat::TNuclideAmounts amounts;
    bool recording;
};

std::vector<TTruthRow> truthRows(const std::string& truth) {
    std::vector<TTruthRow> rows;
    const auto lines = split(truth, '\n');
    // The first line must be the header. Blank lines, such as the one after the last line feed,
    // are skipped. Rows without exactly 11 fields fail the test and are dropped.
    EXPECT_EQ(lines.front(), TSurveySimulator::cTruthHeader);
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const auto f = split(lines[i], ',');
        EXPECT_EQ(f.size(), 11u);
        if (f.size() != 11) continue;
        rows.push_back({static_cast<int64_t>(toDouble(f[0])), static_cast<int64_t>(toDouble(f[1])),
                        static_cast<int64_t>(toDouble(f[8])), static_cast<int64_t>(toDouble(f[9])), toDouble(f[2]),
                        toDouble(f[7]), {toDouble(f[3]), toDouble(f[4]), toDouble(f[5]), toDouble(f[6])},
                        f[10] == "1"});
    }
    return rows;
}

// The record kind by the data-file rules: the first rule that applies decides.
std::string kindOf(object record) {
    // A record whose eID is MARKER counts as a marker even though it also holds a v object,
    // because that rule is checked first.
    std::string_view eID;
    if (record["eID"].get(eID) == simdjson::SUCCESS && eID == "MARKER") return "marker";
    element v;
    if (record["v"].get(v) == simdjson::SUCCESS && v.is_object()) return "measurement";
    if (record["classID"].error() == simdjson::SUCCESS) return "sensor";
    if (record["Hostname"].error() == simdjson::SUCCESS) return "system";
    if (record["encrypted_ocf_string"].error() == simdjson::SUCCESS) return "calibration";
    return "unknown";
}

// Keys come in document order, so tests can compare member order as well as names.
std::vector<std::string> keysOf(object o) {
    std::vector<std::string> keys;
    for (auto field : o) keys.emplace_back(field.key);
    return keys;
}

// Visits the first element of every line, which must be a JSON array holding an object.
template <typename Visit>
void forEachRecord(const TSurvey& s, Visit visit, size_t firstLine = 0) {
    // The parser is reused, so an object handed to visit is valid only until the next line is
    // parsed. A failing ASSERT returns from this function, leaving the later lines unvisited.
    // visit gets the zero-based line index, and firstLine skips leading lines that are not JSON.
    simdjson::dom::parser parser;
    for (size_t i = firstLine; i < s.lines.size(); ++i) {
        element doc;
        ASSERT_EQ(parser.parse(s.lines[i]).get(doc), simdjson::SUCCESS) << "line " << i + 1;
        simdjson::dom::array array;
        ASSERT_EQ(doc.get_array().get(array), simdjson::SUCCESS) << "line " << i + 1;
        ASSERT_EQ(array.size(), 1u) << "line " << i + 1;
        object record;
        ASSERT_EQ(array.at(0).get_object().get(record), simdjson::SUCCESS) << "line " << i + 1;
        visit(i, record);
    }
}

// These three getters fail the test when the member is missing or of another type, and then return
// an empty view, -1 or NaN.
std::string_view stringMember(object o, const char* key) {
    std::string_view value;
    EXPECT_EQ(o[key].get(value), simdjson::SUCCESS) << key;
    return value;
}

int64_t intMember(object o, const char* key) {
    int64_t value = -1;
    EXPECT_EQ(o[key].get(value), simdjson::SUCCESS) << key;
    return value;
}

double numberMember(object o, const char* key) {
    double value = NAN;
    EXPECT_EQ(o[key].get(value), simdjson::SUCCESS) << key;
    return value;
}

// Finds spectra by exact text: the spectrometer's eID followed at once by vT with no space. That
// fits the default shape only. The lines are copied, so the result stays valid after the survey is
// gone.
std::vector<std::string> spectrumLines(const TSurvey& s) {
    std::vector<std::string> lines;
    const std::string marker = std::string("\"eID\":\"") + TSurveySimulator::cSpectrometerId + "\",\"vT\"";
    for (std::string_view line : s.lines)
        if (line.find(marker) != std::string_view::npos) lines.emplace_back(line);
    return lines;
}

// --- determinism and options ------------------------------------------------------------

TEST(SurveySim, SameSeedGivesTheSameFilesAndOptionalPartsLeaveTheSpectraAlone) {
    // The same seed gives the same bytes in both outputs, and another seed changes the data. A
    // depth counter, plain calibration and no markers change other lines but must leave every
    // spectrum line as it was. So the optional records must not disturb the draws that make the
    // spectra.
    TSurveyOptions options = withSpectra(60);
    options.seed = 7;
    const TSurvey first = simulate(options);
    const TSurvey again = simulate(options);
    EXPECT_EQ(first.data, again.data);
    EXPECT_EQ(first.truth, again.truth);

    options.seed = 8;
    EXPECT_NE(simulate(options).data, first.data);

    options.seed = 7;
    options.depthCounter = true;
    options.markers = false;
    options.calibration = TSimCalibrationForm::scPlain;
    const TSurvey extended = simulate(options);
    EXPECT_NE(extended.data, first.data);
    EXPECT_EQ(spectrumLines(extended), spectrumLines(first));
}

TEST(SurveySim, RejectsOptionsOutOfRange) {
    struct TCase {
        int32_t channels;
        int64_t spectra;
        int64_t startMs;
        double lat, lon;
        std::vector<TSimMember> members;
        const char* message;
    };
    // Every case keeps valid values but one: 512 channels, 10 spectra, the default start, origin
    // 46.9, 8.2 and the default member order. Ranges are tested at both ends, a NaN latitude is
    // rejected, and a start near INT64_MAX gets the start-time message.
    const int64_t start = TSurveyOptions{}.startMs;
    const std::vector<TSimMember> order = qdat::TSimLineShape{}.members;
    const char* const badOrigin =
        "The origin must lie between -80 and 80 degrees of latitude and -179 and 179 of longitude.";
    const char* const badOrder = "The member order must name \"vT\", \"eID\" and \"v\" once each and \"id\" at most once.";
    const TCase cases[] = {
        {128, 10, start, 46.9, 8.2, order, "The number of channels must lie between 256 and 4096."},
        {8192, 10, start, 46.9, 8.2, order, "The number of channels must lie between 256 and 4096."},
        {512, 0, start, 46.9, 8.2, order, "The number of spectra must be at least 1."},
        {512, 10, 0, 46.9, 8.2, order, "The start time must lie between 1970 and 9999."},
        {512, 10, INT64_MAX - 1000, 46.9, 8.2, order, "The start time must lie between 1970 and 9999."},
        {512, 10, start, -80.5, 8.2, order, badOrigin},
        {512, 10, start, 46.9, 179.5, order, badOrigin},
        {512, 10, start, NAN, 8.2, order, badOrigin},
        {512, 10, start, 46.9, 8.2, {TSimMember::smVT, TSimMember::smV}, badOrder},
        {512, 10, start, 46.9, 8.2, {TSimMember::smVT, TSimMember::smEID, TSimMember::smV, TSimMember::smVT}, badOrder},
    };
    for (const TCase& c : cases) {
        TSurveyOptions options = withSpectra(c.spectra);
        options.channels = c.channels;
        options.startMs = c.startMs;
        options.originLat = c.lat;
        options.originLon = c.lon;
        options.shape.members = c.members;
        // Construction alone must throw, with exactly the expected message.
        try {
            TSurveySimulator sim(options);
            ADD_FAILURE() << "accepted " << c.channels << " channels, " << c.spectra << " spectra from " << c.startMs
                          << " at " << c.lat << "," << c.lon;
        } catch (const qdat::EQdatError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// The acquisition system's own form stays what the example survey was written with.
TEST(SurveySim, DefaultShapeWritesTheExampleSurvey) {
    // 300 spectra in the default shape must match the example data and truth files byte for byte.
    // Any change to the default output therefore has to change those files too.
    const TSurvey s = simulate(withSpectra(300));
    EXPECT_TRUE(s.data == qdat::testing::fixture("../../examples/survey.json"));
    EXPECT_TRUE(s.truth == qdat::testing::fixture("../../examples/survey_truth.csv"));
}

TEST(SurveySim, SizeLimitEndsAfterTheSpectrumThatReachesIt) {
    TSurveyOptions options;
    // 0.25 MB is 250000 bytes. Writing stops once the spectrum that crosses that size is out, so
    // the file is just over the limit and its last line is a spectrum.
    options.sizeMB = 0.25;
    const TSurvey s = simulate(options);
    EXPECT_GE(s.data.size(), 250000u);
    EXPECT_LT(s.data.size(), 250000u + 4000u);  // less than one second of readings more
    // The simulator's own counters must match what reached the sink.
    EXPECT_EQ(s.sim->bytesWritten(), s.data.size());
    EXPECT_EQ(static_cast<int64_t>(spectrumLines(s).size()), s.sim->spectraWritten());
    EXPECT_EQ(s.lines.back().find(cSpectrumPrefix), 0u) << "the file ends with a spectrum";
}

// --- the data-file format -----------------------------------------------------------------

TEST(SurveySim, EveryLineIsOneRecordOfAKnownKind) {
    struct TCase {
        const char* name;
        bool depth, legacy, markers;
        TSimCalibrationForm calibration;
    };
    // Four option sets that between them cover the depth counter, legacy lines, markers and each
    // calibration form.
    const TCase cases[] = {
        {"default", false, false, true, TSimCalibrationForm::scScrambled},
        {"depth, plain calibration", true, false, true, TSimCalibrationForm::scPlain},
        {"legacy, plain calibration", true, true, true, TSimCalibrationForm::scPlain},
        {"no markers, no calibration", false, false, false, TSimCalibrationForm::scNone},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSurveyOptions options = withSpectra(200);
        options.depthCounter = c.depth;
        options.legacyLines = c.legacy;
        options.markers = c.markers;
        options.calibration = c.calibration;
        const TSurvey s = simulate(options);
        std::map<std::string, int> kinds;
        std::vector<std::string> order;
        // order keeps each run of equal kinds once, so consecutive sensor lines make one entry.
        forEachRecord(s, [&](size_t, object record) {
            const std::string kind = kindOf(record);
            if (order.empty() || order.back() != kind) order.push_back(kind);
            ++kinds[kind];
        });
        EXPECT_EQ(kinds["unknown"], 0);
        EXPECT_EQ(kinds["system"], 1);
        // The spectrometer always has a description. GPS has one unless legacy lines are on, and
        // the depth counter one when it is enabled.
        EXPECT_EQ(kinds["sensor"], 1 + (c.legacy ? 0 : 1) + (c.depth ? 1 : 0));
        EXPECT_EQ(kinds["calibration"], c.calibration == TSimCalibrationForm::scNone ? 0 : 1);
        EXPECT_EQ(kinds["marker"], c.markers ? 2 : 0);  // 200 s: stop at 150 s, start at 190 s
        // Descriptions first, then readings only.
        ASSERT_GE(order.size(), 3u);
        EXPECT_EQ(order[0], "system");
        EXPECT_EQ(order[1], "sensor");
        // order[2] is not checked: it may be the calibration record or the first readings.
        for (size_t i = 3; i < order.size(); ++i) EXPECT_TRUE(order[i] == "measurement" || order[i] == "marker");
    }
}

TEST(SurveySim, DescriptionsCarryTheMembersTheImporterReads) {
    const TSurvey s = simulate(withSpectra(5));
    std::map<std::string, std::vector<std::string>> labels;
    forEachRecord(s, [&](size_t line, object record) {
        const std::string kind = kindOf(record);
        if (kind == "system") {
            EXPECT_EQ(line, 0u);
            EXPECT_EQ(keysOf(record), (std::vector<std::string>{"Hostname", "OrvaneID", "objectVersion",
                                                                 "CarrierVersion", "PSUVersion"}));
        }
        if (kind != "sensor") return;
        const std::string eID(stringMember(record, "eID"));
        EXPECT_FALSE(stringMember(record, "objectVersion").empty());
        object config;
        EXPECT_EQ(record["sensorConfig"].get(config), simdjson::SUCCESS);
        simdjson::dom::array measures;
        ASSERT_EQ(record["sensorMeasures"].get(measures), simdjson::SUCCESS);
        for (element m : measures) {
            object q = m.get_object();
            labels[std::string(stringMember(record, "classID")) + "/" + eID].emplace_back(stringMember(q, "measureLabel"));
            const std::string_view type = stringMember(q, "measureType");
            EXPECT_TRUE(type == "number" || type == "array");
            // Each of these must be present as a string; the values are not checked.
            for (const char* key : {"measureDescriptor", "measureUnit", "measureUnitEx"}) stringMember(q, key);
            EXPECT_GT(numberMember(q, "measureAccuracy"), 0.0);
            const int64_t method = intMember(q, "synchronisation_method");
            EXPECT_TRUE(method >= 0 && method <= 3);
        }
    });
    EXPECT_EQ(labels["Spectrometer/SPECTRO_0815"],
              (std::vector<std::string>{"Spectrum", "Livetime", "Realtime", "Total", "Cosmics"}));
    EXPECT_EQ(labels["GPS/GPS_0001"],
              (std::vector<std::string>{"Date", "Lat", "Lon", "Height", "HeightMSL", "noSat", "hDOP"}));
    // Default options describe exactly the spectrometer and the GPS. The keys join classID and
    // eID.
    EXPECT_EQ(labels.size(), 2u);
}

class SurveySimChannels : public ::testing::TestWithParam<int> {};

// For each channel count, every spectrum must meet several checks. Its counts are whole,
// non-negative and sum to Total. Its live time is under its real time but above 90 % of it. Its vT
// steps by 1000 ± 30 ms, and its id equals its index. It must agree with the truth row of the same
// index.
TEST_P(SurveySimChannels, SpectraAreConsistentWithTheirCountsAndTheTruthTable) {
    TSurveyOptions options = withSpectra(120);
    options.channels = GetParam();
    const TSurvey s = simulate(options);
    const std::vector<TTruthRow> truth = truthRows(s.truth);
    ASSERT_EQ(truth.size(), 120u);
    size_t spectrum = 0;
    int64_t previousStamp = 0;
    forEachRecord(s, [&](size_t, object record) {
        if (kindOf(record) != "measurement" || stringMember(record, "eID") != TSurveySimulator::cSpectrometerId)
            return;
        ASSERT_LT(spectrum, truth.size());
        const TTruthRow& row = truth[spectrum];
        object v = record["v"].get_object();
        EXPECT_EQ(keysOf(v), (std::vector<std::string>{"Spectrum", "Livetime", "Realtime", "Total", "Cosmics"}));
        simdjson::dom::array counts = v["Spectrum"].get_array();
        EXPECT_EQ(static_cast<int>(counts.size()), GetParam());
        int64_t sum = 0;
        for (element c : counts) {
            int64_t n = -1;
            ASSERT_EQ(c.get(n), simdjson::SUCCESS) << "whole counts";
            EXPECT_GE(n, 0);
            sum += n;
        }
        EXPECT_EQ(intMember(v, "Total"), sum);
        EXPECT_GE(intMember(v, "Cosmics"), 0);
        const double live = numberMember(v, "Livetime"), real = numberMember(v, "Realtime");
        EXPECT_LT(live, real);
        EXPECT_GT(live, 0.9 * real);
        const int64_t vT = intMember(record, "vT");
        // previousStamp 0 marks the first spectrum, whose step is not checked.
        if (previousStamp) {
            EXPECT_NEAR(vT - previousStamp, 1000, 30);
        }
        previousStamp = vT;
        EXPECT_EQ(intMember(record, "id"), static_cast<int64_t>(spectrum));
        EXPECT_EQ(row.index, static_cast<int64_t>(spectrum));
        EXPECT_EQ(row.vT, vT);
        EXPECT_EQ(row.total, sum);
        EXPECT_EQ(row.cosmics, intMember(v, "Cosmics"));
        EXPECT_DOUBLE_EQ(row.live, live);
        ++spectrum;
    });
    EXPECT_EQ(spectrum, truth.size());
}

// Instances are named Channels512 and Channels1024.
INSTANTIATE_TEST_SUITE_P(SurveySim, SurveySimChannels, ::testing::Values(512, 1024),
                         [](const ::testing::TestParamInfo<int>& info) { return "Channels" + std::to_string(info.param); });

TEST(SurveySim, GpsReadingsAt5HzCarryTheirTimeStampAsDate) {
    // Every GPS Date equals its vT. Positions lie near the default origin, and readings come 200
    // ms apart from startMs on. With 30 spectra about a second apart, that is 5 * 30 + 1 = 151 GPS
    // readings.
    const TSurvey s = simulate(withSpectra(30));
    std::vector<int64_t> gps, spectra;
    forEachRecord(s, [&](size_t, object record) {
        if (kindOf(record) != "measurement") return;
        const int64_t vT = intMember(record, "vT");
        if (stringMember(record, "eID") == TSurveySimulator::cSpectrometerId) spectra.push_back(vT);
        if (stringMember(record, "eID") != TSurveySimulator::cGpsId) return;
        object v = record["v"].get_object();
        EXPECT_EQ(keysOf(v), (std::vector<std::string>{"Date", "Lat", "Lon", "Height", "HeightMSL", "noSat", "hDOP"}));
        EXPECT_EQ(intMember(v, "Date"), vT);
        EXPECT_NEAR(numberMember(v, "Lat"), 46.9, 0.01);
        EXPECT_NEAR(numberMember(v, "Lon"), 8.2, 0.03);
        EXPECT_NEAR(numberMember(v, "Height"), 60.0, 8.0);
        EXPECT_GT(numberMember(v, "HeightMSL"), numberMember(v, "Height"));
        gps.push_back(vT);
    });
    ASSERT_FALSE(gps.empty());
    EXPECT_EQ(gps.front(), TSurveyOptions{}.startMs);
    for (size_t i = 1; i < gps.size(); ++i) EXPECT_EQ(gps[i] - gps[i - 1], 200);
    // Every spectrum lies between two GPS readings, so its position can be interpolated.
    EXPECT_LT(gps.front(), spectra.front());
    EXPECT_LT(spectra.back() - gps.back(), 200);
    EXPECT_EQ(gps.size(), 5u * spectra.size() + 1);
}

TEST(SurveySim, MarkersPauseRecordingDuringTheTurns) {
    // About 400 s of spectra meet two turns: stop at 150 s, start at 190 s, stop at 340 s and
    // start at 380 s. A truth row counts as in a turn only strictly between a stop and the next
    // start, so a row stamped at a marker's own time must be recording.
    const TSurvey s = simulate(withSpectra(400));
    std::vector<std::pair<int64_t, std::string>> markers;
    forEachRecord(s, [&](size_t, object record) {
        if (kindOf(record) != "marker") return;
        object v = record["v"].get_object();
        EXPECT_EQ(stringMember(v, "type"), "startStop");
        markers.emplace_back(intMember(record, "vT"), stringMember(v, "value"));
    });
    const int64_t start = TSurveyOptions{}.startMs;
    const std::vector<std::pair<int64_t, std::string>> expected = {
        {start + 150000, "stop"}, {start + 190000, "start"}, {start + 340000, "stop"}, {start + 380000, "start"}};
    EXPECT_EQ(markers, expected);
    for (const TTruthRow& row : truthRows(s.truth)) {
        const bool inTurn = (row.vT > start + 150000 && row.vT < start + 190000) ||
                            (row.vT > start + 340000 && row.vT < start + 380000);
        EXPECT_EQ(row.recording, !inTurn) << row.index;
    }
}

// --- calibration --------------------------------------------------------------------------

std::string calibrationStringOf(const TSurvey& s) {
    // Returns the string of the last calibration record, or an empty string if there is none.
    std::string text;
    forEachRecord(s, [&](size_t, object record) {
        if (kindOf(record) == "calibration") text = std::string(stringMember(record, "encrypted_ocf_string"));
    });
    return text;
}

TEST(SurveySim, CalibrationLineHoldsTheCalibrationInItsJSONForm) {
    // The plain form holds the calibration JSON itself. The scrambled form must decrypt with
    // calibrationKey to exactly that text, and consist only of letters, digits, plus and slash.
    TSurveyOptions options = withSpectra(2);
    options.channels = 1024;
    options.calibration = TSimCalibrationForm::scPlain;
    const TSurvey plain = simulate(options);
    const std::string json = calibrationStringOf(plain);
    options.calibration = TSimCalibrationForm::scScrambled;
    const std::string scrambled = calibrationStringOf(simulate(options));
    EXPECT_EQ(qdat::decryptString(scrambled, qdat::calibrationKey()), json);
    EXPECT_EQ(scrambled.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);

    simdjson::dom::parser parser;
    object c;
    ASSERT_EQ(parser.parse(json).get(c), simdjson::SUCCESS);
    // The members must appear in exactly this order.
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"FDetectorID", "FOcfGUID", "FCalibrationData", "FMCAChannels",
                                                   "FStabPar", "FAnalysisWindow", "FNuclideNames", "FNuclideCodes",
                                                   "FNuclideCts", "FNuclideSpectra", "FLengthES", "FScalingFactors",
                                                   "FResolution", "FDetectorType", "FStabInterval", "FToolDiameter"}));
    // FMCAChannels follows the channels option. FLengthES matches the 300 counts that each
    // component spectrum below holds.
    EXPECT_EQ(intMember(c, "FMCAChannels"), 1024);
    EXPECT_EQ(intMember(c, "FLengthES"), 300);
    simdjson::dom::array stab = c["FStabPar"].get_array(), interval = c["FStabInterval"].get_array();
    const double a1 = stab.at(1).get_double();
    // FStabPar[1] carries the nominal gain a1 at float precision, and FStabInterval must bracket
    // it.
    EXPECT_EQ(static_cast<float>(a1), static_cast<float>(plain.sim->nominalCalibration().a1));
    EXPECT_LT(interval.at(0).get_double().value(), a1);
    EXPECT_GT(interval.at(1).get_double().value(), a1);
    std::vector<int64_t> codes;
    for (element code : c["FNuclideCodes"].get_array()) codes.push_back(code.get_int64());
    // The four nuclides and the cosmic continuum that every spectrum holds.
    EXPECT_EQ(codes, (std::vector<int64_t>{19040, 92238, 90232, 55137, 99001}));
    simdjson::dom::array spectra = c["FNuclideSpectra"].get_array();
    ASSERT_EQ(spectra.size(), 5u);
    for (element spectrum : spectra) EXPECT_EQ(spectrum["Counts"].get_array().size(), 300u);
    // Float members always show a "." or an "E", whole values included.
    EXPECT_NE(json.find("\"FScalingFactors\":[100.0,100.0,100.0,100.0,1.0]"), std::string::npos);
    // Integer members such as FAnalysisWindow keep no decimal point.
    EXPECT_NE(json.find("\"FAnalysisWindow\":[30,290]"), std::string::npos);
}

// --- optional parts -----------------------------------------------------------------------

TEST(SurveySim, LegacyLinesTakeTheFormsOfOlderSoftware) {
    // Legacy lines with a depth counter and the default scrambled calibration, over 12 spectra.
    TSurveyOptions options = withSpectra(12);
    options.legacyLines = true;
    options.depthCounter = true;
    const TSurvey s = simulate(options);

    // The first line is the bare scrambled calibration record.
    simdjson::dom::parser parser;
    element ignored;
    EXPECT_NE(parser.parse(s.lines[0]).get(ignored), simdjson::SUCCESS);
    const std::string record = qdat::decryptString(s.lines[0], qdat::calibrationKey());
    simdjson::dom::array wrapped;
    ASSERT_EQ(parser.parse(record).get(wrapped), simdjson::SUCCESS);
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped.at(0)["FToolDiameter"].error(), simdjson::SUCCESS);
    std::string expected(1, '[');
    expected += qdat::simCalibrationJSON(s.sim->calibration());
    expected += ']';
    EXPECT_EQ(record, expected);

    std::map<std::string, int> byId;
    forEachRecord(
        s,
        [&](size_t, object r) {
            std::string_view eID;
            if (r["eID"].get(eID) != simdjson::SUCCESS) return;
            ++byId[std::string(eID)];
            if (kindOf(r) == "sensor") {
                EXPECT_NE(eID, "GPS_external") << "legacy GPS comes without a description";
            }
            if (eID == "JSON_external") {
                object data;
                EXPECT_EQ(r["v"]["data"].get(data), simdjson::SUCCESS);
                EXPECT_EQ(keysOf(data), (std::vector<std::string>{"AirTemperature", "AirPressure", "Humidity"}));
            }
            // Each BoreHoleMeasurement carries a fixed MSGUID, AConc and SConc arrays of four
            // entries and a 300-entry StabSpectrum. The first two StabSpectrum entries are the
            // live time and 300 / 512 rounded to float.
            if (eID == "BoreHoleMeasurement") {
                EXPECT_EQ(stringMember(r, "MSGUID"), "A3B10F94-9390-420C-8273-0500E07F1E2C");
                object v = r["v"].get_object();
                EXPECT_EQ(v["AConc"].get_array().size(), 4u);
                EXPECT_EQ(v["SConc"].get_array().size(), 4u);
                simdjson::dom::array stab = v["StabSpectrum"].get_array();
                EXPECT_EQ(stab.size(), 300u);
                EXPECT_DOUBLE_EQ(stab.at(0).get_double(), numberMember(v, "Livetime"));
                EXPECT_DOUBLE_EQ(stab.at(1).get_double(), static_cast<double>(300.0f / 512.0f));
                EXPECT_GT(numberMember(v, "Depth"), 0.0);
            }
        },
        1);
    // For 12 spectra: 5 * 12 + 1 = 61 GPS readings, all under GPS_external. There is one borehole
    // record per spectrum, one JSON record every 5 s gives 3, and the depth counter's description
    // plus 2 * 12 readings gives 25.
    EXPECT_EQ(byId["GPS_external"], 61);
    EXPECT_EQ(byId["GPS_0001"], 0);
    EXPECT_EQ(byId["BoreHoleMeasurement"], 12);
    EXPECT_EQ(byId["JSON_external"], 3);  // every 5 s
    EXPECT_EQ(byId[TSurveySimulator::cDepthId], 1 + 24);  // description and 2 readings a second
}

// --- line shapes ---------------------------------------------------------------------------

// Same JSON value, numbers compared by the double they read as; the members of objects in any
// order, but for "id" where `withoutId` leaves it out.
void expectSameValue(element a, element b, bool withoutId, const std::string& path) {
    // Numbers compare by the double they parse to, so 10, 1E1 and 1e1 match; other values must
    // share their type. Every member of an object in a must exist in b with the same value, and b
    // may hold no others. The one exception is a top-level id when withoutId is set, and b must
    // then lack it. Recursive calls pass false, so nested id members are always compared. Null
    // values need only the type check.
    if (a.is_number() || b.is_number()) {
        ASSERT_TRUE(a.is_number() && b.is_number()) << path;
        EXPECT_EQ(a.get_double().value(), b.get_double().value()) << path;
        return;
    }
    ASSERT_EQ(a.type(), b.type()) << path;
    if (a.is_string()) {
        EXPECT_EQ(a.get_string().value(), b.get_string().value()) << path;
    } else if (a.is_array()) {
        simdjson::dom::array x = a.get_array(), y = b.get_array();
        ASSERT_EQ(x.size(), y.size()) << path;
        for (size_t i = 0; i < x.size(); ++i) expectSameValue(x.at(i), y.at(i), false, path + "/" + std::to_string(i));
    } else if (a.is_object()) {
        object x = a.get_object(), y = b.get_object();
        size_t expected = 0;
        for (auto field : x) {
            if (withoutId && field.key == "id") continue;
            ++expected;
            element other;
            ASSERT_EQ(y[field.key].get(other), simdjson::SUCCESS) << path << "/" << field.key;
            expectSameValue(field.value, other, false, path + "/" + std::string(field.key));
        }
        EXPECT_EQ(y.size(), expected) << path;
    } else if (a.is_bool()) {
        EXPECT_EQ(a.get_bool().value(), b.get_bool().value()) << path;
    }
}

// Every ":" and "," outside strings followed by a space (spaced) or no space outside strings.
bool separatorsSpaced(std::string_view line, bool spaced) {
    // A backslash skips the escaped character, so an escaped quote does not end a string. {"a": 1}
    // passes when spaced and fails when not. In unspaced lines any space outside strings fails,
    // while spaced lines may hold other spaces.
    bool inString = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ':' || c == ',') {
            if (spaced != (i + 1 < line.size() && line[i + 1] == ' ')) return false;
        } else if (c == ' ' && !spaced) {
            return false;
        }
    }
    return true;
}

// The forms of writeNumber: 0 plain, 1 "4.712349150e+01", 2 "4.71234915E1", 3 "471234915e-7".
int numberFormOf(const std::string& token) {
    // The first matching form wins, and a token matching none gives -1. Form 1 needs at least nine
    // fraction digits and a signed exponent of two or more digits after a lowercase e. Form 2
    // needs an uppercase E, and form 3 a whole mantissa with a lowercase e. For example, 1e1 fails
    // forms 0 to 2 and is form 3.
    static const std::regex forms[] = {std::regex("-?[0-9]+(\\.[0-9]+)?"),
                                       std::regex("-?[0-9]\\.[0-9]{9,}e[+-][0-9]{2,}"),
                                       std::regex("-?[0-9](\\.[0-9]+)?E-?[0-9]+"), std::regex("-?[0-9]+e-?[0-9]+")};
    for (int form = 0; form < 4; ++form)
        if (std::regex_match(token, forms[form])) return form;
    return -1;
}

TEST(SurveySimShapes, WriteNumberGivesTheSameNumberInEachForm) {
    struct TCase {
        const char* plain;
        const char* forms[3];
    };
    // Each value is given in its three other forms. Form 1 keeps at least nine fraction digits and
    // more when needed (1.718179200123e+12). Form 2 drops trailing zeros (1.7181792E12), and form
    // 3 moves them into the exponent (17181792e5).
    const TCase cases[] = {
        {"47.1234915", {"4.712349150e+01", "4.71234915E1", "471234915e-7"}},
        {"-70.5998622", {"-7.059986220e+01", "-7.05998622E1", "-705998622e-7"}},
        {"1412", {"1.412000000e+03", "1.412E3", "1412e0"}},
        {"10", {"1.000000000e+01", "1E1", "1e1"}},
        {"1000", {"1.000000000e+03", "1E3", "1e3"}},
        {"0.994", {"9.940000000e-01", "9.94E-1", "994e-3"}},
        {"0.01", {"1.000000000e-02", "1E-2", "1e-2"}},
        {"0.000", {"0.000000000e+00", "0E0", "0e0"}},
        {"1718179200123", {"1.718179200123e+12", "1.718179200123E12", "1718179200123e0"}},
        {"1718179200000", {"1.718179200e+12", "1.7181792E12", "17181792e5"}},
    };
    for (const TCase& c : cases) {
        const double value = toDouble(c.plain);
        for (int variant = 0; variant < 4; ++variant) {
            std::string text;
            qdat::TTextBuffer out([&text](std::string_view block) { text.append(block); });
            // Variant 0 writes the text as given. Every variant must be recognised as its own form
            // and read back as the same double as the plain text.
            qdat::writeNumber(out, c.plain, variant);
            // The text is compared only after flush has passed the buffer to the sink.
            out.flush();
            EXPECT_EQ(text, variant ? c.forms[variant - 1] : c.plain);
            EXPECT_EQ(numberFormOf(text), variant) << text;
            EXPECT_EQ(toDouble(text), value) << text;
        }
    }
}

TEST(SurveySimShapes, MemberOrderNamesEachMemberOnce) {
    using M = TSimMember;
    EXPECT_EQ(qdat::parseMemberOrder("vT,eID,v"), (std::vector<M>{M::smVT, M::smEID, M::smV}));
    EXPECT_EQ(qdat::parseMemberOrder("v,id,vT,eID"), (std::vector<M>{M::smV, M::smId, M::smVT, M::smEID}));
    // Rejected are empty text, missing or repeated members, a wrong letter case, a space after a
    // comma and a trailing comma. The message must quote the input.
    for (const char* bad : {"", "vT,eID", "vT,eID,v,v", "vT,eID,v,id,id", "vT,EID,v", "vT, eID,v", "vT,eID,v,"}) {
        try {
            qdat::parseMemberOrder(bad);
            ADD_FAILURE() << "accepted \"" << bad << "\"";
        } catch (const qdat::EQdatError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid member order \"") + bad +
                                                 "\": name \"vT\", \"eID\" and \"v\" once each and \"id\" at most "
                                                 "once, separated by commas.");
        }
    }
}

// Each shape writes the survey of the default shape, record for record with the same values,
// only in another form; the spectra and the truth table do not change.
TEST(SurveySimShapes, ShapesWriteTheSameRecordsInTheirForm) {
    struct TCase {
        const char* name;
        const char* members;
        bool spaces, crlf;
        TSimNumberForm numbers;
    };
    const TCase cases[] = {
        {"no id", "vT,eID,v", false, false, TSimNumberForm::nfPlain},
        {"spaced, CR LF", "vT,id,eID,v", true, true, TSimNumberForm::nfPlain},
        {"exponents", "id,eID,vT,v", false, false, TSimNumberForm::nfExponent},
        {"mixed numbers, v in the middle", "eID,v,id,vT", true, false, TSimNumberForm::nfMixed},
    };
    // 160 spectra reach the stop marker at 150 s but not the start at 190 s, so each file holds
    // exactly one marker.
    TSurveyOptions options = withSpectra(160);  // past the stop marker at 150 s
    options.depthCounter = true;
    options.calibration = TSimCalibrationForm::scPlain;  // a string with ":" and "," inside
    const TSurvey plain = simulate(options);
    // Two parsers keep the plain and the shaped element valid at once, because a simdjson parser's
    // document is replaced by its next parse.
    simdjson::dom::parser parser, other;
    // Matches a member whose value is a single number, with or without a space after the colon,
    // such as "Lat":4.69E1. Entries inside arrays are not matched.
    const std::regex scalarMember("\"(\\w+)\": ?(-?[0-9][-+.0-9eE]*)");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSurveyOptions shaped = options;
        shaped.shape.members = qdat::parseMemberOrder(c.members);
        shaped.shape.spaces = c.spaces;
        shaped.shape.crlf = c.crlf;
        shaped.shape.numbers = c.numbers;
        const TSurvey s = simulate(shaped);
        EXPECT_EQ(s.truth, plain.truth);
        EXPECT_EQ(simulate(shaped).data, s.data) << "the same seed gives the same file";
        ASSERT_EQ(s.lines.size(), plain.lines.size());
        // A shape without id must leave it out everywhere, so the plain line's id is skipped in
        // the comparison.
        const bool withId = shaped.shape.hasId();
        std::array<int, 4> forms{};
        int markers = 0;
        for (size_t i = 0; i < s.lines.size(); ++i) {
            std::string_view line = s.lines[i];
            ASSERT_EQ(!line.empty() && line.back() == '\r', c.crlf) << "line " << i + 1;
            if (c.crlf) line.remove_suffix(1);
            EXPECT_TRUE(separatorsSpaced(line, c.spaces)) << line.substr(0, 200);
            element a, b;
            ASSERT_EQ(parser.parse(plain.lines[i]).get(a), simdjson::SUCCESS);
            ASSERT_EQ(other.parse(line).get(b), simdjson::SUCCESS) << line.substr(0, 200);
            expectSameValue(a.at(0), b.at(0), !withId, "line " + std::to_string(i + 1));

            const object record = b.at(0).get_object();
            const std::string kind = kindOf(record);
            if (kind != "measurement" && kind != "marker") continue;
            markers += kind == "marker";
            std::vector<std::string> order;
            for (TSimMember m : shaped.shape.members)
                if (m != TSimMember::smId || (withId && kind != "marker")) order.emplace_back(qdat::memberName(m));
            EXPECT_EQ(keysOf(record), order) << line.substr(0, 200);
            if (kind != "measurement") continue;
            const std::string text(line);
            for (auto m = std::sregex_iterator(text.begin(), text.end(), scalarMember); m != std::sregex_iterator(); ++m) {
                // vT and id are not held to the number form, so under nfExponent only the other
                // scalar members must be form 1.
                if ((*m)[1] == "vT" || (*m)[1] == "id") continue;
                const int form = numberFormOf((*m)[2]);
                ASSERT_GE(form, 0) << (*m)[0];
                ++forms[form];
                if (c.numbers == TSimNumberForm::nfExponent) {
                    EXPECT_EQ(form, 1) << (*m)[0];
                }
            }
        }
        EXPECT_EQ(markers, 1);
        // Plain shapes must write every counted scalar in form 0. Mixed shapes must use each of
        // the four forms more than 500 times over the file.
        if (c.numbers == TSimNumberForm::nfPlain) {
            EXPECT_EQ(forms[0], forms[0] + forms[1] + forms[2] + forms[3]);
        }
        if (c.numbers == TSimNumberForm::nfMixed) {
            for (int form = 0; form < 4; ++form) EXPECT_GT(forms[form], 500) << "form " << form;
        }
    }
}

// Decimal counts and a byte-order mark change the bytes only: without the mark and with each
// count's ".0" taken off, the file is the plain one.
TEST(SurveySimShapes, DecimalCountsAndByteOrderMarkKeepTheRecords) {
    TSurveyOptions options = withSpectra(20);
    const TSurvey plain = simulate(options);
    // Decimal counts write each spectrum count with .0, and the byte-order mark adds three bytes
    // at the start. Nothing else in the data or truth may change.
    options.shape.decimalCounts = true;
    options.shape.byteOrderMark = true;
    const TSurvey shaped = simulate(options);
    ASSERT_EQ(shaped.data.substr(0, 3), "\xEF\xBB\xBF");
    std::string text = shaped.data.substr(3);
    const std::regex spectrum("\"Spectrum\":\\[[^\\]]*\\]");
    size_t spectra = 0;
    std::string restored;
    auto last = text.cbegin();
    for (auto m = std::sregex_iterator(text.begin(), text.end(), spectrum); m != std::sregex_iterator(); ++m) {
        std::string counts = m->str();
        // A count without decimals would show as digits between [ or , and ] or ,.
        EXPECT_EQ(std::regex_search(counts, std::regex("[[,][0-9]+[],]")), false) << "every count has its decimals";
        restored.append(last, (*m)[0].first);
        // Dropping .0 before each , or ] restores the plain count text. The text between spectra
        // is copied across unchanged.
        restored += std::regex_replace(counts, std::regex("\\.0(,|\\])"), "$1");
        last = (*m)[0].second;
        ++spectra;
    }
    restored.append(last, text.cend());
    EXPECT_EQ(spectra, 20u);
    EXPECT_EQ(restored, plain.data);
    EXPECT_EQ(shaped.truth, plain.truth);
}

TEST(SurveySimShapes, OriginMovesTheTrackOnly) {
    TSurveyOptions options = withSpectra(20);
    // A southern origin moves only the GPS positions. The spectra stay byte for byte, and 20
    // spectra give 5 * 20 + 1 = 101 GPS readings.
    options.originLat = -33.9;
    options.originLon = -70.6;
    const TSurvey south = simulate(options);
    const TSurvey plain = simulate(withSpectra(20));
    EXPECT_EQ(spectrumLines(south), spectrumLines(plain));
    int gps = 0;
    forEachRecord(south, [&](size_t, object record) {
        if (kindOf(record) != "measurement" || stringMember(record, "eID") != TSurveySimulator::cGpsId) return;
        object v = record["v"].get_object();
        EXPECT_NEAR(numberMember(v, "Lat"), -33.9, 0.01);
        EXPECT_NEAR(numberMember(v, "Lon"), -70.6, 0.03);
        ++gps;
    });
    EXPECT_EQ(gps, 101);
}

// --- physics -------------------------------------------------------------------------------

TEST(SurveySimModel, StandardSpectraPeakAtTheirLines) {
    // Standard spectra are indexed in 10 keV energy channels up to 3100 keV, so a line at 1460.8
    // keV falls in channel 146. The highest of channels 143 to 149 must lie within one channel of
    // it. It must also top the channels 10 away, by 1.5 times above and 1.2 times below.
    const TDetectorModel model;
    struct TCase {
        int nuclide;
        double lineKeV;
    };
    for (const TCase c : {TCase{qdat::snK40, 1460.8}, TCase{qdat::snU238, 1764.5}, TCase{qdat::snTh232, 2614.5},
                          TCase{qdat::snCs137, 661.7}, TCase{qdat::snU238, 609.3}, TCase{qdat::snTh232, 583.2}}) {
        SCOPED_TRACE(c.lineKeV);
        const auto s = model.standardSpectrum(c.nuclide, 3100.0);
        const int line = static_cast<int>(c.lineKeV / 10.0);
        int peak = line - 3;
        for (int k = line - 3; k <= line + 3; ++k)
            if (s[k] > s[peak]) peak = k;
        EXPECT_LE(std::abs(peak - line), 1);
        // A peak over its continuum: the sides, 10 channels away, are lower.
        EXPECT_GT(s[peak], 1.5 * s[peak + 10]);
        EXPECT_GT(s[peak], 1.2 * s[peak - 10]);
    }
    // Compton continuum of K-40 below its edge (1243 keV), nothing beyond the peak.
    const auto k40 = model.standardSpectrum(qdat::snK40, 3100.0);
    // Channel 100 is 1000 keV and must keep over 5 % of the peak height. Channel 170 is 1700 keV
    // and must be almost empty.
    EXPECT_GT(k40[100], 0.05 * k40[146]);
    EXPECT_LT(k40[170], 1e-6 * k40[146]);
    // The resolution of the detector model: 7 % at 662 keV, about 3.5 % at 2614 keV.
    EXPECT_NEAR(model.fwhmKeV(661.7) / 661.7, 0.07, 0.001);
    EXPECT_NEAR(model.fwhmKeV(2614.5) / 2614.5, 0.035, 0.001);
}

// The calibration describes every count the model puts into a spectrum: its components,
// weighted by amount / scaling factor (the cosmic one by 1), make up the expected spectrum.
TEST(SurveySimModel, CalibrationComponentsMakeUpTheExpectedSpectrum) {
    // The calibration holds one component per nuclide plus a cosmic one last. topKeV is the energy
    // at the upper edge of the last MCA channel. The sum must match from energy channel 2 on, to a
    // relative 1e-6, both for the reference amounts and for a second hand-picked set.
    const TSurveySimulator sim(withSpectra(1));
    const qdat::TSimCalibration& c = sim.calibration();
    ASSERT_EQ(c.nuclideSpectra.size(), qdat::cSimNuclideCount + 1u);
    const double topKeV = sim.nominalCalibration().edgeKeV(c.mcaChannels);
    for (const qdat::TNuclideAmounts& amounts :
         {TDetectorModel::referenceAmounts(), qdat::TNuclideAmounts{900.0, 10.0, 80.0, 0.0}}) {
        const auto expected = sim.model().expectedEnergyRates(amounts, topKeV);
        for (int k = 2; k < TDetectorModel::cEnergyChannels; ++k) {
            double sum = c.nuclideSpectra[qdat::cSimNuclideCount][k];
            for (int n = 0; n < qdat::cSimNuclideCount; ++n)
                sum += amounts[n] / c.scalingFactors[n] * c.nuclideSpectra[n][k];
            EXPECT_NEAR(sum, expected[k], 1e-6 * expected[k]) << k;
        }
    }
}

TEST(SurveySimModel, ExpectedMCASpectrumMovesWithTheGain) {
    const TDetectorModel model;
    // Thorium only, under three gains. The 2614.5 keV peak belongs at energy channel 261.45, and
    // the loop leaves expected at the MCA channel whose span holds it.
    const qdat::TNuclideAmounts thorium{0.0, 0.0, 100.0, 0.0};
    for (double a1 : {0.57, 0.60, 0.63}) {
        SCOPED_TRACE(a1);
        const qdat::TSimEnergyCalibration calibration{-1.0, a1, 1.0e-5};
        std::vector<double> rates;
        model.expectedMCARates(thorium, calibration, 512, rates);
        ASSERT_EQ(rates.size(), 512u);
        // The 2614 keV peak sits where the calibration puts 261.45 energy channels.
        int expected = 0;
        while (calibration.edge(expected + 1) < 261.45) ++expected;
        int peak = expected - 20;
        for (int j = expected - 20; j <= expected + 20; ++j)
            if (rates[j] > rates[peak]) peak = j;
        EXPECT_LE(std::abs(peak - expected), 1);
        // No counts are lost or made up by the mapping.
        double sum = 0.0;
        for (double r : rates) sum += r;
        // The summed MCA rates must equal 100 times the thorium rate plus the cosmic rate over the
        // same keV span, to a relative 1e-9.
        const double expectedSum = 100.0 * model.nuclideRate(qdat::snTh232, calibration.edgeKeV(0), calibration.edgeKeV(512)) +
                                   model.cosmicRate(calibration.edgeKeV(0), calibration.edgeKeV(512));
        EXPECT_NEAR(sum, expectedSum, 1e-9 * expectedSum);
    }
}

// The spectra follow the model with the true gain of the truth table, up to Poisson noise:
// chi-square per channel near 1. A gain 3 % off does not fit.
TEST(SurveySimModel, SpectraFollowTheModelWithTheTrueGain) {
    // Each spectrum is compared with the model at its true gain and at 1.03 times it. The mean
    // count is the rate times the live time, and channels expecting under 0.5 counts are skipped.
    // Pure Poisson noise gives a chi-square per term near 1.
    const TSurvey s = simulate(withSpectra(150));
    const std::vector<TTruthRow> truth = truthRows(s.truth);
    const std::vector<std::string> lines = spectrumLines(s);
    ASSERT_EQ(lines.size(), truth.size());
    simdjson::dom::parser parser;
    std::vector<double> rates;
    double chiTrue = 0.0, chiOff = 0.0;
    int64_t terms = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        element doc;
        ASSERT_EQ(parser.parse(lines[i]).get(doc), simdjson::SUCCESS);
        simdjson::dom::array counts = doc.at(0)["v"]["Spectrum"].get_array();
        const qdat::TSimEnergyCalibration& nominal = s.sim->nominalCalibration();
        for (double factor : {1.0, 1.03}) {
            const qdat::TSimEnergyCalibration calibration{nominal.a0, truth[i].a1 * factor, nominal.a2};
            s.sim->model().expectedMCARates(truth[i].amounts, calibration, 512, rates);
            size_t j = 0;
            for (element c : counts) {
                const double mean = rates[j++] * truth[i].live;
                const double n = static_cast<double>(c.get_int64().value());
                if (mean < 0.5) continue;  // keeps the spread of the sum small
                (factor == 1.0 ? chiTrue : chiOff) += (n - mean) * (n - mean) / mean;
                // Both sums are divided by terms, which is counted on the true-gain pass only.
                if (factor == 1.0) ++terms;
            }
        }
    }
    EXPECT_NEAR(chiTrue / terms, 1.0, 0.03);
    EXPECT_GT(chiOff / terms, 1.1);
    // The gain drifts, slowly, inside the calibration's search interval.
    double lowest = 10.0, highest = 0.0;
    for (size_t i = 0; i < truth.size(); ++i) {
        lowest = std::min(lowest, truth[i].a1);
        highest = std::max(highest, truth[i].a1);
        if (i) {
            EXPECT_LT(std::fabs(truth[i].a1 - truth[i - 1].a1), 5e-4 * truth[i].a1);
        }
    }
    EXPECT_GT(highest, lowest);
    EXPECT_GT(lowest, 0.9 * s.sim->nominalCalibration().a1);
    EXPECT_LT(highest, 1.1 * s.sim->nominalCalibration().a1);
}

TEST(SurveySimRandom, PoissonAndNormalSamplesHaveTheirMoments) {
    // With a fixed seed, 200000 Poisson draws per mean must give a mean within five standard
    // errors, and a variance within 3 % of the mean. For 800 the allowed error is 5 * sqrt(800 /
    // 200000), about 0.32. The means include values just under 10 and at 10.
    qdat::TRandomSource random(42);
    constexpr int cSamples = 200000;
    for (double mean : {0.3, 4.0, 9.99, 10.0, 60.0, 800.0}) {
        SCOPED_TRACE(mean);
        double sum = 0.0, squares = 0.0;
        for (int i = 0; i < cSamples; ++i) {
            const double k = random.poisson(mean);
            sum += k;
            squares += k * k;
        }
        const double m = sum / cSamples, variance = squares / cSamples - m * m;
        EXPECT_NEAR(m, mean, 5.0 * std::sqrt(mean / cSamples));
        EXPECT_NEAR(variance / mean, 1.0, 0.03);
    }
    // Zero and negative means must give 0. Normal draws must then have a mean near 0 and a second
    // moment near 1.
    EXPECT_EQ(random.poisson(0.0), 0u);
    EXPECT_EQ(random.poisson(-1.0), 0u);
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < cSamples; ++i) {
        const double x = random.normal();
        sum += x;
        squares += x * x;
    }
    EXPECT_NEAR(sum / cSamples, 0.0, 0.01);
    EXPECT_NEAR(squares / cSamples, 1.0, 0.01);
}

}  // namespace
