#pragma once
// The counters of a run, under the names the window, the mini screen, the notifications and the
// task checkpoint all know them by. A plain value: the run keeps the live ones and hands out copies.
#include <cstdint>

namespace qx {

struct RunCounters {
    std::int64_t total_collected = 0;
    std::int64_t total_saved_to_db = 0;
    std::int64_t duplicates_skipped = 0;
    std::int64_t error_count_district = 0;
    std::int64_t error_count_business = 0;  // shown in the statistics; nothing increments it
    std::int64_t error_count_chrome = 0;
    std::int64_t filtered = 0;  // listings the mobile-only and skip-closed switches kept out
    // Listings queued while the database server was away and delivered later in the run; never
    // part of total_saved_to_db.
    std::int64_t delivered_from_outbox = 0;

    RunCounters& operator+=(const RunCounters& o) {
        total_collected += o.total_collected;
        total_saved_to_db += o.total_saved_to_db;
        duplicates_skipped += o.duplicates_skipped;
        error_count_district += o.error_count_district;
        error_count_business += o.error_count_business;
        error_count_chrome += o.error_count_chrome;
        filtered += o.filtered;
        delivered_from_outbox += o.delivered_from_outbox;
        return *this;
    }
    RunCounters operator-(const RunCounters& o) const {
        return {total_collected - o.total_collected,         total_saved_to_db - o.total_saved_to_db,
                duplicates_skipped - o.duplicates_skipped,   error_count_district - o.error_count_district,
                error_count_business - o.error_count_business, error_count_chrome - o.error_count_chrome,
                filtered - o.filtered,                       delivered_from_outbox - o.delivered_from_outbox};
    }
    bool operator==(const RunCounters&) const = default;
};

// Where a resumed run stood when it was resumed (total 0: not a resumed run).
struct ResumedFrom {
    std::int64_t done = 0;
    std::int64_t total = 0;
};

}  // namespace qx
