/*
 * Holds the worker-side claim loop and the lease keeper's renewal thread. claim_or_wait keeps
 * asking the queue for a unit, sleeping in short slices only while other workers still hold units.
 * A LeaseKeeper starts its thread in the constructor and renews every `period_` until stop() sets
 * `stopping_` and wakes it, or until a renewal answers that the unit is gone. The mutex guards
 * `stopping_`, `lost_` and `renewals_`, but the queue call runs with it released, so lost() and
 * renewals() never wait behind a slow renewal.
 */
#include "store/lease_keeper.h"

#include <algorithm>
#include <exception>

#include "common/console.h"

namespace qx {

std::optional<RunUnit> claim_or_wait(RunQueue& queue, const std::string& worker, std::chrono::milliseconds poll,
                                     const std::function<bool()>& stopped) {
    constexpr auto step = std::chrono::milliseconds(50);
    for (;;) {
        if (stopped && stopped()) return std::nullopt;
        if (auto unit = queue.claim(worker)) return unit;
        // Counted after the claim: a unit released in between shows as pending, asked for at once.
        const RunProgress progress = queue.progress();
        // Something became claimable between the claim and the count, so claim again at once
        // without sleeping.
        if (progress.pending() > 0) continue;
        // Nothing pending and nothing held by anyone: the run has no unit left.
        if (progress.in_progress == 0) return std::nullopt;
        const auto until = std::chrono::steady_clock::now() + poll;
        while (std::chrono::steady_clock::now() < until) {
            if (stopped && stopped()) return std::nullopt;
            // Sleeps at most 50 ms at a time, so `stopped` is checked that often. For example, a
            // 120 ms poll sleeps 50, 50, then 20 ms.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                step, until - std::chrono::steady_clock::now()));
        }
    }
}

LeaseKeeper::LeaseKeeper(RunQueue& queue, RunUnit unit, std::string worker, std::chrono::milliseconds period,
                         std::function<void()> on_lost)
    : queue_(queue),
      unit_(std::move(unit)),
      worker_(std::move(worker)),
      period_(period),
      on_lost_(std::move(on_lost)),
      thread_([this] { run(); }) {}

LeaseKeeper::~LeaseKeeper() { stop(); }

void LeaseKeeper::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool LeaseKeeper::lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

int LeaseKeeper::renewals() const {
    std::lock_guard lock(mutex_);
    return renewals_;
}

void LeaseKeeper::run() {
    std::unique_lock lock(mutex_);
    // wait_for returns true only once `stopping_` is set, which ends the loop; a time-out leaves
    // it false and triggers a renewal. The predicate also absorbs spurious wake-ups.
    while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
        lock.unlock();
        bool held = true;
        try {
            // `held` stays true when renew throws, so an exception is treated as still held rather
            // than as lost.
            held = queue_.renew(unit_, worker_);
        } catch (const std::exception& e) {
            // A renewal that could not be made is tried again at the next turn.
            console_line("[ERROR] Lease of " + unit_.district_row + " / " + unit_.sector + ": " + e.what());
        }
        lock.lock();
        // Counts every attempt, including ones that threw.
        ++renewals_;
        if (!held) {
            lost_ = true;
            // Unlocked before the callback, so `on_lost_` can call lost() or renewals() without
            // deadlocking on the mutex.
            lock.unlock();
            if (on_lost_) on_lost_();
            return;
        }
    }
}

}  // namespace qx
