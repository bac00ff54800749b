#include "export/unit_chunkedFormatter.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace qdat {

namespace {

// The helper takes the odd chunks, into two buffers in turn, so that it can work on one
// while the calling thread writes the other.
class TChunkHelper {
public:
    TChunkHelper(size_t rowCount, size_t chunkRows, const TRowFormat& format)
        : rowCount_(rowCount), chunkRows_(chunkRows), format_(format) {}

    void start() { thread_ = std::thread([this] { run(); }); }

    ~TChunkHelper() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // The text of odd chunk `chunk` once it is made; raises the helper's exception instead.
    const std::string& wait(size_t chunk) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return made_ > chunk || failure_; });
        if (made_ <= chunk) std::rethrow_exception(failure_);
        return buffers_[slot(chunk)];
    }

    // Chunk `chunk` is written: its buffer may take the next one.
    void release(size_t chunk) {
        {
            std::lock_guard lock(mutex_);
            written_ = chunk + 1;
        }
        changed_.notify_all();
    }

private:
    static size_t slot(size_t chunk) { return (chunk / 2) % 2; }

    void run() {
        try {
            for (size_t chunk = 1; chunk * chunkRows_ < rowCount_; chunk += 2) {
                {
                    std::unique_lock lock(mutex_);
                    // The buffer's previous chunk, two odd chunks back, must be written.
                    changed_.wait(lock, [&] { return stop_ || chunk < 4 || written_ > chunk - 4; });
                    if (stop_) return;
                }
                std::string& out = buffers_[slot(chunk)];
                out.clear();
                const size_t end = std::min(rowCount_, (chunk + 1) * chunkRows_);
                for (size_t row = chunk * chunkRows_; row < end; ++row) format_(row, 1, out);
                {
                    std::lock_guard lock(mutex_);
                    made_ = chunk + 1;
                }
                changed_.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            failure_ = std::current_exception();
        }
        changed_.notify_all();
    }

    const size_t rowCount_;
    const size_t chunkRows_;
    const TRowFormat& format_;
    std::string buffers_[2];
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t made_ = 0;     // chunks before this one made (odd ones by the helper)
    size_t written_ = 0;  // chunks before this one written
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

void formatRowsInChunks(size_t rowCount, size_t chunkRows, const TRowFormat& format, const TChunkWrite& write) {
    chunkRows = std::max<size_t>(chunkRows, 1);
    std::string own;
    TChunkHelper helper(rowCount, chunkRows, format);
    bool helped = rowCount > chunkRows;
    if (helped) {
        try {
            helper.start();
        } catch (const std::system_error&) {
            helped = false;
        }
    }
    for (size_t chunk = 0; chunk * chunkRows < rowCount; ++chunk) {
        const size_t first = chunk * chunkRows;
        const size_t end = std::min(rowCount, first + chunkRows);
        if (helped && chunk % 2 == 1) {
            write(first, end, helper.wait(chunk));
            helper.release(chunk);
            continue;
        }
        own.clear();
        for (size_t row = first; row < end; ++row) format(row, 0, own);
        write(first, end, own);
        if (helped) helper.release(chunk);
    }
}

}  // namespace qdat
