#pragma once
// A small bounded pool for the e-mail lookups of one browser: the browser goes on to the next
// cards while up to `at_once` websites are searched, each on its own thread and HTTP session.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qx {

class EmailLookupPool {
public:
    explicit EmailLookupPool(int at_once);
    // Waits for the jobs in flight, then ends the threads.
    ~EmailLookupPool();
    EmailLookupPool(const EmailLookupPool&) = delete;
    EmailLookupPool& operator=(const EmailLookupPool&) = delete;

    // Runs `job` on a pool thread; blocks while `at_once` jobs are in flight, so a slow web never
    // piles up more listings than that. A job's exception is swallowed (jobs report their own).
    void submit(std::function<void()> job);
    // Returns once every submitted job has ended.
    void wait();
    int at_once() const { return static_cast<int>(threads_.size()); }

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::size_t in_flight_ = 0;  // queued or running
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qx
