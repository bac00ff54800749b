#pragma once
// Text made safe for JSON. The program writes JSON in a few places whose rules really differ:
// the data model's text form, strict pure-ASCII JSON, the template and project files made
// US-ASCII. One escaper serves them all, with the rules as named options.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qdat {

enum class TNonASCII : uint8_t {
    naKeep,          // bytes above 127 as they are
    naUnicode,       // \uXXXX, a pair of UTF-16 surrogates above U+FFFF
    naQuestionMark   // one "?" per character
};

struct TJSONEscapeRules {
    bool quoteAndBackslash;  // '"' and '\' escaped; off for text that is JSON already
    bool solidus;            // '/' as "\/"
    bool structural;         // { } [ ] : , as \u00XX
    bool controls;           // \b \t \n \f \r, the other characters below 0x20 as \u00XX
    TNonASCII nonASCII;      // with naUnicode and naQuestionMark, ill-formed UTF-8 counts as U+FFFD
};

class TJSONEscaper {
public:
    constexpr explicit TJSONEscaper(TJSONEscapeRules rules) : rules_(rules), plain_(plainBytes(rules)) {}

    void append(std::string& out, std::string_view text) const;
    // The text as a JSON string literal: between double quotes.
    void appendQuoted(std::string& out, std::string_view text) const;
    const TJSONEscapeRules& rules() const { return rules_; }

private:
    static constexpr std::array<bool, 256> plainBytes(TJSONEscapeRules rules) {
        std::array<bool, 256> plain{};
        for (int c = 0; c < 256; ++c) {
            if (c < 0x20)
                plain[c] = !rules.controls;
            else if (c >= 0x80)
                plain[c] = rules.nonASCII == TNonASCII::naKeep;
            else
                plain[c] = !(rules.quoteAndBackslash && (c == '"' || c == '\\')) && !(rules.solidus && c == '/') &&
                           !(rules.structural && (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ','));
        }
        return plain;
    }
    void appendEscape(std::string& out, unsigned char c) const;

    TJSONEscapeRules rules_;
    std::array<bool, 256> plain_;  // bytes copied as they are
};

// The data model's text form (toJSONSafe): backslashes and double quotes, nothing else.
inline constexpr TJSONEscaper jeModelText({true, false, false, false, TNonASCII::naKeep});
// What JSON requires of a string and no more, so that plain texts appear as they are.
inline constexpr TJSONEscaper jePlainJSON({true, false, false, true, TNonASCII::naKeep});
// The JSON writer's strings: strict and pure ASCII.
inline constexpr TJSONEscaper jeStrictJSON({true, true, false, true, TNonASCII::naUnicode});
// JSON text made pure ASCII, its meaning unchanged (template files).
inline constexpr TJSONEscaper jeASCIIText({false, false, false, true, TNonASCII::naUnicode});
// JSON text made US-ASCII for the project file: each character above 127 becomes "?".
inline constexpr TJSONEscaper jeProjectText({false, false, false, true, TNonASCII::naQuestionMark});
// A calibration text in the project file: the structural characters escaped too, so that a
// reader counting braces and separators byte by byte is not misled; scrambled texts hold none
// of them and come out unchanged.
inline constexpr TJSONEscaper jeProjectCalibration({true, false, true, true, TNonASCII::naUnicode});

}  // namespace qdat
