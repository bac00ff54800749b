// Batches come out in the order they were read or submitted, whichever thread prepared them,
// never more than the slots at once; a failure of any stage arrives in its batch's place; and a
// pipeline left early ends without a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_batchPipeline.h"

namespace qdat {
namespace {

// Slot contents as a caller keeps them: the batch number read into it, and whether the caller
// still holds it (a read into a held slot overwrites a batch being taken).
struct TBatches {
    // Every vector has one entry per slot. The atomic flags start false because the vector
    // value-initialises them.
    explicit TBatches(size_t slots) : number(slots), prepared(slots), held(slots) {}
    // The number of the batch most recently read into each slot.
    std::vector<int> number;
    // Set by prepare to ten times the slot's number, so a take can check that preparation finished
    // for that exact batch.
    std::vector<int> prepared;
    // Set by read and cleared by the caller just before release.
    std::vector<std::atomic<bool>> held;
};

// Uneven preparation times, so that later batches often finish before earlier ones.
void jitter(int number) {
    // Every third batch sleeps 200 to 600 microseconds depending on number % 5. For example, batch
    // 3 sleeps 200 + 100 * 3 = 500 microseconds and batch 15 sleeps 200.
    if (number % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 + 100 * (number % 5)));
}

TEST(BatchPipeline, TakesReadBatchesInOrderWithinTheSlots) {
    struct TCase {
        unsigned helpers;
        bool callerPrepares;
        size_t slots;
    };
    // The cases range from no helpers with one slot to three helpers with seven slots, with and
    // without the caller also preparing.
    for (const TCase c : {TCase{0, false, 1}, TCase{1, false, 3}, TCase{3, false, 7}, TCase{1, true, 4},
                          TCase{3, true, 2}}) {
        SCOPED_TRACE(testing::Message() << c.helpers << " helpers, caller prepares " << c.callerPrepares);
        constexpr int batches = 300;
        TBatches slots(c.slots);
        int next = 0;
        std::atomic<bool> overwritten{false};
        std::atomic<int> preparing{0};
        std::atomic<int> mostAtOnce{0};
        TBatchPipeline pipeline(c.slots, c.helpers,
                                {.read =
                                     [&](size_t slot) {
                                         // The read stage ends the stream after batch 299 by
                                         // returning false.
                                         if (next == batches) return false;
                                         // If the slot is still held, the pipeline has read into a
                                         // slot the caller had not released.
                                         if (slots.held[slot].exchange(true)) overwritten = true;
                                         slots.number[slot] = next++;
                                         return true;
                                     },
                                 .prepare =
                                     [&](size_t slot, unsigned worker) {
                                         // Counts the prepares running at once and raises
                                         // mostAtOnce with a compare-exchange loop. On failure the
                                         // loop reloads "most", and it stops once "most" is no
                                         // longer below "now".
                                         const int now = ++preparing;
                                         for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
                                         }
                                         // Worker indexes never exceed the helper count.
                                         EXPECT_LE(worker, c.helpers);
                                         jitter(slots.number[slot]);
                                         slots.prepared[slot] = slots.number[slot] * 10;
                                         --preparing;
                                     },
                                 .callerPrepares = c.callerPrepares});
        std::vector<int> taken;
        // take returns an empty optional once the stream has ended.
        while (const std::optional<size_t> slot = pipeline.take()) {
            EXPECT_EQ(slots.prepared[*slot], slots.number[*slot] * 10);
            taken.push_back(slots.number[*slot]);
            // The held flag is cleared before release, so a read into this slot after release is
            // not counted as an overwrite.
            slots.held[*slot] = false;
            pipeline.release(*slot);
        }
        EXPECT_FALSE(pipeline.take());  // the end stays the end
        std::vector<int> expected(batches);
        for (int i = 0; i < batches; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(taken, expected);
        EXPECT_FALSE(overwritten);
        // No more than one prepare per helper plus one for the caller runs at a time.
        EXPECT_LE(mostAtOnce.load(), static_cast<int>(c.helpers) + 1);
        if (c.helpers >= 3 && !c.callerPrepares) {
            // With three helpers and a caller that does not prepare, the jitter makes overlap near
            // certain.
            EXPECT_GT(mostAtOnce.load(), 1);  // prepared side by side
        }
    }
}

TEST(BatchPipeline, SubmittedBatchesComeBackInOrder) {
    for (const unsigned helpers : {0u, 2u}) {
        SCOPED_TRACE(helpers);
        constexpr size_t slotCount = 5;
        TBatches slots(slotCount);
        // With an empty read stage, batches enter only through freeSlot and submit.
        TBatchPipeline pipeline(slotCount, helpers,
                                {.read = {}, .prepare = [&](size_t slot, unsigned) {
                                     jitter(slots.number[slot]);
                                     slots.prepared[slot] = slots.number[slot] * 10;
                                 }});
        std::vector<int> taken;
        const auto takeOne = [&](bool wait) {
            // take(false) returns empty when the next batch in order is not yet prepared, instead
            // of blocking.
            const std::optional<size_t> slot = pipeline.take(wait);
            if (!slot) return false;
            EXPECT_EQ(slots.prepared[*slot], slots.number[*slot] * 10);
            taken.push_back(slots.number[*slot]);
            pipeline.release(*slot);
            return true;
        };
        // Waiting with nothing submitted returns at once instead of blocking forever.
        EXPECT_FALSE(pipeline.take(true));  // nothing submitted: nothing to wait for
        for (int number = 0; number < 200; ++number) {
            std::optional<size_t> slot;
            while (!(slot = pipeline.freeSlot())) ASSERT_TRUE(takeOne(true));  // all in flight
            slots.number[*slot] = number;
            pipeline.submit(*slot);
            // Drains whatever is already prepared, without waiting.
            while (takeOne(false)) {
            }
        }
        // Finally waits for every remaining submitted batch.
        while (takeOne(true)) {
        }
        ASSERT_EQ(taken.size(), 200u);
        for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], static_cast<int>(i));
    }
}

