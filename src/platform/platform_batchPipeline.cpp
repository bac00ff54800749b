/*
 * Runs the read, prepare and take stages under one mutex, with each slot moving among the free,
 * filling, queued, preparing, ready and taken states. Helpers loop in work(), taking one step at a
 * time: first they prepare the earliest queued batch, otherwise they read into a free slot and
 * then prepare what they read. take() hands batches to the caller strictly by sequence number,
 * doing steps itself when allowed, and rethrows a stage's error in that batch's place, which stops
 * the pipeline. Stage calls run with the lock released, and reading_, inputEnded_, stopped_ and
 * the two counters decide who may act next.
 */
#include "platform/platform_batchPipeline.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace qdat {

TBatchPipeline::TBatchPipeline(size_t slots, unsigned helpers, TStages stages)
    : stages_(std::move(stages)), slots_(std::max<size_t>(slots, 1)) {
    threads_.reserve(helpers);
    // Helpers are numbered from 1 because worker 0 is the caller's thread in prepare.
    for (unsigned i = 1; i <= helpers; ++i) {
        try {
            threads_.emplace_back([this, i] { work(i); });
        } catch (const std::system_error&) {
            break;  // the ones started, or none: the caller then does what they would
        }
    }
}

TBatchPipeline::~TBatchPipeline() {
    // stop() wakes helpers blocked on work_ so that join can return; a stage that is still running
    // is waited for.
    stop();
    for (std::thread& thread : threads_) thread.join();
}

void TBatchPipeline::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    work_.notify_all();
    readied_.notify_all();
}

void TBatchPipeline::work(unsigned worker) {
    if (stages_.threadName != nullptr) pthread_setname_np(pthread_self(), stages_.threadName);
    std::unique_lock lock(mutex_);
    // A helper waits on work_ only after a step found nothing to do.
    while (!stopped_)
        if (!step(lock, worker)) work_.wait(lock);
}

bool TBatchPipeline::step(std::unique_lock<std::mutex>& lock, unsigned worker) {
    // Preparing a queued batch comes before reading, and queuedSlot picks the lowest sequence, so
    // batches become ready close to the order take() wants them.
    if (const std::optional<size_t> slot = queuedSlot()) {
        prepareIn(lock, *slot, worker);
        return true;
    }
    if (!canRead()) return false;
    const std::optional<size_t> slot = freeSlotIndex();
    if (!slot) return false;
    readInto(lock, *slot, worker);
    return true;
}

std::optional<size_t> TBatchPipeline::freeSlotIndex() const {
    for (size_t slot = 0; slot < slots_.size(); ++slot)
        if (slots_[slot].state == TState::sFree) return slot;
    return std::nullopt;
}

bool TBatchPipeline::canRead() const { return stages_.read && !reading_ && !inputEnded_ && !stopped_; }

std::optional<size_t> TBatchPipeline::queuedSlot() const {
    std::optional<size_t> found;
    for (size_t slot = 0; slot < slots_.size(); ++slot)
        if (slots_[slot].state == TState::sQueued && (!found || slots_[slot].sequence < slots_[*found].sequence))
            found = slot;
    return found;
}

// Free and filling slots are skipped because their sequence is stale or not yet assigned.
std::optional<size_t> TBatchPipeline::slotOf(uint64_t sequence) const {
    for (size_t slot = 0; slot < slots_.size(); ++slot) {
        const TState state = slots_[slot].state;
        if (state != TState::sFree && state != TState::sFilling && slots_[slot].sequence == sequence) return slot;
    }
    return std::nullopt;
}

