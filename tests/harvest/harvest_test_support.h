#pragma once
// What the harvest tests share: process checks, quick timings, a started map site.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harvest/google_maps_scraper.h"
#include "map_site.h"
#include "support/console_capture.h"  // ConsoleCapture, for the harvest tests

namespace httplib {
class Server;
}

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
// Starts the map site with its listings' websites on the site itself (so e-mail discovery stays on
// this machine) and points the process at it; false when it did not start.
bool start_self_contained_site(MapSite& site);

// What a suite of list harvests shares: the offline map site, used by this process, whose listings'
// websites are pages of a local web server (/siteN shows the address Iletisim@FirmaN.com.tr,
// website_delay_ms[N % 8] late), and one headless browser on it. Starting the browser once per
// suite keeps the suites within their time.
class HarvestSite {
public:
    HarvestSite();
    ~HarvestSite();  // closes the browser, then stops both sites
    HarvestSite(const HarvestSite&) = delete;
    HarvestSite& operator=(const HarvestSite&) = delete;

    bool started() const { return started_; }
    MapSite& site() { return *site_; }
    GoogleMapsScraper& scraper() { return *scraper_; }

    std::atomic<int> website_requests{0};
    std::array<std::atomic<int>, 8> website_delay_ms{};

private:
    std::unique_ptr<httplib::Server> web_;
    std::thread web_thread_;
    std::unique_ptr<MapSite> site_;
    std::unique_ptr<GoogleMapsScraper> scraper_;
    bool started_ = false;
};

}  // namespace qx::test
