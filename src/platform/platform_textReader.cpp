/*
 * Reads text line by line from an istream. Blocks of bufferSize land in raw_; UTF-16 is decoded to
 * UTF-8 into decoded_, and lines are cut at LF, CR or CR LF. State crosses block borders: skipLF_
 * for a CR that ended a block, pendingByte_ and pendingHigh_ for a UTF-16 unit or surrogate pair
 * split in two, and hintAt_/hintLF_ for the scan that nextLineEndsWithin leaves for readLine.
 * openFile and openFileSection make a reader that owns its stream, rewind resets the state on
 * seekable streams, and TMemoryInputStream exposes a byte range as a seekable istream without
 * copying it.
 */
#include "platform/platform_textReader.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <simdjson.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/platform_error.h"

namespace qdat {

namespace {

bool hasHighBytes(const std::string& s) {
    // ORs every byte, so one pass decides whether any byte is 0x80 or above. Pure ASCII lines then
    // skip UTF-8 validation.
    unsigned char acc = 0;
    for (char c : s) acc |= static_cast<unsigned char>(c);
    return (acc & 0x80) != 0;
}

}  // namespace

TTextReader::TTextReader(std::istream& stream) : stream_(stream) {
    // Sizes and rewind count from start_, where the reader began. On a stream that cannot seek,
    // tellg returns -1 and sets failbit, which clear() removes so reading can go on.
    start_ = stream_.tellg();
    canSeek_ = start_ != std::streampos(-1);
    if (!canSeek_) stream_.clear();
}

TTextReader::~TTextReader() = default;

namespace {

// A file read through its descriptor, which the stream owns and closes. Unbuffered (size 1):
// the reader asks for whole blocks, which then go from the kernel straight into its own
// buffer instead of through the stream's.
class TFileInputStream : public std::istream {
public:
    explicit TFileInputStream(int fileDescriptor)
        : std::istream(nullptr), buffer_(fileDescriptor, std::ios::in | std::ios::binary, 1) {
        // Base classes are built before members, so the istream gets nullptr and the buffer is
        // attached here.
        rdbuf(&buffer_);
    }

private:
    __gnu_cxx::stdio_filebuf<char> buffer_;
};

}  // namespace

std::unique_ptr<TTextReader> TTextReader::openFile(const std::string& path) {
    const int fileDescriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Returns nullptr when open fails, leaving errno as open set it.
    if (fileDescriptor < 0) return nullptr;
    std::unique_ptr<TFileInputStream> file;
    try {
        file = std::make_unique<TFileInputStream>(fileDescriptor);
    } catch (...) {
        ::close(fileDescriptor);
        throw;
    }
    auto reader = std::make_unique<TTextReader>(*file);
    reader->ownedStream_ = std::move(file);
    reader->fileDescriptor_ = fileDescriptor;
    return reader;
}

std::string TTextReader::sameFilePath() const {
    // The /proc/self/fd path names the same open file even after the path is renamed or removed.
    // It is empty for readers that have no descriptor.
    return fileDescriptor_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fileDescriptor_);
}

void TTextReader::liftLimit() {
    // A read that reaches the limit is shorter than a block, so fill() sets atEnd_ although the
    // stream may hold more. Only that case is undone.
    if (limit_ && position_ == *limit_) atEnd_ = false;  // else the stream ended before it
    limit_.reset();
}

std::unique_ptr<TTextReader> TTextReader::openFileSection(const std::string& path, uint64_t from) {
    auto file = std::make_unique<std::ifstream>();
    file->rdbuf()->pubsetbuf(nullptr, 0);  // as openFile: blocks straight into the reader's buffer
    file->open(path, std::ios::in | std::ios::binary);
    if (!file->is_open() || !file->seekg(static_cast<std::streamoff>(from))) return nullptr;
    auto reader = std::make_unique<TTextReader>(*file);
    reader->ownedStream_ = std::move(file);
    // The section starts inside a file, so its first bytes are never taken as a byte order mark.
    reader->detectByteOrderMark_ = false;
    return reader;
}

std::optional<uint64_t> TTextReader::streamSize() const {
    std::streambuf* buf = stream_.rdbuf();
    if (!canSeek_ || buf == nullptr) return std::nullopt;
    // Seeks the buffer directly and then returns to here, so the stream's state flags stay
    // unchanged. Example: a reader started at offset 100 of a 1000-byte file reports 900.
    const std::streampos here = buf->pubseekoff(0, std::ios::cur, std::ios::in);
    const std::streampos end = buf->pubseekoff(0, std::ios::end, std::ios::in);
    buf->pubseekpos(here, std::ios::in);
    if (here == std::streampos(-1) || end == std::streampos(-1) || end < start_) return std::nullopt;
    return static_cast<uint64_t>(end - start_);
}

