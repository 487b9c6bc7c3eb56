/*
 * Runs one scrape on a thread of its own. start() launches run_scraper, which builds a RunContext
 * over the run's queue (the source's, or an in-memory ListQueue when the source has none). It
 * makes one RunWorker per browser, registers each worker's engine slot, logs the start lines, runs
 * the workers, then writes the end lines and closes the browsers. reap() and abort() join that
 * thread under thread_mutex_, with ended_ and ended_cv_ telling them the body has returned.
 * abort() also raises aborting_, stops the state's control and kills the registered engines'
 * processes, so the workers' waits end early; RunEnding keeps how the run ended for end() and
 * end_reason().
 */
#include "run/run_controller.h"

#include <algorithm>
#include <optional>

#include "common/http_session.h"
#include "contract/map_contract.h"
#include "run/browser_sizing.h"
#include "run/run_worker.h"
#include "run/worker_engine.h"
#include "settings/mobile_prefix.h"
#include "settings/settings_manager.h"
#include "store/store.h"

namespace qx {

using namespace run_detail;

// --- small pieces -----------------------------------------------------------------------------

// --- the controller ---------------------------------------------------------------------------

RunController::RunController(std::shared_ptr<RunState> state, std::shared_ptr<Store> store,
                             std::string user_id, std::string terminal_id, RunEvents events)
    : state_(std::move(state)),
      store_(std::move(store)),
      user_id_(std::move(user_id)),
      terminal_id_(std::move(terminal_id)),
      events_(std::move(events)),
      saver_(store_, user_id_, terminal_id_, state_) {}

// The lambda in start() holds a shared_ptr to the controller, so the last reference can drop on
// the run's own thread. A thread joining itself throws std::system_error (resource deadlock), so
// that case detaches instead.
RunController::~RunController() {
    // The worker holds the controller while it runs, so a worker still joinable here has returned,
    // or this is the worker itself dropping the last reference.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void RunController::log(const std::string& message, LogLevel level) {
    if (events_.log) events_.log(message, level);
}

// thread_mutex_ makes a concurrent start(), active() or reap() see either no thread or the new
// one. ended_ and aborting_ are reset before the thread exists, so reap() never takes the previous
// run's end for this one. The captured self keeps the controller alive until the body returns.
bool RunController::start(RunParameters params, ScraperFactory factory, RunTiming timing, RunSource source) {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) return false;
    ended_ = false;
    aborting_ = false;
    auto self = shared_from_this();
    thread_ = std::thread(
        [self, params = std::move(params), factory = std::move(factory), timing, source = std::move(source)] {
            self->run_scraper(params, factory, timing, source);
            {
                std::lock_guard lock(self->thread_mutex_);
                // ended_ is set under the mutex before the notify, so reap()'s predicate cannot
                // miss it between its check and its wait.
                self->ended_ = true;
            }
            self->ended_cv_.notify_all();
        });
    return true;
}

bool RunController::active() const {
    std::lock_guard lock(thread_mutex_);
    return thread_.joinable();
}

// On timeout nothing is joined and false comes back, leaving the thread for a later reap() or
// abort().
bool RunController::reap(std::chrono::milliseconds timeout) {
    std::unique_lock lock(thread_mutex_);
    // Two may wait here at once (the window's end-of-run post and quitting's abort): the first to
    // see the worker end takes the thread and joins it; the other finds it gone and must not join
    // an empty thread (std::system_error "Invalid argument", which ended the program on quitting).
    if (!ended_cv_.wait_for(lock, timeout, [this] { return ended_ || !thread_.joinable(); })) return false;
    if (!thread_.joinable()) return true;
    // The thread is moved out under the lock and joined with the lock released, so active() and a
    // second reaper are not blocked while the join completes.
    std::thread done = std::move(thread_);
    lock.unlock();
    done.join();
    return true;
}

// aborting_ goes up first, so the workers' checks already skip notifications and restarts when
// stop() and the kills end their current work. With no active thread there is nothing to stop, and
// the result is true at once.
bool RunController::abort(std::chrono::milliseconds timeout) {
    if (!active()) return true;
    aborting_ = true;
    state_->control.stop();
    kill_engine_processes();
    // A website fetch of the e-mail discovery ends too; every wait the workers are left with is short.
    abort_all_transfers();
    if (reap(timeout)) return true;
    // Late (a database call that waits for its server): still joined, never left running behind.
    std::unique_lock lock(thread_mutex_);
    std::thread late = std::move(thread_);
    lock.unlock();
    if (late.joinable()) late.join();
    return false;
}

