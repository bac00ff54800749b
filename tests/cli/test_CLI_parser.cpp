// The program as a user runs it: arguments in, console bytes and files out.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/line_shapes.h"
#include "gammatools/gammatools_simSupport.h"
#include "gridfiles/unit_GSF.h"
#include "platform/platform_json.h"

using qdat::testing::runProgram;
using qdat::testing::TScratchDir;

namespace {

// The usage text the tests expect byte for byte, alone and after other messages, so any change to
// the program's wording must be matched here.
const std::string kUsage =
    "Imports qDAT data, synchronizes the data and exports to various output formats.\n"
    "Version 1.2.14\n"
    "\n"
    "Usage: qdat_parser <file(s)> [-q] [-v] [-t <file>] [-l] [-s <time>] [-p] [-o <file(s)>]\n"
    "\n"
    "<file(s)>             JSON file(s) to be process, *.json is allowed.\n"
    "-q, --quiet           Quiet mode.\n"
    "-v, --version         Prints the program's version.\n"
    "-t, --template        Selects a parsing template. When omitted, default settings are used.\n"
    "-l, --list-sensors    List the sensors found on import.\n"
    "-s, --max-time-diff   Maximum time difference for synchronizing in seconds. Defaults to 30.\n"
    "-p, --include-paused  Include paused records. Paused records are skipped by default.\n"
    "-e, --ignore-errors   Ignore errors when possible. By default, errors are printed and\n"
    "                      importing a file is aborted after 10 errors.\n"
    "-o, --output-file     Output file(s). Extension (*.gsf, *.okp, *.csv) determines the format.\n"
    "                      Defaults to project.csv when omitted.\n"
    "\n"
    "Examples: qdat_parser *.json -t template.parser -o my_project.csv\n";

// One console case: the test name, the arguments and the exact stdout expected.
struct TConsoleCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
};

class CliConsole : public ::testing::TestWithParam<TConsoleCase> {};

// Each case runs in an empty directory, so no named input file exists and none is read.
TEST_P(CliConsole, PrintsExactlyAndExitsZero) {
    TScratchDir dir;
    const auto run = runProgram(dir, GetParam().args);
    EXPECT_EQ(run.out, GetParam().expected);
    EXPECT_EQ(run.status, 0);
}

