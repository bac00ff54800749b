/*
 * Implements the streams and field helpers. TStream's remaining() and readBuffer() are built only
 * on the four virtual primitives, so they work the same for TMemoryStream, which keeps its bytes
 * in a std::string with its own position, and for TFileStream, which wraps a stdio FILE. Every
 * field helper turns values into little-endian bytes through writeLE/readLE, so the stored form
 * does not depend on the host. Counted reads call checkLeft before allocating, so a corrupt count
 * raises instead of reserving memory. saveToFile goes through TReplacingFile, so the target is
 * replaced whole or not at all.
 */
#include "platform/platform_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/platform_error.h"
#include "platform/platform_replacingFile.h"

namespace qdat {

namespace {

// Each helper always throws and never returns, so a caller needs no value or return after calling
// it.
[[noreturn]] void readError() { throw EQdatError("Stream read error"); }
[[noreturn]] void writeError() { throw EQdatError("Stream write error"); }
[[noreturn]] void seekError() { throw EQdatError("Stream seek error"); }

// Turns an origin and an offset into an absolute position. A result below 0, or above INT64_MAX,
// raises. A result past the size is allowed. Example: with size 100 and soEnd, offset -30 gives
// 70, while offset -130 raises. The overflow test subtracts only a positive offset from INT64_MAX,
// so the test itself cannot overflow.
int64_t resolveSeek(int64_t offset, TSeekOrigin origin, int64_t current, int64_t size) {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = current;
    if (origin == TSeekOrigin::soEnd) base = size;
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        seekError();
    return base + offset;
}

// Byte i holds bits 8*i to 8*i+7 of v, so 0x1234 as uint16_t leaves as 34 12. Callers pass
// unsigned types, casting signed values to the unsigned type of the same width first.
template <class U>
void writeLE(TStream& s, U v) {
    unsigned char b[sizeof(U)];
    for (size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    s.write(b, sizeof(U));
}

// Each byte is widened to U before it is shifted, so shifts of up to 56 stay within U rather than
// int. readBuffer raises on a short read, so v is never built from partial input.
template <class U>
U readLE(TStream& s) {
    unsigned char b[sizeof(U)];
    s.readBuffer(b, sizeof(U));
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(b[i]) << (8 * i));
    return v;
}

// remaining() is never negative, so the cast to uint64_t is exact.
void checkLeft(TStream& s, size_t count) {
    if (static_cast<uint64_t>(s.remaining()) < count) readError();
}

// Must run right after the failing call, before anything else can change errno.
std::string describeErrno() { return std::strerror(errno); }

}  // namespace

// ---- TStream

int64_t TStream::remaining() {
    // A position past the end, which seek allows, gives 0 rather than a negative count.
    const int64_t left = size() - position();
    return left > 0 ? left : 0;
}

// read may return fewer bytes than asked, so it loops. A return of 0 means no more progress can be
// made, so it raises instead of looping forever. Bytes read before the error stay in the buffer.
void TStream::readBuffer(void* buffer, size_t count) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        const size_t n = read(p, count);
        if (n == 0) readError();
        p += n;
        count -= n;
    }
}

// ---- TMemoryStream

size_t TMemoryStream::read(void* buffer, size_t count) {
    const auto size = static_cast<int64_t>(data_.size());
    // A position at or beyond the end, which seek permits, reads as the end.
    if (pos_ >= size || count == 0) return 0;
    const size_t n = std::min(count, static_cast<size_t>(size - pos_));
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return n;
}

