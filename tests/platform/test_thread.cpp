/*
 * Checks TThread, a worker whose work is an overridden execute. A thread starts suspended and may
 * be started once; waitFor joins it and delivers onTerminate on the caller, while a thread that
 * ends unwaited has its notification queued until processPendingNotifications drains it on the
 * calling thread. An exception escaping execute becomes a message passed to executeFailed and kept
 * as fatalException. Destroying a thread stops it and drops any queued notification. TLambdaThread
 * runs a given body and records failures; TSpinner loops until terminate is requested.
 */
#include "platform/platform_thread.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_error.h"
#include "platform/process_status.h"

namespace qdat {
namespace {

class TLambdaThread : public TThread {
public:
    // The body receives the thread itself so that it can query it.
    explicit TLambdaThread(std::function<void(TLambdaThread&)> body) : body_(std::move(body)) {}
    ~TLambdaThread() override {
        // The body is a member: it must not outlive this part of the object.
        terminate();
        // waitFor runs only for a thread not yet finished.
        if (!finished()) waitFor();
    }

    std::vector<std::string> failures;  // messages handed to executeFailed

protected:
    void execute() override { body_(*this); }
    void executeFailed(const std::string& message) override { failures.push_back(message); }

private:
    std::function<void(TLambdaThread&)> body_;
};

// Spins until asked to stop; holds no members so the base destructor may stop it.
std::atomic<int> gSpinnerRunning{0};
class TSpinner : public TThread {
protected:
    void execute() override {
        // The counter shows that the body has begun; it is global because TSpinner keeps no
        // members of its own.
        gSpinnerRunning.fetch_add(1);
        while (!terminated()) std::this_thread::yield();
    }
};

// Drains the queue until pred holds; bounded so that a broken queue fails instead of hanging.
bool pumpUntil(const std::function<bool()>& pred) {
    // Gives up after 20 seconds and returns false, so callers ASSERT on it instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Draining the queue on this thread is what lets queued onTerminate callbacks run here.
        TThread::processPendingNotifications();
        std::this_thread::yield();
    }
    return true;
}

TEST(PlatformThread, CreatedSuspendedAndWaitForWithoutStartReturns) {
    std::atomic<int> runs{0};
    int notifications = 0;
    {
        TLambdaThread t([&](TLambdaThread&) { runs++; });
        t.onTerminate = [&](TThread&) { notifications++; };
        // A thread never started makes waitFor return at once, and neither runs nor notifies when
        // it is destroyed.
        t.waitFor();
        EXPECT_FALSE(t.finished());
    }
    TThread::processPendingNotifications();
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(notifications, 0);
}

TEST(PlatformThread, WaitForRunsNotificationOnCallerOnce) {
    std::atomic<int> runs{0};
    std::thread::id workerId;
    std::vector<std::thread::id> notifiedOn;
    TLambdaThread t([&](TLambdaThread&) {
        workerId = std::this_thread::get_id();
        runs++;
    });
    t.onTerminate = [&](TThread& sender) {
        EXPECT_EQ(&sender, &t);
        EXPECT_TRUE(sender.finished());
        notifiedOn.push_back(std::this_thread::get_id());
    };
    t.start();
    t.waitFor();
    // The second waitFor, and the drain after it, must not deliver the notification again.
    t.waitFor();
    TThread::processPendingNotifications();
    EXPECT_EQ(runs.load(), 1);
    ASSERT_EQ(notifiedOn.size(), 1u);
    EXPECT_EQ(notifiedOn[0], std::this_thread::get_id());
    EXPECT_NE(workerId, std::this_thread::get_id());
    EXPECT_TRUE(t.fatalException().empty());
}

TEST(PlatformThread, StartTwiceRaises) {
    TLambdaThread t([](TLambdaThread&) {});
    t.start();
    // A second start raises even though the first run may already have ended.
    EXPECT_THROW(t.start(), EQdatError);
    t.waitFor();
}

TEST(PlatformThread, ThreeChainedWorkersNestInsideFirstWait) {
    // Each notification starts the next worker and waits for it, as the parser object does.
    std::vector<std::string> log;
    // The vector owns every worker so that each one outlives the nested launches; raw keeps a
    // pointer after the move.
    std::vector<std::unique_ptr<TLambdaThread>> workers;
    std::function<void(int)> launch = [&](int n) {
        auto w = std::make_unique<TLambdaThread>([&log, n](TLambdaThread&) {
            log.push_back("run" + std::to_string(n));
        });
        w->onTerminate = [&, n](TThread& sender) {
            EXPECT_TRUE(sender.finished());
            log.push_back("end" + std::to_string(n));
            if (n < 3) launch(n + 1);
            log.push_back("back" + std::to_string(n));
        };
        TLambdaThread* raw = w.get();
        workers.push_back(std::move(w));
        raw->start();
        raw->waitFor();
        log.push_back("waited" + std::to_string(n));
    };
    launch(1);
    // Trace: the wait for worker 1 delivers end1, whose callback launches worker 2 and waits
    // inside it, and so on, so the "back"/"waited" entries unwind innermost first: 3, then 2, then
    // 1.
    const std::vector<std::string> expected = {"run1", "end1", "run2", "end2", "run3", "end3",
                                               "back3", "waited3", "back2", "waited2",
                                               "back1", "waited1"};
    EXPECT_EQ(log, expected);
    TThread::processPendingNotifications();
    // Draining afterwards adds nothing, since each notification was delivered during its wait.
    EXPECT_EQ(log.size(), expected.size());
}

TEST(PlatformThread, UnwaitedNotificationIsQueuedForCaller) {
    std::atomic<bool> release{false};
    std::vector<std::thread::id> notifiedOn;
    TLambdaThread t([&](TLambdaThread&) {
        while (!release.load()) std::this_thread::yield();
    });
    t.onTerminate = [&](TThread&) { notifiedOn.push_back(std::this_thread::get_id()); };
    t.start();
    // While the body still runs, draining the queue has nothing to deliver.
    TThread::processPendingNotifications();
    EXPECT_TRUE(notifiedOn.empty());  // still running: nothing to deliver
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return !notifiedOn.empty(); }));
    ASSERT_EQ(notifiedOn.size(), 1u);
    EXPECT_EQ(notifiedOn[0], std::this_thread::get_id());
    t.waitFor();  // already delivered: not again
    TThread::processPendingNotifications();
    EXPECT_EQ(notifiedOn.size(), 1u);
}

