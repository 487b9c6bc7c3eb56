#pragma once
// What the machine gives the program: processor cores and memory, for sizing a run's browsers.
//
// Contract: both answers are for now and for this process, and cheap enough to ask at each run's
// start; neither ever fails, an unknown answer is 0.
//
// Linux counts the cores of the process's affinity mask (a container or taskset may allow fewer
// than the machine has) and reads MemAvailable from /proc/meminfo (free memory plus the caches the
// kernel would give up). Another system answers the same questions: Windows with
// GetProcessAffinityMask (or GetActiveProcessorCount) and GlobalMemoryStatusEx's ullAvailPhys,
// macOS with sysctl hw.logicalcpu and vm_statistics64 (free, inactive and purgeable pages).
#include <cstdint>

namespace qx::platform {

// The cores this process may run on.
int usable_cores();
// Bytes of memory programs could have now without the system swapping.
std::int64_t available_memory();

}  // namespace qx::platform