void TMemoryStream::write(const void* buffer, size_t count) {
    if (count == 0) return;
    // The end is computed in 64 bits. end < count catches a wrap, and max_size caps what the
    // string can hold.
    const auto end = static_cast<uint64_t>(pos_) + count;
    if (end < count || end > data_.max_size()) writeError();
    try {
        // A write at the end uses append, so growth is amortised. Only a write inside the data, or
        // past its end, takes the resize path.
        if (static_cast<uint64_t>(pos_) == data_.size()) {  // the usual case: appending
            data_.append(static_cast<const char*>(buffer), count);
            pos_ = static_cast<int64_t>(end);
            return;
        }
        // After a seek beyond the end the gap fills with zero bytes. Example: size 10, position
        // 20, writing 4 bytes gives size 24, with bytes 10 to 19 zero.
        if (end > data_.size()) data_.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
        writeError();
    } catch (const std::length_error&) {
        writeError();
    }
    // Runs only after the storage exists. Allocation failures from append or resize have already
    // become write errors.
    std::memcpy(data_.data() + pos_, buffer, count);
    pos_ = static_cast<int64_t>(end);
}

int64_t TMemoryStream::seek(int64_t offset, TSeekOrigin origin) {
    pos_ = resolveSeek(offset, origin, pos_, static_cast<int64_t>(data_.size()));
    return pos_;
}

void TMemoryStream::setSize(int64_t newSize) {
    // pos_ is kept even when the new size cuts below it. Reads then return 0, and a later write
    // refills the gap with zeros.
    if (newSize < 0) seekError();
    try {
        data_.resize(static_cast<size_t>(newSize));
    } catch (const std::bad_alloc&) {
        writeError();
    } catch (const std::length_error&) {
        writeError();
    }
}

void TMemoryStream::clear() {
    data_.clear();
    pos_ = 0;
}

// Reads into a local string and only then moves it in. A failing open, or a short read, therefore
// leaves the current content and position untouched. The size is taken once; if the file shrinks
// meanwhile, readBuffer raises.
void TMemoryStream::loadFromFile(const std::string& path) {
    TFileStream f(path, TFileMode::fmOpenRead);
    const int64_t n = f.size();
    std::string bytes;
    bytes.resize(static_cast<size_t>(n));
    f.readBuffer(bytes.data(), bytes.size());
    data_ = std::move(bytes);
    pos_ = 0;
}

void TMemoryStream::saveToFile(const std::string& path) const {
    // If write throws, commit() is never reached and TReplacingFile's destructor removes the
    // temporary, so the earlier file stays.
    TReplacingFile f(path);
    f.write(data_.data(), data_.size());
    f.commit();
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& path, TFileMode mode) : path_(path) {
    // "w+b" creates or truncates. The two open modes require the file to exist already.
    const char* how = mode == TFileMode::fmOpenRead        ? "rb"
                      : mode == TFileMode::fmOpenReadWrite ? "r+b"
                                                           : "w+b";
    const char* verb = mode == TFileMode::fmCreate ? "Cannot create file \"" : "Cannot open file \"";
    file_ = std::fopen(path.c_str(), how);
    if (file_ == nullptr) throw EQdatError(verb + path + "\": " + describeErrno());
    // fopen can succeed on a directory in read mode. The fstat test closes such a handle and
    // reports EISDIR, and a failing fstat is reported the same way.
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(file_);
        file_ = nullptr;
        throw EQdatError(verb + path + "\": " + std::strerror(EISDIR));
    }
}

TFileStream::~TFileStream() {
    if (file_ != nullptr) std::fclose(file_);
}

// stdio needs a positioning call between a write and a following read, and back.
void TFileStream::switchTo(TLastOp op) {
    if (file_ == nullptr) throw EQdatError("Stream is closed");
    // A zero-byte SEEK_CUR is the positioning call stdio needs on an update stream. It runs only
    // when the direction changes, so a run of reads or a run of writes keeps its buffer.
    if (lastOp_ != TLastOp::none && lastOp_ != op) std::fseek(file_, 0, SEEK_CUR);
    lastOp_ = op;
}

size_t TFileStream::read(void* buffer, size_t count) {
    switchTo(TLastOp::reading);
    // A short count alone may just mean the end of the file. Only ferror turns it into a read
    // error.
    const size_t n = fread_unlocked(buffer, 1, count, file_);
    if (n < count && std::ferror(file_)) readError();
    return n;
}

