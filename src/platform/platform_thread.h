#pragma once
// Worker thread in the platform's style: created suspended, start(), a terminate request
// polled by the body, waitFor(), and a termination notification.
//
// waitFor() joins the thread and then runs onTerminate on the calling thread, so a
// notification may start the next worker and the calls nest. Without waitFor() the
// notification is queued for the main thread; the owner drains it with
// TThread::processPendingNotifications().
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace qdat {

class TThread {
public:
    TThread();  // suspended
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    virtual ~TThread();  // requests termination and joins if still running

    void start();
    void terminate() { terminated_.store(true, std::memory_order_relaxed); }
    bool terminated() const { return terminated_.load(std::memory_order_relaxed); }
    // Joins the thread, then delivers the termination notification here (once).
    void waitFor();
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    // Message of an exception that escaped execute(), empty if none.
    const std::string& fatalException() const;
    // The message of the exception being handled: its own text, "Out of memory." for a failed
    // allocation (whose own text is the library's), "Unknown exception." for anything that is
    // not a std::exception.
    static std::string currentExceptionMessage();

    std::function<void(TThread&)> onTerminate;

    // Runs queued termination notifications of threads nobody waited for.
    static void processPendingNotifications();

protected:
    virtual void execute() = 0;
    // Called on the worker thread with the message of an exception that left the body. Every
    // worker reports it through its onError, so that no failure ends a thread silently; the
    // thread then ends and notifies as after any other error.
    virtual void executeFailed(const std::string& message);
    // Runs a worker's work as its body runs: an exception that leaves it is kept in
    // fatalException() and handed to executeFailed. For work run on the calling thread.
    void runGuarded(const std::function<void()>& work);

private:
    void run();
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
    bool notified_ = false;
    std::string fatalException_;
};

}  // namespace qdat
