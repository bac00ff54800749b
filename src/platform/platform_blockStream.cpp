/*
 * TBlockReader keeps a 1 MiB window of its source and serves reads from it. It tracks its own
 * position, so a seek costs nothing until the next read, and it moves the source only when the
 * wanted position is not where the source stands. TBlockWriter gathers small writes and passes
 * them on when the next write would overflow the block, or before any read, seek or size, so the
 * target sees the bytes in order.
 */
#include "platform/platform_blockStream.h"

#include <algorithm>
#include <cstring>

#include "platform/platform_error.h"

namespace qdat {

// ---- TBlockReader

TBlockReader::TBlockReader(TStream& source)
    : source_(source), size_(source.size()), pos_(source.position()), sourcePos_(pos_) {}

bool TBlockReader::fill() {
    // A position at or past the size taken at construction reads nothing, even when seek put it
    // there.
    if (pos_ >= size_) return false;
    if (sourcePos_ != pos_) {
        source_.setPosition(pos_);
        sourcePos_ = pos_;
    }
    block_.resize(kBlockSize);
    size_t got = 0;
    // The source may return short reads, so it is read until the block is full or a read returns
    // 0.
    while (got < kBlockSize) {
        const size_t n = source_.read(block_.data() + got, kBlockSize - got);
        if (n == 0) break;
        got += n;
    }
    blockStart_ = pos_;
    blockLength_ = got;
    sourcePos_ += static_cast<int64_t>(got);
    return got > 0;
}

size_t TBlockReader::read(void* buffer, size_t count) {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        // A seek outside the current block, or reading past its end, triggers a fill starting at
        // pos_.
        const bool inBlock = pos_ >= blockStart_ && pos_ < blockStart_ + static_cast<int64_t>(blockLength_);
        if (!inBlock && !fill()) break;
        const auto offset = static_cast<size_t>(pos_ - blockStart_);
        // For example, a count of 10 with 4 bytes left in the block copies 4, then fills the next
        // block for the other 6.
        const size_t n = std::min(count - done, blockLength_ - offset);
        std::memcpy(out + done, block_.data() + offset, n);
        done += n;
        pos_ += static_cast<int64_t>(n);
    }
    return done;
}

void TBlockReader::write(const void* /*buffer*/, size_t /*count*/) { throw EQdatError("Stream write error"); }

int64_t TBlockReader::seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos_ : size_;
    const int64_t target = base + offset;
    if (target < 0) throw EQdatError("Stream seek error");
    pos_ = target;
    return pos_;
}

// ---- TBlockWriter

void TBlockWriter::flush() {
    if (block_.empty()) return;
    target_.write(block_.data(), block_.size());
    block_.clear();
}

void TBlockWriter::write(const void* buffer, size_t count) {
    if (block_.size() + count > kBlockSize) {
        flush();
        // A write of a whole block or more goes straight to the target after the gathered bytes,
        // which keeps the order without copying.
        if (count >= kBlockSize) {
            target_.write(buffer, count);
            return;
        }
    }
    if (block_.capacity() < kBlockSize) block_.reserve(kBlockSize);
    block_.append(static_cast<const char*>(buffer), count);
}

size_t TBlockWriter::read(void* buffer, size_t count) {
    flush();
    return target_.read(buffer, count);
}

int64_t TBlockWriter::seek(int64_t offset, TSeekOrigin origin) {
    flush();
    return target_.seek(offset, origin);
}

int64_t TBlockWriter::size() {
    flush();
    return target_.size();
}

}  // namespace qdat
