// The record pool: every slot aligned, live slots never overlap (within a block and across
// blocks prepared ahead), freed slots are reused, and several threads may allocate and free
// at once. The heap readied for a large load.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "platform/platform_memory.h"

namespace qdat {
namespace {

struct TSlot {
    unsigned char* memory;
    std::size_t size;
};

// Allocates every size from 1 to 5000 bytes (beyond the largest size class too), fills each
// slot with its own byte, and checks the bytes once all are live.
void allocateFillAndCheck(std::vector<TSlot>& slots, unsigned char seed) {
    for (std::size_t size = 1; size <= 5000; size += 7) {
        auto* memory = static_cast<unsigned char*>(poolAllocate(size));
        // As aligned as any object of that size can need: its size is a multiple of its alignment.
        const std::size_t needed = std::min<std::size_t>(alignof(std::max_align_t), size & (~size + 1));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(memory) % needed, 0u) << size;
        std::memset(memory, static_cast<unsigned char>(seed + size), size);
        slots.push_back({memory, size});
    }
    for (const TSlot& slot : slots)
        for (std::size_t i = 0; i < slot.size; ++i)
            ASSERT_EQ(slot.memory[i], static_cast<unsigned char>(seed + slot.size)) << slot.size;
}

void freeAll(std::vector<TSlot>& slots) {
    for (const TSlot& slot : slots) poolDeallocate(slot.memory, slot.size);
    slots.clear();
}

TEST(MemoryPool, SlotsAreAlignedAndDisjoint) {
    std::vector<TSlot> slots;
    allocateFillAndCheck(slots, 1);
    std::vector<TSlot> sorted = slots;
    std::sort(sorted.begin(), sorted.end(), [](const TSlot& a, const TSlot& b) { return a.memory < b.memory; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        EXPECT_LE(sorted[i - 1].memory + sorted[i - 1].size, sorted[i].memory);
    freeAll(slots);
}

TEST(MemoryPool, FreedSlotIsReusedForItsSizeClass) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build uses the ordinary heap";
#else
    void* first = poolAllocate(40);
    poolDeallocate(first, 40);
    void* second = poolAllocate(33);  // same 48-byte class
    EXPECT_EQ(second, first);
    poolDeallocate(second, 33);
#endif
}

// Objects that need 8-byte alignment follow each other without gaps, whatever their size;
// others of a 16-byte multiple still start on 16 bytes, also from slots that objects of the
// first kind gave back.
TEST(MemoryPool, NarrowObjectsPackAndFreedOnesNeverServeWideOnes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build uses the ordinary heap";
#else
    // Sizes no other test frees at 8-byte alignment, so that these slots come fresh from a run.
    constexpr std::size_t odd = 2984, even = 3008;  // the second a multiple of 16
    std::vector<char*> narrow;
    for (int i = 0; i < 20; ++i) {
        narrow.push_back(static_cast<char*>(poolAllocate(odd, 8)));
        narrow.push_back(static_cast<char*>(poolAllocate(even, 8)));
    }
    size_t adjacent = 0;
    for (size_t i = 1; i < narrow.size(); ++i) {
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(narrow[i]) % 8, 0u);
        if (narrow[i] == narrow[i - 1] + (i % 2 == 1 ? odd : even)) ++adjacent;
    }
    EXPECT_GE(adjacent, narrow.size() - 4);  // but where a run of the pool ends
    for (size_t i = 0; i < narrow.size(); ++i) poolDeallocate(narrow[i], i % 2 == 0 ? odd : even, 8);
    std::vector<void*> wide;
    for (int i = 0; i < 40; ++i) {
        wide.push_back(poolAllocate(even));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(wide.back()) % 16, 0u) << i;
    }
    for (void* memory : wide) poolDeallocate(memory, even);
#endif
}

TEST(MemoryPool, ThreadsAllocateAndFreeAtOnce) {
    std::vector<std::thread> threads;
    for (unsigned char t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int round = 0; round < 20; ++round) {
                std::vector<TSlot> slots;
                allocateFillAndCheck(slots, static_cast<unsigned char>(t * 50 + round));
                freeAll(slots);
            }
        });
    for (std::thread& thread : threads) thread.join();
}

