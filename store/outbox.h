#pragma once
// Outbox: the listings that a MongoDB save could not deliver because the server could not be
// reached, kept in order in the embedded store's file (table `outbox`) until the server answers
// again. It survives a restart; the MongoDB backend empties it, oldest first, before its next save
// and when it connects.
//
// One outbox per process and file (of_file): every MongoDB store object of the process (the run's,
// the notifier's, the gateway panel's) delivers through it, one delivery at a time, and what any of
// them delivered is counted in one place, so that a run counts what the others delivered meanwhile.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "store/business_record.h"

namespace qx::sqlite {
class ConnectionPool;
}

namespace qx {

class Outbox {
public:
    struct Entry {
        std::int64_t seq = 0;
        BusinessRecord record;
        std::string user_id;
        std::string terminal_id;
        // When the listing was saved in the run (local wall clock, as `created_at` is written).
        std::optional<std::int64_t> created_at;
    };

    explicit Outbox(std::string path, int busy_timeout_ms = 10000);
    // The outbox of `path` in this process, made when none is alive.
    static std::shared_ptr<Outbox> of_file(const std::string& path);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // Each throws std::exception when the file cannot be used (full disk, damaged file ...).
    // Appends one listing behind the others, with its `created_at` (now when it has none);
    // answers how many wait now.
    std::int64_t push(const BusinessRecord& record, const std::string& user_id, const std::string& terminal_id);
    std::optional<Entry> front();
    void pop(std::int64_t seq);
    std::int64_t size();
    const std::string& path() const { return path_; }

    // Held by whoever delivers: one delivery of the queue at a time in this process.
    std::unique_lock<std::mutex> delivering() { return std::unique_lock(delivery_mutex_); }
    // Listings delivered to the server from this outbox, by any store object, since it was made.
    void count_delivered(std::int64_t n) { delivered_ += n; }
    std::int64_t delivered() const { return delivered_.load(); }

private:
    std::string path_;
    int busy_timeout_ms_;
    std::shared_ptr<sqlite::ConnectionPool> pool_;
    bool table_made_ = false;  // under mutex_
    std::mutex mutex_;  // one writer of this process at a time; other processes wait on the file lock
    std::mutex delivery_mutex_;
    std::atomic<std::int64_t> delivered_{0};
};

}  // namespace qx
