#include "platform/platform_memory.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace qdat {

void setUpProcessMemory() {
#if defined(__GLIBC__)
    // One malloc arena for every thread: one worker runs at a time, and the records live in
    // their own pool, so arenas of their own only keep each worker's freed scratch memory
    // resident beside the next one's (about a megabyte of a 10 MB survey's peak).
    mallopt(M_ARENA_MAX, 1);
#endif
}

void releaseWorkerMemory() noexcept {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

#if defined(__GLIBC__) && !defined(QDAT_MEMORY_UNDER_ASAN)

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// glibc's largest mapping threshold: allocations above it are mapped one by one whatever is set.
constexpr std::size_t kMappingThreshold = std::size_t{32} << 20;
constexpr std::size_t kDefaultTopPad = std::size_t{128} << 10;
constexpr std::size_t kLargestGrowth = std::size_t{1} << 30;

int option(std::size_t value) { return static_cast<int>(std::min(value, kLargestGrowth)); }

}  // namespace

void prepareHeapFor(std::size_t bytes) {
    if (bytes < kHugePage) return;
    bytes = std::min(bytes, kLargestGrowth);
    // Columns of a few hundred kilobytes come from the heap too, and nothing freed during the
    // load shrinks it again.
    mallopt(M_MMAP_THRESHOLD, option(kMappingThreshold));
    mallopt(M_TRIM_THRESHOLD, option(2 * bytes));
    // The next growth of the heap takes `bytes` more: a request that the free space at its top
    // (keepcost) cannot serve forces it, and is handed back at once.
    const std::size_t top = mallinfo2().keepcost;
    const std::size_t request = top + 4096;
    if (request >= kMappingThreshold) return;  // would be mapped on its own, growing nothing
    mallopt(M_TOP_PAD, option(bytes));
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    // Volatile: a malloc whose memory is only freed again may be left out by the compiler.
    void* volatile probe = std::malloc(request);
    const auto after = reinterpret_cast<std::uintptr_t>(sbrk(0));
    mallopt(M_TOP_PAD, option(kDefaultTopPad));
    const auto failed = reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(-1));
    if (before != failed && after != failed && after > before) {
        const std::uintptr_t first = (before + kHugePage - 1) & ~(kHugePage - 1);
        const std::uintptr_t last = after & ~(kHugePage - 1);
        if (last > first) static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
    }
    std::free(probe);
}

#else

void prepareHeapFor(std::size_t /*bytes*/) {}

#endif

#if defined(QDAT_MEMORY_UNDER_ASAN)

std::size_t poolBlockBytes() { return 0; }

#else

namespace {

using detail::TPoolSlotClass;
constexpr std::size_t cGranule = detail::cPoolGranule;
constexpr std::size_t cWideAlignment = detail::cPoolWideAlignment;
constexpr std::size_t cClassCount = detail::cPoolClassCount;
// Blocks grow with what the pool holds, so that the memory prepared ahead of use (the rest of
// the current block and the whole next one) stays a small share of it at any input size.
constexpr std::size_t cSmallestBlock = std::size_t{256} << 10;
constexpr std::size_t cLargestBlock = std::size_t{16} << 20;
constexpr std::size_t cBlockShare = 64;  // a block is about 1/64 of the memory mapped before it

// The pool is held for a few instructions at a time and rarely wanted by two threads at once
// (one worker at a time): a spin lock costs a single atomic exchange where a mutex costs two
// library calls, which showed in the import's profile.
class TSpinLock {
public:
    void lock() noexcept {
        while (held_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// Maps and populates the next block on a thread of its own while the current one fills up:
// the kernel's zeroing of fresh pages otherwise costs an import about as much as parsing.
// One block ahead at most.
class TBlockPopulator {
public:
    struct TBlock {
        char* memory;
        std::size_t size;
    };

    // A populated block: the one prepared ahead (waited for if still in the making), else one
    // of `size` bytes mapped here.
    TBlock take(std::size_t size) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return !busy_; });
        if (ready_ != nullptr) return {static_cast<char*>(std::exchange(ready_, nullptr)), readySize_};
        lock.unlock();
        return {static_cast<char*>(mapBlock(size)), size};
    }

