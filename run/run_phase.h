#pragma once
// The phase of a run and its one owner. Every change of phase goes through RunControl; every
// thread reads it from here (the window's buttons, the workers' loops, the engine's control
// callback). A STOP is: the window calls stop(), the workers' loops see stop_requested().
#include <atomic>

namespace qx {

enum class RunPhase {
    Idle,            // no run, or its workers have ended
    Running,
    Paused,          // PAUSE: the workers wait at their next check
    PausedForPage,   // the run paused itself on a page that is not the map's results
    Stopping,        // STOP (or quitting) was asked; the workers are finishing
};

class RunControl {
public:
    RunPhase phase() const { return phase_.load(); }
    // A run is on and no stop was asked (false while stopping).
    bool is_running() const { return is_on(phase()); }
    bool is_paused() const {
        const RunPhase p = phase();
        return p == RunPhase::Paused || p == RunPhase::PausedForPage;
    }
    bool stop_requested() const { return !is_running(); }

    // Idle -> Running. False when a run is already on.
    bool start() {
        RunPhase expected = RunPhase::Idle;
        return phase_.compare_exchange_strong(expected, RunPhase::Running);
    }
    // Running -> Paused (or PausedForPage). False when not running.
    bool pause(bool for_page = false) {
        RunPhase expected = RunPhase::Running;
        return phase_.compare_exchange_strong(expected, for_page ? RunPhase::PausedForPage : RunPhase::Paused);
    }
    // Paused -> Running. False when not paused.
    bool resume() {
        RunPhase p = phase();
        while (p == RunPhase::Paused || p == RunPhase::PausedForPage) {
            if (phase_.compare_exchange_weak(p, RunPhase::Running)) return true;
        }
        return false;
    }
    // Any phase of a run -> Stopping. False when no run was on.
    bool stop() {
        RunPhase p = phase();
        while (is_on(p)) {
            if (phase_.compare_exchange_weak(p, RunPhase::Stopping)) return true;
        }
        return false;
    }
    // The workers have ended: Idle.
    void finish() { phase_.store(RunPhase::Idle); }

private:
    static bool is_on(RunPhase p) { return p == RunPhase::Running || p == RunPhase::Paused || p == RunPhase::PausedForPage; }
    std::atomic<RunPhase> phase_{RunPhase::Idle};
};

}  // namespace qx