namespace {

// An in-memory queue of the parameters' units, for a run that records nothing.
class ListQueue : public RunQueue {
public:
    // Every unit starts Pending. claim hands out the first Pending unit in list order and marks it
    // InProgress; the worker names, renew and the completed count are ignored because nothing is
    // recorded. Example: units A, B, C with A Completed and B InProgress: claim returns C. release
    // puts a unit back to Pending, so a later claim takes it again.
    explicit ListQueue(const RunParameters& params)
        : units_(plan_units(params)), states_(units_.size(), UnitState::Pending) {}
    std::optional<RunUnit> claim(const std::string&) override {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < units_.size(); ++i) {
            if (states_[i] != UnitState::Pending) continue;
            states_[i] = UnitState::InProgress;
            return units_[i];
        }
        return std::nullopt;
    }
    bool renew(const RunUnit&, const std::string&) override { return true; }
    void complete(const RunUnit& unit, const std::string&, std::int64_t) override { set(unit, UnitState::Completed); }
    void fail(const RunUnit& unit, const std::string&, const std::string&) override { set(unit, UnitState::Failed); }
    void release(const RunUnit& unit, const std::string&) override { set(unit, UnitState::Pending); }
    // Pending units appear only in total; the three counts cover the other states.
    RunProgress progress() const override {
        std::lock_guard lock(mutex_);
        RunProgress p;
        p.total = static_cast<std::int64_t>(units_.size());
        for (UnitState state : states_) {
            p.completed += state == UnitState::Completed;
            p.failed += state == UnitState::Failed;
            p.in_progress += state == UnitState::InProgress;
        }
        return p;
    }

private:
    // A unit whose index lies outside the list changes nothing.
    void set(const RunUnit& unit, UnitState state) {
        std::lock_guard lock(mutex_);
        if (unit.index >= 0 && static_cast<std::size_t>(unit.index) < states_.size()) states_[unit.index] = state;
    }
    mutable std::mutex mutex_;
    std::vector<RunUnit> units_;
    std::vector<UnitState> states_;
};

}  // namespace

// The slot list is copied under slots_mutex_ and the kills run outside the lock. The shared_ptr
// copies keep each slot alive through its kill even if run_scraper clears slots_ meanwhile.
void RunController::kill_engine_processes() {
    std::vector<std::shared_ptr<EngineSlot>> engines;
    {
        std::lock_guard lock(slots_mutex_);
        engines = slots_;
    }
    for (const auto& slot : engines) slot->kill_processes();
}

// The summary reads the state's atomics after every worker has returned. task_completed is skipped
// while quitting. A resumed run reports where it resumed from; otherwise ResumedFrom stays
// default.
void RunController::end_of_run_block(RunContext& run) {
    RunState& s = *state_;
    // What the process's other store objects delivered after the last save belongs to the run too.
    saver_.note_outbox_deliveries([this](const std::string& message, LogLevel level) { log(message, level); });
    log("\n" + kRule50, LogLevel::Success);
    log("SCRAPING COMPLETED", LogLevel::Success);
    log(kRule50, LogLevel::Success);
    log("Total Collected: " + std::to_string(s.total_collected.load()), LogLevel::Success);
    log("Saved to DB: " + std::to_string(s.total_saved_to_db.load()), LogLevel::Success);
    // The outbox line appears only when something was delivered.
    if (const std::int64_t delivered = s.delivered_from_outbox; delivered > 0) {
        log("Delivered from the outbox: " + std::to_string(delivered), LogLevel::Success);
    }
    log("Duplicates Skipped: " + std::to_string(s.duplicates_skipped.load()), LogLevel::Warning);
    // The filtered line appears only when one of the two filters was switched on.
    if (run.params.pacing.mobile_only || run.params.pacing.skip_closed) {
        log(filtered_line(run.params.pacing, s.filtered.load()), LogLevel::Warning);
    }
    const SearchAccount account = run.account();
    // Warning level whenever any of the searches' cards were skipped.
    log("Cards of this run's searches: " + account.text(), account.skipped() > 0 ? LogLevel::Warning : LogLevel::Success);
    if (const auto waiting = store_->waiting_count(); waiting > 0) {
        log("Waiting in the outbox for the database server: " + std::to_string(waiting), LogLevel::Warning);
    }
    const std::int64_t district_errors = s.error_count_district, business_errors = s.error_count_business,
                       chrome_errors = s.error_count_chrome;
    // The recovery block appears only when at least one of the three counts is above zero; its
    // last line sums them, e.g. 2 + 1 + 0 gives 3.
    if (district_errors > 0 || business_errors > 0 || chrome_errors > 0) {
        log("\n" + kRule50, LogLevel::Warning);
        log("ERROR RECOVERY STATISTICS", LogLevel::Warning);
        log(kRule50, LogLevel::Warning);
        log("District-level errors recovered: " + std::to_string(district_errors), LogLevel::Warning);
        log("Business-level errors recovered: " + std::to_string(business_errors), LogLevel::Warning);
        log("VTA yeniden başlatma hataları kurtarıldı: " + std::to_string(chrome_errors), LogLevel::Warning);
        log("✓ System continued successfully despite " +
                std::to_string(district_errors + business_errors + chrome_errors) + " errors!",
            LogLevel::Success);
    }
    if (events_.progress) events_.progress(100.0);
    if (events_.completed) events_.completed();
    if (!aborting() && events_.task_completed) {
        ResumedFrom resumed;
        if (run.source.resumed) resumed = {run.source.done_before, run.source.total_units};
        events_.task_completed(s.counters(), resumed);
    }
}

