#pragma once
// The scraping run: workers that take the run's units (a district and a sector) from its queue and
// drive the harvesting engine over them; store every listing the moment the engine has read it;
// recover from a failing sector or browser; restart their browser after every second district.
//
// One browser (the default) is one worker on the run's own thread, taking the units in list order,
// districts outside and sectors inside. With several browsers the run's thread starts one worker
// thread per browser, each with its own ChromeDriver, browser and restart cycle, and joins them;
// their log lines carry their tag ("[W2] ...").
//
// No widgets here. The window hands in RunHooks; every hook is called on the worker thread, in the
// order the run produces them, and the window posts them to the UI thread. The flags and counters
// (RunState) are atomics shared by the UI thread and the worker: the UI thread sets the flags, only
// the worker changes the counters.
//
// At most one worker at a time: start() refuses while one is active, and a worker stays active
// (active() true) until its thread has been joined by reap() or wait_for().
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/run_queue.h"
#include "harvest/browser_diet.h"
#include "harvest/driver_manager.h"
#include "harvest/harvest_types.h"
#include "harvest/list_progress.h"
#include "common/log_level.h"
#include "common/run_counters.h"
#include "run/listing_saver.h"
#include "run/run_pacing.h"
#include "run/run_phase.h"
#include "store/business_record.h"

namespace qx {

class GoogleMapsScraper;
class LeaseKeeper;
class ProxyRotation;
class Store;

// What the run's threads share: its phase (one owner: `control`) and its live counters. The UI
// thread changes the phase; only the workers change the counters.
struct RunState {
    RunControl control;
    std::atomic<std::int64_t> total_collected{0};
    std::atomic<std::int64_t> total_saved_to_db{0};
    std::atomic<std::int64_t> duplicates_skipped{0};
    std::atomic<std::int64_t> error_count_district{0};
    std::atomic<std::int64_t> error_count_business{0};
    std::atomic<std::int64_t> error_count_chrome{0};
    std::atomic<std::int64_t> filtered{0};
    std::atomic<std::int64_t> delivered_from_outbox{0};
    // Listings in the local outbox, waiting for the database server (as of the last save).
    std::atomic<std::int64_t> waiting_in_outbox{0};

