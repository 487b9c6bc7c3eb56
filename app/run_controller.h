#pragma once
// The scraping run: one worker thread that drives the harvesting engine over the chosen districts
// and, inside each, the chosen sectors; stores every listing the moment the engine has read it;
// recovers from a failing sector or browser; restarts the browser after every second district.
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
#include <string>
#include <thread>
#include <vector>

#include "harvest/driver_manager.h"
#include "harvest/harvest_types.h"
#include "notify/run_notifications.h"
#include "store/business_record.h"

namespace qx {

class GoogleMapsScraper;
class Store;

// The run fields of the main window that both threads touch.
struct RunState {
    std::atomic<bool> is_running{false};  // false during a run means a stop was requested
    std::atomic<bool> is_paused{false};
    // Since the window opened; never reset.
    std::atomic<int> total_collected{0};
    std::atomic<int> total_saved_to_db{0};
    std::atomic<int> duplicates_skipped{0};
    std::atomic<int> error_count_district{0};
    std::atomic<int> error_count_business{0};  // shown in the statistics; nothing increments it
    std::atomic<int> error_count_chrome{0};
    // Listings in the local outbox, waiting for the database server (as of the last save).
    std::atomic<int> waiting_in_outbox{0};

    // Built anew at every call: should_stop = not is_running, should_pause = is_paused.
    ControlState get_control_state() const;
    RunStatistics statistics() const;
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
};

// The controller's own waits.
struct RunTiming {
    std::chrono::milliseconds pause_poll{500};      // while paused at the top of a pass
    std::chrono::milliseconds restart_pause{2000};  // between closing and starting the browser
};

// Called on the worker thread.
struct RunHooks {
    LogCallback log;                                                            // activity log line
    std::function<void(const std::string& key, const std::string& value)> stat;  // a stat card's value
    std::function<void(double value)> progress;                                 // 0 to 100
    std::function<void(const std::string& text)> status;                        // the status label
    std::function<void(const std::string& location)> current_district;         // "{province} / {district}"
    // Notifications (the window's notifier).
    std::function<void(const RunStatistics& stats)> task_completed;
    std::function<void(const std::string& error)> task_error;
    std::function<void(const std::string& location, const std::string& error, const std::string& action)> warning;
    // The run paused itself (a page that is not the map's results); RESUME or STOP goes on.
    std::function<void()> paused;
    // The very last call of a run (the window updates its buttons and reaps the worker).
    std::function<void()> finished;
};

// Makes the engine of a run: GoogleMapsScraper(headless, timing, driver options).
using ScraperFactory = std::function<std::unique_ptr<GoogleMapsScraper>(bool headless)>;
ScraperFactory default_scraper_factory(ScraperTiming timing = {},
                                       std::optional<DriverManagerOptions> driver_options = std::nullopt);

// "a, b, c" for up to three sectors; "a, b, c... (+2 more)" for five.
std::string sector_summary(const std::vector<std::string>& sectors);
// The first `count` characters (not bytes) of a UTF-8 text.
std::string first_characters(const std::string& text, std::size_t count);

class RunController : public std::enable_shared_from_this<RunController> {
public:
    RunController(std::shared_ptr<RunState> state, std::shared_ptr<Store> store, std::string user_id,
                  std::string terminal_id, RunHooks hooks);
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    // Starts the worker thread on run_scraper. False (nothing started) while a worker is active.
    // The caller has set is_running beforehand.
    bool start(RunParameters params, ScraperFactory factory, RunTiming timing = {});
    // A worker thread exists that has not been joined yet (it may be finishing after a stop).
    bool active() const;
    // Joins a worker that has ended or is about to (after its `finished` hook). True when none is left.
    bool reap(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Quitting: stop the run, end its browser and ChromeDriver and every HTTP transfer now, send no
    // more notifications, skip the restarts, and join the worker. True when it ended within
    // `timeout`; false when it took longer (it is joined all the same: no thread is left behind).
    bool abort(std::chrono::milliseconds timeout);

    // The worker's body (public for tests that drive it on their own thread).
    void run_scraper(const RunParameters& params, const ScraperFactory& factory, const RunTiming& timing);
    // The engine's save callback: stores one listing (worker thread). Never throws.
    void save_business_to_db(BusinessRecord& business_data);
    ControlState get_control_state() const { return state_->get_control_state(); }


    RunState& state() { return *state_; }

private:
    void log(const std::string& message, const std::string& level = "INFO");
    bool aborting() const { return aborting_.load(); }
    // close, pause, setup_driver; on failure a new engine; false when that fails too (the run ends).
    bool restart_browser(std::unique_ptr<GoogleMapsScraper>& scraper, const ScraperFactory& factory, bool headless,
                         const RunTiming& timing);
    void install_engine(GoogleMapsScraper* engine);
    void setup_engine(GoogleMapsScraper& engine);
    void close_engine(GoogleMapsScraper& engine);
    // Ends the running engine's ChromeDriver and browser from another thread.
    void kill_engine_processes();
    enum class SearchOutcome { Done, Failed, BrowserLost, PageProblem };
    struct SectorSearch {
        SearchOutcome outcome = SearchOutcome::Done;
        std::string message;  // the sector's failure line (Failed, BrowserLost)
        std::string cause;    // the failure's own text, or what the page showed (PageProblem)
    };
    // One search and its list: search, page check, harvest.
    SectorSearch search_sector(GoogleMapsScraper& scraper, int max_scroll, const std::string& province,
                               const std::string& district_row, const std::string& district, const std::string& sector);
    // The map showed something other than its results: say what, pause the run, tell the operator,
    // and wait for RESUME or STOP.
    void pause_for_page(const std::string& location, const std::string& seen, const RunTiming& timing);
    void sector_failed(const std::string& error_msg, const std::string& error, const std::string& location,
                       const char* recovery_label);

    std::shared_ptr<RunState> state_;
    std::shared_ptr<Store> store_;
    const std::string user_id_;
    const std::string terminal_id_;
    RunHooks hooks_;

    std::string current_sector_;  // worker only; read by the save callback

    // The thread and its end.
    mutable std::mutex thread_mutex_;
    std::condition_variable ended_cv_;
    std::thread thread_;
    bool ended_ = true;
    std::atomic<bool> aborting_{false};

    // The engine in use, for abort() on another thread: its processes are started and reaped only
    // while this lock is held, so the guard process abort() signals is always still ours.
    std::timed_mutex engine_mutex_;
    GoogleMapsScraper* engine_ = nullptr;
};

}  // namespace qx
