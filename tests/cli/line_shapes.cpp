/*
 * Rewrites a data file's text into equivalent shapes by scanning characters, without parsing JSON.
 * skipString and skipValue find where strings and bracketed values end; they honour backslash
 * escapes and throw invalid_argument when the text ends first. eachLine applies a change to each
 * line and keeps the newlines between lines. outsideStrings copies strings unchanged and hands
 * every other position to a callback. The public functions combine these helpers with the per-line
 * changes.
 */
#include "cli/line_shapes.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace qdat::testing {

namespace {

// Index just past the string that starts with the quote at text[i].
size_t skipString(std::string_view text, size_t i) {
    // A backslash skips the character after it, so an escaped quote does not end the string.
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
    // Braces and brackets share one depth counter; strings are jumped over whole, so brackets
    // inside them do not count.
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
    // Lines not starting with "[{" come back unchanged. For [{"a":1,"b":[2,3]},x] the members are
    // "a":1 and "b":[2,3], giving [{"b":[2,3],"a":1},x].
    if (line.substr(0, 2) != "[{") return std::string(line);
    const size_t end = skipValue(line, 1);  // past the first element's "}"
    std::vector<std::string_view> members;
    size_t start = 2;
    // end - 1 is the index of the first element's closing brace. Commas inside strings and nested
    // values are jumped over, so only top-level commas split members.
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
    // The last member has no comma after it; an empty object yields no members and comes back as
    // "[{}".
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
    // Testing start <= size also processes the piece after a final newline. So "a\n" gives
    // change("a") + "\n" + change(""), keeping the trailing newline, and empty text gives
    // change("") once.
    for (size_t start = 0; start <= text.size();) {
        const size_t lf = std::min(text.find('\n', start), text.size());
        out += change(text.substr(start, lf - start));
        if (lf == text.size()) break;
        out += '\n';
        start = lf + 1;
    }
    return out;
}

// A measurement line has a "vT" key and neither a "classID" key nor a "MARKER" string.
bool isMeasurementLine(std::string_view line) {
    return line.find("\"vT\":") != std::string_view::npos && line.find("\"classID\"") == std::string_view::npos &&
           line.find("\"MARKER\"") == std::string_view::npos;
}

// "46.8999941" as "4.68999941e1", "0.994" as "9.94e-1", "15" as "1.5e1"; zero stays.
std::string exponentForm(std::string_view number) {
    std::string sign, digits;
    if (!number.empty() && number[0] == '-') {
        sign = "-";
        number.remove_prefix(1);
    }
    // The exponent starts one below the count of digits before the point, and each leading zero
    // lowers it by one. For "0.005": point 1, exponent 0, digits "0005", first nonzero digit at 3,
    // so the result is "5e-3".
    const size_t point = number.find('.');
    long exponent = static_cast<long>(point == std::string_view::npos ? number.size() : point) - 1;
    for (const char c : number)
        if (c != '.') digits += c;
    const size_t first = digits.find_first_not_of('0');
    // A number made only of zeros returns unchanged, with its sign and point.
    if (first == std::string::npos) return sign + std::string(number);
    digits.erase(0, first);
    exponent -= static_cast<long>(first);
    return sign + digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "") + "e" +
           std::to_string(exponent);
}

// Strings copied whole; `other` writes what stands at text[i] outside them and returns the
// index past it.
template <class TOther>
std::string outsideStrings(std::string_view text, TOther other) {
    // The callback must return an index past i, or the loop cannot advance.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '"') {
            const size_t end = skipString(text, i);
            out.append(text.substr(i, end - i));
            i = end;
        } else {
            i = other(text, i, out);
        }
    }
    return out;
}

std::string numbersInExponentForm(std::string_view line) {
    if (!isMeasurementLine(line)) return std::string(line);
    return outsideStrings(line, [](std::string_view text, size_t i, std::string& out) {
        // Keys and text values were already copied whole by outsideStrings. So only bare numbers
        // starting with '-' or a digit reach exponentForm; every other character is copied as it
        // is.
        if (text[i] != '-' && (text[i] < '0' || text[i] > '9')) {
            out += text[i];
            return i + 1;
        }
        // The number runs up to the first character outside "-0123456789.". At line end find gives
        // npos, which also ends the outsideStrings loop.
        const size_t end = text.find_first_not_of("-0123456789.", i);
        out += exponentForm(text.substr(i, end - i));
        return end;
    });
}

std::string withoutId(std::string_view line) {
    // For [{"id":7,"vT":... everything after "[{" up to and including the first comma is dropped,
    // giving [{"vT":....
    if (!isMeasurementLine(line) || line.substr(0, 7) != "[{\"id\":") return std::string(line);
    return "[{" + std::string(line.substr(line.find(',') + 1));
}

}  // namespace

std::string withoutMeasurementIds(std::string_view text) { return eachLine(text, withoutId); }

std::string withMeasurementNumbersInExponentForm(std::string_view text) { return eachLine(text, numbersInExponentForm); }

std::string withMembersReversed(std::string_view text) { return eachLine(text, reverseFirstElement); }

std::string withSpacesAfterSeparators(std::string_view text) {
    // Works on the whole text at once, not line by line. Colons and commas inside strings get no
    // space.
    return outsideStrings(text, [](std::string_view text, size_t i, std::string& out) {
        out += text[i];
        if (text[i] == ':' || text[i] == ',') out += ' ';
        return i + 1;
    });
}

std::string withCRLF(std::string_view text) {
    std::string out;
    for (const char c : text) out.append(c == '\n' ? "\r\n" : std::string(1, c));
    return out;
}

}  // namespace qdat::testing