bool TTextReader::rewind() {
    // Before the first fill() there is nothing to reset.
    if (!started_) return true;
    if (!canSeek_) return false;
    stream_.clear();
    stream_.seekg(start_);
    if (!stream_) return false;
    position_ = 0;
    started_ = false;
    atEnd_ = false;
    // The encoding goes back to ASCII, so the byte order mark is detected again on the next first
    // fill().
    encoding_ = TTextEncoding::teASCII;
    chunk_ = raw_;
    chunkLen_ = chunkPos_ = 0;
    hintAt_ = SIZE_MAX;
    skipLF_ = false;
    pendingByte_ = -1;
    pendingHigh_ = 0;
    return true;
}

// Returns how many bytes the mark takes, 3 for UTF-8 and 2 for UTF-16, and sets the encoding. With
// no mark it returns 0 and leaves the encoding as it is.
size_t TTextReader::byteOrderMark(const unsigned char* bytes, size_t size, TTextEncoding& encoding) {
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        encoding = TTextEncoding::teUTF8;
        return 3;
    }
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        encoding = TTextEncoding::teUTF16LE;
        return 2;
    }
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        encoding = TTextEncoding::teUTF16BE;
        return 2;
    }
    return 0;
}

// Reads the next block and makes it the current chunk; false at the end of the stream.
bool TTextReader::fill() {
    // Clearing the hint here keeps a scan of the previous block from being reused.
    chunkLen_ = chunkPos_ = 0;
    hintAt_ = SIZE_MAX;
    if (atEnd_) return false;
    // A limit caps the request: 10 bytes short of the limit, only 10 are asked for, and the short
    // count then marks the end.
    const size_t wanted = limit_ ? static_cast<size_t>(std::min<uint64_t>(bufferSize, *limit_ - position_)) : bufferSize;
    stream_.read(raw_, static_cast<std::streamsize>(wanted));
    const auto got = static_cast<size_t>(stream_.gcount());
    position_ += got;
    if (got < bufferSize) atEnd_ = true;
    // A short read is the end of the stream only when the stream says so; a failing disk or
    // network file system leaves it bad instead.
    if (stream_.bad()) {
        atEnd_ = true;
        throw EQdatError("Read error");
    }

    const auto* bytes = reinterpret_cast<const unsigned char*>(raw_);
    size_t skip = 0;
    if (!started_) {
        started_ = true;
        // Only the first block is checked for a mark.
        if (detectByteOrderMark_) skip = byteOrderMark(bytes, got, encoding_);
    }
    if (encoding_ == TTextEncoding::teUTF16LE || encoding_ == TTextEncoding::teUTF16BE) {
        decodeUTF16(bytes + skip, got - skip, atEnd_);
        chunk_ = decoded_.data();
        chunkLen_ = decoded_.size();
    } else {
        chunk_ = raw_ + skip;
        chunkLen_ = got - skip;
    }
    // A block can decode to nothing (a lone odd byte); the caller then fills again.
    return chunkLen_ > 0 || !atEnd_;
}

