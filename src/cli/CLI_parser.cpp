// Entry point of qdat_parser.
#include <malloc.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

#include "cli/cli_frontEnd.h"

int main(int argc, char** argv) {
    // Number text never depends on the locale; pin it anyway for anything that might.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    // One malloc arena for every thread: one worker runs at a time, and the records live in
    // their own pool, so arenas of their own only keep each worker's freed scratch memory
    // resident beside the next one's (about a megabyte of a 10 MB survey's peak).
    mallopt(M_ARENA_MAX, 1);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Never destroyed: when run() returns every worker has ended and every output file is
    // closed, and freeing millions of records one by one would only delay the exit.
    static auto* const frontEnd = new qdat::TFrontEnd;
    return frontEnd->run(args);
}
