// Entry point of qdat_parser.
#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "cli/cli_frontEnd.h"

int main(int argc, char** argv) {
    // Number text never depends on the locale; pin it anyway for anything that might.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    std::vector<std::string> args(argv + 1, argv + argc);
    // Never destroyed: when run() returns every worker has ended and every output file is
    // closed, and freeing millions of records one by one would only delay the exit.
    static auto* const frontEnd = new qdat::TFrontEnd;
    return frontEnd->run(args);
}