    // Around fork(): the child has no populator thread, so a block being prepared would never
    // arrive there; the child forgets it and starts a thread of its own when it needs one.
    void lockForFork() { mutex_.lock(); }
    void unlockInParent() { mutex_.unlock(); }
    void unlockInChild() {
        busy_ = false;
        started_ = false;
        // The parent's thread may have been waiting on them: in the child their state is
        // whatever it was at that moment, and signalling them could wait forever.
        new (&requested_) std::condition_variable;
        new (&done_) std::condition_variable;
        mutex_.unlock();
    }

    std::size_t readyBytes() {
        std::lock_guard lock(mutex_);
        return ready_ != nullptr ? readySize_ : busy_ ? wantedSize_ : 0;
    }

    // Starts preparing a block of `size` bytes.
    void request(std::size_t size) {
        {
            std::lock_guard lock(mutex_);
            if (ready_ != nullptr || busy_) return;
            wantedSize_ = size;
            busy_ = true;
            if (!started_) {
                try {
                    // Never joined: the pool lives until the program ends.
                    std::thread([this] { run(); }).detach();
                    started_ = true;
                } catch (const std::system_error&) {
                    busy_ = false;  // no thread: every block is mapped when needed
                    return;
                }
            }
        }
        requested_.notify_one();
    }

private:
    // nullptr when the system has no memory to give.
    static void* tryMapBlock(std::size_t size) {
        void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) return nullptr;
        // Advice only: without prefaulting the block still works, just slower. No huge pages:
        // on virtual machines whose host backs memory lazily, fresh huge pages cost up to ten
        // times as much to zero as small ones, which the kernel recycles while still warm.
        static_cast<void>(madvise(block, size, MADV_POPULATE_WRITE));
        return block;
    }

    static void* mapBlock(std::size_t size) {
        void* block = tryMapBlock(size);
        if (block == nullptr) throw std::bad_alloc();
        return block;
    }