TEST(PlatformThread, SelfFreeingChainThroughQueue) {
    // Without waiting, each notification frees its worker and starts the next one.
    std::vector<int> ended;
    std::function<void(int)> launch = [&](int n) {
        auto* w = new TLambdaThread([](TLambdaThread&) {});
        w->onTerminate = [&, n](TThread& sender) {
            ended.push_back(n);
            delete &sender;
            if (n < 3) launch(n + 1);
        };
        w->start();
    };
    launch(1);
    // Nobody waits here, so all three notifications arrive only through pumping the queue, each
    // one starting the next worker.
    ASSERT_TRUE(pumpUntil([&] { return ended.size() == 3; }));
    EXPECT_EQ(ended, (std::vector<int>{1, 2, 3}));
}

// The worker is told on its own thread, before the notification; a worker whose report
// fails itself still ends and notifies.
TEST(PlatformThread, EscapingExceptionIsReportedRecordedAndNotified) {
    struct Case {
        std::function<void()> thrower;
        std::string expected;
    };
    // Expected mapping: an EQdatError keeps its message, bad_alloc gives "Out of memory.", an
    // empty message gives "Exception without message." and a thrown non-exception gives "Unknown
    // exception.".
    const std::vector<Case> cases = {
        {[] { throw EQdatError("Failed to import, as the project does not contain any sets."); },
         "Failed to import, as the project does not contain any sets."},
        {[] { throw std::bad_alloc(); }, "Out of memory."},
        {[] { throw std::runtime_error(""); }, "Exception without message."},
        {[] { throw 42; }, "Unknown exception."},
    };
    for (const auto& c : cases) {
        int notifications = 0;
        TLambdaThread t([&](TLambdaThread&) { c.thrower(); });
        t.onTerminate = [&](TThread& sender) {
            notifications++;
            EXPECT_EQ(sender.fatalException(), c.expected);
            // Checked inside the callback to show that executeFailed has already run once when the
            // notification arrives.
            EXPECT_EQ(t.failures, std::vector<std::string>{c.expected});
        };
        t.start();
        t.waitFor();
        EXPECT_TRUE(t.finished());
        EXPECT_EQ(t.fatalException(), c.expected);
        EXPECT_EQ(notifications, 1);
    }
    TLambdaThread quiet([](TLambdaThread&) {});
    quiet.start();
    quiet.waitFor();
    // A body that returns normally never reaches executeFailed.
    EXPECT_TRUE(quiet.failures.empty());
}

