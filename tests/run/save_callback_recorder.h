#pragma once
// What a run controller's hooks reported: its lines and its last counters (the hooks come from
// worker threads, hence the lock).
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "run/run_controller.h"

namespace qx::test {

struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, LogLevel>> lines;
    RunCounters counters;
    int counter_events = 0;
};

inline RunEvents recording_hooks(Recorder& r) {
    RunEvents hooks;
    hooks.log = [&r](const std::string& m, LogLevel level) {
        std::lock_guard lock(r.mutex);
        r.lines.emplace_back(m, level);
    };
    hooks.counters = [&r](const RunCounters& now) {
        std::lock_guard lock(r.mutex);
        r.counters = now;
        ++r.counter_events;
    };
    return hooks;
}

}  // namespace qx::test