void RunController::run_scraper(const RunParameters& params, const ScraperFactory& factory, const RunTiming& timing,
                                const RunSource& source) {
    // Cleared first, so end() and end_reason() never carry over from a previous run.
    ending_.reset();
    RunState& s = *state_;
    // own_queue exists only when the source brings no queue; it lives in this frame, so the
    // RunContext's reference stays valid until the workers are done.
    const std::shared_ptr<RunQueue> own_queue = source.queue ? nullptr : std::make_shared<ListQueue>(params);
    RunContext run(params, factory, timing, source, source.queue ? *source.queue : *own_queue,
                   {s, *store_, events_, saver_, ending_, aborting_});
    // The counters go on from a resumed run's totals.
    if (source.resumed) s.add(source.totals);

    // kAutoBrowsers sizes the browser count from the machine. Any other value gives at least one
    // browser, e.g. 0 or -3 becomes 1.
    const bool sized_here = params.browser_count == SettingsManager::kAutoBrowsers;
    const MachineFacts machine = sized_here ? machine_facts() : MachineFacts{};
    const int browsers = sized_here ? auto_browser_count(machine) : std::max(1, params.browser_count);
    std::vector<std::unique_ptr<RunWorker>> workers;
    {
        // The workers and their slots are registered under slots_mutex_, so abort() on another
        // thread sees all of them or none. The tag is empty with one browser.
        std::lock_guard lock(slots_mutex_);
        slots_.clear();
        for (int i = 0; i < browsers; ++i) {
            const std::string name = "W" + std::to_string(i + 1);
            workers.push_back(std::make_unique<RunWorker>(run, name, browsers > 1 ? "[" + name + "] " : ""));
            slots_.push_back(workers.back()->slot());
        }
    }
    start_lines(run, browsers, sized_here, machine);
    start_pacing(params.pacing);
    saver_.count_outbox_from_now();

    run_workers(workers);
    end_lines(run, workers);
    // Saved after end_lines, so the source's record holds the run's final counters.
    run.record_totals(true);

    // Always, last: the browser goes, the flags drop, the window gets its buttons back.
    for (auto& w : workers) w->close();
    {
        std::lock_guard lock(slots_mutex_);
        slots_.clear();
    }
    // The control's finish and the finished hook come last, after the browsers are closed and the
    // slots cleared.
    s.control.finish();
    if (events_.finished) events_.finished();
}

void RunController::start_lines(const RunContext& run, int browsers, bool sized_here, const MachineFacts& machine) {
    const RunParameters& params = run.params;
    log("Starting scraper for " + std::to_string(params.districts.size()) + " districts...", LogLevel::Info);
    log("Province: " + params.province + ", Sectors: " + sector_summary(params.sectors), LogLevel::Info);
    log(std::string("Settings: Headless=") + (params.headless ? "True" : "False") +
            ", Max Scroll=" + std::to_string(params.max_scroll),
        LogLevel::Info);
    log(contract_in_use_line(), LogLevel::Info);
    if (run.source.resumed) {
        log("Resumed: " + std::to_string(run.source.done_before) + " of " + std::to_string(run.source.total_units) +
                " searches done",
            LogLevel::Info);
    }
    // A count that was sized automatically never warns about cores.
    if (sized_here) {
        // "Browsers at once: auto": sized for this machine, so no warning about the cores.
        log(auto_browser_line(browsers, machine), LogLevel::Info);
    } else if (browsers > 1) {
        log("Browsers: " + std::to_string(browsers), LogLevel::Info);
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency() returns 0 when it cannot tell, which skips the check. Example: 8
        // browsers on 4 cores warns.
        if (cores > 0 && static_cast<unsigned>(browsers) > cores) {
            log("[WARNING] " + std::to_string(browsers) + " browsers on " + std::to_string(cores) +
                    " processor cores: the browsers will slow each other down",
                LogLevel::Warning);
        }
    }
}

