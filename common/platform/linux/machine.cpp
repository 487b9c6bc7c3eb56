/*
 * Answers the machine questions from Linux: cores from this process's affinity mask, memory from
 * /proc/meminfo.
 */
#include "common/platform/machine.h"

#include <sched.h>

#include <fstream>
#include <string>
#include <thread>

namespace qx::platform {

int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the mask cannot be read, this falls back to the machine's hardware thread count, which
    // may itself be 0.
    return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set)
                                                         : static_cast<int>(std::thread::hardware_concurrency());
}

std::int64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::int64_t kb = 0;
    while (in >> key >> kb) {
        // The value is in kB, so 2048 gives 2097152 bytes.
        if (key == "MemAvailable:") return kb * 1024;
        in.ignore(256, '\n');
    }
    return 0;
}

}  // namespace qx::platform
