#include "run/browser_sizing.h"

#include <algorithm>
#include <cmath>

#include "common/platform/machine.h"
#include "settings/settings_manager.h"

namespace qx {
namespace {

// One browser on the lean diet, at its peak on the costly fixture page (PSS of its process tree),
// with room for a heavier real page.
constexpr std::int64_t kBrowserBytes = 500LL * 1024 * 1024;
// Left to the program, the desktop and the rest of the machine.
constexpr std::int64_t kReserveBytes = 1024LL * 1024 * 1024;
// A browser in a run waits on the page and the pacing most of the time: measured in "rapid", one
// core keeps this many browsers busy before they slow each other down.
constexpr double kBrowsersPerCore = 1.5;

}  // namespace

MachineFacts machine_facts() {
    MachineFacts facts;
    facts.cores = std::max(1, platform::usable_cores());
    facts.free_bytes = platform::available_memory();
    return facts;
}

int auto_browser_count(const MachineFacts& machine) {
    const int by_cores = static_cast<int>(std::floor(std::max(1, machine.cores) * kBrowsersPerCore));
    const int by_memory = static_cast<int>(std::max<std::int64_t>(0, machine.free_bytes - kReserveBytes) / kBrowserBytes);
    return std::clamp(std::min(by_cores, by_memory), 1, SettingsManager::kMaxBrowsers);
}

std::string auto_browser_line(int browsers, const MachineFacts& machine) {
    const long long gb = std::llround(static_cast<double>(machine.free_bytes) / (1024.0 * 1024 * 1024));
    return std::to_string(browsers) + (browsers == 1 ? " browser: " : " browsers: ") + std::to_string(machine.cores) +
           (machine.cores == 1 ? " core, " : " cores, ") + std::to_string(gb) + " GB free";
}

}  // namespace qx
