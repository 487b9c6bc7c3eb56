#pragma once
// Inside the run controller: its workers, their engines and the run they share. Only the
// controller's own files include this.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "harvest/google_maps_scraper.h"
#include "run/email_lookup_pool.h"
#include "run/run_controller.h"

namespace qx {

struct RunController::EngineSlot {
    std::timed_mutex mutex;
    GoogleMapsScraper* engine = nullptr;
};

struct RunController::Worker {
    std::string name;  // the unit's owner in the queue: "W1", "W2", ...
    std::string tag;   // "[W2] " before its log lines; empty with one browser
    std::shared_ptr<EngineSlot> slot = std::make_shared<EngineSlot>();
    std::unique_ptr<GoogleMapsScraper> scraper;
    // Set when a sector found the browser session gone: the next sector starts a fresh browser
    // instead of failing on the dead one until the next scheduled restart.
    bool browser_lost = false;
    bool browser_gone = false;
    std::optional<std::int64_t> open_district;  // the district whose units it is working through
    std::int64_t last_district = 0;              // the last district it began (from 1)
    int districts_ended = 0;                     // its restart cycle
    std::optional<std::string> critical;         // what ended it before its units did
    // Set by the lease keeper's thread: the unit it works on belongs to another workstation now.
    std::atomic<bool> unit_lost{false};
    // The e-mail lookups beside its browser (none: one after another on its thread).
    std::unique_ptr<EmailLookupPool> lookups;
    std::optional<std::string> speed_mode;  // the mode of its last search ("" for the engine's own waits)
    std::optional<ScraperTiming> base_timing;  // its engine's waits before any mode paced them
};

struct RunController::Run {
    const RunParameters& params;
    const ScraperFactory& factory;
    const RunTiming& timing;
    const RunSource& source;
    RunQueue* queue = nullptr;
    RunCounters at_start;  // the state's counters before the run's own totals were added
    std::int64_t sector_count = 1;
    std::int64_t district_count = 0;
    LogCallback engine_log;  // events_.log, or one that tags the worker (set per worker)
};

namespace run_detail {

extern const std::string kRule50;
extern const std::string kRule80;

// The failure's type and text on the console, tagged like every diagnostic line.
void print_failure(const std::string& context, const std::exception& error);
// Whether the engine's browser session still answers; why not in `error`.
bool session_alive(GoogleMapsScraper& engine, std::string* error);
// The tag goes after the blank lines a message starts with.
std::string tagged(const std::string& tag, const std::string& message);

}  // namespace run_detail

}  // namespace qx
