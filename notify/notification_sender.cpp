#include "notify/notification_sender.h"

#include "common/http_session.h"

namespace qx {

NotificationSender::NotificationSender() : thread_([this] { run(); }) {}

NotificationSender::~NotificationSender() {
    std::unique_lock lock(mutex_);
    ending_ = true;
    wake_.notify_all();
    // Again and again until the send in hand has given up: a transfer may start just after one abort.
    while (!stopped_) {
        abort_all_transfers();
        idle_.wait_for(lock, std::chrono::milliseconds(50));
    }
    lock.unlock();
    thread_.join();
}

void NotificationSender::post(std::function<void()> send) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(send));
    }
    wake_.notify_one();
}

void NotificationSender::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

bool NotificationSender::wait_idle_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

std::size_t NotificationSender::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + (busy_ ? 1 : 0);
}

void NotificationSender::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (ending_) {
            // Quitting: what is still queued would only hold the program up.
            queue_.clear();
            stopped_ = true;
            idle_.notify_all();
            return;
        }
        std::function<void()> send = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            send();
        } catch (...) {
            // A notification never ends the sender.
        }
        lock.lock();
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}

}  // namespace qx
