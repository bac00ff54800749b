#include "platform/platform_jsonEscape.h"

#include "platform/platform_utf8.h"

namespace qdat {

namespace {

void appendUnit(std::string& out, uint32_t unit) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const char escape[6] = {'\\', 'u', hex[(unit >> 12) & 15], hex[(unit >> 8) & 15], hex[(unit >> 4) & 15], hex[unit & 15]};
    out.append(escape, 6);
}

void appendCodePoint(std::string& out, uint32_t codePoint) {
    // Above U+FFFF, a surrogate pair: for U+1F600, subtracting 0x10000 leaves 0xF600, which gives
    // 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
    if (codePoint > 0xFFFF) {
        codePoint -= 0x10000;
        appendUnit(out, 0xD800 + (codePoint >> 10));
        appendUnit(out, 0xDC00 + (codePoint & 0x3FF));
    } else {
        appendUnit(out, codePoint);
    }
}

}  // namespace

void TJSONEscaper::appendEscape(std::string& out, unsigned char c) const {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '/': out += "\\/"; return;
        case '\b': out += "\\b"; return;
        case '\t': out += "\\t"; return;
        case '\n': out += "\\n"; return;
        case '\f': out += "\\f"; return;
        case '\r': out += "\\r"; return;
        default: appendUnit(out, c);
    }
}

void TJSONEscaper::append(std::string& out, std::string_view text) const {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && plain_[s[run]]) ++run;
        out.append(text.data() + i, run - i);
        if (run == n) return;
        i = run;
        // Only bytes that the rules do not keep get here, so a byte above 127 means nonASCII is
        // not naKeep and a whole character is decoded.
        if (s[i] < 0x80) {
            appendEscape(out, s[i++]);
            continue;
        }
        const TUTF8Char c = decodeUTF8(text, i);
        i += c.length;
        if (rules_.nonASCII == TNonASCII::naQuestionMark)
            out.push_back('?');
        else
            appendCodePoint(out, c.codePoint);
    }
}

void TJSONEscaper::appendQuoted(std::string& out, std::string_view text) const {
    out.push_back('"');
    append(out, text);
    out.push_back('"');
}

}  // namespace qdat