void TTextReader::decodeUTF16(const unsigned char* data, size_t size, bool atEnd) {
    decoded_.clear();
    const bool little = encoding_ == TTextEncoding::teUTF16LE;
    // Example of a pair: D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
    // surrogate not followed by a low one yields a replacement character, and the new unit is then
    // taken on its own.
    auto takeUnit = [&](unsigned char a, unsigned char b) {
        const uint32_t unit = little ? (a | (b << 8)) : ((a << 8) | b);
        if (pendingHigh_ != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                appendUTF8(decoded_, 0x10000 + ((pendingHigh_ - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh_ = 0;
                return;
            }
            appendUTF8(decoded_, replacementCharacter);
            pendingHigh_ = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            pendingHigh_ = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            appendUTF8(decoded_, replacementCharacter);
        else
            appendUTF8(decoded_, unit);
    };
    size_t i = 0;
    // An odd byte left from the previous block pairs with this block's first byte.
    if (pendingByte_ >= 0 && size > 0) {
        takeUnit(static_cast<unsigned char>(pendingByte_), data[0]);
        pendingByte_ = -1;
        i = 1;
    }
    for (; i + 1 < size; i += 2) takeUnit(data[i], data[i + 1]);
    if (i < size) pendingByte_ = data[i];
    if (atEnd) {
        // At the end, a dangling high surrogate or odd byte yields one replacement character, even
        // when both are present.
        if (pendingHigh_ != 0 || pendingByte_ >= 0) appendUTF8(decoded_, replacementCharacter);
        pendingHigh_ = 0;
        pendingByte_ = -1;
    }
}

bool TTextReader::ensureData() {
    for (;;) {
        if (chunkPos_ < chunkLen_) {
            // The LF of a CR LF split across blocks is dropped here, so it never starts an empty
            // line.
            if (skipLF_) {
                skipLF_ = false;
                if (chunk_[chunkPos_] == '\n') {
                    ++chunkPos_;
                    continue;
                }
            }
            return true;
        }
        // Loops because a block can decode to nothing before the true end.
        if (!fill()) return false;
    }
}

// May read a block to find out.
bool TTextReader::endOfStream() { return !ensureData(); }

bool TTextReader::nextLineEndsWithin(size_t bytes) {
    // The LF of a CR LF split across blocks belongs to the line before.
    hintAt_ = chunkPos_ + (skipLF_ && chunkPos_ < chunkLen_ && chunk_[chunkPos_] == '\n' ? 1 : 0);
    // Scans bytes + 1 bytes for an LF only, so a line of exactly bytes characters still counts.
    // readLine reuses this scan when it is next called at the same position, and never rescans
    // those bytes.
    hintScanned_ = std::min(chunkLen_ - hintAt_, bytes + 1);
    hintLF_ = static_cast<const char*>(std::memchr(chunk_ + hintAt_, '\n', hintScanned_));
    return hintLF_ != nullptr;
}

void TTextReader::finishLine(std::string& line) const {
    // UTF-16 text has already been written as UTF-8 by appendUTF8. Other lines are validated only
    // when they hold high bytes, and repaired when invalid.
    if (encoding_ == TTextEncoding::teUTF16LE || encoding_ == TTextEncoding::teUTF16BE) return;
    if (hasHighBytes(line) && !simdjson::validate_utf8(line.data(), line.size())) line = repairUTF8(line);
}

bool TTextReader::readLine(std::string& line) {
    line.clear();
    // Returns false only when no byte is left. An empty line still returns true.
    if (!ensureData()) return false;
    for (;;) {
        const char* begin = chunk_ + chunkPos_;
        const size_t avail = chunkLen_ - chunkPos_;
        const char* lf;
        // A found LF is reused. Otherwise the search resumes past the hintScanned_ bytes already
        // known to hold none.
        if (hintAt_ == chunkPos_)
            lf = hintLF_ != nullptr ? hintLF_
                                    : static_cast<const char*>(std::memchr(begin + hintScanned_, '\n', avail - hintScanned_));
        else
            lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
        hintAt_ = SIZE_MAX;
        const size_t scan = lf ? static_cast<size_t>(lf - begin) : avail;
        // CR is searched only before the LF, so whichever comes first ends the line: "a\rb\n"
        // gives a, then b.
        const char* cr = static_cast<const char*>(std::memchr(begin, '\r', scan));
        const char* end = cr ? cr : lf;
        // A line with no break in this block continues into the next ones. At the end of the
        // stream, a last line without a break is returned as it is.
        if (end == nullptr) {
            line.append(begin, avail);
            chunkPos_ = chunkLen_;
            if (!ensureData()) break;
            continue;
        }
        line.append(begin, static_cast<size_t>(end - begin));
        chunkPos_ += static_cast<size_t>(end - begin) + 1;
        if (*end == '\r') {
            if (chunkPos_ < chunkLen_) {
                if (chunk_[chunkPos_] == '\n') ++chunkPos_;
            } else {
                // The CR closed the block, so its LF, if any, starts the next block; ensureData
                // drops it there.
                skipLF_ = true;
            }
        }
        break;
    }
    finishLine(line);
    return true;
}

TMemoryInputStream::Buffer::Buffer(const char* data, size_t size) {
    char* p = const_cast<char*>(data);  // never written: the buffer is get-only
    // The get area points at the caller's bytes, not a copy, so they must stay alive while the
    // stream is read.
    setg(p, p, p + size);
}

std::streambuf::pos_type TMemoryInputStream::Buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                             std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    off_type base = 0;
    if (dir == std::ios_base::cur)
        base = gptr() - eback();
    else if (dir == std::ios_base::end)
        base = egptr() - eback();
    const off_type target = base + off;
    // Positions are offsets from the start, from 0 to the size inclusive. Anything else returns -1
    // and leaves the read position unchanged. Example: size 10, end minus 3 gives 7.
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
}

std::streambuf::pos_type TMemoryInputStream::Buffer::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

// Copies in one block instead of one character at a time. Near the end it returns fewer than n,
// which istream::read reports through gcount and eof.
std::streamsize TMemoryInputStream::Buffer::xsgetn(char* s, std::streamsize n) {
    const std::streamsize avail = egptr() - gptr();
    const std::streamsize count = std::min(n, avail);
    if (count > 0) {
        std::memcpy(s, gptr(), static_cast<size_t>(count));
        setg(eback(), gptr() + count, egptr());
    }
    return count;
}

TMemoryInputStream::TMemoryInputStream(const char* data, size_t size) : std::istream(nullptr), buffer_(data, size) {
    rdbuf(&buffer_);
}

}  // namespace qdat
