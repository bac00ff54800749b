// Every index of a loop is done exactly once by one of the team's workers, loop after loop, and
// a failure ends the loop and reaches the caller; the processors counted are those this
// process may run on.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/platform_parallelFor.h"

namespace qdat {
namespace {

TEST(ParallelFor, DoesEveryIndexOnceInRangesOfTheGrain) {
    for (const unsigned helpers : {0u, 1u, 3u}) {
        TParallelFor team(helpers);
        for (const size_t count : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
            for (const size_t grain : {size_t{1}, size_t{7}, size_t{256}}) {
                SCOPED_TRACE(testing::Message() << helpers << " helpers, " << count << " by " << grain);
                std::vector<std::atomic<int>> done(count);
                std::atomic<bool> badRange{false};
                std::atomic<bool> badWorker{false};
                team.run(count, grain, [&](size_t first, size_t end, unsigned worker) {
                    if (first % grain != 0 || end <= first || end - first > grain || end > count) badRange = true;
                    if (worker > team.helpers()) badWorker = true;
                    for (size_t i = first; i < end; ++i) ++done[i];
                });
                EXPECT_FALSE(badRange);
                EXPECT_FALSE(badWorker);
                for (size_t i = 0; i < count; ++i) ASSERT_EQ(done[i].load(), 1) << "index " << i;
            }
        }
    }
}

TEST(ParallelFor, LoopsInQuickSuccessionKeepApart) {
    // A helper that wakes late for one loop must not take part in the next with the old one's
    // indices: each loop counts into its own table.
    TParallelFor team(2);
    std::vector<std::atomic<int>> done(20);
    for (int loop = 1; loop <= 3000; ++loop) {
        team.run(done.size(), 1, [&](size_t first, size_t end, unsigned) {
            for (size_t i = first; i < end; ++i) done[i].fetch_add(1, std::memory_order_relaxed);
        });
        for (size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i].load(), loop) << "index " << i;
    }
}

TEST(ParallelFor, AFailureEndsTheLoopAndReachesTheCaller) {
    for (const unsigned helpers : {0u, 2u}) {
        SCOPED_TRACE(helpers);
        TParallelFor team(helpers);
        std::atomic<int> ranges{0};
        EXPECT_THROW(team.run(10000, 1,
                              [&](size_t first, size_t, unsigned) {
                                  ++ranges;
                                  if (first == 40) throw std::runtime_error("index 40");
                              }),
                     std::runtime_error);
        EXPECT_LT(ranges.load(), 10000);  // the rest was left undone
        // The team serves the next loop as before.
        std::atomic<int> done{0};
        team.run(100, 3, [&](size_t first, size_t end, unsigned) { done += static_cast<int>(end - first); });
        EXPECT_EQ(done.load(), 100);
    }
}

TEST(UsableCores, CountsTheProcessorsOfTheAffinity) {
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&own)));
    int first = 0;
    while (!CPU_ISSET(first, &own)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof own, &own), 0);
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace qdat
