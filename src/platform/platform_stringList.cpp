/*
 * Implements TStringList over a vector of value/object pairs. Every access by position goes
 * through checkIndex, and every lookup by text goes through sameText, which follows the
 * case-sensitivity flag. Two text forms rebuild or render the whole list. Line text splits at line
 * breaks. Comma text quotes items with needsQuotes/appendQuoted and unquotes them with readQuoted.
 */
#include "platform/platform_stringList.h"

#include "platform/platform_error.h"

namespace qdat {

namespace {

// Code 0 is not blank, so NUL bytes stay inside unquoted items. Bytes 128 and above are never
// blank, whether char is signed (negative) or unsigned (above 32).
bool isBlank(char c) { return c >= 1 && c <= 32; }

// Only A to Z shift, by 32, so the bytes of UTF-8 sequences compare exactly.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool needsQuotes(std::string_view s) {
    for (char c : s)
        if (isBlank(c) || c == '"' || c == ',') return true;
    return false;
}

// Example: a"b becomes "a""b".
void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// Reads a quoted item starting at text[i] == '"'; leaves i behind the closing quote.
std::string readQuoted(std::string_view text, size_t& i) {
    // i starts on the opening quote. An unclosed quote returns the rest of the text, with i at
    // text.size().
    std::string item;
    ++i;
    while (i < text.size()) {
        if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
                item += '"';
                i += 2;
                continue;
            }
            ++i;
            return item;
        }
        item += text[i++];
    }
    return item;
}

}  // namespace

void TStringList::checkIndex(int index) const {
    if (index < 0 || index >= count())
        throw EQdatError("List index out of bounds (" + std::to_string(index) + ")");
}

bool TStringList::sameText(std::string_view a, std::string_view b) const {
    if (caseSensitive_) return a == b;
    // Texts of differing length never match, so the loop only runs on equal sizes.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

const std::string& TStringList::get(int index) const {
    checkIndex(index);
    return items_[static_cast<size_t>(index)].value;
}

void TStringList::set(int index, std::string value) {
    checkIndex(index);
    items_[static_cast<size_t>(index)].value = std::move(value);
}

void* TStringList::object(int index) const {
    checkIndex(index);
    return items_[static_cast<size_t>(index)].object;
}

void TStringList::setObject(int index, void* object) {
    checkIndex(index);
    items_[static_cast<size_t>(index)].object = object;
}

int TStringList::add(std::string value, void* object) {
    items_.push_back(Item{std::move(value), object});
    return count() - 1;
}

void TStringList::insert(int index, std::string value, void* object) {
    // index == count() is allowed and appends; any other index must already exist.
    if (index != count()) checkIndex(index);
    items_.insert(items_.begin() + index, Item{std::move(value), object});
}

void TStringList::erase(int index) {
    checkIndex(index);
    items_.erase(items_.begin() + index);
}

void TStringList::addStrings(const TStringList& other) {
    // Object pointers are copied as they are; neither list owns them.
    items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

int TStringList::indexOf(std::string_view value) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (sameText(items_[i].value, value)) return static_cast<int>(i);
    return -1;
}

int TStringList::indexOfObject(const void* object) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].object == object) return static_cast<int>(i);
    return -1;
}

std::string TStringList::text() const {
    std::string out;
    for (const auto& item : items_) {
        out += item.value;
        out += '\n';
    }
    return out;
}

// Example: "a\r\nb\n" gives a, b, and "a\n\nb" gives a, "", b. A final break adds nothing, because
// the loop stops once start reaches the size.
void TStringList::setText(std::string_view text) {
    items_.clear();
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            add(std::string(text.substr(start)));
            return;
        }
        add(std::string(text.substr(start, end - start)));
        start = end + 1;
        // CR LF is consumed as one break, so it yields no empty line between them.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

std::string TStringList::commaText() const {
    // Without this case, one empty item and an empty list would both write nothing.
    if (items_.size() == 1 && items_[0].value.empty()) return "\"\"";
    std::string out;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& s = items_[i].value;
        if (needsQuotes(s))
            appendQuoted(out, s);
        else
            out += s;
    }
    return out;
}

// Example: "a b" gives a, b; ",a" gives "", a, since the scan stops at once on the comma.
void TStringList::setCommaText(std::string_view text) {
    items_.clear();
    size_t i = 0;
    const auto skipBlanks = [&] {
        while (i < text.size() && isBlank(text[i])) ++i;
    };
    skipBlanks();
    while (i < text.size()) {
        if (text[i] == '"') {
            add(readQuoted(text, i));
        } else {
            const size_t start = i;
            while (i < text.size() && !isBlank(text[i]) && text[i] != ',') ++i;
            add(std::string(text.substr(start, i - start)));
        }
        skipBlanks();
        if (i < text.size() && text[i] == ',') {
            ++i;
            skipBlanks();
            // Example: "a," gives a, "".
            if (i == text.size()) add(std::string());
        }
    }
}

}  // namespace qdat
