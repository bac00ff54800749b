/*
 * Encodes code points as UTF-8 and rebuilds text so that valid sequences are copied unchanged and
 * each ill-formed byte becomes U+FFFD. decodeUTF8 from the header decides which bytes are valid.
 */
#include "platform/platform_utf8.h"

namespace qdat {

// Picks the form by range: for example U+00E9 is below 0x800, so it takes two bytes, 0xC0|3 = 0xC3
// and 0x80|0x29 = 0xA9.
void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Example: the bytes 'A', 0xC3, 'B' give 'A', U+FFFD, 'B'. 'B' cannot continue 0xC3, so decodeUTF8
// reports a length of 1 and decoding resumes at 'B'.
std::string repairUTF8(std::string_view text) {
    std::string out;
    // The extra room is for replacements, since each replaced byte grows from one to three bytes.
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const TUTF8Char c = decodeUTF8(text, i);
        if (c.valid) {
            out.append(text.substr(i, c.length));
            i += c.length;
        } else {
            appendUTF8(out, replacementCharacter);
            ++i;  // byte by byte: each byte of the ill-formed part becomes one U+FFFD
        }
    }
    return out;
}

}  // namespace qdat
