#pragma once
// The types a run is made of and what it tells its owner: the state the threads share, what a run
// searches and where its units come from, its waits, how it ended, and its events. Every file of
// the run wing and its callers share these; none of them needs the controller for them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log_level.h"
#include "common/run_counters.h"
#include "harvest/browser_diet.h"
#include "harvest/driver_manager.h"
#include "harvest/harvest_types.h"
#include "run/run_pacing.h"
#include "run/run_phase.h"
#include "store/run_queue.h"

namespace qx {

class GoogleMapsScraper;
class ProxyRotation;

// What the run's threads share: its phase (one owner: `control`) and its live counters. The UI
// thread changes the phase; only the workers change the counters.
struct RunState {
    RunControl control;
#define QX_LIVE_COUNTER(name, sparse) std::atomic<std::int64_t> name{0};
    QX_RUN_COUNTERS(QX_LIVE_COUNTER)
#undef QX_LIVE_COUNTER
    // Listings in the local outbox, waiting for the database server (as of the last save).
    std::atomic<std::int64_t> waiting_in_outbox{0};

    bool is_running() const { return control.is_running(); }
    bool is_paused() const { return control.is_paused(); }
    // Built anew at every call: should_stop = not is_running, should_pause = is_paused.
    ControlState get_control_state() const;
    RunCounters counters() const;
    void add(const RunCounters& counters);

private:
    // Calls f(value member, live member) for every counter.
    template <class Self, class F>
    static void each_live(Self& self, F&& f) {
#define QX_LIVE_VISIT(name, sparse) f(&RunCounters::name, self.name);
        QX_RUN_COUNTERS(QX_LIVE_VISIT)
#undef QX_LIVE_VISIT
    }
};

// What the worker is handed at START (read from the widgets on the UI thread).
// Where one district row searches: its province and district as the reference data names them.
struct RunLocation {
    std::string province;
    std::string district;
};

struct RunParameters {
    std::string province;                // the province list's text (maybe the ALL PROVINCES entry)
    bool all_provinces = false;          // the ALL PROVINCES entry is chosen
    bool headless = true;
    int max_scroll = 20;
    std::vector<std::string> districts;  // rows as shown, in list order
    // One per row, from the rows' data (never parsed from their text, so a name may hold " / ").
    // Left empty, a row is its own district in `province`.
    std::vector<RunLocation> locations;
    std::vector<std::string> sectors;    // in list order
    int browser_count = 1;               // workers, each with its own browser; 0: sized for the machine
    // Someone may be watching a visible browser (the window without headless): a page that is not
    // the map's results first pauses the run for a while, for the operator to put it right.
    bool offer_page_pause = false;
    RunPacing pacing;                    // left empty: the engine's waits, lookups in turn, no filter
};

// Where a run takes its units from. Left empty: the parameters' units, in memory (nothing recorded).
struct RunSource {
    std::shared_ptr<RunQueue> queue;
    // A resumed run: its counters when it stopped (added to the state at its start), and how many
    // of its units were done then.
    bool resumed = false;
    RunCounters totals;
    std::int64_t done_before = 0;
    std::int64_t total_units = 0;
    // Keeps the run's counters beside its units: before each unit's mark (`soon` false: with that
    // mark), after each stored listing and at the end (`soon` true: now).
    std::function<void(const RunCounters& totals, bool soon)> record_totals;
    // A queue shared with other workstations (a team's run) when above zero: a held unit's lease is
    // renewed this often while it runs, a unit whose lease is lost is left to its new owner (not
    // completed), and a worker with nothing to claim waits, asking every `wait_poll`, while units
    // are in progress elsewhere (they may come back).
    std::chrono::milliseconds renew_every{0};
    std::chrono::milliseconds wait_poll{2000};
    bool shared() const { return renew_every.count() > 0; }
};

// The controller's own waits.
struct RunTiming {
    std::chrono::milliseconds pause_poll{500};      // while paused at the top of a pass
    std::chrono::milliseconds restart_pause{2000};  // between closing and starting the browser
    // An unusual-traffic page: the browser is closed for these, one after the other, each time
    // followed by a fresh browser; still there after the last, the search is marked failed.
    std::vector<std::chrono::milliseconds> challenge_backoff{std::chrono::minutes(1), std::chrono::minutes(3),
                                                             std::chrono::minutes(10)};
    // The longest pause offered to an operator at a visible browser before the run goes on by itself.
    std::chrono::milliseconds page_pause_limit{std::chrono::minutes(10)};
    // Searches in a row that end on pages that are not the map's results: then the run ends.
    int page_failures_to_end = 3;

    // Runs against the local fixture map site (quarrix-run --test-waits, the tests): page problems
    // are answered in seconds, not minutes.
    static RunTiming quick() {
        using std::chrono::milliseconds;
        RunTiming t;
        t.pause_poll = milliseconds(50);
        t.restart_pause = milliseconds(200);
        t.challenge_backoff = {milliseconds(300), milliseconds(600), milliseconds(900)};
        t.page_pause_limit = std::chrono::seconds(2);
        return t;
    }
};

// How a run ended.
enum class RunEnd {
    Completed,        // every search done or failed
    Stopped,          // STOP, Ctrl+C or quitting
    Failed,           // every browser failed outright
    PageProblems,     // searches in a row ended on pages that are not the map's results
    StoreUnwritable,  // the store could not take a listing (full disk, read-only file)
};

// What a run tells its owner, typed; every event is called on a worker thread, in the order the
// run makes them.
struct RunEvents {
    LogCallback log;                                          // an activity log line
    std::function<void(const RunCounters& now)> counters;     // after every change of a counter
    // The search moved to another district: its row, its place among the run's districts (from 1)
    // and where it searches ("{province} / {district}").
    std::function<void(const std::string& row, std::int64_t index, std::int64_t count, const std::string& location)>
        district;
    std::function<void(double percent)> progress;             // 0 to 100
    std::function<void()> completed;                          // the end-of-run block was shown
    // Notifications (the window's notifier).
    std::function<void(const RunCounters& counters, const ResumedFrom& resumed)> task_completed;
    std::function<void(const std::string& error)> task_error;
    std::function<void(const std::string& location, const std::string& error, const std::string& action)> warning;
    std::function<void()> phase_changed;                      // the run paused itself (a page check)
    // The very last call of a run (the window updates its buttons and reaps the worker).
    std::function<void()> finished;
};

// The units of a run in list order: districts outside, sectors inside (index = district × sectors + sector).
std::vector<RunUnit> plan_units(const RunParameters& params);

// Makes the engine of a run: GoogleMapsScraper(headless, timing, driver options), its browsers
// started on `proxies` in turn when given, on `diet` when given (else the settings' diet).
using ScraperFactory = std::function<std::unique_ptr<GoogleMapsScraper>(bool headless)>;
ScraperFactory default_scraper_factory(ScraperTiming timing = {},
                                       std::optional<DriverManagerOptions> driver_options = std::nullopt,
                                       std::shared_ptr<ProxyRotation> proxies = nullptr,
                                       std::optional<BrowserDiet> diet = std::nullopt);

// "a, b, c" for up to three sectors; "a, b, c... (+2 more)" for five.
std::string sector_summary(const std::vector<std::string>& sectors);

}  // namespace qx
