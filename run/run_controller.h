#pragma once
// The scraping run: the run's thread, its workers (RunWorker: each takes the run's units from its
// queue and drives its own browser over them) and the end of the run: its summary, how it ended and
// why, and quitting in the middle of it.
//
// One browser is one worker on the run's own thread, taking the units in list order, districts
// outside and sectors inside. With several browsers the run's thread starts one worker thread per
// browser, each with its own ChromeDriver, browser and restart cycle, and joins them; their log
// lines carry their tag ("[W2] ...").
//
// No widgets here. The window hands in RunEvents; every event is called on a worker thread, in the
// order the run produces them, and the window posts them to the UI thread. The flags and counters
// (RunState) are atomics shared by the UI thread and the worker: the UI thread sets the flags, only
// the worker changes the counters.
//
// At most one worker at a time: start() refuses while one is active, and a worker stays active
// (active() true) until its thread has been joined by reap() or wait_for().
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log_level.h"
#include "run/listing_saver.h"
#include "run/run_context.h"
#include "run/run_types.h"
#include "store/business_record.h"

namespace qx {

class RunWorker;
class Store;
struct EngineSlot;
struct MachineFacts;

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
    RunEnd end() const { return ending_.end(); }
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
    void log(const std::string& message, LogLevel level = LogLevel::Info);
    bool aborting() const { return aborting_.load(); }
    // The start lines: what the run searches, its contract, its browsers and its pacing.
    void start_lines(const RunContext& run, int browsers, bool sized_here, const MachineFacts& machine);
    // The speed mode's line and the mobile filter, at the run's start.
    void start_pacing(const RunPacing& pacing);
    // Runs the workers: on this thread with one browser, each on a thread of its own with several.
    void run_workers(std::vector<std::unique_ptr<RunWorker>>& workers);
    // How the run ended: its end lines and notifications.
    void end_lines(RunContext& run, const std::vector<std::unique_ptr<RunWorker>>& workers);
    void end_of_run_block(RunContext& run);
    // Ends every running engine's ChromeDriver and browser from another thread.
    void kill_engine_processes();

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
    RunEnding ending_;

    // The engines in use, for abort() on another thread.
    std::mutex slots_mutex_;
    std::vector<std::shared_ptr<EngineSlot>> slots_;
};

}  // namespace qx
