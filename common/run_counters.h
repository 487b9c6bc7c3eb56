#pragma once
// The counters of a run, under the names the window, the mini screen, the notifications and the
// task checkpoint all know them by. A plain value: the run keeps the live ones and hands out copies.
#include <cstdint>

// Every counter of a run, once: X(name, sparse). The name is the member's and the checkpoint's key;
// a sparse counter came later and is written to the checkpoint only when it is above zero, so that
// older checkpoints stay as they were.
//   error_count_business: shown in the statistics; nothing increments it.
//   filtered: listings the mobile-only and skip-closed switches kept out.
//   delivered_from_outbox: listings queued while the database server was away and delivered later
//     in the run; never part of total_saved_to_db.
#define QX_RUN_COUNTERS(X)     \
    X(total_collected, false)      \
    X(total_saved_to_db, false)    \
    X(duplicates_skipped, false)   \
    X(error_count_district, false) \
    X(error_count_business, false) \
    X(error_count_chrome, false)   \
    X(filtered, true)              \
    X(delivered_from_outbox, true)

namespace qx {

struct RunCounters {
#define QX_COUNTER_MEMBER(name, sparse) std::int64_t name = 0;
    QX_RUN_COUNTERS(QX_COUNTER_MEMBER)
#undef QX_COUNTER_MEMBER

    // Calls f(key, member pointer, sparse) for every counter, in the table's order.
    template <class F>
    static void for_each(F&& f) {
#define QX_COUNTER_VISIT(name, sparse) f(#name, &RunCounters::name, sparse);
        QX_RUN_COUNTERS(QX_COUNTER_VISIT)
#undef QX_COUNTER_VISIT
    }

    RunCounters& operator+=(const RunCounters& o) {
        for_each([&](const char*, auto member, bool) { this->*member += o.*member; });
        return *this;
    }
    RunCounters operator-(const RunCounters& o) const {
        RunCounters out = *this;
        for_each([&](const char*, auto member, bool) { out.*member -= o.*member; });
        return out;
    }
    bool operator==(const RunCounters&) const = default;
};

// Where a resumed run stood when it was resumed (total 0: not a resumed run).
struct ResumedFrom {
    std::int64_t done = 0;
    std::int64_t total = 0;
};

}  // namespace qx
