#pragma once
// Streams that stand in front of another stream and move its bytes in large blocks: a file
// stream makes system calls for the position and size that the readers of small fields ask for
// (and its own buffer is small), so a file of many short records is read and written faster
// through one of these.
#include <cstdint>
#include <string>

#include "platform/platform_stream.h"

namespace qdat {

// Reads `source` from its position on, in blocks; the source's size is taken once, so the
// source must not change while this reader is used. Writing raises "Stream write error".
class TBlockReader final : public TStream {
public:
    static constexpr size_t kBlockSize = 1 << 20;

    explicit TBlockReader(TStream& source);

    size_t read(void* buffer, size_t count) override;
    void write(const void* buffer, size_t count) override;
    int64_t seek(int64_t offset, TSeekOrigin origin) override;
    int64_t size() override { return size_; }

private:
    // Reads the block holding pos_; false at the end of the source.
    bool fill();

    TStream& source_;
    int64_t size_;
    int64_t pos_;
    int64_t sourcePos_;       // where the source stands
    int64_t blockStart_ = 0;  // source position of block_[0]
    std::string block_;
    size_t blockLength_ = 0;
};

// Gathers writes into blocks before they reach `target`; any other call writes what is
// gathered first. Call flush() at the end: the destructor does not write.
class TBlockWriter final : public TStream {
public:
    static constexpr size_t kBlockSize = 1 << 20;

    explicit TBlockWriter(TStream& target) : target_(target) {}

    size_t read(void* buffer, size_t count) override;
    void write(const void* buffer, size_t count) override;
    int64_t seek(int64_t offset, TSeekOrigin origin) override;
    int64_t size() override;
    void flush();

private:
    TStream& target_;
    std::string block_;
};

}  // namespace qdat
