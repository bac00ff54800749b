/*
 * Lower-cases a copy of the text one byte at a time, leaving every non-letter byte as it was.
 */
#include "platform/platform_asciiText.h"

namespace qdat {

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace qdat
