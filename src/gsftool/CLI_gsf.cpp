// Entry point of qdat_gsf, the companion program that inspects, fits and draws GSF files.
#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "gsftool/gsftool_frontEnd.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    const std::vector<std::string> args(argv + 1, argv + argc);
    return qdat::TGsfTool().run(args);
}