    void run() {
        pthread_setname_np(pthread_self(), "qdat-pool");  // for profilers and debuggers
        std::unique_lock lock(mutex_);
        for (;;) {
            requested_.wait(lock, [&] { return busy_; });
            const std::size_t size = wantedSize_;
            lock.unlock();
            // A failed mapping leaves nothing ready; take() then maps and reports it itself.
            void* block = tryMapBlock(size);
            lock.lock();
            ready_ = block;
            readySize_ = size;
            busy_ = false;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable requested_;
    std::condition_variable done_;
    bool started_ = false;
    bool busy_ = false;  // a block is being prepared
    std::size_t wantedSize_ = 0;
    void* ready_ = nullptr;
    std::size_t readySize_ = 0;
};

class TPool {
public:
    void* allocate(const TPoolSlotClass& slotClass) {
        if (hasFree_[slotClass.index].load(std::memory_order_relaxed)) {
            std::lock_guard lock(lock_);
            if (TFreeSlot* slot = free_[slotClass.index]) {
                free_[slotClass.index] = slot->next;
                if (slot->next == nullptr) hasFree_[slotClass.index].store(false, std::memory_order_relaxed);
                return slot;
            }
        }
        TRun& run = threadRun();
        const auto skip = [&] { return slotClass.wide ? padding(run.next) : 0; };
        if (static_cast<std::size_t>(run.end - run.next) < slotClass.size + skip()) refill(run, slotClass.size + cGranule);
        void* slot = run.next + skip();
        run.next = static_cast<char*>(slot) + slotClass.size;
        return slot;
    }

    // Neither lock may be held by another thread at the moment of a fork().
    void lockForFork() {
        lock_.lock();
        populator_.lockForFork();
    }
    void unlockAfterFork(bool child) {
        if (child)
            populator_.unlockInChild();
        else
            populator_.unlockInParent();
        lock_.unlock();
    }

    std::size_t blockBytes() {
        std::size_t taken;
        {
            std::lock_guard lock(lock_);
            taken = mapped_;
        }
        return taken + populator_.readyBytes();
    }

    void deallocate(void* memory, std::size_t index) noexcept {
        auto* slot = static_cast<TFreeSlot*>(memory);
        std::lock_guard lock(lock_);
        slot->next = free_[index];
        free_[index] = slot;
        hasFree_[index].store(true, std::memory_order_relaxed);
    }

private:
    struct TFreeSlot {
        TFreeSlot* next;
    };

    // Memory a thread hands out without taking the lock: an import makes millions of records
    // on one thread, and the lock's atomic exchange showed as a third of that thread's time.
    // What is left of it when the thread ends goes back to the pool for the next thread.
    struct TRun {
        char* next = nullptr;
        char* end = nullptr;
        ~TRun();
    };
    // The rest of a run given back, linked through its own first bytes.
    struct TSpareRun {
        char* end;
        TSpareRun* next;
    };
    static constexpr std::size_t cRunSize = std::size_t{64} << 10;

    // Bytes to skip at `at` so that a slot starts on 16 bytes.
    static std::size_t padding(const char* at) {
        return (cWideAlignment - reinterpret_cast<std::uintptr_t>(at) % cWideAlignment) % cWideAlignment;
    }

    static TRun& threadRun() {
        thread_local TRun run;
        return run;
    }

    void giveBack(TRun& run) noexcept {
        if (static_cast<std::size_t>(run.end - run.next) < sizeof(TSpareRun)) return;
        std::lock_guard lock(lock_);
        auto* spare = reinterpret_cast<TSpareRun*>(run.next);
        *spare = {run.end, spareRuns_};
        spareRuns_ = spare;
        run.next = run.end = nullptr;
    }

    // The rest of the thread's run (less than `room`) is left unused.
    void refill(TRun& run, std::size_t room) {
        std::lock_guard lock(lock_);
        if (spareRuns_ != nullptr && static_cast<std::size_t>(spareRuns_->end - reinterpret_cast<char*>(spareRuns_)) >= room) {
            TSpareRun* spare = spareRuns_;
            spareRuns_ = spare->next;
            run.next = reinterpret_cast<char*>(spare);
            run.end = spare->end;
            return;
        }
        if (static_cast<std::size_t>(end_ - next_) < room) addBlock();
        // The end of a block makes a shorter run rather than staying unused.
        const std::size_t size = std::min(std::max(cRunSize, room), static_cast<std::size_t>(end_ - next_));
        run.next = next_;
        run.end = next_ + size;
        next_ += size;
    }

    // The rest of the current block (less than `room`) is left unused.
    void addBlock() {
        const TBlockPopulator::TBlock block = populator_.take(nextBlockSize());
        next_ = block.memory;
        end_ = next_ + block.size;
        mapped_ += block.size;
        populator_.request(nextBlockSize());
    }

    // A whole number of runs.
    std::size_t nextBlockSize() const {
        const std::size_t share = (mapped_ / cBlockShare + cRunSize - 1) / cRunSize * cRunSize;
        return std::clamp(share, cSmallestBlock, cLargestBlock);
    }

    TSpinLock lock_;
    TBlockPopulator populator_;
    TFreeSlot* free_[2 * cClassCount] = {};
    std::atomic<bool> hasFree_[2 * cClassCount] = {};  // a hint, read without the lock
    TSpareRun* spareRuns_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t mapped_ = 0;  // bytes of every block taken so far
};

// Never destroyed: records may still be freed while the program ends.
TPool& pool() {
    static TPool* const instance = [] {
        auto* created = new TPool;
        pthread_atfork([] { pool().lockForFork(); }, [] { pool().unlockAfterFork(false); },
                       [] { pool().unlockAfterFork(true); });
        return created;
    }();
    return *instance;
}

TPool::TRun::~TRun() { pool().giveBack(*this); }

}  // namespace

void* detail::poolTake(const TPoolSlotClass& slotClass) { return pool().allocate(slotClass); }

void detail::poolGive(void* memory, std::size_t slotClassIndex) noexcept { pool().deallocate(memory, slotClassIndex); }

std::size_t poolBlockBytes() { return pool().blockBytes(); }

#endif

}  // namespace qdat