// The reader prepares its own batch: its lines are still in this processor's cache. Another
// helper may read the next batch meanwhile.
void TBatchPipeline::readInto(std::unique_lock<std::mutex>& lock, size_t slot, unsigned worker) {
    // reading_ is set before the lock is dropped so no other thread starts a read meanwhile, which
    // keeps read calls serial and in order.
    slots_[slot].state = TState::sFilling;
    reading_ = true;
    lock.unlock();
    bool read = true;
    std::exception_ptr error;
    try {
        read = stages_.read(slot);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    reading_ = false;
    TSlot& batch = slots_[slot];
    // An empty read or a stop frees the slot without giving it a sequence; readied_ is woken so a
    // caller waiting in take() can see the end through ended().
    if (!read || stopped_) {
        batch.state = TState::sFree;
        if (!read) inputEnded_ = true;
        readied_.notify_all();
        return;
    }
    // Only readInto numbers batches here, after the read, so read batches are numbered
    // consecutively in read order.
    batch.sequence = nextSequence_++;
    // A read that raised becomes a ready batch carrying its error, and input ends so no read
    // follows it; take() rethrows it in that batch's place.
    if (error) {
        batch.error = error;
        batch.state = TState::sReady;
        inputEnded_ = true;
        readied_.notify_all();
        return;
    }
    if (canRead() && freeSlotIndex()) work_.notify_one();  // woken for nothing, a helper costs a switch
    prepareIn(lock, slot, worker);
}

void TBatchPipeline::prepareIn(std::unique_lock<std::mutex>& lock, size_t slot, unsigned worker) {
    slots_[slot].state = TState::sPreparing;
    lock.unlock();
    std::exception_ptr error;
    try {
        stages_.prepare(slot, worker);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    TSlot& batch = slots_[slot];
    // Assigned unconditionally, so a successful prepare clears any earlier error.
    batch.error = error;
    batch.state = TState::sReady;
    // Only the caller waits for prepared batches, and only for the next one.
    if (batch.sequence == wanted_) readied_.notify_one();
}

bool TBatchPipeline::ended() const {
    // For example, after 3 submissions nextSequence_ is 3, and take() reports the end once wanted_
    // reaches 3.
    if (!stages_.read) return wanted_ == nextSequence_;
    return inputEnded_ && !reading_ && wanted_ == nextSequence_;
}

std::optional<size_t> TBatchPipeline::take(bool wait) {
    std::unique_lock lock(mutex_);
    // Without this, a pipeline with no helpers would never read or prepare anything.
    const bool mayPrepare = stages_.callerPrepares || threads_.empty();
    for (;;) {
        if (stopped_) return std::nullopt;
        // Only the batch numbered wanted_ is handed out, so a later batch that is ready first
        // still waits its turn.
        if (const std::optional<size_t> slot = slotOf(wanted_); slot && slots_[*slot].state == TState::sReady) {
            TSlot& batch = slots_[*slot];
            ++wanted_;
            // The error is taken out of the slot and the slot is freed before the rethrow;
            // stopped_ plus the wake-up ends the helpers, and later take() calls return nullopt.
            if (batch.error) {
                const std::exception_ptr error = batch.error;
                batch.error = nullptr;
                batch.state = TState::sFree;
                stopped_ = true;
                lock.unlock();
                work_.notify_all();
                std::rethrow_exception(error);
            }
            batch.state = TState::sTaken;
            return slot;
        }
        if (ended()) return std::nullopt;
        // Worker 0 reads or prepares instead of sleeping; continue then checks again whether the
        // wanted batch is ready.
        if (mayPrepare && step(lock, 0)) continue;
        // With a read stage, wait has no effect: until ended(), the wanted batch is still on its
        // way.
        if (!wait && !stages_.read) return std::nullopt;
        readied_.wait(lock);
    }
}

void TBatchPipeline::release(size_t slot) {
    bool readable = false;
    {
        const std::lock_guard lock(mutex_);
        slots_[slot].state = TState::sFree;
        readable = canRead();  // else the reader running, if any, passes the slot on
    }
    if (readable) work_.notify_one();
}

std::optional<size_t> TBatchPipeline::freeSlot() {
    const std::lock_guard lock(mutex_);
    const std::optional<size_t> slot = freeSlotIndex();
    // Marked filling at once, so a second freeSlot call cannot hand out the same slot.
    if (slot) slots_[*slot].state = TState::sFilling;
    return slot;
}

void TBatchPipeline::submit(size_t slot) {
    {
        const std::lock_guard lock(mutex_);
        // The sequence is assigned at submit and not at freeSlot, so batches are taken in submit
        // order.
        slots_[slot].sequence = nextSequence_++;
        slots_[slot].state = TState::sQueued;
    }
    work_.notify_one();
}

}  // namespace qdat
