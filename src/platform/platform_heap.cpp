#include "platform/platform_heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QDAT_HEAP_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QDAT_HEAP_UNDER_ASAN 1
#endif

#if defined(__GLIBC__) && !defined(QDAT_HEAP_UNDER_ASAN)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#endif

namespace qdat {

#if defined(__GLIBC__) && !defined(QDAT_HEAP_UNDER_ASAN)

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

}  // namespace qdat
