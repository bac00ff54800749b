#pragma once
// Batches of work in a fixed number of slots, in three stages: read (one batch at a time, in
// order), prepare (on several threads at once), take (on the caller's thread, in the order read).
// The slots bound what is in flight; the caller owns their contents and keeps its batches in a
// table of its own, indexed by slot.
//
// Batches are read either by the pipeline (a read stage: pulled by helpers, or by take() when
// none is free) or by the caller, who fills a free slot and submits it. What a stage raised is
// raised by take() in the place of its batch, after the batches before it; the pipeline has
// ended then. Helpers are the pipeline's own threads and end with it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qdat {

class TBatchPipeline {
public:
    struct TStages {
        // Fills `slot` with the next batch; false when there is none (the slot stays empty).
        // Calls never overlap and come in batch order. Without it the caller submits batches.
        std::function<bool(size_t slot)> read;
        // Prepares the batch in `slot`; `worker` is 0 on the caller's thread, 1 .. helpers on the
        // helpers, so that each may keep scratch space of its own.
        std::function<void(size_t slot, unsigned worker)> prepare;
        // The caller prepares batches itself while it waits for the next one. Off, it leaves
        // them to the helpers and only waits (it still prepares when no helper could start).
        bool callerPrepares = false;
        const char* threadName = nullptr;  // for profilers and debuggers, at most 15 characters
    };

    // Starts up to `helpers` threads; fewer, or none, when no more can be started.
    TBatchPipeline(size_t slots, unsigned helpers, TStages stages);
    TBatchPipeline(const TBatchPipeline&) = delete;
    TBatchPipeline& operator=(const TBatchPipeline&) = delete;
    ~TBatchPipeline();  // stops, and waits for the stages running

    unsigned helpers() const { return static_cast<unsigned>(threads_.size()); }

    // The slot of the next batch in order, prepared; the caller's until release(). Without a read
    // stage and with `wait` false, nullopt when it is not prepared yet. nullopt at the end: no
    // batch is left (the read stage said so, or every submitted batch has been taken), or the
    // pipeline was stopped.
    std::optional<size_t> take(bool wait = true);
    void release(size_t slot);

    // Without a read stage: a free slot to fill, or nullopt while every slot is in flight (take
    // one to free it); then submit() hands it on as the next batch.
    std::optional<size_t> freeSlot();
    void submit(size_t slot);

    // Early end: no batch is read, prepared or taken afterwards; stages running finish.
    void stop();

private:
    enum class TState : uint8_t { sFree, sFilling, sQueued, sPreparing, sReady, sTaken };
    struct TSlot {
        TState state = TState::sFree;
        uint64_t sequence = 0;
        std::exception_ptr error;
    };

    void work(unsigned worker);
    // One step of work for `worker`, if there is any; false when there was none. The lock is
    // released while a stage runs.
    bool step(std::unique_lock<std::mutex>& lock, unsigned worker);
    bool canRead() const;
    std::optional<size_t> freeSlotIndex() const;
    std::optional<size_t> queuedSlot() const;  // the earliest batch waiting to be prepared
    std::optional<size_t> slotOf(uint64_t sequence) const;
    void readInto(std::unique_lock<std::mutex>& lock, size_t slot, unsigned worker);
    void prepareIn(std::unique_lock<std::mutex>& lock, size_t slot, unsigned worker);
    bool ended() const;

    const TStages stages_;
    std::vector<TSlot> slots_;
    std::vector<std::thread> threads_;

    mutable std::mutex mutex_;  // guards everything below and the slots
    std::condition_variable work_;     // for helpers: a batch to read or prepare, or the end
    std::condition_variable readied_;  // for the caller: a batch prepared, or the end
    uint64_t nextSequence_ = 0;        // of the next batch read or submitted
    uint64_t wanted_ = 0;              // of the next batch to take
    bool reading_ = false;             // the read stage is running
    bool inputEnded_ = false;          // the read stage found no further batch, or raised
    bool stopped_ = false;
};

}  // namespace qdat
