// Entry point of qdat_parser.
#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "cli/cli_frontEnd.h"
#include "platform/platform_memory.h"

int main(int argc, char** argv) {
    // Number text never depends on the locale; pin it anyway for anything that might.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    qdat::setUpProcessMemory();
    std::vector<std::string> args(argv + 1, argv + argc);
    return qdat::keptUntilExit<qdat::TFrontEnd>().run(args);
}
