/*
 * Collects text, integers and doubles in one growing char array and hands it to the sink on flush.
 * Each writer reserves room, writes in place, then moves used_ to its end, while addSpaces
 * rewrites the part from lineStart_ on.
 */
#include "lib/sim_textBuffer.h"

#include <charconv>
#include <cstring>

namespace qdat {

namespace {
constexpr size_t cMaxNumberText = 400;  // fixed form of the largest double with some decimals
}

TTextBuffer::TTextBuffer(TSink sink, size_t blockSize) : sink_(std::move(sink)), blockSize_(blockSize) {
    // Room for one block plus 64 KiB more.
    data_.resize(blockSize_ + (size_t{1} << 16));
}

// Doubles what is needed: 1000 used plus 400 asked gives 2800.
void TTextBuffer::grow(size_t count) { data_.resize((used_ + count) * 2); }

void TTextBuffer::text(std::string_view value) {
    std::memcpy(reserve(value.size()), value.data(), value.size());
    used_ += value.size();
}

void TTextBuffer::integer(int64_t value) {
    char* first = reserve(24);
    // An int64 needs at most 20 characters, so 24 suffices.
    used_ = std::to_chars(first, first + 24, value).ptr - data_.data();
}

void TTextBuffer::fixed(double value, int decimals) {
    char* first = reserve(cMaxNumberText);
    used_ = std::to_chars(first, first + cMaxNumberText, value, std::chars_format::fixed, decimals).ptr - data_.data();
}

void TTextBuffer::shortest(double value) {
    char* first = reserve(cMaxNumberText);
    char* last = std::to_chars(first, first + cMaxNumberText, value).ptr;
    // Makes the exponent upper case: 1e-07 becomes 1E-07.
    for (char* p = first; p != last; ++p)
        if (*p == 'e') *p = 'E';
    used_ = last - data_.data();
}

void TTextBuffer::addSpaces() {
    // {"a":1,"b":"x,y"} becomes {"a": 1, "b": "x,y"}, since escaped or quoted characters pass
    // unchanged.
    line_.assign(data_, lineStart_, used_ - lineStart_);
    used_ = lineStart_;
    bool inString = false;
    for (size_t i = 0; i < line_.size(); ++i) {
        const char c = line_[i];
        character(c);
        if (inString) {
            if (c == '\\' && i + 1 < line_.size()) character(line_[++i]);
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == ':' || c == ',') {
            character(' ');
        }
    }
}

void TTextBuffer::flush() {
    // An empty buffer never calls the sink.
    if (used_ == 0) return;
    sink_(std::string_view(data_.data(), used_));
    flushed_ += used_;
    used_ = 0;
    lineStart_ = 0;
}

}  // namespace qdat
