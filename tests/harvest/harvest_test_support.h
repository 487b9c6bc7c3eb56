#pragma once
// What the harvest tests share: process checks, quick timings, a started map site.
#include <sys/types.h>

#include <string>
#include <vector>

#include "harvest/google_maps_scraper.h"
#include "map_site.h"

namespace qx::test {

// Every living process below `root` (by parent links in /proc), zombies excluded.
std::vector<pid_t> descendants(pid_t root);
// Living processes whose command line contains `needle`.
std::vector<pid_t> processes_with_cmdline(const std::string& needle);
// A process's command line, its arguments separated by NUL; empty once it is gone.
std::string process_command_line(pid_t pid);
// The browsers' main processes among this process's descendants (renderers and other helpers
// carry --type=).
std::vector<pid_t> browser_main_processes();
// "pid comm" lines of the given processes, for failure messages.
std::string describe(const std::vector<pid_t>& pids);
// Waits up to `seconds` for this process to have no living descendants; the leftovers otherwise.
std::vector<pid_t> wait_for_no_descendants(double seconds = 10);

// Waits short enough for tests, long enough for a loaded machine.
ScraperTiming quick_timing();

// The ChromeDriver of this machine, as a driver manager configured with no overrides finds it.
DriverManagerOptions local_driver_options();

// Sets MAPS_BASE_URL for the process (and drops the configuration cache).
void use_map_site(const MapSite& site);
void use_maps_base_url(const std::string& url);

// Collects console output (std::cout) while alive.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::string text();  // what was written so far (stops capturing)

private:
    bool active_ = true;
    std::string text_;
};

}  // namespace qx::test
