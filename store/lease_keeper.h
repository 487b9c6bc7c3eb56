#pragma once
// LeaseKeeper: renews the lease of the unit a worker holds, on a thread of its own, for as long as
// the unit runs. Made when the worker has claimed a unit, stopped (or destroyed) before the worker
// completes, fails or releases it, so that no renewal crosses the unit's last change.
//
// Works over any RunQueue: a queue without leases answers every renewal with true.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "store/run_queue.h"

namespace qx {

// The next unit of `queue` for `worker`. When none can be claimed but some are still in progress
// (another worker's, which may come back: released, or its lease run out with its workstation),
// asks again every `poll`. Nothing once the run has no unit left, or when `stopped` answers true
// (looked at every 50 ms while waiting).
std::optional<RunUnit> claim_or_wait(RunQueue& queue, const std::string& worker, std::chrono::milliseconds poll,
                                     const std::function<bool()>& stopped = {});

class LeaseKeeper {
public:
    // `on_lost` runs on the keeper's thread, once, when a renewal answers that the unit is no longer
    // the worker's (e.g. to cut the search short); the keeper then stops renewing.
    LeaseKeeper(RunQueue& queue, RunUnit unit, std::string worker, std::chrono::milliseconds period,
                std::function<void()> on_lost = {});
    ~LeaseKeeper();
    LeaseKeeper(const LeaseKeeper&) = delete;
    LeaseKeeper& operator=(const LeaseKeeper&) = delete;

    // Ends the renewals and waits for the thread; a renewal under way finishes first.
    void stop();
    bool lost() const;
    int renewals() const;

    // A third of the lease: two renewals may fail in a row before it runs out.
    static std::chrono::milliseconds period_for(std::chrono::milliseconds lease) { return lease / 3; }

private:
    void run();

    RunQueue& queue_;
    const RunUnit unit_;
    const std::string worker_;
    const std::chrono::milliseconds period_;
    std::function<void()> on_lost_;
    mutable std::mutex mutex_;  // guards the three members below
    std::condition_variable wake_;
    bool stopping_ = false;
    bool lost_ = false;
    int renewals_ = 0;
    std::thread thread_;  // last: started once everything above is set
};

}  // namespace qx