// The expected outputs show the following. -h ends argument reading, so a later -v is not acted
// on. A template named before -h is loaded first and reports its failure. An unknown option such
// as -x becomes an input name. An output name whose extension is not a lower-case csv, okp or gsf
// is rejected and then treated as an input. Error lines start with '\r'. Every case exits with
// status 0.
INSTANTIATE_TEST_SUITE_P(
    FrontEnd, CliConsole,
    ::testing::Values(
        TConsoleCase{"NoArguments", {}, kUsage},
        TConsoleCase{"VersionAlone", {"-v"}, "1.2.14\n"},
        TConsoleCase{"MixedCaseLongVersion", {"--VeRsIoN"}, "1.2.14\n"},
        TConsoleCase{"HelpStopsReading", {"-h", "-v"}, kUsage},
        TConsoleCase{"TemplateThenHelp",
                     {"a.json", "-t", "t.parser", "-h"},
                     "Unable to load the template.\n" + kUsage},
        TConsoleCase{"NoInputFiles", {"nothing*.json"}, "No files to process.\n"},
        TConsoleCase{"UnknownOptionIsAnInputName", {"-x"}, "\rError: File -x does not exist.\nNo files to process.\n"},
        TConsoleCase{"MissingOutputDirectory",
                     {"x.json", "-o", "results/a.csv"},
                     "Output directory does not exist.\n"},
        TConsoleCase{"BadOutputFormat",
                     {"-o", "out.txt"},
                     "Invalid output format. *.csv, *.okp and *.gsf are allowed.\n"
                     "\rError: File out.txt does not exist.\n"
                     "No files to process.\n"},
        TConsoleCase{"UpperCaseExtensionIsNoOutput",
                     {"-o", "OUT.CSV"},
                     "Invalid output format. *.csv, *.okp and *.gsf are allowed.\n"
                     "\rError: File OUT.CSV does not exist.\n"
                     "No files to process.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using qdat::testing::fixture;

// A scratch directory holding the named fixtures of tests/data/cli/.
TScratchDir withFixtures(const std::vector<std::string>& names) {
    TScratchDir dir;
    // Each fixture keeps its file name inside the scratch directory.
    for (const auto& name : names) dir.write(name, fixture("cli/" + name));
    return dir;
}

// Counts '\n' characters, so a header plus N rows, each ending in a newline, counts N + 1.
size_t countLines(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Printed when no -t is given, before a template is derived from the first input; quiet mode
// prints it too.
const std::string kProbe =
    "No parsing template provided. Determining default configuration from the first file...\r\n\n";

// Each phase prints its title and a progress value rewritten after '\r', and ends with "\r\n\n".
// With two files the import shows 0, 50 and 100 percent, then a closing 100.0%.
TEST(CliRun, TwoInputsOneOutputShowEveryPhase) {
    auto dir = withFixtures({"survey_a.json", "survey_b.json", "survey.parser"});
    const auto run = runProgram(dir, {"survey_a.json", "survey_b.json", "-t", "survey.parser"});
    EXPECT_EQ(run.out,
              "Importing 2 file(s)...\r\n0.0%\r50.0%\r100.0%\r100.0%\r\n\n"
              "Synchronizing...\r\n0.0%\r100.0%\r\n\n"
              "Exporting to project.csv...\r\n0.0%\r100.0%\r\n\n");
    EXPECT_EQ(run.status, 0);
    // Header plus one row per spectrum of both files.
    EXPECT_EQ(countLines(dir.read("project.csv")), 1u + 4u + 3u);
}

// Both -o and upper-case -O name outputs, and naming any output suppresses the default
// project.csv. Comparing the message positions shows the exports run in the order given.
TEST(CliRun, OutputsAreWrittenInCommandLineOrder) {
    auto dir = withFixtures({"survey_a.json", "survey.parser"});
    const auto run =
        runProgram(dir, {"-o", "b.gpx", "-O", "a.okp", "-t", "survey.parser", "survey_a.json"});
    const size_t gpx = run.out.find("Exporting to b.gpx...");
    const size_t okp = run.out.find("Exporting to a.okp...");
    ASSERT_NE(gpx, std::string::npos) << run.out;
    ASSERT_NE(okp, std::string::npos) << run.out;
    EXPECT_LT(gpx, okp);
    EXPECT_TRUE(dir.exists("b.gpx"));
    EXPECT_TRUE(dir.exists("a.okp"));
    EXPECT_FALSE(dir.exists("project.csv"));
}

// -o takes both names after it. With -q, neither the progress nor the -l sensor list is printed,
// only the template probe message; both outputs are still written.
TEST(CliRun, QuietModePrintsOnlyTheFrontEndsMessagesAndStillWritesEverything) {
    auto dir = withFixtures({"survey_a.json"});
    const auto run = runProgram(dir, {"survey_a.json", "-q", "-l", "-o", "x.csv", "x.gpx"});
    EXPECT_EQ(run.out, kProbe);
    EXPECT_TRUE(dir.exists("x.csv"));
    EXPECT_TRUE(dir.exists("x.gpx"));
}

// The sensor list follows the import's closing "\r\n\n" and comes before the synchronization
// title, one " - " line per sensor.
TEST(CliRun, SensorListComesBetweenImportAndSynchronization) {
    auto dir = withFixtures({"survey_a.json", "survey.parser"});
    const auto run = runProgram(dir, {"survey_a.json", "-l", "-t", "survey.parser"});
    EXPECT_NE(run.out.find("\r\n\nSensors found on import:\n - SPECTRO_0815\n - GPS_0001\n\n"
                           "Synchronizing...\r\n"),
              std::string::npos)
        << run.out;
}

// The error line starts with '\r' so it overwrites the progress value. The file's two readable
// spectra still reach the CSV.
TEST(CliRun, LineErrorsArePrintedOverTheProgressAndTheRunGoesOn) {
    auto dir = withFixtures({"bad_lines.json"});
    const auto run = runProgram(dir, {"bad_lines.json"});
    EXPECT_NE(run.out.find("\rError: Invalid data on line 5 of file bad_lines.json.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Exporting to project.csv..."), std::string::npos);
    EXPECT_EQ(countLines(dir.read("project.csv")), 1u + 2u);
}

// -e silences the line error, and the same two rows are exported.
TEST(CliRun, IgnoreErrorsReportsNothing) {
    auto dir = withFixtures({"bad_lines.json"});
    const auto run = runProgram(dir, {"bad_lines.json", "-e"});
    EXPECT_EQ(run.out.find("Error:"), std::string::npos) << run.out;
    EXPECT_EQ(countLines(dir.read("project.csv")), 1u + 2u);
}

// Every named output is written and the outputs after it are still written: a GSF file (the
// survey with a calibration line added) and then a CSV file.
TEST(CliRun, AGsfOutputIsWrittenOrReportedAndTheNextOutputFollows) {
    auto dir = withFixtures({"survey.parser"});
    // A calibration line built from the simulated tools is appended to the data file, giving the
    // GSF export the OCF data it needs.
    dir.write("survey_a.json", fixture("cli/survey_a.json") + "[{\"ocf_name\":\"SIM\",\"encrypted_ocf_string\":\"" +
                                   qdat::calibrationToString(*qdat::testing::simTools(), true) + "\"}]\n");
    const auto run = runProgram(dir, {"survey_a.json", "-t", "survey.parser", "-o", "a.gsf", "b.csv"});
    const size_t gsf = run.out.find("Exporting to a.gsf...");
    const size_t csv = run.out.find("Exporting to b.csv...");
    ASSERT_NE(gsf, std::string::npos) << run.out;
    ASSERT_NE(csv, std::string::npos) << run.out;
    ASSERT_LT(gsf, csv);
    EXPECT_EQ(run.out.find("Error: "), std::string::npos) << run.out;
    ASSERT_TRUE(dir.exists("a.gsf")) << run.out;
    // The GSF file must load and hold one row per spectrum of survey_a.json.
    qdat::TGSF file;
    file.LoadFromFile((dir.path() / "a.gsf").string());
    EXPECT_EQ(file.rows(), 4);
    EXPECT_EQ(countLines(dir.read("b.csv")), 1u + 4u);

    // Without a calibration line the GSF export says so, writes nothing, and the CSV follows.
    auto bare = withFixtures({"survey_a.json", "survey.parser"});
    // The same run on the unchanged fixture, which has no calibration line.
    const auto second = runProgram(bare, {"survey_a.json", "-t", "survey.parser", "-o", "a.gsf", "b.csv"});
    EXPECT_NE(second.out.find("\rError: No OCF data found, unable to export to GSF.\n"), std::string::npos) << second.out;
    EXPECT_FALSE(bare.exists("a.gsf"));
    EXPECT_EQ(countLines(bare.read("b.csv")), 1u + 4u);
}

// A file the system fails to read ends its import with an error naming it; the next file is
// imported and the run goes on. (Reading a process's memory at address 0 fails with an I/O
// error on every Linux system.)
TEST(CliRun, AFileThatFailsToReadIsReportedAndTheRunGoesOn) {
    auto dir = withFixtures({"survey_a.json", "survey.parser"});
    // /proc/self/mem is named first, so its error follows the import's first progress value. The
    // message names the file by its last path component only.
    const auto run = runProgram(dir, {"/proc/self/mem", "survey_a.json", "-t", "survey.parser"});
    EXPECT_NE(run.out.find("Importing 2 file(s)...\r\n0.0%\rError: Read error on line 1 of file mem.\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(countLines(dir.read("project.csv")), 1u + 4u);
}

// An input fixture for which no default template can be derived, and the message expected after
// kProbe.
struct TTemplateCase {
    const char* name;
    std::string input;
    std::string expected;
};

class CliDefaultTemplate : public ::testing::TestWithParam<TTemplateCase> {};

// Without -t, the template is derived from the only input. These inputs make that fail, so the run
// stops after the message and writes no CSV.
TEST_P(CliDefaultTemplate, StopsBeforeTheImport) {
    auto dir = withFixtures({GetParam().input});
    const auto run = runProgram(dir, {GetParam().input});
    EXPECT_EQ(run.out, kProbe + GetParam().expected);
    EXPECT_FALSE(dir.exists("project.csv"));
}

INSTANTIATE_TEST_SUITE_P(
    FrontEnd, CliDefaultTemplate,
    ::testing::Values(
        TTemplateCase{"TwoSpectrometers", "two_spectrometers.json",
                      "Multi sensor system detected, unable to generate a default template.\n"
                      "Please provide a template using the --template parameter.\n"},
        TTemplateCase{"NoSpectrometer", "gps_only.json", "Invalid template.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliRun, TemplateWithAnInvalidPatternIsNamedAndReplacedByTheDefault) {
    auto dir = withFixtures({"survey_a.json"});
    std::string text = fixture("cli/survey.parser");
    // Replaces the 25 characters of "Synchronizer=SPECTRO_0815" with a pattern holding an unclosed
    // parenthesis.
    text.replace(text.find("Synchronizer=SPECTRO_0815"), 25, "Synchronizer=SPECTRO_(0815");
    dir.write("bad.parser", text);
    const auto run = runProgram(dir, {"survey_a.json", "-q", "-t", "bad.parser"});
    // Even with -q, the regular-expression error comes first, then the load failure, then the
    // default-template probe. The run then goes on and writes project.csv.
    EXPECT_EQ(run.out.find("Invalid regular expression 'SPECTRO_(0815'"), 0u) << run.out;
    EXPECT_NE(run.out.find("(template bad)\nUnable to load the template.\n" + kProbe), std::string::npos) << run.out;
    EXPECT_TRUE(dir.exists("project.csv"));
}

TEST(CliRun, TemplateWithoutQuantitiesIsInvalid) {
    auto dir = withFixtures({"survey_a.json"});
    // This template has a description, a synchronizer and a null sensor configuration, but no
    // quantities.
    dir.write("empty.parser", "Description=x\nSynchronizer=SPECTRO\n={\"sensorConfig\":null}\n");
    EXPECT_EQ(runProgram(dir, {"survey_a.json", "-t", "empty.parser"}).out, "Invalid template.\n");
}

// Where two texts first differ, by line; empty when they are equal.
std::string firstDifference(const std::string& actual, const std::string& expected) {
    if (actual == expected) return "";
    // at stops at the first differing byte or at the end of the shorter text, and the line is 1
    // plus the newlines before it. When one text is a prefix of the other, the shorter side's
    // excerpt is empty. Each excerpt is at most 40 bytes.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    const size_t line = static_cast<size_t>(std::count(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
    return "line " + std::to_string(line) + ": got \"" + actual.substr(at, 40) + "\", expected \"" + expected.substr(at, 40) + "\"";
}

// The project file has one line that changes from run to run: the date it was written.
std::string withoutDateLine(const std::string& okp) {
    // Keeps the "\r\n" before the date key and drops everything through the date line's own '\n'.
    // For example, "a\r\n\"date\":1\r\nb" becomes "a\r\nb".
    const size_t date = okp.find("\r\n\"date\":");
    if (date == std::string::npos) return okp;
    return okp.substr(0, date + 2) + okp.substr(okp.find('\n', date + 2) + 1);
}

// The example survey, and copies of it in other line shapes, give the expected files byte for
// byte: the CSV, the GPX track and the project file but for its date line.
TEST(CliGolden, ExampleSurveyInEveryLineShapeGivesTheExpectedFiles) {
    const std::string survey = fixture("../../examples/survey.json");
    struct TShape {
        const char* name;
        std::string text;
    };
    const TShape shapes[] = {
        {"as written", survey},
        {"members reversed", qdat::testing::withMembersReversed(survey)},
        {"spaces after separators", qdat::testing::withSpacesAfterSeparators(survey)},
        {"CR LF", qdat::testing::withCRLF(survey)},
        {"measurements without ids", qdat::testing::withoutMeasurementIds(survey)},
        {"measurement numbers in exponent form", qdat::testing::withMeasurementNumbersInExponentForm(survey)},
    };
    const std::string expected[] = {fixture("golden/survey.csv"), fixture("golden/survey.gpx"),
                                    fixture("golden/survey.okp")};
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Every shape but the first must differ from the survey, so a shape function that changes
        // nothing is caught.
        if (&shape != &shapes[0]) {
            EXPECT_NE(shape.text, survey);
        }
        TScratchDir dir;
        dir.write("survey.json", shape.text);
        dir.write("survey.parser", fixture("../../examples/survey.parser"));
        // All three outputs are named, so no default project.csv is written; any "Error" in stdout
        // fails the shape.
        const auto run = runProgram(dir, {"survey.json", "-t", "survey.parser", "-o", "survey.csv", "survey.gpx", "survey.okp"});
        EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
        EXPECT_EQ(firstDifference(dir.read("survey.csv"), expected[0]), "");
        EXPECT_EQ(firstDifference(dir.read("survey.gpx"), expected[1]), "");
        // The date line must exist before it is stripped, so its absence cannot hide behind
        // withoutDateLine.
        EXPECT_NE(dir.read("survey.okp").find("\r\n\"date\":"), std::string::npos);
        EXPECT_EQ(firstDifference(withoutDateLine(dir.read("survey.okp")), expected[2]), "");
    }
}

// The README shows the start of that CSV (CR LF line ends aside): its header as it is, and the
// first row with the spectrum cut short ("…"), so the README cannot drift from what the
// program writes.
TEST(CliGolden, TheReadmesSampleLinesAreTheExpectedCsvs) {
    const std::string readme = fixture("../../README.md");
    const size_t intro = readme.find("The CSV starts like this");
    ASSERT_NE(intro, std::string::npos);
    // The block is the first fenced block after the intro sentence; its first two lines are the
    // header and the first row.
    const size_t block = readme.find("```\n", intro) + 4;
    std::istringstream shown(readme.substr(block, readme.find("```", block) - block));
    std::istringstream written(fixture("golden/survey.csv"));
    std::string shownHeader, shownRow, header, row;
    ASSERT_TRUE(std::getline(shown, shownHeader) && std::getline(shown, shownRow));
    ASSERT_TRUE(std::getline(written, header) && std::getline(written, row));
    // getline leaves each CSV line's CR in place. It is removed here because the README's lines
    // have none.
    for (std::string* line : {&header, &row}) line->pop_back();  // the CSV's CR
    EXPECT_EQ(shownHeader, header);
    const std::string ellipsis = "\xE2\x80\xA6";
    // The shown row must match the written one up to the ellipsis, and again from the first ';'
    // after that point. The same index cut is used on both rows because their prefixes must be
    // equal.
    const size_t cut = shownRow.find(ellipsis);
    ASSERT_NE(cut, std::string::npos) << shownRow;
    EXPECT_EQ(shownRow.substr(0, cut), row.substr(0, cut));
    const size_t rest = shownRow.find(';', cut);
    ASSERT_NE(rest, std::string::npos);
    EXPECT_EQ(shownRow.substr(rest), row.substr(row.find(';', cut)));
}

// The template page's smaller example loads and gives the CSV header the page shows.
TEST(CliGolden, TheTemplatePagesExampleGivesTheHeaderItShows) {
    const std::string page = fixture("../../docs/template-format.md");
    // Returns the fenced block after an intro phrase, or empty when the phrase is missing, which
    // the assertion below catches.
    const auto block = [&page](const std::string& intro) {
        const size_t at = page.find(intro);
        if (at == std::string::npos) return std::string();
        const size_t start = page.find("```\n", at) + 4;
        return page.substr(start, page.find("```", start) - start);
    };
    const std::string parser = block("A smaller one");
    const std::string header = block("header is:");
    ASSERT_FALSE(parser.empty() || header.empty());
    TScratchDir dir;
    dir.write("survey.json", fixture("../../examples/survey.json"));
    dir.write("small.parser", parser);
    const auto run = runProgram(dir, {"survey.json", "-t", "small.parser", "-o", "small.csv"});
    EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Unable to load the template."), std::string::npos) << run.out;
    const std::string csv = dir.read("small.csv");
    // The page's header block ends in '\n' and the CSV line in "\r\n", so the first CSV line gets
    // a '\n' before comparing.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")) + "\n", header);
}

}  // namespace

namespace {

using qdat::testing::fixture;

// Splits on '\n' and drops one trailing '\r' from each line, so CR LF and LF texts compare alike.
// A final newline yields a last empty line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    for (std::string& line : lines)
        if (!line.empty() && line.back() == '\r') line.pop_back();
    return lines;
}

// The same track, point for point and time for time, with each coordinate of `expected` as the
// project file keeps it: to half a unit of the quantity's last decimal (7 for latitude and
// longitude, 3 for heights).
void expectSameTrack(const std::string& expected, const std::string& actual) {
    // The groups are latitude, longitude, an optional elevation, and everything from <time> to the
    // end of the line, which must match exactly.
    static const std::regex point(R"re(<trkpt lat="([^"]+)" lon="([^"]+)">(?:<ele>([^<]+)</ele>)?(<time>.*)$)re");
    const std::vector<std::string> a = linesOf(expected), b = linesOf(actual);
    ASSERT_EQ(b.size(), a.size());
    size_t points = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        std::smatch x, y;
        if (!std::regex_match(a[i], x, point)) {
            EXPECT_EQ(b[i], a[i]) << "line " << i;
            continue;
        }
        ASSERT_TRUE(std::regex_match(b[i], y, point)) << b[i];
        ++points;
        // The tolerance is half a unit of the seventh decimal, plus a little slack for rounding
        // when the text is parsed.
        EXPECT_NEAR(std::stod(y[1]), std::stod(x[1]), 0.5e-7 + 1e-12) << a[i];
        EXPECT_NEAR(std::stod(y[2]), std::stod(x[2]), 0.5e-7 + 1e-12) << a[i];
        EXPECT_EQ(y[3].matched, x[3].matched);
        if (x[3].matched) {
            EXPECT_NEAR(std::stod(y[3]), std::stod(x[3]), 0.5e-3 + 1e-9) << a[i];
        }
        EXPECT_EQ(y[4], x[4]);
    }
    // Makes sure the pattern actually matched track points, rather than every line falling through
    // to the exact comparison.
    EXPECT_GT(points, 200u);
}

// A survey through the program, then its project file through the program again: the same CSV
// and the same track, with a template and with the one derived from each input.
TEST(CliRun, ProjectFileAsInputGivesTheDataFilesCsvAndTrack) {
    // Runs once with the derived template and once with -t, appending the template arguments after
    // the others in both runs.
    for (const bool withTemplate : {false, true}) {
        SCOPED_TRACE(withTemplate ? "-t survey.parser" : "default template");
        TScratchDir dir;
        dir.write("survey.json", fixture("../../examples/survey.json"));
        dir.write("survey.parser", fixture("../../examples/survey.parser"));
        const std::vector<std::string> tmpl =
            withTemplate ? std::vector<std::string>{"-t", "survey.parser"} : std::vector<std::string>{};
        auto args = [&](std::vector<std::string> a) {
            a.insert(a.end(), tmpl.begin(), tmpl.end());
            return a;
        };
        const auto first = runProgram(dir, args({"survey.json", "-o", "a.csv", "a.okp", "a.gpx"}));
        // The second run reads the first run's project file as its only input.
        const auto second = runProgram(dir, args({"a.okp", "-o", "b.csv", "b.gpx"}));
        EXPECT_EQ(first.out.find("Error"), std::string::npos) << first.out;
        EXPECT_EQ(second.out.find("Error"), std::string::npos) << second.out;
        EXPECT_NE(second.out.find("Importing 1 file(s)...\r\n"), std::string::npos) << second.out;
        // The probe message appears exactly when no template is given.
        EXPECT_EQ(second.out.find("No parsing template") == std::string::npos, withTemplate) << second.out;
        ASSERT_TRUE(dir.exists("b.csv")) << second.out;
        EXPECT_GT(countLines(dir.read("a.csv")), 250u);
        // The CSV must match byte for byte; the track only needs to match to the precision the
        // project file keeps.
        EXPECT_EQ(dir.read("b.csv"), dir.read("a.csv"));
        expectSameTrack(dir.read("a.gpx"), dir.read("b.gpx"));
    }
}

// Overlapping matches are counted too, since each search resumes one past the previous hit.
size_t occurrences(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Running a project file again gives the same file: its synchronized set is kept and no
// further set is added; the CSV stays that of the data file.
TEST(CliRun, ProjectFileRunAgainGivesTheSameFile) {
    TScratchDir dir;
    dir.write("survey.json", fixture("../../examples/survey.json"));
    const auto first = runProgram(dir, {"survey.json", "-q", "-o", "a.okp", "a.csv"});
    const auto second = runProgram(dir, {"a.okp", "-q", "-o", "b.okp"});
    const auto third = runProgram(dir, {"b.okp", "-q", "-o", "c.okp", "c.csv"});
    for (const auto* run : {&first, &second, &third}) EXPECT_EQ(run->out.find("Error"), std::string::npos) << run->out;
    ASSERT_TRUE(dir.exists("c.okp"));
    const std::string b = dir.read("b.okp"), c = dir.read("c.okp");
    // Only the second and third project files are compared in full. The first, written from the
    // data file, is only checked for its single synchronized set.
    EXPECT_EQ(firstDifference(withoutDateLine(c), withoutDateLine(b)), "");
    for (const std::string& okp : {dir.read("a.okp"), b, c}) {
        EXPECT_EQ(occurrences(okp, "\"label\":\"Synchronized data\""), 1u);
        EXPECT_EQ(occurrences(okp, "\"synchronized\":true"), 1u);
    }
    EXPECT_GT(countLines(dir.read("a.csv")), 250u);
    EXPECT_EQ(dir.read("c.csv"), dir.read("a.csv"));
}

// The scalar values of a project file's measurements, as written.
std::vector<std::string> scalarValues(const std::string& okp) {
    // Captures the quoted or numeric value of a "v" key that is directly followed by '}'.
    static const std::regex value(R"re("v":("[^"]*"|[-+.0-9eE]+)[}])re");
    std::vector<std::string> values;
    for (auto it = std::sregex_iterator(okp.begin(), okp.end(), value); it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1]);
    return values;
}

// Values that JSON has no number for, and the largest doubles, which their 15-digit text
// would carry beyond the double range: a project file holding them reads back, and each run
// writes them again as they were.
TEST(CliRun, ProjectFileWithNonFiniteAndLargestValuesReadsBack) {
    TScratchDir dir;
    // Readings at the largest doubles synchronize to them or to their neighbours.
    std::string survey = fixture("cli/survey_a.json");
    // Every latitude becomes the largest double and every longitude its negative.
    survey = std::regex_replace(survey, std::regex(R"("Lat":[0-9.]+)"), R"("Lat":1.7976931348623157e308)");
    survey = std::regex_replace(survey, std::regex(R"("Lon":[0-9.]+)"), R"("Lon":-1.7976931348623157e308)");
    dir.write("survey_a.json", survey);
    const auto first = runProgram(dir, {"survey_a.json", "-q", "-o", "a.okp"});
    EXPECT_EQ(first.out.find("Error"), std::string::npos) << first.out;
    std::string a = dir.read("a.okp");
    ASSERT_TRUE(qdat::TJSONValue::parse(a).has_value()) << a;
    // The pattern accepts a last digit of 5 or 7 in the written text.
    const std::regex largest(R"re("v":-?1\.797693134862315[57]e\+308[}])re");
    EXPECT_EQ(std::distance(std::sregex_iterator(a.begin(), a.end(), largest), std::sregex_iterator()), 8) << a;
    // One spectrum's synchronized values made non-finite, as another program may leave them.
    a = std::regex_replace(a, largest, R"("v":"NaN"})", std::regex_constants::format_first_only);
    a = std::regex_replace(a, largest, R"("v":"-Infinity"})", std::regex_constants::format_first_only);
    dir.write("a.okp", a);

    const auto second = runProgram(dir, {"a.okp", "-q", "-o", "b.okp", "b.csv"});
    EXPECT_EQ(second.out.find("Error"), std::string::npos) << second.out;
    const std::string b = dir.read("b.okp");
    ASSERT_TRUE(qdat::TJSONValue::parse(b).has_value()) << b;
    // The values are written back as they were read, including the non-finite strings.
    EXPECT_EQ(scalarValues(b), scalarValues(a));
    EXPECT_EQ(scalarValues(b).size(), 4u * 3u);
    const std::string csv = dir.read("b.csv");
    EXPECT_EQ(countLines(csv), 1u + 4u) << csv;
    // The two non-finite values appear side by side in the CSV as NAN and -INF.
    EXPECT_NE(csv.find(";NAN;-INF;\r\n"), std::string::npos) << csv;
    runProgram(dir, {"b.okp", "-q", "-o", "c.okp"});
    // A third run from b.okp must reproduce it apart from the date line.
    EXPECT_EQ(firstDifference(withoutDateLine(dir.read("c.okp")), withoutDateLine(b)), "");
}

struct TInputsCase {
    const char* name;
    std::vector<std::string> args;
};

class CliProjectFileInputs : public ::testing::TestWithParam<TInputsCase> {};

TEST_P(CliProjectFileInputs, AreRefusedWithOtherInputs) {
    TScratchDir dir;
    // Each file holds only "{}". B.OKP shows the extension is matched regardless of case, and "*"
    // picks up all three files.
    for (const char* name : {"a.okp", "B.OKP", "c.json"}) dir.write(name, "{}");
    const auto run = runProgram(dir, GetParam().args);
    EXPECT_EQ(run.out, "A project file (*.okp) cannot be combined with other input files.\n");
    EXPECT_FALSE(dir.exists("project.csv"));
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, CliProjectFileInputs,
                         ::testing::Values(TInputsCase{"AfterADataFile", {"c.json", "a.okp"}},
                                           TInputsCase{"BeforeADataFile", {"B.OKP", "-q", "c.json"}},
                                           TInputsCase{"TwoProjectFiles", {"a.okp", "-o", "x.csv", "B.OKP"}},
                                           TInputsCase{"ByPattern", {"*"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A damaged project file: its error names the line, and the run goes on with what was read.
TEST(CliRun, DamagedProjectFileIsReportedWithItsLine) {
    TScratchDir dir;
    dir.write("survey_a.json", fixture("cli/survey_a.json"));
    // The first run makes a project file from survey_a.json.
    runProgram(dir, {"survey_a.json", "-q", "-o", "a.okp"});
    std::string text = dir.read("a.okp");
    // last is the newline before the last line that starts with two spaces and '{', taken as the
    // last measurement.
    const size_t last = text.rfind("\n  {");
    ASSERT_NE(last, std::string::npos);
    text.insert(last + 4, "\"oops\"");  // the last measurement is no JSON now
    dir.write("a.okp", text);
    const auto run = runProgram(dir, {"a.okp", "-o", "b.csv"});
    // The newlines before last count the lines up to the one ending there; the damaged line is the
    // next one, hence + 2.
    const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + last, '\n')) + 2;
    EXPECT_NE(run.out.find("\rError: Invalid data on line " + std::to_string(line) + " of file a.okp.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(countLines(dir.read("b.csv")), 1u + 3u);  // header and the spectra before it
}

}  // namespace
