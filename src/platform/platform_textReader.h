#pragma once
// Buffered line reader for data files: reads the underlying stream in blocks of 4096 bytes,
// detects a byte-order mark and splits lines at LF, CR LF or CR.
//
// Decoding:
// - No byte-order mark: the text is taken as ASCII. Bytes above 127 are kept as they are when
//   they form valid UTF-8 (ASCII is a subset of it); any byte that is not part of a valid UTF-8
//   sequence becomes U+FFFD. A line is therefore never dropped or cut for its bytes, and every
//   line handed out is valid UTF-8.
// - UTF-8 byte-order mark: the mark is dropped, the rest is read as above.
// - UTF-16 LE or BE byte-order mark: converted to UTF-8; unpaired surrogates and a trailing odd
//   byte become U+FFFD.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/platform_utf8.h"

namespace qdat {

enum class TTextEncoding : uint8_t { teASCII, teUTF8, teUTF16LE, teUTF16BE };

class TTextReader {
public:
    static constexpr size_t bufferSize = 4096;

    // Reads from a stream that the caller keeps alive; its current position is the start.
    explicit TTextReader(std::istream& stream);
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;
    ~TTextReader();

    // Opens a file for reading; nullptr when it cannot be opened.
    static std::unique_ptr<TTextReader> openFile(const std::string& path);
    // Opens the part of a file from byte `from` on, as text without a byte-order mark (the
    // part of a file whose start has none); nullptr when it cannot be opened there.
    static std::unique_ptr<TTextReader> openFileSection(const std::string& path, uint64_t from);
    // A path that opens the very file this reader opened, even once it is renamed or
    // removed, while this reader lives; empty for a reader of a stream.
    std::string sameFilePath() const;

    // Reads no further than `bytes` from the start: the stream ends there. Set before the
    // first read.
    void setLimit(uint64_t bytes) { limit_ = bytes; }
    // Reads on beyond the limit, once everything up to it has been read.
    void liftLimit();

    // Next line without its line end; false (and an empty line) at the end of the stream.
    // A stream that fails (a read error, not its end) raises EQdatError "Read error"; the
    // bytes read before it are lost with the line they belong to.
    bool readLine(std::string& line);
    bool endOfStream();
    // True when the text read ahead shows that the next line ends (LF) within `bytes`
    // bytes; false when it does not or cannot tell yet. A hint for sizing a buffer only.
    bool nextLineEndsWithin(size_t bytes);
    // Back to the start of the stream; false when the stream cannot seek back.
    bool rewind();

    // Bytes taken from the stream so far: advances by whole blocks.
    uint64_t position() const { return position_; }
    // Bytes of the stream up to the end of the last line read, its line end included (a LF
    // after a CR that ends a block counts to the next line); for text that is not UTF-16.
    uint64_t lineEnd() const { return position_ - (chunkLen_ - chunkPos_); }
    // Size of the stream from its start position, if the stream can tell.
    std::optional<uint64_t> streamSize() const;
    // Known once the first block has been read.
    TTextEncoding encoding() const { return encoding_; }
    // The length of the byte-order mark the text starts with (0 for none); `encoding` is then
    // the one it names.
    static size_t byteOrderMark(const unsigned char* bytes, size_t size, TTextEncoding& encoding);

private:
    bool fill();
    bool ensureData();
    void decodeUTF16(const unsigned char* data, size_t size, bool atEnd);
    void finishLine(std::string& line) const;

    std::unique_ptr<std::istream> ownedStream_;
    int fileDescriptor_ = -1;  // of a file this reader opened
    std::istream& stream_;
    std::streampos start_;
    bool canSeek_ = false;
    uint64_t position_ = 0;
    std::optional<uint64_t> limit_;
    bool detectByteOrderMark_ = true;
    bool started_ = false;
    bool atEnd_ = false;
    TTextEncoding encoding_ = TTextEncoding::teASCII;

    char raw_[bufferSize];
    std::string decoded_;    // UTF-16 converted to UTF-8
    const char* chunk_ = raw_;
    size_t chunkLen_ = 0;
    size_t chunkPos_ = 0;
    bool skipLF_ = false;    // the last line ended with CR at the end of a block
    int pendingByte_ = -1;   // odd byte of a UTF-16 code unit split across blocks
    uint32_t pendingHigh_ = 0;  // high surrogate waiting for its low half
    // What nextLineEndsWithin saw from chunk position hintAt_, so that readLine need not look
    // again: the LF found, else how far there was none.
    size_t hintAt_ = SIZE_MAX;
    const char* hintLF_ = nullptr;
    size_t hintScanned_ = 0;
};

// Read-only stream over memory the caller keeps alive (tests, fuzzing, in-memory imports).
class TMemoryInputStream : public std::istream {
public:
    TMemoryInputStream(const char* data, size_t size);
    explicit TMemoryInputStream(std::string_view text) : TMemoryInputStream(text.data(), text.size()) {}

private:
    class Buffer : public std::streambuf {
    public:
        Buffer(const char* data, size_t size);

    protected:
        pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
        std::streamsize xsgetn(char* s, std::streamsize n) override;
    };
    Buffer buffer_;
};

}  // namespace qdat
