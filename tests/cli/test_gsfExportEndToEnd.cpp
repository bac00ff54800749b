// Simulated surveys with a known drifting gain run through the parser object into a GSF file
// and a CSV file; the file is read back and held against the truth and against the CSV. Files
// of the older acquisition software go through the built programs.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Unit_qDATparser.h"
#include "cli/cli_runner.h"
#include "gridfiles/unit_GSF.h"
#include "import/unit_importTemplate.h"
#include "lib/sim_surveySimulator.h"
#include "model/unit_kelvorProject.h"
#include "platform/platform_encrypt.h"

namespace qdat {
namespace {

using testing::builtProgram;
using testing::runExecutable;
using testing::runProgram;
using testing::TProgramRun;
using testing::TScratchDir;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

double number(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Half a unit of the text's last decimal: what the CSV's rounding may have cost.
double roundingOf(std::string_view text) {
    const size_t dot = text.find('.');
    if (dot == std::string_view::npos) return 0.5;
    return 0.5 * std::pow(10.0, -static_cast<double>(text.size() - dot - 1));
}

struct TRun {
    std::string out;  // the parser's errors, one per line
    std::map<int64_t, double> trueA1;  // by time stamp in ms
    TGSF gsf;
    std::vector<std::vector<std::string_view>> csvRows;
    std::string csv;
};

// The simulator's truth: the gain of each spectrum, by its time stamp in ms.
std::map<int64_t, double> trueGains(std::string_view truth) {
    std::map<int64_t, double> trueA1;
    const auto lines = split(truth, '\n');
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const auto fields = split(lines[i], ',');
        trueA1[static_cast<int64_t>(number(fields[1]))] = number(fields[2]);
    }
    return trueA1;
}

void simulate(const TSurveyOptions& options, TScratchDir& dir, std::map<int64_t, double>& trueA1) {
    TSurveySimulator sim(options);
    std::string data, truth;
    sim.run([&data](std::string_view b) { data.append(b); }, [&truth](std::string_view b) { truth.append(b); });
    dir.write("survey.json", data);
    trueA1 = trueGains(truth);
}

// Walks the file's rows in the export's stabilisation groups: each group's gain must be the
// true gain of its spectra weighted by their counts, within 0.005, on every row of the group
// and in its "Stab" cell. The number of groups.
size_t expectStabFollowsTheTruth(const TGSF& gsf, const std::map<int64_t, double>& trueA1, int32_t channels) {
    const int32_t rows = gsf.rows();
    const int32_t stab = gsf.cols() - 1;
    EXPECT_EQ(gsf.getHeaders()[stab], "Stab");
    // The file's gains are gains of its 512 channels.
    const double k = channels / 512.0;
    size_t groups = 0;
    for (int32_t start = 0; start < rows; ++groups) {
        double total = 0, live = 0, weighted = 0;
        int32_t end = start;
        while (end < rows && (total < 10000 || live < 60)) {
            const TGammaSpectrum& s = *gsf.spectrum(end);
            double counts = 0;
            for (size_t j = 50; j < s.MCASpectrum().size(); ++j) counts += s.MCASpectrum()[j];
            const auto ms = static_cast<int64_t>(std::llround((gsf.value(1, end) - 25569.0) * 86400000.0));
            const auto truth = trueA1.find(ms);
            if (truth == trueA1.end()) {
                ADD_FAILURE() << "row " << end << " has no true gain";
                return groups;
            }
            total += counts;
            live += s.livetime;
            weighted += counts * truth->second * k;
            ++end;
        }
        const float a1 = gsf.spectrum(start)->A1;
        EXPECT_NEAR(a1, weighted / total, 0.005) << "group from row " << start;
        for (int32_t r = start; r < end; ++r) {
            EXPECT_EQ(gsf.spectrum(r)->A1, a1) << r;
            EXPECT_EQ(gsf.value(stab, r), static_cast<double>(a1)) << r;
            EXPECT_TRUE(gsf.spectrum(r)->stabValid) << r;
        }
        start = end;
    }
    return groups;
}

void runParser(TScratchDir& dir, TRun& run) {
    const std::string input = (dir.path() / "survey.json").string();
    TQDATParser probe;
    probe.waitForThreads = true;
    probe.addFile(input);
    probe.importFiles();
    TQDATParser parser;
    parser.waitForThreads = true;
    parser.setTemplate(probe.createDefaultTemplate());
    parser.onError = [&run](TQDATParser&, const std::string& m) { run.out += m + "\n"; };
    parser.addFile(input);
    parser.importFiles();
    parser.synchronize();
    parser.exportToFile((dir.path() / "out.gsf").string());
    parser.exportToFile((dir.path() / "out.csv").string());
    EXPECT_EQ(parser.parseState(), psIdle);
    run.gsf.LoadFromFile((dir.path() / "out.gsf").string());
    run.csv = dir.read("out.csv");
    for (std::string_view line : split(run.csv, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        run.csvRows.push_back(split(line, ';'));
        // Data rows end with the delimiter.
        if (run.csvRows.size() > 1 && run.csvRows.back().back().empty()) run.csvRows.back().pop_back();
    }
}

struct TCase {
    const char* name;
    int32_t channels;
    TSimCalibrationForm form;
};

class GSFExportKnownTruth : public ::testing::TestWithParam<TCase> {};

TEST_P(GSFExportKnownTruth, StabMatchesTheTrueGainAndTheCsvHoldsTheSameRows) {
    const TCase c = GetParam();
    TSurveyOptions options;
    options.spectra = 900;
    options.seed = 31;
    options.channels = c.channels;
    options.calibration = c.form;
    options.markers = false;
    TScratchDir dir;
    TRun run;
    simulate(options, dir, run.trueA1);
    runParser(dir, run);
    ASSERT_EQ(run.out, "");

    TGSF& gsf = run.gsf;
    const int32_t rows = gsf.rows();
    ASSERT_EQ(rows, 900);
    const int32_t stab = gsf.cols() - 1;
    EXPECT_GE(expectStabFollowsTheTruth(gsf, run.trueA1, c.channels), 10u);
    for (int32_t r = 0; r < rows; ++r) EXPECT_FALSE(gsf.IsTagged(r)) << r;

    // The CSV: a header, then the same rows with the time stamp first and the quantities in
    // the same order as the file's columns 2 onwards.
    ASSERT_EQ(run.csvRows.size(), static_cast<size_t>(rows) + 1);
    ASSERT_EQ(run.csvRows[0].size(), static_cast<size_t>(gsf.cols() - 2));
    int spectrumColumn = -1, liveColumn = -1;
    for (int q = 2; q < stab; ++q) {
        if (gsf.getHeaders()[q] == "Spectrum") spectrumColumn = q;
        if (gsf.getHeaders()[q] == "Livetime") liveColumn = q;
    }
    ASSERT_GE(spectrumColumn, 0);
    ASSERT_GE(liveColumn, 0);
    for (int32_t r = 0; r < rows; ++r) {
        const auto& fields = run.csvRows[static_cast<size_t>(r) + 1];
        ASSERT_EQ(fields.size(), run.csvRows[0].size()) << r;
        EXPECT_NEAR(number(fields[0]), gsf.value(1, r), roundingOf(fields[0]) + 1e-9) << r;
        for (int q = 2; q < stab; ++q) {
            if (q == spectrumColumn) continue;
            const std::string_view cell = fields[static_cast<size_t>(q) - 1];
            EXPECT_NEAR(number(cell), gsf.value(q, r), roundingOf(cell) + 1e-6 * std::fabs(gsf.value(q, r)))
                << r << " " << gsf.getHeaders()[q];
        }
        const std::string_view live = fields[static_cast<size_t>(liveColumn) - 1];
        EXPECT_NEAR(number(live), gsf.spectrum(r)->livetime, roundingOf(live) + 1e-6) << r;
        const auto channels = split(fields[static_cast<size_t>(spectrumColumn) - 1], ',');
        ASSERT_EQ(channels.size(), static_cast<size_t>(c.channels)) << r;
        const TMCASpectrum& stored = gsf.spectrum(r)->MCASpectrum();
        ASSERT_EQ(stored.size(), 512u);
        const size_t step = static_cast<size_t>(c.channels / 512);
        for (size_t j = 0; j < 512; ++j) {
            double sum = 0;
            for (size_t i = 0; i < step; ++i) sum += number(channels[j * step + i]);
            ASSERT_EQ(stored[j], static_cast<float>(sum)) << r << " channel " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Surveys, GSFExportKnownTruth,
                         ::testing::Values(TCase{"plain512", 512, TSimCalibrationForm::scPlain},
                                           TCase{"scrambled512", 512, TSimCalibrationForm::scScrambled},
                                           TCase{"plain1024", 1024, TSimCalibrationForm::scPlain},
                                           TCase{"scrambled1024", 1024, TSimCalibrationForm::scScrambled}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files of the older acquisition software (a bare scrambled calibration record first, borehole
// and GPS lines without descriptions) through the built programs: the GSF of the data file and
// the GSF of the project file written from it both follow the true gain.
class LegacyGSFKnownTruth : public ::testing::TestWithParam<int32_t> {};

TEST_P(LegacyGSFKnownTruth, StabMatchesTheTrueGainDirectlyAndThroughTheProjectFile) {
    const int32_t channels = GetParam();
    TScratchDir dir;
    const TProgramRun sim = runExecutable(builtProgram("qdat_survey_sim"), dir,
                                          {"-n", "900", "--seed", "31", "--channels", std::to_string(channels),
                                           "--legacy", "-o", "legacy.json", "--truth", "truth.csv"});
    ASSERT_EQ(sim.status, 0) << sim.out;
    ASSERT_NE(dir.read("legacy.json").front(), '[') << "the first line should be a bare record";
    const TProgramRun direct = runProgram(dir, {"legacy.json", "-o", "l.gsf", "l.okp"});
    EXPECT_EQ(direct.out.find("Error: "), std::string::npos) << direct.out;
    const TProgramRun again = runProgram(dir, {"l.okp", "-o", "r.gsf"});
    EXPECT_EQ(again.out.find("Error: "), std::string::npos) << again.out;

    const std::map<int64_t, double> trueA1 = trueGains(dir.read("truth.csv"));
    for (const char* name : {"l.gsf", "r.gsf"}) {
        ASSERT_TRUE(dir.exists(name)) << name;
        TGSF gsf;
        gsf.LoadFromFile((dir.path() / name).string());
        EXPECT_GT(gsf.rows(), 700) << name;
        EXPECT_EQ(gsf.getDetectorID(), "SIM_NAI_0815") << name;
        EXPECT_GE(expectStabFollowsTheTruth(gsf, trueA1, channels), 10u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, LegacyGSFKnownTruth, ::testing::Values(512, 1024));

// A bare record scrambled with a key of QDAT_FIXER_KEYS that is not the calibration key: the
// fixer recognises it and the export reads it.
TEST(LegacyGSFExport, ReadsABareRecordUnderAnyOfTheFixersKeys) {
    TScratchDir dir;
    const TProgramRun sim = runExecutable(builtProgram("qdat_survey_sim"), dir,
                                          {"-n", "300", "--legacy", "-o", "legacy.json", "--truth", "truth.csv"});
    ASSERT_EQ(sim.status, 0) << sim.out;
    const std::string data = dir.read("legacy.json");
    const size_t lineEnd = data.find('\n');
    const std::string record = decryptString(data.substr(0, lineEnd), calibrationKey());
    ASSERT_EQ(record.front(), '[');
    constexpr uint16_t otherKey = 0x2B51;
    ASSERT_NE(otherKey, calibrationKey());
    dir.write("other.json", encryptString(record, otherKey) + data.substr(lineEnd));

    const TProgramRun run = runProgram(dir, {"other.json", "-o", "o.gsf"}, {"QDAT_FIXER_KEYS=0x2B51"});
    EXPECT_EQ(run.out.find("Error: "), std::string::npos) << run.out;
    ASSERT_TRUE(dir.exists("o.gsf"));
    TGSF gsf;
    gsf.LoadFromFile((dir.path() / "o.gsf").string());
    EXPECT_GE(expectStabFollowsTheTruth(gsf, trueGains(dir.read("truth.csv")), 512), 3u);

    // Without the setting no reader holds that key: the line is no calibration, and no GSF.
    const TProgramRun without = runProgram(dir, {"other.json", "-o", "n.gsf"});
    EXPECT_NE(without.out.find("No OCF data found, unable to export to GSF."), std::string::npos) << without.out;
    EXPECT_FALSE(dir.exists("n.gsf"));
}

// A project without spectrum quantities: the message, no exporter, psExporting to psIdle at
// once; a capitalised extension reaches the same export.
TEST(GSFExportOperation, WithoutSpectraReportsAndEndsInIdle) {
    TScratchDir dir;
    dir.write("gps_only.json", testing::fixture("cli/gps_only.json"));
    TQDATParser parser;
    parser.waitForThreads = true;
    std::vector<std::string> errors;
    std::vector<std::pair<TParseState, TParseState>> states;
    parser.onError = [&](TQDATParser&, const std::string& m) { errors.push_back(m); };
    parser.onStateChange = [&](TQDATParser&, TParseState a, TParseState b) { states.emplace_back(a, b); };
    parser.addFile((dir.path() / "gps_only.json").string());
    parser.importFiles();
    states.clear();
    parser.exportToFile((dir.path() / "OUT.GSF").string());
    EXPECT_EQ(errors, std::vector<std::string>{"No spectra found, unable to export."});
    EXPECT_EQ(states, (std::vector<std::pair<TParseState, TParseState>>{{psIdle, psExporting}, {psExporting, psIdle}}));
    EXPECT_FALSE(dir.exists("OUT.GSF"));
}

}  // namespace
}  // namespace qdat
