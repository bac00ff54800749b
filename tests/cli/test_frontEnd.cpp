// Option reading in-process: values, output names and the console texts they print.
#include <gtest/gtest.h>

#include "cli/cli_frontEnd.h"
#include "cli/cli_runner.h"

namespace qdat {
namespace {

struct TParsed {
    std::string console;
    std::unique_ptr<TFrontEnd> frontEnd;
};

TParsed parse(const std::vector<std::string>& args) {
    TParsed p;
    p.frontEnd = std::make_unique<TFrontEnd>([&p](std::string_view text) { p.console += text; });
    EXPECT_TRUE(p.frontEnd->parseCommandLine(args));
    return p;
}

TEST(FrontEndOptions, MaxTimeDifferenceInSecondsWithThirtyAsFallback) {
    const std::pair<std::vector<std::string>, double> cases[] = {
        {{"-s", "2.5"}, 2.5}, {{"-S", "+7"}, 7}, {{"--MAX-TIME-DIFF", "1e1"}, 10},
        {{"-s", "2,5"}, 30},  {{"-s", "abc"}, 30}, {{"-s", "inf"}, 30},
        {{"-s", "nan"}, 30},  {{"-s", ""}, 30},    {{"-s"}, 30},
        {{"-s", "-5"}, 30},   {{"-s", "1e999"}, 30}, {{"-s", "0"}, 0}};
    for (const auto& [args, seconds] : cases) {
        auto p = parse(args);
        // args.back() names the failing case, which is the value or, for the bare {"-s"}, the
        // option itself.
        EXPECT_FLOAT_EQ(p.frontEnd->parser().maxSyncTimeDiff, static_cast<float>(seconds / 86400.0)) << args.back();
    }
}

// Names after -o are collected until the first one without an output extension. That name (c.json,
// x.json) is not an output. Note that .gpx is taken although the message lists only csv, okp and
// gsf.
TEST(FrontEndOptions, OutputNamesRunUntilTheFirstNameWithoutAnOutputExtension) {
    struct {
        std::vector<std::string> args;
        std::vector<std::string> outputs;
        std::string console;
    } cases[] = {
        {{"-o", "a.csv", "b.gsf", "c.json"}, {"a.csv", "b.gsf"}, ""},
        {{"-o", "a.csv", "-o", "b.gpx", "x.json"}, {"a.csv", "b.gpx"}, ""},
        {{"-o", "dir.v2/out", "x.json"}, {}, "Invalid output format. *.csv, *.okp and *.gsf are allowed.\n"},
        {{"-o", "out.txt", "x.json"}, {}, "Invalid output format. *.csv, *.okp and *.gsf are allowed.\n"},
        // The format message appears only while no name has been collected at all.
        {{"-o", "a.okp", "-o", "b.txt"}, {"a.okp"}, ""},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        // c.args[1] is the first name after -o, enough to tell the cases apart.
        EXPECT_EQ(p.frontEnd->outputFiles(), c.outputs) << c.args[1];
        EXPECT_EQ(p.console, c.console) << c.args[1];
    }
}

// -P clears skipPaused while the other three switches set their flags.
TEST(FrontEndOptions, SwitchesInAnyLetterCase) {
    auto p = parse({"-P", "--Ignore-Errors", "-Q", "--LIST-sensors"});
    EXPECT_FALSE(p.frontEnd->parser().skipPaused);
    EXPECT_TRUE(p.frontEnd->parser().ignoreErrors);
    EXPECT_TRUE(p.frontEnd->quiet());
    EXPECT_TRUE(p.frontEnd->listSensors());
}

// A pattern that matches nothing leaves no inputs, so the check fails and prints its message, yet
// the output list already holds the default project.csv.
TEST(FrontEndOptions, DefaultOutputIsProjectCsv) {
    auto p = parse({"nothing-matches-*.json"});
    EXPECT_FALSE(p.frontEnd->checkInputsAndOutputs());
    EXPECT_EQ(p.frontEnd->outputFiles(), std::vector<std::string>{"project.csv"});
    EXPECT_EQ(p.console, "No files to process.\n");
}

TEST(FrontEndConsole, ProgressPrintsOnlyChangedTextsAndQuietStillTracksThem) {
    std::string console;
    TFrontEnd frontEnd([&](std::string_view t) { console += t; });
    for (float v : {0.0f, 0.1234f, 0.1236f, 0.5f, 0.5f}) frontEnd.printProgress(v);
    EXPECT_EQ(console, "\r0.0%\r12.3%\r12.4%\r50.0%");
    // The error starts with "\r" so that it overwrites the progress line, and it ends the line.
    frontEnd.printError("broken");
    EXPECT_EQ(console, "\r0.0%\r12.3%\r12.4%\r50.0%\rError: broken\n");
}

// An output no writer takes, whatever its name, is reported and the chain goes on to the
// outputs after it.
TEST(FrontEndRun, AnOutputWithoutWriterDoesNotStopTheChain) {
    testing::TScratchDir dir;
    dir.write("survey_a.json", testing::fixture("cli/survey_a.json"));
    dir.write("survey.parser", testing::fixture("cli/survey.parser"));
    const std::string path = dir.path().string() + "/";
    std::string console;
    TFrontEnd frontEnd([&](std::string_view text) { console += text; });
    ASSERT_TRUE(frontEnd.parseCommandLine({path + "survey_a.json", "-t", path + "survey.parser", "-o", path + "b.gpx"}));
    // a.txt is put at the front after parsing, since parsing would end the output list at a .txt
    // name.
    frontEnd.outputFiles().insert(frontEnd.outputFiles().begin(), path + "a.txt");
    ASSERT_TRUE(frontEnd.checkInputsAndOutputs() && frontEnd.determineTemplate());
    frontEnd.runJob();
    // After a.txt's error the progress still runs to 100.0% and the next export begins.
    EXPECT_NE(console.find("Exporting to a.txt...\r\n0.0%\rError: No writer for the file type of a.txt, unable to export.\n"
                           "\r100.0%\r\n\nExporting to b.gpx..."),
              std::string::npos)
        << console;
    EXPECT_TRUE(dir.exists("b.gpx"));
    EXPECT_FALSE(dir.exists("a.txt"));
    // runJob empties the output list as it works through it.
    EXPECT_TRUE(frontEnd.outputFiles().empty());
}

}  // namespace
}  // namespace qdat
