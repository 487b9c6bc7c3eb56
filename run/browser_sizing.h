#pragma once
// "Browsers at once: auto": how many browsers this machine carries, from its processor cores and
// the memory it has free when the run starts, with the cost of one browser as measured on a page
// as heavy as the real map's (tests/bench/bench_browsers.cpp prints it).
#include <cstdint>
#include <string>

namespace qx {

struct MachineFacts {
    int cores = 1;                 // processors this process may run on
    std::int64_t free_bytes = 0;   // MemAvailable
};

// The facts of this machine now.
MachineFacts machine_facts();

// Browsers for a run on `machine`: as many as its cores keep busy, no more than its free memory
// holds beside a reserve for everything else, 1 to SettingsManager::kMaxBrowsers.
int auto_browser_count(const MachineFacts& machine);

// The run's log line: "3 browsers: 2 cores, 21 GB free".
std::string auto_browser_line(int browsers, const MachineFacts& machine);

}  // namespace qx
