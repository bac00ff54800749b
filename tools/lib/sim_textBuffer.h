#pragma once
// Output buffer for generated text files: numbers go in through std::to_chars, and the
// buffer is handed to its sink in large blocks.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qdat {

class TTextBuffer {
public:
    using TSink = std::function<void(std::string_view)>;

    explicit TTextBuffer(TSink sink, size_t blockSize = size_t{4} << 20);
    TTextBuffer(const TTextBuffer&) = delete;
    TTextBuffer& operator=(const TTextBuffer&) = delete;

    void text(std::string_view value);
    void character(char value) {
        *reserve(1) = value;
        ++used_;
    }
    void integer(int64_t value);
    void fixed(double value, int decimals);
    // Shortest text that reads back as the same double; "E" for the exponent.
    void shortest(double value);
    // Other line forms for every line from the next one on: a space after each ":" and ","
    // outside strings, CR LF line ends.
    void setLineForm(bool spaceAfterSeparators, bool crlf) {
        spaces_ = spaceAfterSeparators;
        crlf_ = crlf;
        lineStart_ = used_;
    }
    // Ends a line; passes the buffer on once it holds a block.
    void endLine() {
        if (spaces_) addSpaces();
        if (crlf_) character('\r');
        character('\n');
        lineStart_ = used_;
        if (used_ >= blockSize_) flush();
    }
    void flush();

    uint64_t written() const { return flushed_ + used_; }

private:
    char* reserve(size_t count) {
        if (used_ + count > data_.size()) grow(count);
        return data_.data() + used_;
    }
    void grow(size_t count);
    void addSpaces();
    TSink sink_;
    size_t blockSize_;
    std::string data_;
    size_t used_ = 0;
    uint64_t flushed_ = 0;
    bool spaces_ = false;
    bool crlf_ = false;
    size_t lineStart_ = 0;  // where the open line begins in data_
    std::string line_;      // the open line while addSpaces rewrites it
};

}  // namespace qdat
