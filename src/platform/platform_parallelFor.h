#pragma once
// The processors this process may use, and a team of threads that shares out the indices of a
// loop. The team's threads live as long as it does and wait between loops, polling first: a
// loop may follow the last within microseconds, and a thread woken from sleep takes longer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qdat {

// Processors this process may run on (its affinity, not the machine's); at least 1.
unsigned usableCores();

class TParallelFor {
public:
    // Receives indices [first, end) on worker 0 (the caller) or 1 .. helpers().
    using TBody = std::function<void(size_t first, size_t end, unsigned worker)>;

    // Starts up to `helpers` threads; fewer, or none, when no more can be started.
    explicit TParallelFor(unsigned helpers, const char* threadName = nullptr);
    TParallelFor(const TParallelFor&) = delete;
    TParallelFor& operator=(const TParallelFor&) = delete;
    ~TParallelFor();

    unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }

    // Indices 0 .. count - 1 in ranges of `grain`, each claimed by whichever worker is free, the
    // caller among them; returns once every range claimed is done. After a body has raised no
    // further range is begun, and the first exception is raised here. One loop at a time.
    void run(size_t count, size_t grain, const TBody& body);

private:
    void work(unsigned worker);
    void drain(uint32_t loop, unsigned worker);
    int64_t claim(uint32_t loop);
    uint32_t close();

    std::vector<std::thread> threads_;
    uint32_t loop_ = 0;  // the caller's count of loops
    // The loop and its next range in one word, changed only by compare-and-swap: a claim of a
    // helper that woke late fails once a newer loop has begun.
    std::atomic<uint64_t> claims_{0};
    std::atomic<uint32_t> ranges_{0};  // of the loop being run
    std::atomic<size_t> count_{0};
    std::atomic<size_t> grain_{1};
    std::atomic<const TBody*> body_{nullptr};
    std::atomic<uint32_t> signal_{0};     // the loop begun last
    std::atomic<uint32_t> completed_{0};  // ranges of the loop done
    std::atomic<bool> failed_{false};
    std::atomic<bool> stop_{false};
    std::mutex errorMutex_;
    std::exception_ptr error_;
};

}  // namespace qdat
