// The manual pages: clean roff, and every option the programs' own help lists.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"

namespace qdat {
namespace {

using testing::builtProgram;
using testing::fixture;
using testing::runExecutable;
using testing::TProgramRun;
using testing::TScratchDir;

// The manual pages are found relative to the test data directory, two levels up and then in man/.
std::string pagePath(const std::string& page) { return std::string(QDAT_TEST_DATA_DIR) + "/../../man/" + page; }

// "-t, --template   Selects..." -> {"-t", "--template"}; "    --ppm  ..." -> {"--ppm"}.
std::vector<std::string> optionsOfHelp(const std::string& help) {
    std::vector<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        // Only lines whose first non-space is '-' and that are indented by at most four spaces
        // count, so indented description lines are skipped.
        if (start == std::string::npos || start > 4 || line[start] != '-') continue;
        std::istringstream words(line.substr(start));
        // Words are read while they start with '-', so the first description word ends the line;
        // "-t," loses its comma.
        for (std::string word; words >> word && word[0] == '-';) {
            if (word.back() == ',') word.pop_back();
            options.push_back(word);
        }
    }
    return options;
}

// roff writes a hyphen as "\-", so "--ppm" is searched as "\-\-ppm".
std::string roffEscaped(const std::string& option) {
    std::string text;
    for (char c : option) text += c == '-' ? std::string("\\-") : std::string(1, c);
    return text;
}

class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, FormatsWithoutWarnings) {
    TScratchDir dir;
    // groff's -ww turns on all warnings and -z discards the output. stderr is merged into stdout
    // and "formatted" is echoed only on success, so any warning or failure changes the text. $0 is
    // the page path given after the script.
    const TProgramRun run =
        runExecutable("sh", dir, {"-c", "groff -man -ww -z \"$0\" 2>&1 && echo formatted", pagePath(std::string(GetParam()) + ".1")});
    EXPECT_EQ(run.out, "formatted\n");
}

TEST_P(ManPage, DescribesEveryOptionOfTheHelpAndTheVersion) {
    const std::string program = GetParam();
    const std::string page = fixture("../../man/" + program + ".1");
    TScratchDir dir;
    const TProgramRun help = runExecutable(builtProgram(program), dir, {"--help"});
    const std::vector<std::string> options = optionsOfHelp(help.out);
    // At least ten options keep an unparsed help text from passing the loop with nothing checked.
    EXPECT_GE(options.size(), 10u) << help.out;
    for (const std::string& option : options)
        EXPECT_NE(page.find(roffEscaped(option)), std::string::npos) << program << ".1 lacks " << option;
    // Both pages must carry the version in the quoted "qdat_parser <version>" form, the page for
    // qdat_gsf included.
    EXPECT_NE(page.find("\"qdat_parser " + std::string(QDAT_VERSION) + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPage, ::testing::Values("qdat_parser", "qdat_gsf"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace qdat
