#pragma once
// Byte streams over files and memory, and little-endian field helpers.
//
// Fields are written and read byte by byte in little-endian order, whatever the host.
// A text is a signed 32-bit byte count L followed by L bytes of UTF-8; L <= 0 reads as the
// empty text with no bytes behind it (stored files rely on this). A count larger than the
// bytes left in the stream raises instead of allocating.
//
// Failures raise EQdatError: "Stream read error" for a short read, "Stream write error" for
// a failed write, "Stream seek error" for a position before the start. After a failed read
// the position is unspecified.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qdat {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to count bytes and returns how many were read; 0 at the end.
    virtual size_t read(void* buffer, size_t count) = 0;
    // Writes all count bytes or raises.
    virtual void write(const void* buffer, size_t count) = 0;
    // Returns the new position.
    virtual int64_t seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t size() = 0;

    int64_t position() { return seek(0, TSeekOrigin::soCurrent); }
    void setPosition(int64_t pos) { seek(pos, TSeekOrigin::soBeginning); }
    // Bytes between the position and the end; 0 when positioned beyond it.
    int64_t remaining();
    // Reads exactly count bytes or raises "Stream read error".
    void readBuffer(void* buffer, size_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}

    size_t read(void* buffer, size_t count) override;
    void write(const void* buffer, size_t count) override;
    int64_t seek(int64_t offset, TSeekOrigin origin) override;
    int64_t size() override { return static_cast<int64_t>(data_.size()); }

    // The whole content, independent of the position.
    const std::string& bytes() const { return data_; }
    // Grows with zero bytes or cuts; the position is kept.
    void setSize(int64_t newSize);
    void clear();

    // Replaces the content with the file's bytes (position 0) / writes the whole content.
    void loadFromFile(const std::string& path);
    void saveToFile(const std::string& path) const;

private:
    std::string data_;
    int64_t pos_ = 0;
};

enum class TFileMode {
    fmOpenRead,       // existing file, read only
    fmOpenReadWrite,  // existing file, read and write
    fmCreate,         // create or truncate, read and write
};

// Buffered file stream. Late write errors (a full disk) may only show when the buffer is
// flushed: call flush() or close() to see them; the destructor closes silently.
class TFileStream : public TStream {
public:
    // Raises "Cannot open file \"<path>\": <reason>" or "Cannot create file ...". A directory
    // is never opened.
    TFileStream(const std::string& path, TFileMode mode);
    ~TFileStream() override;

    size_t read(void* buffer, size_t count) override;
    void write(const void* buffer, size_t count) override;
    int64_t seek(int64_t offset, TSeekOrigin origin) override;
    int64_t size() override;

    void flush();
    void close();
    const std::string& fileName() const { return path_; }

protected:
    // Takes over an open file; path is the name messages give.
    TFileStream(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    std::FILE* handle() const { return file_; }
    std::FILE* releaseHandle() {
        std::FILE* f = file_;
        file_ = nullptr;
        return f;
    }

private:
    enum class TLastOp { none, reading, writing };
    void switchTo(TLastOp op);

    std::FILE* file_ = nullptr;
    std::string path_;
    TLastOp lastOp_ = TLastOp::none;
};

void writeByte(TStream& s, uint8_t v);
void writeBoolean(TStream& s, bool v);
void writeInt16(TStream& s, int16_t v);
void writeUInt16(TStream& s, uint16_t v);
void writeInt32(TStream& s, int32_t v);
void writeUInt32(TStream& s, uint32_t v);
void writeInt64(TStream& s, int64_t v);
void writeSingle(TStream& s, float v);
void writeDouble(TStream& s, double v);
// Byte count (raises "Stream write error" beyond 2^31-1 bytes), then the bytes.
void writeText(TStream& s, std::string_view text);
// Raw bytes, no count.
void writeBytes(TStream& s, std::string_view bytes);
// count Singles in a row, as writeSingle would write them one by one; for spectra.
void writeSingles(TStream& s, const float* values, size_t count);
// count Doubles in a row, as writeDouble would write them one by one; for grid columns.
void writeDoubles(TStream& s, const double* values, size_t count);

uint8_t readByte(TStream& s);
bool readBoolean(TStream& s);  // any nonzero byte is true
int16_t readInt16(TStream& s);
uint16_t readUInt16(TStream& s);
int32_t readInt32(TStream& s);
uint32_t readUInt32(TStream& s);
int64_t readInt64(TStream& s);
float readSingle(TStream& s);
double readDouble(TStream& s);
std::string readText(TStream& s);
// Exactly count raw bytes; raises when fewer are left.
std::string readBytes(TStream& s, size_t count);
// count Singles in a row; raises before reading when fewer bytes are left.
void readSingles(TStream& s, float* values, size_t count);
// count Doubles in a row; raises before reading when fewer bytes are left.
void readDoubles(TStream& s, double* values, size_t count);
// A text whose count must be 0 or more and within the bytes left: raises "Stream read error"
// otherwise, for readers of files from anywhere that give negative counts no meaning.
std::string readTextStrict(TStream& s);

}  // namespace qdat
