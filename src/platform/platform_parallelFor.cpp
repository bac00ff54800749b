/*
 * Shares a loop's index ranges between the caller, as worker 0, and helper threads that wait in
 * work for signal_ to change. run stores the settings, publishes the loop number in claims_ and
 * then in signal_, and drains ranges itself. Compare-and-swap on claims_ hands each range to one
 * worker only. run then closes the claims, waits for completed_ to reach the number claimed and
 * raises the first stored exception.
 */
#include "platform/platform_parallelFor.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace qdat {

namespace {

// How long a waiting thread polls before it sleeps: a sleep and wake-up take longer than many
// a loop's range.
constexpr std::chrono::microseconds kPollTime{50};
constexpr uint32_t kClosed = std::numeric_limits<uint32_t>::max();

// The loop sits in the high 32 bits and the next range in the low 32. Loop 3 with next 5 packs to
// 0x0000000300000005, and adding 1 raises only next while next stays below kClosed.
uint64_t packClaims(uint32_t loop, uint32_t next) { return static_cast<uint64_t>(loop) << 32 | next; }
uint32_t loopOf(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
uint32_t nextOf(uint64_t v) { return static_cast<uint32_t>(v); }

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The new value once value differs from old: polls first, then sleeps.
uint32_t awaitChange(const std::atomic<uint32_t>& value, uint32_t old) {
    // The clock is checked only after each batch of 64 loads. After that the thread blocks in wait
    // until a notify follows a store that changed the value.
    const auto pollEnd = std::chrono::steady_clock::now() + kPollTime;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            const uint32_t now = value.load(std::memory_order_acquire);
            if (now != old) return now;
            cpuRelax();
        }
        if (std::chrono::steady_clock::now() >= pollEnd) break;
    }
    value.wait(old, std::memory_order_acquire);
    return value.load(std::memory_order_acquire);
}

}  // namespace

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

TParallelFor::TParallelFor(unsigned helpers, const char* threadName) {
    threads_.reserve(helpers);
    for (unsigned i = 1; i <= helpers; ++i) {
        try {
            threads_.emplace_back([this, i, threadName] {
                if (threadName != nullptr) pthread_setname_np(pthread_self(), threadName);
                work(i);
            });
        } catch (const std::system_error&) {
            break;  // the ones started, or none: the caller takes their share
        }
    }
}

TParallelFor::~TParallelFor() {
    stop_.store(true, std::memory_order_relaxed);
    // A fresh loop number differs from any a helper has seen, so all of them wake. stop_ becomes
    // visible to them through this release store.
    signal_.store(++loop_, std::memory_order_release);
    signal_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void TParallelFor::work(unsigned worker) {
    uint32_t seen = 0;
    for (;;) {
        seen = awaitChange(signal_, seen);
        if (stop_.load(std::memory_order_relaxed)) return;
        drain(seen, worker);
    }
}

// The next range of `loop`, or -1 once it has none left (or a newer loop has begun). A claim
// that succeeds holds the loop open: its settings stay those of `loop` until the range is done.
int64_t TParallelFor::claim(uint32_t loop) {
    uint64_t v = claims_.load(std::memory_order_acquire);
    for (;;) {
        // Fails once a newer loop has begun, and once next reaches ranges_; kClosed always reaches
        // it.
        if (loopOf(v) != loop || nextOf(v) >= ranges_.load(std::memory_order_acquire)) return -1;
        if (claims_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return nextOf(v);
    }
}

// No claim succeeds afterwards; the number of ranges claimed.
uint32_t TParallelFor::close() {
    uint64_t v = claims_.load(std::memory_order_acquire);
    // Keeps the loop and sets next to kClosed. The old next counts the successful claims, since
    // each one added one, starting from 0.
    while (!claims_.compare_exchange_weak(v, packClaims(loopOf(v), kClosed), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
    }
    return std::min(nextOf(v), ranges_.load(std::memory_order_relaxed));
}

void TParallelFor::drain(uint32_t loop, unsigned worker) {
    for (int64_t range; (range = claim(loop)) >= 0;) {
        // After a failure, claimed ranges are skipped but still counted, so completed_ still
        // reaches the number claimed.
        if (!failed_.load(std::memory_order_relaxed)) {
            const size_t grain = grain_.load(std::memory_order_relaxed);
            // Range r covers [r*grain, r*grain+grain), cut at count. With count 10 and grain 4
            // this gives [0,4), [4,8) and [8,10).
            const size_t first = static_cast<size_t>(range) * grain;
            const size_t end = std::min(count_.load(std::memory_order_relaxed), first + grain);
            try {
                (*body_.load(std::memory_order_relaxed))(first, end, worker);
            } catch (...) {
                const std::lock_guard lock(errorMutex_);
                if (!error_) error_ = std::current_exception();
                failed_.store(true, std::memory_order_relaxed);
            }
        }
        // The release pairs with run's acquire, so the caller sees the body's writes and error_
        // once run returns.
        completed_.fetch_add(1, std::memory_order_release);
        completed_.notify_one();
    }
}

void TParallelFor::run(size_t count, size_t grain, const TBody& body) {
    grain = std::max<size_t>(grain, 1);
    const size_t ranges = (count + grain - 1) / grain;
    if (ranges == 0) return;
    // With no helpers or only one range, the body runs inline as worker 0 and its exceptions leave
    // run directly.
    if (threads_.empty() || ranges == 1) {
        for (size_t first = 0; first < count; first += grain) body(first, std::min(count, first + grain), 0);
        return;
    }
    if (ranges >= kClosed) throw std::length_error("Too many ranges for one parallel loop.");
    count_.store(count, std::memory_order_relaxed);
    grain_.store(grain, std::memory_order_relaxed);
    body_.store(&body, std::memory_order_relaxed);
    ranges_.store(static_cast<uint32_t>(ranges), std::memory_order_relaxed);
    failed_.store(false, std::memory_order_relaxed);
    completed_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    const uint32_t loop = ++loop_;
    // The settings are stored before this release, so a helper whose claim succeeds sees them.
    // Claims are open before signal_ wakes anyone.
    claims_.store(packClaims(loop, 0), std::memory_order_release);
    signal_.store(loop, std::memory_order_release);
    signal_.notify_all();
    drain(loop, 0);
    // After close no helper starts a range, so none uses body once run has returned.
    const uint32_t claimed = close();
    for (uint32_t done = completed_.load(std::memory_order_acquire); done != claimed;)
        done = awaitChange(completed_, done);
    if (failed_.load(std::memory_order_relaxed)) std::rethrow_exception(error_);
}

}  // namespace qdat
