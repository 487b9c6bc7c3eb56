#pragma once
// Outbox: the listings that a MongoDB save could not deliver because the server could not be
// reached, kept in order in the embedded store's file (table `outbox`) until the server answers
// again. It survives a restart; the MongoDB backend empties it, oldest first, before its next save
// and when it connects.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "store/business_record.h"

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

    // Each throws std::exception when the file cannot be used (full disk, damaged file ...).
    // Appends one listing behind the others, with its `created_at` (now when it has none);
    // answers how many wait now.
    std::int64_t push(const BusinessRecord& record, const std::string& user_id, const std::string& terminal_id);
    std::optional<Entry> front();
    void pop(std::int64_t seq);
    std::int64_t size();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int busy_timeout_ms_;
    std::mutex mutex_;  // one writer of this process at a time; other processes wait on the file lock
};

}  // namespace qx
