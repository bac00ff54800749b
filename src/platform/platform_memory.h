#pragma once
// The process's memory policy, in one place: what the process sets as it starts, what a worker
// does as it ends, where records live, how the heap is readied for a large load, and what is
// never freed.
//
// Records (measurements, data records, spectra, and their element storage) live in a pool of
// size classes 8 bytes apart up to 4 KiB, served from blocks that are mapped and prefaulted in
// whole, since a page fault per 4 KiB page otherwise dominates an import. The next block is
// mapped ahead on a thread of the pool's own, so that the kernel zeroes its pages while the
// current block fills. Blocks grow with the pool (each about 1/64 of what it holds, 256 KiB
// to 16 MiB), so that what is prepared ahead stays a small share of the memory at any input
// size. Freed memory returns to its size class for reuse; the blocks stay until the program
// ends. Everything else comes from the C library's malloc, held to one arena.
// Thread-safe. Under AddressSanitizer the records go to the ordinary heap, so that the
// sanitizer still watches every record, and the heap is left as the sanitizer sets it.
#include <cstddef>
#include <limits>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QDAT_MEMORY_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QDAT_MEMORY_UNDER_ASAN 1
#endif

namespace qdat {

// What the process sets before anything else runs: first thing in main, before any thread.
void setUpProcessMemory();

// What a worker does as it ends: one worker runs at a time, and what it freed is its phase's
// scratch memory; handed back now, it does not add to the next phase's peak.
void releaseWorkerMemory() noexcept;

// Readies the heap for a large load made of many small allocations (the spectra of a GSF
// file). Fresh memory costs a page fault per 4 KiB page on first touch, and on a virtual
// machine such a fault costs more than reading the page's bytes from the file: loading a GSF
// of 84 MB spent three quarters of its time in them. Memory advised for transparent huge
// pages faults once per 2 MiB instead.
// Grows the heap by about `bytes` at once and advises that part for huge pages, so that the
// allocations that follow (each up to the allocator's largest mapping threshold, 32 MiB) take
// their memory from it; what is freed then stays with the heap instead of going back to the
// system. For a program that holds what it loads until it ends: call it once, before the load.
// Does nothing where the allocator offers no such way, and under AddressSanitizer.
void prepareHeapFor(std::size_t bytes);

// The one object of class T, made on first use and never destroyed: when the front end
// returns, every worker has ended and every output file is closed, and freeing millions of
// records one by one would only delay the exit. Held by a static, so that the leak checker
// still sees it reachable.
template <class T>
T& keptUntilExit() {
    static T* const kept = new T;
    return *kept;
}

inline constexpr std::size_t cPoolDefaultAlignment = 16;

namespace detail {

// Slots are 8 bytes apart: the records are mostly 32 and 56 bytes long. An object's size is a
// multiple of its alignment, so a slot whose size is a multiple of 16 starts on 16 bytes and
// any other on 8, which is what any object of that size can need; an object that says it
// needs 8 gets a slot of a class of its own that starts on 8, so that the records, which
// follow each other in a run, lose nothing between them. Worked out here, so that a record's
// constant size and alignment decide its class where it is made.
inline constexpr std::size_t cPoolGranule = 8;
inline constexpr std::size_t cPoolWideAlignment = 16;
inline constexpr std::size_t cPoolLargestSlot = 4096;
inline constexpr std::size_t cPoolClassCount = cPoolLargestSlot / cPoolGranule;

struct TPoolSlotClass {
    std::size_t index;  // into free lists of 2 * cPoolClassCount
    std::size_t size;
    bool wide;          // starts on 16 bytes
};

constexpr TPoolSlotClass poolSlotClass(std::size_t size, std::size_t alignment) {
    const std::size_t sizeClass = size == 0 ? 0 : (size - 1) / cPoolGranule;
    const std::size_t slotSize = (sizeClass + 1) * cPoolGranule;
    const bool wideSize = slotSize % cPoolWideAlignment == 0;
    const bool wide = wideSize && alignment > cPoolGranule;
    return {sizeClass + (wideSize && !wide ? cPoolClassCount : 0), slotSize, wide};
}

void* poolTake(const TPoolSlotClass& slotClass);
void poolGive(void* memory, std::size_t slotClassIndex) noexcept;

}  // namespace detail

// Memory for an object of `size` bytes that needs `alignment` (at most 16). Without it, what
// any object of that size may need: a size that is a multiple of 16 starts on 16 bytes.
inline void* poolAllocate(std::size_t size, std::size_t alignment = cPoolDefaultAlignment) {
#if defined(QDAT_MEMORY_UNDER_ASAN)
    static_cast<void>(alignment);
    return ::operator new(size);
#else
    if (size > detail::cPoolLargestSlot) return ::operator new(size);
    return detail::poolTake(detail::poolSlotClass(size, alignment));
#endif
}

// `size` and `alignment` are those given to poolAllocate.
inline void poolDeallocate(void* memory, std::size_t size, std::size_t alignment = cPoolDefaultAlignment) noexcept {
#if defined(QDAT_MEMORY_UNDER_ASAN)
    static_cast<void>(size);
    static_cast<void>(alignment);
    ::operator delete(memory);
#else
    if (memory == nullptr) return;
    if (size > detail::cPoolLargestSlot) {
        ::operator delete(memory);
        return;
    }
    detail::poolGive(memory, detail::poolSlotClass(size, alignment).index);
#endif
}

// Bytes of the blocks taken from the system so far, the one prepared ahead included; 0 where
// everything goes to the ordinary heap.
std::size_t poolBlockBytes();

// Standard allocator on the pool, for the element storage of containers.
template <class T>
struct TPoolAllocator {
    using value_type = T;

    TPoolAllocator() noexcept = default;
    template <class U>
    TPoolAllocator(const TPoolAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(poolAllocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* memory, std::size_t n) noexcept { poolDeallocate(memory, n * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const TPoolAllocator<U>&) const noexcept {
        return true;
    }
};

// Memory for a record or its element storage, from the pool. No record needs more than 8-byte
// alignment, so records of 16-byte multiples need not be spaced out to 16; `size` is the one
// given to allocateRecord when freeing.
inline constexpr std::size_t cRecordAlignment = 8;
inline void* allocateRecord(std::size_t size) { return poolAllocate(size, cRecordAlignment); }
inline void freeRecord(void* memory, std::size_t size) noexcept { poolDeallocate(memory, size, cRecordAlignment); }

}  // namespace qdat
