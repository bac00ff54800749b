#pragma once
// UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing above U+10FFFF. The one
// decoder of the program; each caller decides what an ill-formed sequence becomes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qdat {

inline constexpr uint32_t replacementCharacter = 0xFFFD;

struct TUTF8Char {
    uint32_t codePoint;  // U+FFFD for an ill-formed sequence
    size_t length;       // bytes of the sequence, or of its maximal ill-formed part (at least 1)
    bool valid;
};

// The character that starts at text[pos] (pos < text.size()). An ill-formed sequence ends
// where a byte cannot continue it, so decoding resumes at the first byte that may start a
// new one. Inline: writers call it for every character above 127.
inline TUTF8Char decodeUTF8(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, true};
    size_t trail;
    uint32_t codePoint;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        codePoint = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        codePoint = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {replacementCharacter, 1, false};
    }
    for (size_t k = 1; k <= trail; ++k) {
        if (pos + k >= text.size() || byte(k) < low || byte(k) > high) return {replacementCharacter, k, false};
        low = 0x80;
        high = 0xBF;
        codePoint = (codePoint << 6) | (byte(k) & 0x3Fu);
    }
    return {codePoint, trail + 1, true};
}

void appendUTF8(std::string& out, uint32_t codePoint);

// Replaces every byte that is not part of a valid UTF-8 sequence by U+FFFD.
std::string repairUTF8(std::string_view text);

}  // namespace qdat
