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
    qdat::TFrontEnd frontEnd;
    return frontEnd.run(args);
}