    bool is_running() const { return control.is_running(); }
    bool is_paused() const { return control.is_paused(); }
    // Built anew at every call: should_stop = not is_running, should_pause = is_paused.
    ControlState get_control_state() const;
    RunCounters counters() const;
    void add(const RunCounters& counters);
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
// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count);

class RunController : public std::enable_shared_from_this<RunController> {
public:
    RunController(std::shared_ptr<RunState> state, std::shared_ptr<Store> store, std::string user_id,
                  std::string terminal_id, RunEvents events);
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // Starts the run's thread on run_scraper. False (nothing started) while a run is active.
    // The caller has started the state's control beforehand.
    bool start(RunParameters params, ScraperFactory factory, RunTiming timing = {}, RunSource source = {});
    // A worker thread exists that has not been joined yet (it may be finishing after a stop).
    bool active() const;
    // Joins a worker that has ended or is about to (after its `finished` hook). True when none is left.
    bool reap(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Quitting: stop the run, end its browsers and ChromeDrivers and every HTTP transfer now, send no
    // more notifications, skip the restarts, and join the workers. True when it ended within
    // `timeout`; false when it took longer (it is joined all the same: no thread is left behind).
    bool abort(std::chrono::milliseconds timeout);
    // How the last run ended (after reap()).
    RunEnd end() const { return end_.load(); }
    // Why the program ended the last run, in its own words; nothing for a run that ended by itself
    // or by a person's stop.
    std::optional<std::string> end_reason() const;

    // The worker's body (public for tests that drive it on their own thread).
    void run_scraper(const RunParameters& params, const ScraperFactory& factory, const RunTiming& timing,
                     const RunSource& source = {});
    // The engine's save callback: stores one listing (worker thread). Never throws.
    void save_business_to_db(BusinessRecord& business_data);
    ControlState get_control_state() const { return state_->get_control_state(); }


    RunState& state() { return *state_; }

private:
    struct EngineSlot;
    struct Worker;
    struct Run;
    enum class UnitEnd { Completed, Failed, Released, BrowserGone, Lost };

    void log(const std::string& message, LogLevel level = LogLevel::Info);
    void log(const Worker& w, const std::string& message, LogLevel level = LogLevel::Info);
    void counters_changed();
    bool aborting() const { return aborting_.load(); }
    // One worker's part of the run: claim units until none is left, the run stops or its browser is gone.
    void work(Worker& w, Run& run);
    void work_units(Worker& w, Run& run);
    // `lease` (held since the claim on a shared queue) is ended before the unit's last change.
    UnitEnd run_unit(Worker& w, Run& run, const RunUnit& unit, std::optional<LeaseKeeper>& lease);
    // The next unit for the worker; on a shared queue it waits while other workstations hold units.
    std::optional<RunUnit> next_unit(Worker& w, Run& run);
    void begin_district(Worker& w, Run& run, const RunUnit& unit);
    // "[TEAM] N of M searches done (team)" on a shared queue.
    void team_progress(const Worker& w, const Run& run);
    // A district is done for this worker: progress, and every second one a fresh browser.
    void end_district(Worker& w, Run& run);
    void end_of_run_block(Run& run);
    // The speed mode's line and the mobile filter, at the run's start.
    void start_pacing(const RunPacing& pacing);
    void close_worker(Worker& w);
    // close, pause, setup_driver; on failure a new engine; false when that fails too (the run ends).
    bool restart_browser(Worker& w, const Run& run);
    void install_engine(EngineSlot& slot, GoogleMapsScraper* engine);
    void setup_engine(EngineSlot& slot, GoogleMapsScraper& engine);
    void close_engine(EngineSlot& slot, GoogleMapsScraper& engine);
    // Ends every running engine's ChromeDriver and browser from another thread.
    void kill_engine_processes();
    enum class SearchOutcome { Done, Failed, BrowserLost, PageProblem };
    // One search across its attempts: the cards it has handled and what became of them, and how
    // many reached the save step.
    struct UnitList {
        ListProgress progress;
        std::int64_t reached = 0;
    };
    struct SectorSearch {
        SearchOutcome outcome = SearchOutcome::Done;
        std::string message;  // the sector's failure line (Failed, BrowserLost)
        std::string cause;    // the failure's own text, or what the page showed (PageProblem)
        std::int64_t collected = 0;
        PageProblem problem = PageProblem::None;
    };
    // What one search has tried against pages that are not the map's results.
    struct PageAttempts {
        int consent_answers = 0;
        std::size_t backoffs = 0;
        bool searched_again = false;
        bool paused = false;
    };
    // Answers the page the search met (consent, challenge, unreadable page) within bounded time;
    // true when the search is to be made again, false when it is given up (marked failed).
    bool answer_page_problem(Worker& w, Run& run, const std::string& location, const SectorSearch& found,
                             PageAttempts& tries);
    // An unusual-traffic page met through a proxy: the browser starts again on the next proxy at
    // once. False (nothing done) without proxies, or when every proxy met such a page lately.
    bool next_proxy_after_traffic(Worker& w, const Run& run, const std::string& location, const std::string& seen);
    // A page that is not the map's: when the browser's proxy no longer carries a connection to the
    // map, it is set aside and the browser starts again on the next one. False when not so.
    bool next_proxy_after_failure(Worker& w, const Run& run);
    // After a traffic page: the run's pacing one speed mode slower for the rest of the run (one line).
    void step_down_pacing(const Worker& w, const Run& run);
    // The speed mode a search uses: the operator's, stepped down as the map pushed the run back.
    std::optional<SpeedMode> stepped_down(const RunPacing& pacing, std::optional<SpeedMode> mode) const;
    // The end of a search: its account line and checkpoint entry, the run's totals; a search that
    // skipped too many cards for reasons of the page's is failed (`failure` set).
    void close_account(const Worker& w, Run& run, const RunUnit& unit, const std::string& location,
                       const UnitList& list, std::optional<std::string>& failure, bool read_to_end);
    // Closes the browser, waits `wait` (a STOP ends the wait) and starts a fresh one.
    bool back_off(Worker& w, Run& run, std::chrono::milliseconds wait);
    // Counts searches that ended on page problems in a row; enough of them end the run.
    void count_page_failure(Run& run, bool failed_on_page);
    // The run cannot go on: its line, the reason kept for end(), and a stop. The first reason stays.
    void end_run(RunEnd why, const std::string& line, const std::string& reason);
    // The run's control state for its engine: a stop the program made carries its reason.
    ControlState control_state(const Worker& w) const;
    // Before a search: the engine's waits as the run's speed mode says now (a changed mode's line).
    void pace_search(Worker& w, const Run& run, GoogleMapsScraper& scraper);
    // The worker's e-mail lookups beside its browser; none when the run looks websites up one
    // after another.
    std::optional<BesideLookups> beside_lookups(Worker& w, ListProgress& progress);
    // One search and its list: search, page check, harvest (passing over what `list` holds).
    SectorSearch search_sector(Worker& w, Run& run, const RunUnit& unit, UnitList& list);
    // The map showed something other than its results: say what, pause the run, tell the operator,
    // and wait for RESUME or STOP.
    void pause_for_page(const Worker& w, const std::string& location, const std::string& seen, const RunTiming& timing);
    void saved(const std::optional<SaveResult>& result);
    void sector_failed(const Worker& w, const std::string& error_msg, const std::string& error,
                       const std::string& location, const char* recovery_label);
    std::optional<SaveResult> save_listing(BusinessRecord& business_data, const std::string& sector, const Worker* w,
                                           CardFate* fate = nullptr);
    RunCounters totals_since(const Run& run) const;
    void record_totals(Run& run, bool soon);

    std::shared_ptr<RunState> state_;
    std::shared_ptr<Store> store_;
    const std::string user_id_;
    const std::string terminal_id_;
    RunEvents events_;
    ListingSaver saver_;

    // The thread and its end.
    mutable std::mutex thread_mutex_;
    std::condition_variable ended_cv_;
    std::thread thread_;
    bool ended_ = true;
    std::atomic<bool> aborting_{false};
    std::atomic<RunEnd> end_{RunEnd::Completed};
    mutable std::mutex end_mutex_;
    std::optional<std::string> fatal_;  // the line of a run that could not go on (under end_mutex_)
    std::optional<std::string> end_reason_;  // its reason in short (under end_mutex_)
    std::atomic<int> page_failures_in_a_row_{0};
    // Speed modes the run has stepped down after traffic pages.
    std::atomic<int> pacing_steps_down_{0};
    // The accounts of this run's searches added up (under accounts_mutex_).
    mutable std::mutex accounts_mutex_;
    SearchAccount run_account_;

    // The engines in use, for abort() on another thread: an engine's processes are started and
    // reaped only while its slot's lock is held, so the guard process abort() signals is always
    // still ours.
    std::mutex slots_mutex_;
    std::vector<std::shared_ptr<EngineSlot>> slots_;
};

}  // namespace qx
