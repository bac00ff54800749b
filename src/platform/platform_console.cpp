/*
 * Each call writes the raw bytes to stdout and flushes, so partial lines show at once.
 */
#include "platform/platform_console.h"

#include <cstdio>

namespace qdat {

TConsoleWriter stdoutWriter() {
    return [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
}

}  // namespace qdat
