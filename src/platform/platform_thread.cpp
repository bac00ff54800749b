#include "platform/platform_thread.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/platform_error.h"
#include "platform/platform_memory.h"

namespace qdat {

namespace {

// Threads that ended while nobody waited for them. A finished worker pushes itself; waitFor,
// delivery and the destructor take it out, so the queue never holds a freed thread.
std::mutex& queueMutex() {
    static std::mutex m;
    return m;
}

std::deque<TThread*>& pendingQueue() {
    static std::deque<TThread*> q;
    return q;
}

void removeFromQueue(TThread* t) {
    auto& q = pendingQueue();
    q.erase(std::remove(q.begin(), q.end(), t), q.end());
}

// Runs a copy of the handler: the notification may free its own thread, and with it the
// handler, or start the next worker. Nothing touches the thread afterwards.
void notify(TThread& t) {
    const auto handler = t.onTerminate;
    if (handler) handler(t);
}

}  // namespace

TThread::TThread() = default;

TThread::~TThread() {
    terminate();
    if (thread_.joinable()) {
        // A worker freeing itself cannot join itself.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    std::lock_guard<std::mutex> lock(queueMutex());
    removeFromQueue(this);
}

void TThread::start() {
    if (started_) throw EQdatError("Thread already started.");
    try {
        thread_ = std::thread(&TThread::run, this);
    } catch (const std::system_error& e) {
        throw EQdatError(std::string("Thread creation failed: ") + e.what());
    }
    started_ = true;
}

std::string TThread::currentExceptionMessage() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "Out of memory.";
    } catch (const std::exception& e) {
        const std::string message = e.what();
        return message.empty() ? "Exception without message." : message;
    } catch (...) {
        return "Unknown exception.";
    }
}

void TThread::executeFailed(const std::string&) {}

void TThread::runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        try {
            fatalException_ = currentExceptionMessage();
        } catch (...) {
            fatalException_ = "Out of memory.";  // no room for a long message; this one needs none
        }
        try {
            executeFailed(fatalException_);
        } catch (...) {
            // A handler that fails itself has nobody left to tell.
        }
    }
}

void TThread::run() {
    runGuarded([this] { execute(); });
    releaseWorkerMemory();
    finished_.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(queueMutex());
    pendingQueue().push_back(this);
}

void TThread::waitFor() {
    if (!started_) return;  // a suspended thread would never end
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            throw EQdatError("A thread cannot wait for itself.");
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex());
        removeFromQueue(this);
        if (notified_) return;
        notified_ = true;
    }
    notify(*this);
}

const std::string& TThread::fatalException() const { return fatalException_; }

void TThread::processPendingNotifications() {
    for (;;) {
        TThread* t = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex());
            auto& q = pendingQueue();
            if (q.empty()) return;
            t = q.front();
            q.pop_front();
            if (t->notified_) continue;
            t->notified_ = true;
        }
        // The worker pushed itself as its last act; join so its state is complete and the
        // notification may free it.
        if (t->thread_.joinable()) t->thread_.join();
        notify(*t);
    }
}

}  // namespace qdat