// Enough memory for several blocks, most of them prepared ahead on the pool's own thread:
// no slot may be handed out twice.
TEST(MemoryPool, BlocksPreparedAheadNeverOverlap) {
    constexpr std::size_t size = 4096;
    constexpr std::size_t count = (std::size_t{96} << 20) / size;
    std::vector<unsigned char*> slots;
    slots.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto* memory = static_cast<unsigned char*>(poolAllocate(size));
        memory[0] = static_cast<unsigned char>(i);
        memory[size - 1] = static_cast<unsigned char>(i >> 8);
        slots.push_back(memory);
    }
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(slots[i][0], static_cast<unsigned char>(i)) << i;
        ASSERT_EQ(slots[i][size - 1], static_cast<unsigned char>(i >> 8)) << i;
    }
    std::vector<unsigned char*> sorted = slots;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(sorted[i - 1] + size, sorted[i]);
    for (unsigned char* memory : slots) poolDeallocate(memory, size);
}

// What the pool takes from the system follows what it hands out: a block is a small share of
// it, so that a small input is not followed by a large block prepared ahead.
TEST(MemoryPool, BlocksGrowWithUse) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build uses the ordinary heap";
#else
    constexpr std::size_t size = 40;
    const std::size_t before = poolBlockBytes();
    std::vector<void*> slots;
    std::size_t handedOut = 0;
    for (const std::size_t target : {std::size_t{1} << 20, std::size_t{8} << 20, std::size_t{48} << 20}) {
        for (; handedOut < target; handedOut += size) slots.push_back(poolAllocate(size));
        // Slots freed by earlier tests may serve some of these, so only the upper bound holds.
        const std::size_t taken = poolBlockBytes() - before;
        // The rest of the current block and the next one: two blocks of 1/32 of it, 512 KiB at least.
        EXPECT_LE(taken, handedOut + std::max<std::size_t>(handedOut / 16, std::size_t{1} << 20) + (std::size_t{1} << 20))
            << target;
    }
    EXPECT_GT(poolBlockBytes(), handedOut / 2);
    for (void* memory : slots) poolDeallocate(memory, size);
#endif
}

// A child made by fork() has no populator thread: a block the parent was preparing at that
// moment must not keep the child waiting for it.
TEST(MemoryPool, ForkedChildAllocatesOnItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build uses the ordinary heap";
#else
    constexpr std::size_t size = 4096;
    constexpr std::size_t count = (std::size_t{40} << 20) / size;  // a new block, hence a new request
    std::vector<void*> slots;
    for (std::size_t i = 0; i < count; ++i) slots.push_back(poolAllocate(size));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (std::size_t i = 0; i < 2 * count; ++i) static_cast<unsigned char*>(poolAllocate(size))[0] = 1;
        _exit(0);
    }
    int status = 0;
    pid_t done = 0;
    for (int wait = 0; wait < 200 && done == 0; ++wait) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) usleep(50000);
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_EQ(done, child) << "the child hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (void* memory : slots) poolDeallocate(memory, size);
#endif
}

// A thread that ends gives the rest of its memory back: threads one after another, each
// allocating a little, share the same stretch of memory.
TEST(MemoryPool, EndedThreadsLeaveNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer build uses the ordinary heap";
#else
    std::vector<std::uintptr_t> addresses;
    for (int t = 0; t < 300; ++t)
        std::thread([&] {
            for (int i = 0; i < 10; ++i) addresses.push_back(reinterpret_cast<std::uintptr_t>(poolAllocate(64)));
        }).join();
    // Each thread's own run would be 300 separate 64 KiB stretches.
    std::vector<std::uintptr_t> stretches;
    for (const std::uintptr_t address : addresses) stretches.push_back(address >> 16);
    std::sort(stretches.begin(), stretches.end());
    stretches.erase(std::unique(stretches.begin(), stretches.end()), stretches.end());
    EXPECT_LT(stretches.size(), 30u);
#endif
}

TEST(MemoryPool, AllocatorServesContainers) {
    std::vector<float, TPoolAllocator<float>> values(512, 2.5f);
    values.resize(2000, 1.0f);  // beyond the largest size class
    EXPECT_EQ(values[511], 2.5f);
    EXPECT_EQ(values[1999], 1.0f);
    std::vector<float, TPoolAllocator<float>> copy = values;
    EXPECT_EQ(copy, values);
}

#if !defined(QDAT_MEMORY_UNDER_ASAN) && defined(__GLIBC__)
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
#if defined(QDAT_MEMORY_UNDER_ASAN) || !defined(__GLIBC__)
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
#if defined(QDAT_MEMORY_UNDER_ASAN) || !defined(__GLIBC__)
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
