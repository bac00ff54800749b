#include "cli/line_shapes.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qdat::testing {

namespace {

// Index just past the string that starts with the quote at text[i].
size_t skipString(std::string_view text, size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    throw std::invalid_argument("unterminated string");
}

// Index just past the object or array that opens at text[i].
size_t skipValue(std::string_view text, size_t i) {
    int depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skipString(text, i);
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if ((c == '}' || c == ']') && --depth == 0) return i + 1;
        ++i;
    }
    throw std::invalid_argument("unbalanced value");
}

std::string reverseFirstElement(std::string_view line) {
    if (line.substr(0, 2) != "[{") return std::string(line);
    const size_t end = skipValue(line, 1);  // past the first element's "}"
    std::vector<std::string_view> members;
    size_t start = 2;
    for (size_t i = 2; i < end - 1;) {
        const char c = line[i];
        if (c == '"') {
            i = skipString(line, i);
        } else if (c == '{' || c == '[') {
            i = skipValue(line, i);
        } else {
            if (c == ',') {
                members.push_back(line.substr(start, i - start));
                start = i + 1;
            }
            ++i;
        }
    }
    if (start < end - 1) members.push_back(line.substr(start, end - 1 - start));
    std::reverse(members.begin(), members.end());
    std::string out = "[{";
    for (size_t k = 0; k < members.size(); ++k) out.append(k == 0 ? "" : ",").append(members[k]);
    out += '}';
    out.append(line.substr(end));
    return out;
}

template <class TLineChange>
std::string eachLine(std::string_view text, TLineChange change) {
    std::string out;
    for (size_t start = 0; start <= text.size();) {
        const size_t lf = std::min(text.find('\n', start), text.size());
        out += change(text.substr(start, lf - start));
        if (lf == text.size()) break;
        out += '\n';
        start = lf + 1;
    }
    return out;
}

}  // namespace

std::string withMembersReversed(std::string_view text) { return eachLine(text, reverseFirstElement); }

std::string withSpacesAfterSeparators(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            const size_t end = skipString(text, i);
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        out += text[i];
        if (text[i] == ':' || text[i] == ',') out += ' ';
        ++i;
    }
    return out;
}

std::string withCRLF(std::string_view text) {
    std::string out;
    for (const char c : text) out.append(c == '\n' ? "\r\n" : std::string(1, c));
    return out;
}

}  // namespace qdat::testing
