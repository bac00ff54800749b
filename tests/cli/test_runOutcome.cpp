// What a run makes of every input, template and output it is given: what it passes over is
// told, and with QDAT_EXIT_STATUS=1 the exit status says whether anything was lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#include "cli/cli_runner.h"

namespace {

using qdat::testing::builtProgram;
using qdat::testing::fixture;
using qdat::testing::runExecutable;
using qdat::testing::runProgram;
using qdat::testing::TProgramRun;
using qdat::testing::TScratchDir;

// Printed before the program searches the inputs for a default template: when no -t is given, and
// also after a template fails to load (see the expected console in the template tests).
const std::string kProbe =
    "No parsing template provided. Determining default configuration from the first file...\r\n\n";
// The line that opens the import of exactly one file; the tests split the console at it to compare
// what was told before importing.
const std::string kImportOne = "Importing 1 file(s)...\r\n";
// An ASSERT_NE against this status stops a test before its output checks when the run had to be
// killed.
constexpr int kTimedOut = 124;  // timeout(1)'s status

// Each name serves both as the fixture path under "cli/" and as the file name inside the scratch
// directory.
void addFixtures(const TScratchDir& dir, const std::vector<std::string>& names) {
    for (const auto& name : names) dir.write(name, fixture("cli/" + name));
}

// Counts line ends only, so a last line without one is not counted; the CSV expectations write the
// count as the header line plus the rows.
size_t countLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Under a time limit, so that an input that blocks fails the test instead of hanging it.
TProgramRun runWithin(const TScratchDir& dir, std::vector<std::string> args) {
    // timeout sends TERM after 30 seconds and KILL 5 seconds later ("-k 5"); the program's path
    // and its own arguments follow timeout's.
    args.insert(args.begin(), {"-k", "5", "30", builtProgram("qdat_parser")});
    return runExecutable("timeout", dir, args);
}

TEST(CliInputs, MissingNamesAndEntriesThatAreNoRegularFileAreToldAndSkipped) {
    TScratchDir dir;
    addFixtures(dir, {"survey_a.json", "survey.parser"});
    // A directory named like an input, so that the "*.json" pattern below matches it as well.
    std::filesystem::create_directory(dir.path() / "folder.json");
    // Opening a FIFO for reading blocks until a writer appears, so the program must refuse it by
    // its type without opening it; the ASSERT stops the test if the pipe cannot be made.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.json").c_str(), 0600), 0);
    // The two lines the pattern run must print first: folder.json before pipe.json.
    const std::string skipped =
        "\rError: The file folder.json is not a regular file and will be skipped.\n"
        "\rError: The file pipe.json is not a regular file and will be skipped.\n";

    // Named one by one; a pattern that matches nothing stays silent.
    auto run = runWithin(dir, {"survey_a.json", "missing.json", "folder.json", "sub/pipe.json", "pipe.json",
                               "nothing*.json", "-t", "survey.parser", "-o", "m.csv"});
    // A timeout here means an input was opened and blocked; the console is printed to show how far
    // the run got.
    ASSERT_NE(run.status, kTimedOut) << run.out;
    // Messages come in argument order and name only the last path component, so "sub/pipe.json",
    // which does not exist, is told as "pipe.json"; survey_a.json and the empty pattern add
    // nothing.
    EXPECT_EQ(run.out.substr(0, run.out.find(kImportOne)),
              "\rError: File missing.json does not exist.\n"
              "\rError: The file folder.json is not a regular file and will be skipped.\n"
              "\rError: File pipe.json does not exist.\n"
              "\rError: The file pipe.json is not a regular file and will be skipped.\n")
        << run.out;
    // Only survey_a.json reaches the import.
    EXPECT_NE(run.out.find(kImportOne), std::string::npos) << run.out;
    // The output holds survey_a's rows alone.
    EXPECT_EQ(countLines(dir.read("m.csv")), 1u + 4u);

    // Matched by a pattern, in the pattern's order.
    run = runWithin(dir, {"*.json", "-t", "survey.parser", "-o", "p.csv"});
    ASSERT_NE(run.status, kTimedOut) << run.out;
    // Found at offset 0: the console begins with the two skip lines and then the import line, with
    // no "does not exist" line, since a pattern yields only existing entries.
    EXPECT_EQ(run.out.find(skipped + kImportOne), 0u) << run.out;
    // The same bytes as the named run, so the skipped entries added nothing.
    EXPECT_EQ(dir.read("p.csv"), dir.read("m.csv"));
}

// "-o /dev/stdout" makes it an input (no output extension): the program's own output, which
// it must never open for reading.
TEST(CliInputs, StandardOutputNamedAfterOIsNotRead) {
    TScratchDir dir;
    addFixtures(dir, {"survey_a.json", "survey.parser"});
    // "/dev/stdout" is the console the runner captures; the program must neither read it as an
    // input nor block on it.
    const auto run = runWithin(dir, {"survey_a.json", "-t", "survey.parser", "-o", "/dev/stdout"});
    ASSERT_NE(run.status, kTimedOut) << run.out;
    // The rejected output name is told first, then its entry is skipped as an input, and one file
    // is imported.
    EXPECT_EQ(run.out.find("Invalid output format. *.csv, *.okp and *.gsf are allowed.\n"
                           "\rError: The file stdout is not a regular file and will be skipped.\n" +
                           kImportOne),
              0u)
        << run.out;
    // With no accepted output the rows go to the default project.csv.
    EXPECT_EQ(countLines(dir.read("project.csv")), 1u + 4u);
}

TEST(CliInputs, ATemplateThatIsNoRegularFileIsNotRead) {
    TScratchDir dir;
    addFixtures(dir, {"survey_a.json"});
    // A pipe as template: reading it would block with no writer.
    ASSERT_EQ(::mkfifo((dir.path() / "t.parser").c_str(), 0600), 0);
    const auto run = runWithin(dir, {"survey_a.json", "-q", "-t", "t.parser"});
    ASSERT_NE(run.status, kTimedOut) << run.out;
    // The whole console: the template fails without being opened, and the default template is then
    // sought from survey_a.json.
    EXPECT_EQ(run.out, "Unable to load the template.\n" + kProbe);
    // The default template from survey_a.json still exports its rows.
    EXPECT_EQ(countLines(dir.read("project.csv")), 1u + 4u);
}

struct TProbeCase {
    const char* name;
    // The program's whole argument list; no "-t" is given, so the search always runs.
    std::vector<std::string> inputs;
    std::string told;    // after the probe's first line
    size_t csvLines;     // 0: no CSV
};

class CliDefaultTemplateSearch : public ::testing::TestWithParam<TProbeCase> {};

TEST_P(CliDefaultTemplateSearch, TakesTheFirstFileThatCanGiveOne) {
    TScratchDir dir;
    addFixtures(dir, {"survey_a.json", "gps_only.json", "two_spectrometers.json"});
    // A zero-byte input.
    dir.write("empty.json", "");
    // No "-o", so any rows go to project.csv.
    const auto run = runProgram(dir, GetParam().inputs);
    // When nothing is imported, find returns npos and substr below takes the whole console.
    const size_t import = run.out.find("Importing ");
    // The probe line must be followed by exactly the case's lines.
    EXPECT_EQ(run.out.substr(0, import), kProbe + GetParam().told);
    // With csvLines 0, project.csv must not be created at all.
    EXPECT_EQ(dir.exists("project.csv"), GetParam().csvLines > 0) << run.out;
    if (GetParam().csvLines > 0) {
        EXPECT_EQ(countLines(dir.read("project.csv")), GetParam().csvLines);
    }
}

// In the last case the search stops at the first file that gives an answer, even a refusal, so
// survey_a.json is never tried and nothing is exported; the unreadable case is told as "mem", the
// last component of "/proc/self/mem".
INSTANTIATE_TEST_SUITE_P(
    FrontEnd, CliDefaultTemplateSearch,
    ::testing::Values(
        TProbeCase{"EmptyFirstFile", {"empty.json", "survey_a.json"},
                   "Unable to determine the default configuration from empty.json (the file holds no data), "
                   "trying the next file...\n",
                   1 + 4},
        TProbeCase{"UnreadableThenNoSpectrometer", {"/proc/self/mem", "gps_only.json", "survey_a.json"},
                   "Unable to determine the default configuration from mem (the file cannot be read), "
                   "trying the next file...\n"
                   "Unable to determine the default configuration from gps_only.json (the file holds no "
                   "spectrometer), trying the next file...\n",
                   1 + 4},
        // The last file is left to the template checks, as a single file always was.
        TProbeCase{"OnlyAnEmptyFile", {"empty.json"}, "Invalid template.\n", 0},
        TProbeCase{"TwoSpectrometersAfterAnEmptyFile", {"empty.json", "two_spectrometers.json", "survey_a.json"},
                   "Unable to determine the default configuration from empty.json (the file holds no data), "
                   "trying the next file...\n"
                   "Multi sensor system detected, unable to generate a default template.\n"
                   "Please provide a template using the --template parameter.\n",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// A template whose synchronizer matches both spectrometers, on a file whose spectrometers
// measure more than the time limit apart: no measurement carries both spectra, not even
// synchronized, so every export would be a header, an empty track or a project without
// measurements, and say nothing.
const std::string kBothSpectrometers =
    "Description=both\nSynchronizer=SPECTRO_081\n"
    "={\"classID\":\"Spectrometer\",\"eID\":\"^SPECTRO_081[56]$\",\"sensorConfig\":{},\"sensorMeasures\":"
    "[{\"measureLabel\":\"Spectrum\",\"measureType\":\"array\"}]}\n"
    "={\"classID\":\"GPS\",\"eID\":\"GPS\",\"sensorConfig\":{},\"sensorMeasures\":"
    "[{\"measureLabel\":\"Lat\"},{\"measureLabel\":\"Lon\"}]}\n";

TEST(CliExport, NoRowsWhileTheProjectHoldsSpectraIsToldForEveryOutput) {
    TScratchDir dir;
    // A fixture whose spectrometers measure more than the time limit apart.
    addFixtures(dir, {"spectrometers_apart.json"});
    dir.write("both.parser", kBothSpectrometers);
    // One run, three formats, each with its own message.
    const auto run = runProgram(dir, {"spectrometers_apart.json", "-t", "both.parser", "-o", "a.csv", "a.gpx", "a.okp"});
    // Each output is named in its own message.
    for (const char* name : {"a.csv", "a.gpx", "a.okp"}) {
        EXPECT_NE(run.out.find(std::string("\rError: No rows exported to ") + name +
                               ", as no measurement carries all of the spectra Spectrum (SPECTRO_0815) and "
                               "Spectrum (SPECTRO_0816). The project holds the spectra Spectrum (SPECTRO_0815) "
                               "and Spectrum (SPECTRO_0816).\n"),
                  std::string::npos)
            << run.out;
    }
    // The CSV is still written, holding only its header line.
    EXPECT_EQ(countLines(dir.read("a.csv")), 1u);

    // One spectrometer matched: its rows, and not a word about the other.
    std::string one = kBothSpectrometers;
    // 12 is the length of "SPECTRO_081\n"; find hits only the Synchronizer line, since the eID
    // pattern is not followed by a line end there, so both spectrometers stay in the template
    // while the synchronizer names one.
    one.replace(one.find("SPECTRO_081\n"), 12, "SPECTRO_0816\n");
    dir.write("one.parser", one);
    const auto good = runProgram(dir, {"spectrometers_apart.json", "-t", "one.parser", "-o", "b.csv"});
    // No "Error" anywhere in the console.
    EXPECT_EQ(good.out.find("Error"), std::string::npos) << good.out;
    // The header plus two rows.
    EXPECT_EQ(countLines(dir.read("b.csv")), 1u + 2u);
}

// Only the direct entries of dir, as a set, so the comparison ignores the iteration order.
std::set<std::string> entriesOf(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST(CliTemplateStore, IsUsedOnlyWithItsSetting) {
    TScratchDir dir;
    addFixtures(dir, {"survey_a.json"});
    // An entry without "=" removes the variable from the program's environment.
    const auto bare = runProgram(dir, {"survey_a.json", "-q", "-t", "survey"}, {"PROGRAMDATA"});
    // Without the variable, "survey" names no file, so the template fails and the default is
    // sought from survey_a.json.
    EXPECT_EQ(bare.out, "Unable to load the template.\n" + kProbe);
    // The failed lookup created nothing: the directory holds only the input and the default
    // output.
    EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"survey_a.json", "project.csv"}));

    // The PROGRAMDATA value with "\Kelvor\" appended; on POSIX the backslashes are ordinary
    // filename characters, not separators.
    const std::string store = (dir.path() / "pd").string() + "\\Kelvor\\";
    std::filesystem::create_directories(store);
    std::filesystem::copy_file(std::string(QDAT_TEST_DATA_DIR) + "/cli/survey.parser", store + "survey.parser");
    // "-t survey" carries no extension; with the variable set, the run finds the copied template.
    const auto stored = runProgram(dir, {"survey_a.json", "-q", "-t", "survey", "-o", "s.csv"},
                                   {"PROGRAMDATA=" + (dir.path() / "pd").string()});
    // With "-q" a run that loses nothing prints nothing.
    EXPECT_EQ(stored.out, "");
    EXPECT_EQ(countLines(dir.read("s.csv")), 1u + 4u);
}

// The synchronized positions are those of the default limit, not blanks.
TEST(CliOptions, NegativeTimeLimitCountsAsThirtySeconds) {
    TScratchDir dir;
    addFixtures(dir, {"survey_a.json", "survey.parser"});
    // Reference run with the default time limit.
    runProgram(dir, {"survey_a.json", "-q", "-t", "survey.parser", "-o", "default.csv"});
    runProgram(dir, {"survey_a.json", "-q", "-t", "survey.parser", "-s", "-5", "-o", "negative.csv"});
    const std::string expected = dir.read("default.csv");
    // The reference holds a synchronized value beginning "52.10", so its positions are filled; the
    // run with "-s -5" must match it byte for byte.
    EXPECT_NE(expected.find(";52.10"), std::string::npos) << expected;
    EXPECT_EQ(dir.read("negative.csv"), expected);
}

struct TStatusCase {
    const char* name;
    std::vector<std::string> args;
    int status;  // with QDAT_EXIT_STATUS=1
};

// How far a phase had got when the throttle let a report through depends on the machine's speed.
std::string withoutProgress(const std::string& console) {
    // Matches an optional carriage return, digits, a dot, one digit and "%", so "\r42.5%" is
    // removed whole; static, so it is compiled once.
    static const std::regex progress("\r?[0-9]+\\.[0-9]%");
    return std::regex_replace(console, progress, "");
}

class CliExitStatus : public ::testing::TestWithParam<TStatusCase> {};

TEST_P(CliExitStatus, IsZeroByDefaultAndTellsTheOutcomeWhenAsked) {
    TScratchDir dir;
    addFixtures(dir, {"survey_a.json", "survey.parser", "two_spectrometers.json", "spectrometers_apart.json"});
    dir.write("both.parser", kBothSpectrometers);
    // The fixture the import gives up on after too many errors.
    dir.write("cut.json", fixture("import/ten_errors.json"));
    // A project file that is rejected when given beside another input.
    dir.write("x.okp", "{}");
    const std::string project = fixture("golden/survey.okp");
    dir.write("whole.okp", project);
    // The first half of a valid project file, so its read stops short.
    dir.write("cut.okp", project.substr(0, project.size() / 2));
    // A directory where the output file should go, so writing "taken.csv" fails.
    std::filesystem::create_directory(dir.path() / "taken.csv");
    const auto plain = runProgram(dir, GetParam().args, {"QDAT_EXIT_STATUS"});
    // Only the value "1" turns the status on; "yes" leaves it at 0.
    const auto other = runProgram(dir, GetParam().args, {"QDAT_EXIT_STATUS=yes"});
    const auto asked = runProgram(dir, GetParam().args, {"QDAT_EXIT_STATUS=1"});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(other.status, 0) << other.out;
    // Expected values: 0 when nothing was lost, 1 when an input, template or output was lost, and
    // 2 for the argument cases at the end of the list.
    EXPECT_EQ(asked.status, GetParam().status) << asked.out;
    // The variable changes only the status; the console, once progress figures are removed, stays
    // the same.
    EXPECT_EQ(withoutProgress(asked.out), withoutProgress(plain.out));
}

const std::vector<std::string> kGood = {"survey_a.json", "-t", "survey.parser"};

// Prepends the good run's arguments, e.g. {"missing.json"} gives {"survey_a.json", "-t",
// "survey.parser", "missing.json"}.
std::vector<std::string> goodWith(std::vector<std::string> more) {
    more.insert(more.begin(), kGood.begin(), kGood.end());
    return more;
}

// "UnreadableTemplate" gives 1 even though a default template can still be found;
// "OutputWithoutRows" gives 1 for the default output.
INSTANTIATE_TEST_SUITE_P(
    FrontEnd, CliExitStatus,
    ::testing::Values(TStatusCase{"GoodRun", goodWith({"-o", "a.csv", "a.okp"}), 0},
                      TStatusCase{"Version", {"-v"}, 0},
                      TStatusCase{"MissingFile", goodWith({"missing.json"}), 1},
                      TStatusCase{"FileAbandonedAfterTooManyErrors", goodWith({"cut.json"}), 1},
                      TStatusCase{"ProjectFile", {"whole.okp", "-o", "b.csv"}, 0},
                      TStatusCase{"ProjectFileCutShort", {"cut.okp", "-o", "b.csv"}, 1},
                      TStatusCase{"UnreadableTemplate", {"survey_a.json", "-t", "nope.parser"}, 1},
                      TStatusCase{"NoTemplateFromTheFiles", {"two_spectrometers.json"}, 1},
                      TStatusCase{"UnwritableOutput", goodWith({"-o", "taken.csv", "b.csv"}), 1},
                      TStatusCase{"MissingOutputDirectory", goodWith({"-o", "no/a.csv"}), 1},
                      TStatusCase{"OutputWithoutRows", {"spectrometers_apart.json", "-t", "both.parser"}, 1},
                      TStatusCase{"NoArguments", {}, 2},
                      TStatusCase{"NothingMatches", {"nothing*.json", "-t", "survey.parser"}, 2},
                      TStatusCase{"ProjectFileWithOtherInputs", {"survey_a.json", "x.okp"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