class TFailingReporter : public TThread {
protected:
    // Both execute and its failure report throw.
    void execute() override { throw EQdatError("first"); }
    void executeFailed(const std::string&) override { throw EQdatError("second"); }
};

TEST(PlatformThread, AReportThatFailsStillEndsTheThread) {
    TFailingReporter t;
    int notifications = 0;
    t.onTerminate = [&](TThread&) { notifications++; };
    t.start();
    t.waitFor();
    // fatalException keeps the message from execute, not the one from the failing report.
    EXPECT_EQ(t.fatalException(), "first");
    EXPECT_EQ(notifications, 1);
}

TEST(PlatformThread, TerminateRequestEndsPollingBody) {
    TSpinner t;
    // The counter is shared across tests, so progress is measured from its current value.
    const int before = gSpinnerRunning.load();
    t.start();
    // Waits until the body is inside execute, so terminate reaches a running loop.
    ASSERT_TRUE(pumpUntil([&] { return gSpinnerRunning.load() > before; }));
    EXPECT_FALSE(t.finished());
    t.terminate();
    // terminated() reports the request at once, before the thread has ended.
    EXPECT_TRUE(t.terminated());
    t.waitFor();
    EXPECT_TRUE(t.finished());
}

TEST(PlatformThread, DestructorStopsRunningThreadAndDropsItsNotification) {
    int notifications = 0;
    const int before = gSpinnerRunning.load();
    {
        TSpinner t;
        t.onTerminate = [&](TThread&) { notifications++; };
        t.start();
        ASSERT_TRUE(pumpUntil([&] { return gSpinnerRunning.load() > before; }));
    }  // must not hang: the destructor asks the body to stop and joins
    TThread::processPendingNotifications();  // the freed thread is no longer queued
    EXPECT_EQ(notifications, 0);
}

TEST(PlatformThread, DestroyingFinishedUnwaitedThreadLeavesNoQueueEntry) {
    int notifications = 0;
    {
        TLambdaThread t([](TLambdaThread&) {});
        // With no waitFor, the finished thread's notification sits in the queue; destroying the
        // thread must remove it.
        t.onTerminate = [&](TThread&) { notifications++; };
        t.start();
        while (!t.finished()) std::this_thread::yield();
    }
    TThread::processPendingNotifications();
    EXPECT_EQ(notifications, 0);
}

// Returns what test::statusField reports for VmRSS; the test treats it as bytes resident.
uint64_t residentBytes() { return test::statusField("VmRSS"); }

// Scratch memory a worker frees leaves the process when it ends, not at the next phase's
// peak: small blocks that the heap would otherwise keep for reuse.
TEST(PlatformThread, MemoryAWorkerFreedLeavesWhenItEnds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's heap keeps freed memory in quarantine";
#endif
    // 40000 blocks of 1000 bytes make 40,000,000 bytes of scratch.
    constexpr size_t blocks = 40000, blockSize = 1000;  // 40 MB
    uint64_t atPeak = 0;
    const uint64_t before = residentBytes();
    TLambdaThread worker([&](TLambdaThread&) {
        std::vector<std::unique_ptr<char[]>> scratch;
        for (size_t i = 0; i < blocks; ++i) {
            scratch.push_back(std::make_unique<char[]>(blockSize));
            scratch.back()[0] = 1;
            // Filling every block touches all its pages, so the memory really becomes resident.
            std::fill_n(scratch.back().get(), blockSize, char(i));
        }
        // One block kept to the end, above the others: the heap cannot just shrink its top.
        auto kept = std::make_unique<char[]>(blockSize);
        kept[0] = 1;
        // Measured while all the scratch blocks and the kept block are still live.
        atPeak = residentBytes();
        scratch.clear();
        // The static keeps the kept block alive after the body returns, so it stays allocated
        // above the freed scratch.
        static std::unique_ptr<char[]> outlives;
        outlives = std::move(kept);
    });
    worker.start();
    worker.waitFor();
    const uint64_t after = residentBytes();
    // The peak must exceed the start by 20 MB and the end must fall below the start plus 10 MB,
    // i.e. most of the 40 MB must be returned.
    ASSERT_GT(atPeak, before + blocks * blockSize / 2) << "the scratch memory was never resident";
    EXPECT_LT(after, before + blocks * blockSize / 4) << "at the peak " << atPeak << ", before " << before;
}

}  // namespace
}  // namespace qdat