void TFileStream::write(const void* buffer, size_t count) {
    switchTo(TLastOp::writing);
    if (fwrite_unlocked(buffer, 1, count, file_) != count) writeError();
}

int64_t TFileStream::seek(int64_t offset, TSeekOrigin origin) {
    if (file_ == nullptr) throw EQdatError("Stream is closed");
    // Asking for the position (position(), remaining()) goes straight to ftello. No flush happens
    // and lastOp_ stays as it is.
    if (origin == TSeekOrigin::soCurrent && offset == 0) {
        const off_t pos = ftello(file_);
        if (pos < 0) seekError();
        return pos;
    }
    // size() may flush pending writes first, so soEnd counts bytes still held in the stdio buffer.
    const int64_t target = resolveSeek(offset, origin, ftello(file_), size());
    if (fseeko(file_, static_cast<off_t>(target), SEEK_SET) != 0) seekError();
    // The fseeko satisfies stdio's positioning rule for either direction, so the next read or
    // write needs no extra call.
    lastOp_ = TLastOp::none;
    return target;
}

int64_t TFileStream::size() {
    if (file_ == nullptr) throw EQdatError("Stream is closed");
    // Bytes still in the stdio buffer are not yet in st_size. After writing 10 bytes to a new
    // file, fstat alone could report 0.
    if (lastOp_ == TLastOp::writing) flush();
    struct stat st {};
    if (fstat(fileno(file_), &st) != 0) seekError();
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::flush() {
    if (file_ != nullptr && std::fflush(file_) != 0) writeError();
}

void TFileStream::close() {
    if (file_ == nullptr) return;
    std::FILE* f = file_;
    // file_ is cleared before fclose, so a failing close is still reported but the destructor
    // never closes the handle again.
    file_ = nullptr;
    if (std::fclose(f) != 0) writeError();
}

// ---- field helpers

void writeByte(TStream& s, uint8_t v) { s.write(&v, 1); }
void writeBoolean(TStream& s, bool v) { writeByte(s, v ? 1 : 0); }
// Signed values keep their two's-complement bits: writeInt16(-2) writes FE FF. Floats are stored
// as their IEEE bit pattern through bit_cast.
void writeInt16(TStream& s, int16_t v) { writeLE(s, static_cast<uint16_t>(v)); }
void writeUInt16(TStream& s, uint16_t v) { writeLE(s, v); }
void writeInt32(TStream& s, int32_t v) { writeLE(s, static_cast<uint32_t>(v)); }
void writeUInt32(TStream& s, uint32_t v) { writeLE(s, v); }
void writeInt64(TStream& s, int64_t v) { writeLE(s, static_cast<uint64_t>(v)); }
void writeSingle(TStream& s, float v) { writeLE(s, std::bit_cast<uint32_t>(v)); }
void writeDouble(TStream& s, double v) { writeLE(s, std::bit_cast<uint64_t>(v)); }

void writeText(TStream& s, std::string_view text) {
    // The count is stored as a signed 32-bit value, so longer texts raise before any byte is
    // written.
    if (text.size() > static_cast<size_t>(INT32_MAX)) writeError();
    writeInt32(s, static_cast<int32_t>(text.size()));
    writeBytes(s, text);
}

void writeBytes(TStream& s, std::string_view bytes) { s.write(bytes.data(), bytes.size()); }

uint8_t readByte(TStream& s) {
    uint8_t v = 0;
    s.readBuffer(&v, 1);
    return v;
}
bool readBoolean(TStream& s) { return readByte(s) != 0; }
int16_t readInt16(TStream& s) { return static_cast<int16_t>(readLE<uint16_t>(s)); }
uint16_t readUInt16(TStream& s) { return readLE<uint16_t>(s); }
int32_t readInt32(TStream& s) { return static_cast<int32_t>(readLE<uint32_t>(s)); }
uint32_t readUInt32(TStream& s) { return readLE<uint32_t>(s); }
int64_t readInt64(TStream& s) { return static_cast<int64_t>(readLE<uint64_t>(s)); }
float readSingle(TStream& s) { return std::bit_cast<float>(readLE<uint32_t>(s)); }
double readDouble(TStream& s) { return std::bit_cast<double>(readLE<uint64_t>(s)); }

namespace {

// Arrays of floating-point values move through a chunk in the byte order writeLE/readLE use.
template <class F, class U>
void writeArrayLE(TStream& s, const F* values, size_t count) {
    static_assert(sizeof(F) == sizeof(U));
    constexpr size_t width = sizeof(U);
    // On a little-endian host the memory order already is the stored order.
    if constexpr (std::endian::native == std::endian::little) {
        // The stored order is the machine's: the values leave as they are.
        s.write(values, count * width);
        return;
    }
    // One chunk holds 1024 floats or 512 doubles per write call.
    unsigned char chunk[4096];
    while (count > 0) {
        const size_t n = std::min(count, sizeof(chunk) / width);
        for (size_t i = 0; i < n; ++i) {
            const U v = std::bit_cast<U>(values[i]);
            for (size_t b = 0; b < width; ++b)
                chunk[width * i + b] = static_cast<unsigned char>(v >> (8 * b));
        }
        s.write(chunk, width * n);
        values += n;
        count -= n;
    }
}

template <class F, class U>
void readArrayLE(TStream& s, F* values, size_t count) {
    static_assert(sizeof(F) == sizeof(U));
    constexpr size_t width = sizeof(U);
    // A count * width that would overflow is saturated to SIZE_MAX, so checkLeft raises instead of
    // passing a wrapped, small size. The check runs before any read, so values is untouched on a
    // short stream.
    checkLeft(s, count > SIZE_MAX / width ? SIZE_MAX : count * width);
    if constexpr (std::endian::native == std::endian::little) {
        // The stored order is the machine's: the bytes go straight to their place.
        s.readBuffer(values, count * width);
        return;
    }
    unsigned char chunk[4096];
    while (count > 0) {
        const size_t n = std::min(count, sizeof(chunk) / width);
        s.readBuffer(chunk, width * n);
        for (size_t i = 0; i < n; ++i) {
            U v = 0;
            for (size_t b = 0; b < width; ++b) v |= static_cast<U>(U{chunk[width * i + b]} << (8 * b));
            values[i] = std::bit_cast<F>(v);
        }
        values += n;
        count -= n;
    }
}

}  // namespace

void writeSingles(TStream& s, const float* values, size_t count) {
    writeArrayLE<float, uint32_t>(s, values, count);
}

void readSingles(TStream& s, float* values, size_t count) {
    readArrayLE<float, uint32_t>(s, values, count);
}

void writeDoubles(TStream& s, const double* values, size_t count) {
    writeArrayLE<double, uint64_t>(s, values, count);
}

void readDoubles(TStream& s, double* values, size_t count) {
    readArrayLE<double, uint64_t>(s, values, count);
}

std::string readTextStrict(TStream& s) {
    const int32_t count = readInt32(s);
    // A negative count raises here. readBytes then raises on a count larger than the bytes left.
    if (count < 0) readError();
    return readBytes(s, static_cast<size_t>(count));
}

std::string readText(TStream& s) {
    const int32_t count = readInt32(s);
    // A count of 0 or less consumes only the 4 count bytes and yields the empty text.
    if (count <= 0) return std::string();
    return readBytes(s, static_cast<size_t>(count));
}

std::string readBytes(TStream& s, size_t count) {
    // Checked before the string is allocated. A count of 2^31-1 with 10 bytes left raises instead
    // of reserving 2 GiB.
    checkLeft(s, count);
    std::string bytes(count, '\0');
    s.readBuffer(bytes.data(), count);
    return bytes;
}

}  // namespace qdat
