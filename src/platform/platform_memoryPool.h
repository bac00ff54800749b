#pragma once
// Memory for the many small records of a project (measurements, data records, spectra):
// size classes 8 bytes apart up to 4 KiB, served from blocks that are mapped and prefaulted in
// whole, since a page fault per 4 KiB page otherwise dominates an import. The next block is
// mapped ahead on a thread of the pool's own, so that the kernel zeroes its pages while the
// current block fills. Blocks grow with the pool (each about 1/64 of what it holds, 256 KiB
// to 16 MiB), so that what is prepared ahead stays a small share of the memory at any input
// size. Freed memory returns to its size class for reuse; the blocks stay until the program
// ends.
// Thread-safe. Under AddressSanitizer everything goes to the ordinary heap, so that the
// sanitizer still watches every record.
#include <cstddef>
#include <limits>
#include <new>

namespace qdat {

inline constexpr std::size_t cPoolDefaultAlignment = 16;

// Memory for an object of `size` bytes that needs `alignment` (at most 16). Without it, what
// any object of that size may need: a size that is a multiple of 16 starts on 16 bytes.
void* poolAllocate(std::size_t size, std::size_t alignment = cPoolDefaultAlignment);
// `size` and `alignment` are those given to poolAllocate.
void poolDeallocate(void* memory, std::size_t size, std::size_t alignment = cPoolDefaultAlignment) noexcept;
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

}  // namespace qdat