void RunController::run_workers(std::vector<std::unique_ptr<RunWorker>>& workers) {
    // A single worker runs on the run's own thread; its browser is closed by run_scraper's closing
    // loop.
    if (workers.size() == 1) {
        workers.front()->work();
        return;
    }
    // Each worker closes its own browser when it is done; the run's thread waits for all.
    std::vector<std::thread> threads;
    for (auto& w : workers) {
        threads.emplace_back([worker = w.get()] {
            worker->work();
            worker->close();
        });
    }
    for (auto& t : threads) t.join();
}

// The cases are checked in order. A fatal line recorded through end_run wins. Otherwise, when
// every worker failed, the end is Failed with the first worker's text as the reason. Otherwise the
// end is Stopped if the state no longer runs, else it stays Completed from reset(), and the
// summary follows. Example: 3 workers, 2 critical: the summary still runs.
void RunController::end_lines(RunContext& run, const std::vector<std::unique_ptr<RunWorker>>& workers) {
    // End of run: all units done, a stop, or browsers that could not be recreated. Only when every
    // worker failed outright is the run an error.
    const auto failed =
        std::count_if(workers.begin(), workers.end(), [](const auto& w) { return w->critical().has_value(); });
    if (const std::optional<std::string> fatal = ending_.fatal()) {
        // As after an error: no completion block; the searches left stay for a resumed run. The
        // end lines say why in the program's words.
        log("\n" + kRule50, LogLevel::Error);
        // The short reason when one was kept, otherwise the fatal line itself.
        log("SCRAPING ENDED BY THE PROGRAM: " + ending_.reason().value_or(*fatal), LogLevel::Error);
        log(kRule50, LogLevel::Error);
        if (!aborting() && events_.task_error) events_.task_error(*fatal);
    } else if (failed == static_cast<std::ptrdiff_t>(workers.size())) {
        // Every worker holds a critical text here, so the first one stands for all of them.
        const std::string& critical = *workers.front()->critical();
        ending_.set_reason("every browser failed: " + critical);
        ending_.set(RunEnd::Failed);
        if (!aborting() && events_.task_error) events_.task_error(critical);
    } else {
        if (!state_->is_running()) ending_.set(RunEnd::Stopped);
        // A throw in the summary is caught, so run_scraper still closes the browsers and calls
        // finished.
        try {
            end_of_run_block(run);
        } catch (const std::exception& e) {
            log(std::string("CRITICAL ERROR: ") + e.what(), LogLevel::Error);
            print_failure("Run failed", e);
            if (!aborting() && events_.task_error) events_.task_error(e.what());
        }
    }
}

void RunController::start_pacing(const RunPacing& pacing) {
    if (pacing.speed_mode) log(speed_mode_line(pacing.speed_mode()), LogLevel::Info);
    std::optional<std::string> prefix;
    // The saver gets a prefix only when mobile_only is on and the prefix is both valid and
    // non-empty; an invalid prefix turns the filter off with a warning.
    if (pacing.mobile_only && !is_valid_mobile_prefix(pacing.mobile_prefix)) {
        log("[WARNING] Mobile numbers only is off: the mobile prefix \"" + pacing.mobile_prefix +
                "\" is not \"+\" and digits",
            LogLevel::Warning);
    } else if (pacing.mobile_only && !pacing.mobile_prefix.empty()) {
        prefix = pacing.mobile_prefix;
    }
    saver_.set_mobile_prefix(prefix);
    saver_.set_skip_closed(pacing.skip_closed);
}

// The saver logs through this controller; afterwards the counters event gets a fresh snapshot of
// the state.
void RunController::save_business_to_db(BusinessRecord& business_data) {
    saver_.save(business_data, {}, [this](const std::string& message, LogLevel level) { log(message, level); });
    if (events_.counters) events_.counters(state_->counters());
}

std::optional<std::string> RunController::end_reason() const { return ending_.reason(); }

}  // namespace qx
