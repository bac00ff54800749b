#include "platform/platform_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qdat {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QDAT_TEST_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QDAT_TEST_UNDER_ASAN 1
#endif

#if !defined(QDAT_TEST_UNDER_ASAN) && defined(__GLIBC__)
// The size of the largest mapping of this process advised for huge pages ("hg" in its flags).
uint64_t largestHugePageAdvisedMapping() {
    std::ifstream smaps("/proc/self/smaps");
    uint64_t largest = 0, size = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("Size:", 0) == 0) {
            std::istringstream(line.substr(5)) >> size;
            size *= 1024;
        } else if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos) {
            largest = std::max(largest, size);
        }
    }
    return largest;
}
#endif

TEST(Heap, GrowsOnceAndAdvisesTheGrowthForHugePages) {
#if defined(QDAT_TEST_UNDER_ASAN) || !defined(__GLIBC__)
    GTEST_SKIP() << "the sanitizer's allocator is not prepared";
#else
    constexpr size_t kBytes = size_t{64} << 20;
    prepareHeapFor(kBytes);
    // The growth waits at the top of the heap, untouched, for the allocations to come.
    EXPECT_GE(mallinfo2().keepcost, kBytes - (size_t{4} << 20));
    if (std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        EXPECT_GE(largestHugePageAdvisedMapping(), kBytes - (size_t{4} << 20));
    }

    // Many small pieces and a column of a few hundred kilobytes come from it, and freeing
    // them keeps it.
    std::vector<void*> pieces;
    for (int i = 0; i < 10000; ++i) pieces.push_back(std::malloc(2048));
    void* column = std::malloc(300000);
    const size_t left = mallinfo2().keepcost;
    EXPECT_GE(left, kBytes - 10000 * 2100 - 300000 - (size_t{4} << 20));
    for (void* p : pieces) std::free(p);
    std::free(column);
    EXPECT_GE(mallinfo2().keepcost, left);
#endif
}

TEST(Heap, LeavesTheHeapAloneForSmallLoads) {
#if defined(QDAT_TEST_UNDER_ASAN) || !defined(__GLIBC__)
    GTEST_SKIP() << "the sanitizer's allocator is not prepared";
#else
    const size_t before = mallinfo2().arena;
    prepareHeapFor(0);
    prepareHeapFor(size_t{1} << 20);
    EXPECT_EQ(mallinfo2().arena, before);
#endif
}

}  // namespace
}  // namespace qdat
