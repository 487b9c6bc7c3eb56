#include "run/email_lookup_pool.h"

#include <algorithm>

namespace qx {

EmailLookupPool::EmailLookupPool(int at_once) {
    const int count = std::max(1, at_once);
    threads_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { serve(); });
}

EmailLookupPool::~EmailLookupPool() {
    wait();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void EmailLookupPool::submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return in_flight_ < threads_.size(); });
    queue_.push_back(std::move(job));
    ++in_flight_;
    changed_.notify_all();
}

void EmailLookupPool::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return in_flight_ == 0; });
}

void EmailLookupPool::serve() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job();
        } catch (...) {
        }
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        changed_.notify_all();
    }
}

}  // namespace qx
