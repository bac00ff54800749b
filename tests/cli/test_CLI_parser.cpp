// The program as a user runs it: arguments in, console bytes and files out.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"

using qdat::testing::runProgram;
using qdat::testing::TScratchDir;

namespace {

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

struct TConsoleCase {
    const char* name;
    std::vector<std::string> args;
    std::string expected;
};

class CliConsole : public ::testing::TestWithParam<TConsoleCase> {};

TEST_P(CliConsole, PrintsExactlyAndExitsZero) {
    TScratchDir dir;
    const auto run = runProgram(dir, GetParam().args);
    EXPECT_EQ(run.out, GetParam().expected);
    EXPECT_EQ(run.status, 0);
}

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
        TConsoleCase{"UnknownOptionIsAPattern", {"-x"}, "No files to process.\n"},
        TConsoleCase{"MissingOutputDirectory",
                     {"x.json", "-o", "results/a.csv"},
                     "Output directory does not exist.\n"},
        TConsoleCase{"BadOutputFormat",
                     {"-o", "out.txt"},
                     "Invalid output format. *.csv, *.okp and *.gsf are allowed.\n"
                     "No files to process.\n"},
        TConsoleCase{"UpperCaseExtensionIsNoOutput",
                     {"-o", "OUT.CSV"},
                     "Invalid output format. *.csv, *.okp and *.gsf are allowed.\n"
                     "No files to process.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