TEST(BatchPipeline, AStageFailureArrivesInItsBatchsPlace) {
    enum class TStage { read, prepare };
    // Each failing stage is run with no helpers and with two.
    for (const TStage failing : {TStage::read, TStage::prepare}) {
        for (const unsigned helpers : {0u, 2u}) {
            SCOPED_TRACE(testing::Message() << (failing == TStage::read ? "read" : "prepare") << ", " << helpers);
            constexpr int failingBatch = 37;
            std::vector<int> number(5);
            int next = 0;
            TBatchPipeline pipeline(number.size(), helpers,
                                    {.read =
                                         [&](size_t slot) {
                                             if (failing == TStage::read && next == failingBatch)
                                                 throw std::runtime_error("read 37");
                                             number[slot] = next++;
                                             return true;  // endless but for the failure
                                         },
                                     .prepare =
                                         [&](size_t slot, unsigned) {
                                             jitter(number[slot]);
                                             if (failing == TStage::prepare && number[slot] == failingBatch)
                                                 throw std::runtime_error("prepare 37");
                                         }});
            int taken = 0;
            try {
                // The failure is rethrown from take in place of batch 37, after batches 0 to 36
                // have come out in order.
                while (const std::optional<size_t> slot = pipeline.take()) {
                    EXPECT_EQ(number[*slot], taken++);
                    pipeline.release(*slot);
                }
                ADD_FAILURE() << "no failure raised";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), failing == TStage::read ? "read 37" : "prepare 37");
            }
            // Exactly the batches before the failing one were taken.
            EXPECT_EQ(taken, failingBatch);
            EXPECT_FALSE(pipeline.take());  // ended with the failure
        }
    }
}

TEST(BatchPipeline, LeftEarlyItEndsWithoutAHang) {
    // An endless read stage: the caller takes a few batches, or fails in its own take stage, or
    // stops; the helpers end with the pipeline.
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        std::atomic<int> reads{0};
        try {
            // The read always returns true, since the counter is positive after its increment, so
            // only leaving the pipeline ends it.
            TBatchPipeline pipeline(4, 2,
                                    {.read = [&](size_t) { return ++reads > 0; },
                                     .prepare = [](size_t, unsigned) { std::this_thread::sleep_for(std::chrono::microseconds(50)); }});
            for (int i = 0; i < 10; ++i) {
                const std::optional<size_t> slot = pipeline.take();
                ASSERT_TRUE(slot);
                pipeline.release(*slot);
            }
            // Mode 1 throws out of the scope, so the pipeline is destroyed by unwinding while its
            // helpers are still reading.
            if (mode == 1) throw std::runtime_error("disk full");
            if (mode == 2) {
                // After stop, take returns empty instead of waiting for more batches.
                pipeline.stop();
                EXPECT_FALSE(pipeline.take());
            }
        } catch (const std::runtime_error&) {
            EXPECT_EQ(mode, 1);
        }
        // The ten batches taken needed at least ten reads.
        EXPECT_GE(reads.load(), 10);
    }
}

}  // namespace
}  // namespace qdat
