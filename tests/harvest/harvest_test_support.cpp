/*
 * Helps the harvest tests in two ways: it reads the Linux process table under /proc to find this
 * process's living descendants, the browser main processes and command lines, and it starts the
 * local sites and the browser a harvest suite runs against. The process helpers each take a fresh
 * snapshot of every /proc/<pid>/stat, so the results reflect the moment of the call. HarvestSite
 * starts a loopback web server for the listings' websites, then the map site pointed at it, then
 * the headless browser, and its destructor undoes them in reverse order. The map site reaches the
 * engine through the MAPS_BASE_URL environment variable.
 */
#include "harvest_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/secure_config.h"

namespace qx::test {
namespace {

// One process as read from its stat line: the parent pid, the one-letter state, and the command
// name found between the parentheses.
struct ProcInfo {
    pid_t ppid = 0;
    char state = '?';
    std::string comm;
};

// Maps each process under /proc to its ProcInfo. A process that exits during the scan leaves a
// stat line without parentheses and is skipped. If /proc cannot be opened, the map is empty.
std::map<pid_t, ProcInfo> snapshot() {
    std::map<pid_t, ProcInfo> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) return out;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Only all-digit names are processes; entries such as "self" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in("/proc/" + name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // The command name may itself hold spaces or parentheses, so it is bounded by the first
        // '(' and the last ')'. For "1234 (a b) S 1 ..." the name is "a b", and the text after ")
        // " yields state 'S' and ppid 1.
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcInfo info;
        info.comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        rest >> info.state >> info.ppid;
        out[std::stoi(name)] = info;
    }
    ::closedir(dir);
    return out;
}

}  // namespace

// For each process that is not a zombie or dead, walks its parent chain within one snapshot. The
// walk keeps the process when it meets root, and drops it at a pid missing from the snapshot or at
// pid 1 or 0.
std::vector<pid_t> descendants(pid_t root) {
    const auto all = snapshot();
    std::vector<pid_t> out;
    for (const auto& [pid, info] : all) {
        if (info.state == 'Z' || info.state == 'X') continue;
        pid_t parent = info.ppid;
        // The 64-step cap ends the walk even if the snapshot's parent links form a loop.
        for (int depth = 0; parent > 1 && depth < 64; ++depth) {
            if (parent == root) {
                out.push_back(pid);
                break;
            }
            const auto it = all.find(parent);
            if (it == all.end()) break;
            parent = it->second.ppid;
        }
    }
    return out;
}

std::string process_command_line(pid_t pid) {
    // Read in binary so the NUL separators are kept; for a process already gone the stream does
    // not open and the result is empty.
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<pid_t> processes_with_cmdline(const std::string& needle) {
    std::vector<pid_t> out;
    for (const auto& [pid, info] : snapshot()) {
        // The test process itself is never reported, whatever its own arguments contain.
        if (info.state == 'Z' || info.state == 'X' || pid == ::getpid()) continue;
        if (process_command_line(pid).find(needle) != std::string::npos) out.push_back(pid);
    }
    return out;
}

std::vector<pid_t> browser_main_processes() {
    std::vector<pid_t> out;
    for (pid_t pid : descendants(::getpid())) {
        const std::string cmdline = process_command_line(pid);
        // A main browser process carries --user-data-dir= but not --type=, which its helper
        // processes carry; any command line mentioning chromedriver is left out.
        if (cmdline.find("--user-data-dir=") != std::string::npos && cmdline.find("--type=") == std::string::npos &&
            cmdline.find("chromedriver") == std::string::npos) {
            out.push_back(pid);
        }
    }
    return out;
}

std::string describe(const std::vector<pid_t>& pids) {
    // Takes a fresh snapshot, so a pid that has already exited prints as "?".
    const auto all = snapshot();
    std::string out;
    for (pid_t pid : pids) {
        const auto it = all.find(pid);
        out += std::to_string(pid) + " " + (it == all.end() ? std::string("?") : it->second.comm) + "\n";
    }
    return out;
}

std::vector<pid_t> wait_for_no_descendants(double seconds) {
    // The seconds become whole milliseconds, e.g. 10 gives 10000 ms. The loop polls every 50 ms
    // and, once the deadline passes, returns the last list seen; zero seconds means a single
    // check.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
        auto left = descendants(::getpid());
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

ScraperTiming quick_timing() {
    ScraperTiming t = ScraperTiming::quick();
    // The engine's own tests scroll and click a little slower, and give a listing without its
    // title up in seconds.
    t.scroll_sleep = std::chrono::milliseconds(250);
    t.pause_poll = std::chrono::milliseconds(100);
    t.before_click = std::chrono::milliseconds(20);
    t.after_click = std::chrono::milliseconds(60);
    t.title_wait = std::chrono::milliseconds(3000);
    t.title_missing_sleep = std::chrono::milliseconds(100);
    return t;
}

DriverManagerOptions local_driver_options() {
    DriverManagerOptions options;
    // The driver cache directory is a fixed path under the system temp directory.
    options.cache_dir = std::filesystem::temp_directory_path() / "qx-test-driver-cache-unused";
    return options;
}

void use_map_site(const MapSite& site) { use_maps_base_url(site.base_url()); }

bool start_self_contained_site(MapSite& site) {
    // A start() result of zero or less counts as failure. base_url() is read only after start, so
    // the listings' websites point at the running site.
    if (site.start() <= 0) return false;
    site.options().website_base = site.base_url();
    use_map_site(site);
    return true;
}

// The overwrite flag replaces any MAPS_BASE_URL already set in the environment.
void use_maps_base_url(const std::string& url) {
    ::setenv("MAPS_BASE_URL", url.c_str(), 1);
    // The configuration source reads once per process; make it read again.
    SecureConfig::set_encrypted_data(std::nullopt);
}

HarvestSite::HarvestSite() : web_(std::make_unique<httplib::Server>()) {
    web_->Get(R"(/site(\d+)/?)", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string n = req.matches[1];
        const int delay = website_delay_ms[static_cast<std::size_t>(std::stoi(n) % 8)];
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        res.set_content("<html><body>Bize yazın: Iletisim@Firma" + n + ".com.tr</body></html>",
                        "text/html; charset=utf-8");
    });
    // Runs before routing for every request, matched or not, and returns Unhandled so routing
    // still goes on.
    web_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++website_requests;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binds a free loopback port. The listener thread starts before the map site does, so the
    // websites can answer from the first search on.
    const int web_port = web_->bind_to_any_port("127.0.0.1");
    web_thread_ = std::thread([this] { web_->listen_after_bind(); });
    MapSiteOptions options;
    options.website_base = "http://127.0.0.1:" + std::to_string(web_port);
    site_ = std::make_unique<MapSite>(options);
    // On failure started() stays false and no scraper is built, so scraper() must not be used;
    // callers check started() first.
    if (web_port <= 0 || site_->start() <= 0) {
        ADD_FAILURE() << "the map site or its websites did not start";
        return;
    }
    use_map_site(*site_);
    // The browser starts only once both sites run and MAPS_BASE_URL points at the map site.
    scraper_ = std::make_unique<GoogleMapsScraper>(true, quick_timing(), local_driver_options());
    scraper_->setup_driver();
    started_ = true;
}

// The server's handlers touch this object's counters, so stop() is called to make
// listen_after_bind return, and the thread is joined before the members go.
HarvestSite::~HarvestSite() {
    if (scraper_) scraper_->close();
    scraper_.reset();
    site_.reset();
    web_->stop();
    if (web_thread_.joinable()) web_thread_.join();
}

}  // namespace qx::test
