#pragma once
// NotificationSender: one thread that sends the run's WhatsApp messages one after the other, in
// the order they were handed in. Nobody who hands one in waits for the gateway: a gateway that
// accepts connections but never answers holds up only this thread. The queue's order is the
// messages' order, so a stop message handed in on STOP always goes before the completion message
// the worker hands in once it has seen the stop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qx {

class NotificationSender {
public:
    NotificationSender();
    // Quitting: aborts the send in progress (every HTTP transfer of the process is aborted: no
    // wait for a silent gateway), drops what is still queued, and joins the thread.
    ~NotificationSender();
    NotificationSender(const NotificationSender&) = delete;
    NotificationSender& operator=(const NotificationSender&) = delete;

    // Queues one send; returns at once. Safe from any thread.
    void post(std::function<void()> send);
    // Waits until everything handed in so far has been sent (tests, orderly shutdown).
    void wait_idle();
    // The same for at most `timeout`: true when everything has gone.
    bool wait_idle_for(std::chrono::milliseconds timeout);
    // Messages queued or being sent.
    std::size_t pending() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool ending_ = false;
    bool stopped_ = false;  // the thread has left its loop
    std::thread thread_;
};

}  // namespace qx
