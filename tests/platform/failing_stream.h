#pragma once
// A stream that serves its text and then fails as a broken disk would: the next read after
// the text raises `failure` inside the stream buffer. As an ordinary stream it turns that
// into its bad state; with `passFailure` the exception itself comes through, as it does for
// an allocation that fails while a line is read. Seekable, so that its size is known.
#include <exception>
#include <functional>
#include <istream>
#include <streambuf>
#include <string>

namespace qdat::test {

class TFailingStream : public std::istream {
public:
    TFailingStream(std::string text, std::function<void()> failure, bool passFailure)
        : std::istream(nullptr), buffer_(std::move(text), std::move(failure)) {
        rdbuf(&buffer_);
        if (passFailure) exceptions(std::ios::badbit);
    }

private:
    class TBuffer : public std::streambuf {
    public:
        TBuffer(std::string text, std::function<void()> failure) : text_(std::move(text)), failure_(std::move(failure)) {
            setg(text_.data(), text_.data(), text_.data() + text_.size());
        }

    protected:
        int_type underflow() override {
            failure_();
            return traits_type::eof();
        }
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
            const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
            return seekpos(pos_type(base + off), std::ios_base::in);
        }
        pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
            const off_type at = off_type(pos);
            if (at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
            setg(eback(), eback() + at, egptr());
            return pos;
        }

    private:
        std::string text_;
        std::function<void()> failure_;
    };
    TBuffer buffer_;
};

}  // namespace qdat::test
