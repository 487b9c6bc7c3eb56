/*
 * Drives one harvesting run on a thread of its own. start() spawns a thread that holds a shared
 * reference to the controller and calls run_scraper(). That call splits the work into units, one
 * per district and sector, and serves them from a RunQueue: the source's shared queue or an
 * in-memory ListQueue. One or several workers each own a browser engine, claim units, search them
 * and save each listing through the Store. RunState's atomics are shared with the window:
 * is_running and is_paused steer every loop, and the counters feed statistics and hooks. abort()
 * clears those flags, kills each engine's driver process through the engine slots and joins the
 * thread.
 */
#include "app/run_controller.h"

#include <signal.h>

#include <cxxabi.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <typeinfo>

#include <QList>
#include <QString>

#include "common/console.h"
#include "common/http_session.h"
#include "common/text.h"
#include "harvest/chromedriver_process.h"
#include "harvest/google_maps_scraper.h"
#include "harvest/webdriver.h"
#include "store/mongodb/lease_keeper.h"
#include "store/store.h"

namespace qx {
namespace {

namespace wd = webdriver;

// __cxa_demangle returns a malloc'd buffer or null; free(nullptr) does nothing. On a nonzero
// status the raw mangled name is kept.
std::string demangled(const char* name) {
    int status = 0;
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && text ? text : name;
    std::free(text);
    return out;
}

// C++ keeps no call stack with an exception: the console gets what there is, the failure's type
// and text, tagged like every diagnostic line.
void print_failure(const std::string& context, const std::exception& error) {
    std::cerr << "[ERROR] " << context << "\n  " << demangled(typeid(error).name()) << ": " << error.what()
              << std::endl;
}

// Goes through QString so that letters beyond ASCII in UTF-8 text are lowered too, which a
// byte-wise lowering would miss.
std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// Whether the engine's browser session still answers. A killed browser leaves ChromeDriver running
// with a dead session ("invalid session id", "disconnected", "chrome not reachable"); a killed
// driver refuses the connection.
bool session_alive(GoogleMapsScraper& engine, std::string* error) {
    // Cheap checks first: no engine at all, then a driver process that has exited. Only then does
    // it make a WebDriver round trip. Any exception means the session is gone, and its text is
    // returned through `error`.
    if (!engine.has_driver()) {
        *error = "no browser session";
        return false;
    }
    if (auto* process = engine.driver_process(); process && !process->running()) {
        *error = "ChromeDriver is no longer running";
        return false;
    }
    try {
        // A probe only: the handles are ignored; whether the call throws is the answer.
        engine.browser().window_handles();
        return true;
    } catch (const wd::WebDriverError& e) {
        *error = e.what();
        return false;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
}

const std::string kRule50(50, '=');
const std::string kRule80(80, '=');

}  // namespace

// --- small pieces -----------------------------------------------------------------------------

ControlState RunState::get_control_state() const {
    // should_stop is the inverse of is_running, so STOP is signalled by clearing is_running.
    ControlState state;
    state.should_stop = !is_running.load();
    state.should_pause = is_paused.load();
    return state;
}

RunStatistics RunState::statistics() const {
    RunStatistics stats;
    stats.total_collected = total_collected.load();
    stats.saved_to_db = total_saved_to_db.load();
    stats.duplicates_skipped = duplicates_skipped.load();
    return stats;
}

// Each call of the factory makes a new scraper. When no options were given,
// DriverManagerOptions::from_config() is called at every creation, restarts included.
ScraperFactory default_scraper_factory(ScraperTiming timing, std::optional<DriverManagerOptions> driver_options) {
    return [timing, driver_options](bool headless) {
        return std::make_unique<GoogleMapsScraper>(headless, timing,
                                                   driver_options ? *driver_options : DriverManagerOptions::from_config());
    };
}

// At most three sectors are named. Example: {a, b, c, d, e} gives "a, b, c... (+2 more)".
std::string sector_summary(const std::vector<std::string>& sectors) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(sectors.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        out += sectors[i];
    }
    if (sectors.size() > 3) out += "... (+" + std::to_string(sectors.size() - 3) + " more)";
    return out;
}

// Counts Unicode code points, not bytes, so a cut never splits a UTF-8 sequence. Text of `count`
// code points or fewer comes back unchanged; 45 code points with count 40 keep the first 40.
std::string first_characters(const std::string& text, std::size_t count) {
    const auto code_points = QString::fromStdString(text).toUcs4();
    if (static_cast<std::size_t>(code_points.size()) <= count) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), static_cast<qsizetype>(count))
        .toStdString();
}

// --- the controller ---------------------------------------------------------------------------

RunController::RunController(std::shared_ptr<RunState> state, std::shared_ptr<Store> store,
                             std::string user_id, std::string terminal_id, RunHooks hooks)
    : state_(std::move(state)),
      store_(std::move(store)),
      user_id_(std::move(user_id)),
      terminal_id_(std::move(terminal_id)),
      hooks_(std::move(hooks)) {}

RunController::~RunController() {
    // The worker holds the controller while it runs, so a worker still joinable here has returned,
    // or this is the worker itself dropping the last reference.
    if (thread_.joinable()) {
        // A thread cannot join itself (std::thread::join throws resource_deadlock_would_occur), so
        // the worker dropping the last reference detaches instead.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void RunController::log(const std::string& message, const std::string& level) {
    if (hooks_.log) hooks_.log(message, level);
}

// Refuses while a thread is still joinable, including one that has ended but has not yet been
// reaped, so reap() or abort() must come first. `self` keeps the controller alive for the whole
// run. ended_ is set under the mutex before the notify, so reap()'s predicate wait cannot miss the
// end.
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

// Returns false when the thread has not ended within `timeout`. The thread is moved out under the
// lock and joined after unlocking, so active() and start() are not held while it finishes.
bool RunController::reap(std::chrono::milliseconds timeout) {
    std::unique_lock lock(thread_mutex_);
    if (!thread_.joinable()) return true;
    if (!ended_cv_.wait_for(lock, timeout, [this] { return ended_; })) return false;
    std::thread done = std::move(thread_);
    lock.unlock();
    done.join();
    return true;
}

// The order matters. The flags drop first so every loop sees the stop. Then the driver processes
// are killed and transfers aborted, so calls blocked on a page or a fetch fail at once. True means
// joined within the timeout; false means it was joined only after it.
bool RunController::abort(std::chrono::milliseconds timeout) {
    if (!active()) return true;
    aborting_ = true;
    state_->is_running = false;
    state_->is_paused = false;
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

// The index is d × sectors + k, so index / sectors gives the district and index % sectors the
// sector, which begin_district and run_unit rely on. Example: with 3 sectors, d = 1 and k = 2 give
// index 5, which is district 5/3+1 = 2, sector 5%3+1 = 3. With no sectors there are no units.
std::vector<RunUnit> plan_units(const RunParameters& params) {
    std::vector<RunUnit> units;
    const auto sectors = static_cast<std::int64_t>(params.sectors.size());
    for (std::size_t d = 0; d < params.districts.size(); ++d) {
        for (std::size_t k = 0; k < params.sectors.size(); ++k) {
            RunUnit unit;
            unit.index = static_cast<std::int64_t>(d) * sectors + static_cast<std::int64_t>(k);
            const bool located = d < params.locations.size();
            // A locations row, when there is one for this district, supplies province and
            // district; otherwise the run's province and the district row are used.
            unit.province = located ? params.locations[d].province : params.province;
            unit.district = located ? params.locations[d].district : params.districts[d];
            unit.district_row = params.districts[d];
            unit.sector = params.sectors[k];
            units.push_back(std::move(unit));
        }
    }
    return units;
}

// --- workers and their engines ----------------------------------------------------------------

struct RunController::EngineSlot {
    // Timed, so kill_engine_processes can give up after three seconds on a slot held by a long
    // setup or close.
    std::timed_mutex mutex;
    // Points at the worker's scraper. It is null before the first install and after close_worker,
    // and kill_engine_processes checks for that.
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
    // Set when restart_browser failed; it ends the worker's unit loop and makes the unit it held
    // be released.
    bool browser_gone = false;
    std::optional<std::int64_t> open_district;  // the district whose units it is working through
    std::int64_t last_district = 0;              // the last district it began (from 1)
    int districts_ended = 0;                     // its restart cycle
    std::optional<std::string> critical;         // what ended it before its units did
    // Set by the lease keeper's thread: the unit it works on belongs to another workstation now.
    std::atomic<bool> unit_lost{false};
};

struct RunController::Run {
    // These references point at start()'s arguments, which live in the thread's lambda for the
    // whole of run_scraper. Each extra worker thread copies Run, so the references and the queue
    // are shared and only engine_log differs.
    const RunParameters& params;
    const ScraperFactory& factory;
    const RunTiming& timing;
    const RunSource& source;
    RunQueue* queue = nullptr;
    RunTotals at_start;  // the state's counters before the run's own totals were added
    // Kept at least 1 so the index divisions in begin_district, run_unit and work_units never
    // divide by zero.
    std::int64_t sector_count = 1;
    std::int64_t district_count = 0;
    LogCallback engine_log;  // hooks_.log, or one that tags the worker (set per worker)
};

namespace {

// The tag goes after the blank lines a message starts with.
std::string tagged(const std::string& tag, const std::string& message) {
    // Example: "\n\nDone" with tag "[W2] " gives "\n\n[W2] Done". A message made only of newlines
    // is returned untouched.
    if (tag.empty()) return message;
    const auto text = message.find_first_not_of('\n');
    if (text == std::string::npos) return message;
    return message.substr(0, text) + tag + message.substr(text);
}

RunTotals totals_of(const RunState& s) {
    return {s.total_collected.load(),      s.total_saved_to_db.load(),    s.duplicates_skipped.load(),
            s.error_count_district.load(), s.error_count_business.load(), s.error_count_chrome.load()};
}

// An in-memory queue of the parameters' units, for a run that records nothing.
class ListQueue : public RunQueue {
public:
    // Units are claimed in index order, the first Pending one each time. The worker name is
    // ignored, and renew always succeeds, so a lease kept on this queue is never lost.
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
    void set(const RunUnit& unit, UnitState state) {
        std::lock_guard lock(mutex_);
        // Indexes outside the planned units are ignored.
        if (unit.index >= 0 && static_cast<std::size_t>(unit.index) < states_.size()) states_[unit.index] = state;
    }
    mutable std::mutex mutex_;
    std::vector<RunUnit> units_;
    std::vector<UnitState> states_;
};

}  // namespace

void RunController::log(const Worker& w, const std::string& message, const std::string& level) {
    if (hooks_.log) hooks_.log(tagged(w.tag, message), level);
}

// The same slot mutex is held by install, setup and close so kill_engine_processes never signals
// an engine while it is being replaced, set up or closed.
void RunController::install_engine(EngineSlot& slot, GoogleMapsScraper* engine) {
    std::lock_guard lock(slot.mutex);
    slot.engine = engine;
}

void RunController::setup_engine(EngineSlot& slot, GoogleMapsScraper& engine) {
    std::lock_guard lock(slot.mutex);
    engine.setup_driver();
}

void RunController::close_engine(EngineSlot& slot, GoogleMapsScraper& engine) {
    std::lock_guard lock(slot.mutex);
    engine.close();
}

// The slot list is copied under slots_mutex_, and the slot locks are taken after it is released.
// The shared_ptrs keep each slot alive even if run_scraper clears slots_ meanwhile.
void RunController::kill_engine_processes() {
    std::vector<std::shared_ptr<EngineSlot>> engines;
    {
        std::lock_guard lock(slots_mutex_);
        engines = slots_;
    }
    for (const auto& slot : engines) {
        // A slot still locked after three seconds is skipped rather than waited on.
        std::unique_lock lock(slot->mutex, std::chrono::seconds(3));
        if (!lock.owns_lock() || !slot->engine) continue;
        if (auto* process = slot->engine->driver_process()) {
            // The guard ends ChromeDriver, the browser and everything they started; the worker's
            // next WebDriver call then fails at once instead of waiting on a page.
            process->signal_guard(SIGTERM);
        }
    }
}

// Counted among the district-level errors. The warning box is left out while aborting, since those
// failures come from the abort itself.
void RunController::sector_failed(const Worker& w, const std::string& error_msg, const std::string& error,
                                  const std::string& location, const char* recovery_label) {
    const int count = ++state_->error_count_district;
    log(w, "[ERROR] " + error_msg, "ERROR");
    log(w, std::string("[RECOVERY] Skipping to next sector... (") + recovery_label + std::to_string(count) + ")",
        "WARNING");
    if (!aborting() && hooks_.warning) {
        hooks_.warning(location, error, "Skipping to next sector");
    }
}

// Two tries. First it closes and sets up the same scraper after restart_pause; if that throws, it
// counts a browser error, closes again ignoring failures and builds a fresh scraper from the
// factory. False only when the fresh one cannot be made or set up.
bool RunController::restart_browser(Worker& w, const Run& run) {
    std::string first_error;
    try {
        close_engine(*w.slot, *w.scraper);
        if (run.timing.restart_pause.count() > 0) std::this_thread::sleep_for(run.timing.restart_pause);
        setup_engine(*w.slot, *w.scraper);
        log(w, "[OK] VTA başarıyla yeniden başlatıldı", "SUCCESS");
        return true;
    } catch (const std::exception& e1) {
        first_error = e1.what();
    }
    const int chrome_errors = ++state_->error_count_chrome;
    log(w, "[ERROR] VTA yeniden başlatılamadı: " + first_error, "ERROR");
    log(w, "[RECOVERY] Yeni VTA instance oluşturuluyor... (VTA hata sayısı: " + std::to_string(chrome_errors) + ")",
        "WARNING");
    try {
        close_engine(*w.slot, *w.scraper);
    } catch (...) {
    }
    try {
        auto fresh = run.factory(run.params.headless);
        // The slot is pointed at the new engine before the old scraper is destroyed by the move
        // below, so kill_engine_processes never reaches the dying one.
        install_engine(*w.slot, fresh.get());
        w.scraper = std::move(fresh);
        setup_engine(*w.slot, *w.scraper);
        log(w, "[OK] Yeni VTA instance başarıyla oluşturuldu", "SUCCESS");
        return true;
    } catch (const std::exception& e2) {
        log(w, std::string("[CRITICAL] Yeni VTA instance oluşturulamadı: ") + e2.what(), "ERROR");
        log(w, "[STOP] VTA oluşturulamadığı için tarama durduruluyor", "ERROR");
        if (!aborting() && hooks_.warning) {
            hooks_.warning("VTA yeniden başlatma", first_error, "VTA oluşturulamadı - Tarama durduruldu");
        }
        return false;
    }
}

// Returns PageProblem when the page is not a results list and Failed or BrowserLost when the
// search throws, depending on whether the session still answers. After the harvest it returns
// BrowserLost if the session is dead, PageProblem if the harvest reported one, else Done with the
// number collected.
RunController::SectorSearch RunController::search_sector(Worker& w, Run& run, const RunUnit& unit) {
    GoogleMapsScraper& scraper = *w.scraper;
    const std::string what = unit.district_row + " - " + unit.sector;
    std::string why;
    try {
        scraper.search_location(unit.province, unit.district, unit.sector);
        const SearchPageCheck page = scraper.check_search_page();
        if (page.kind == SearchPage::SomethingElse) return {SearchOutcome::PageProblem, {}, page.seen, 0};
        log(w, "Search completed for " + what, "SUCCESS");
    } catch (const std::exception& e) {
        const SearchOutcome outcome = session_alive(scraper, &why) ? SearchOutcome::Failed : SearchOutcome::BrowserLost;
        return {outcome, "Search failed for " + what + ": " + e.what(), e.what(), 0};
    }

    log(w, kRule80, "INFO");
    log(w, "v2.39 PANEL-BASED EXTRACTION BAŞLIYOR!", "SUCCESS");
    log(w, kRule80, "INFO");
    const HarvestResult harvest = scraper.collect_all_business_data(
        run.params.max_scroll, run.engine_log,
        [this, &w, &run, &unit](BusinessRecord& record) {
            save_listing(record, unit.sector, &w);
            record_totals(run, true);
        },
        [this, &w] {
            ControlState control = get_control_state();
            // A lost lease stops the harvest just like STOP does, so a unit taken over elsewhere
            // is not searched on here.
            control.should_stop = control.should_stop || w.unit_lost;
            return control;
        });
    // The harvester ends a list at once when its browser dies, or when the pages stop keeping the
    // contract; either way the list is not done.
    if (!session_alive(scraper, &why)) {
        const std::string error = "browser session lost: " + why;
        return {SearchOutcome::BrowserLost, "Phase 1 collection failed for " + what + ": " + error, error, 0};
    }
    if (!harvest.page_problem.empty()) return {SearchOutcome::PageProblem, {}, harvest.page_problem, 0};
    const std::size_t n = harvest.records.size();
    log(w, "\n" + kRule80, "INFO");
    log(w, "TOPLAMA TAMAMLANDI: " + std::to_string(n) + " firma toplandı!", "SUCCESS");
    log(w, kRule80 + "\n", "INFO");
    log(w, "\n[v2.40 INSTANT SAVE] " + std::to_string(n) + " firma zaten işlendi ve kaydedildi!", "SUCCESS");
    log(w, "[v2.40] Tüm veriler email sekansı bitiminde ANINDA MongoDB'e yazıldı.", "INFO");
    return {SearchOutcome::Done, {}, {}, static_cast<std::int64_t>(n)};
}

// is_paused is shared by every worker, so all of them pause, not only this one. The wait ends on
// RESUME or STOP; after STOP no resume line is logged.
void RunController::pause_for_page(const Worker& w, const std::string& location, const std::string& seen,
                                   const RunTiming& timing) {
    RunState& s = *state_;
    log(w, "[PAGE CHECK] " + location + ": the map showed " + seen, "ERROR");
    log(w, "[PAGE CHECK] Run paused: put the page right in the browser window, then RESUME (or STOP)", "WARNING");
    s.is_paused = true;
    if (hooks_.paused) hooks_.paused();
    if (!aborting() && hooks_.warning) {
        hooks_.warning(location, "Unexpected page: " + seen, "Run paused");
    }
    while (s.is_paused && s.is_running) std::this_thread::sleep_for(timing.pause_poll);
    if (s.is_running) log(w, "[PAGE CHECK] Resumed: " + location + " is searched again", "INFO");
}

// at_start is taken before a resumed run adds its stored totals, so these differences include
// them. Example: at_start 10 collected, resumed totals 50 and 5 new give 65 − 10 = 55.
RunTotals RunController::totals_since(const Run& run) const {
    const RunTotals now = totals_of(*state_);
    const RunTotals& base = run.at_start;
    return {now.total_collected - base.total_collected,       now.total_saved_to_db - base.total_saved_to_db,
            now.duplicates_skipped - base.duplicates_skipped, now.error_count_district - base.error_count_district,
            now.error_count_business - base.error_count_business, now.error_count_chrome - base.error_count_chrome};
}

void RunController::record_totals(Run& run, bool soon) {
    if (run.source.record_totals) run.source.record_totals(totals_since(run), soon);
}

void RunController::begin_district(Worker& w, Run& run, const RunUnit& unit) {
    // District numbers start at 1.
    const std::int64_t district_idx = unit.index / run.sector_count + 1;
    w.open_district = district_idx;
    w.last_district = district_idx;
    // The parsed line is logged only for an ALL PROVINCES run whose district has a locations row.
    if (run.params.all_provinces && static_cast<std::size_t>(district_idx - 1) < run.params.locations.size()) {
        log(w, "Parsed: Province=" + unit.province + ", District=" + unit.district, "INFO");
    }
    if (hooks_.current_district) hooks_.current_district(unit.province + " / " + unit.district);
    const std::string of = std::to_string(district_idx) + "/" + std::to_string(run.district_count);
    log(w, "\n" + kRule50, "DISTRICT");
    log(w, "DISTRICT [" + of + "]: " + unit.district_row, "DISTRICT");
    log(w, kRule50, "DISTRICT");
    if (hooks_.stat) hooks_.stat("current_district", unit.district_row + " (" + of + ")");
}

void RunController::end_district(Worker& w, Run& run) {
    // Falls back to the last district begun when none is open, for an end after a stop.
    const std::int64_t district_idx = w.open_district.value_or(w.last_district);
    w.open_district.reset();
    const RunProgress progress = run.queue->progress();
    if (hooks_.progress && progress.total > 0) {
        // Done means completed plus failed: 6 of 24 units gives 25 %.
        hooks_.progress(static_cast<double>(progress.completed + progress.failed) / progress.total * 100.0);
    }
    // Every second district of this worker, not after the last district, nor when no unit is left.
    if (++w.districts_ended % 2 == 0 && district_idx < run.district_count && progress.pending() > 0 && !aborting()) {
        log(w, "\n[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor...", "INFO");
        if (!restart_browser(w, run)) {
            w.browser_gone = true;
            return;
        }
        w.browser_lost = false;
    }
}

// A BrowserLost result is searched once more after a restart; a second loss counts as a failure.
// Example: the first loss makes browser_losses 1 and the loop continues; the second makes it 2 and
// falls through to sector_failed. PageProblem loops without limit through pause_for_page, and a
// Failed result fails the unit at once.
RunController::UnitEnd RunController::run_unit(Worker& w, Run& run, const RunUnit& unit,
                                               std::optional<LeaseKeeper>& lease) {
    RunState& s = *state_;
    const std::int64_t sector_idx = unit.index % run.sector_count + 1;
    const std::string location = unit.province + " / " + unit.district + " - " + unit.sector;
    log(w, "\n--- SECTOR [" + std::to_string(sector_idx) + "/" + std::to_string(run.sector_count) + "]: " + unit.sector +
               " ---",
        "INFO");
    // A search whose browser died is searched once more from the start in a new browser (what was
    // stored is skipped as a duplicate); a page that is not the map's results pauses the run and is
    // searched again after RESUME.
    int browser_losses = 0;
    std::optional<std::string> failure;
    std::optional<std::int64_t> collected;
    while (s.is_running && !w.unit_lost) {
        if (w.browser_lost && !aborting()) {
            log(w, "[RECOVERY] VTA oturumu kayboldu, yeniden başlatılıyor...", "WARNING");
            if (!restart_browser(w, run)) {
                w.browser_gone = true;
                break;
            }
            w.browser_lost = false;
        }
        SectorSearch result;
        try {
            result = search_sector(w, run, unit);
        } catch (const std::exception& e) {
            const std::string error_msg =
                "Critical error processing sector " + unit.sector + " for " + unit.district_row + ": " + e.what();
            const int count = ++s.error_count_district;
            log(w, "[CRITICAL ERROR] " + error_msg, "ERROR");
            print_failure(error_msg, e);
            log(w, "[RECOVERY] Skipping to next sector... (Sector error count: " + std::to_string(count) + ")",
                "WARNING");
            if (!aborting() && hooks_.warning) hooks_.warning(location, e.what(), "Skipping to next sector");
            failure = e.what();
            break;
        }
        if (result.outcome == SearchOutcome::Done) {
            collected = result.collected;
            break;
        }
        if (result.outcome == SearchOutcome::PageProblem) {
            pause_for_page(w, location, result.cause, run.timing);
            continue;
        }
        if (result.outcome == SearchOutcome::BrowserLost) {
            w.browser_lost = true;
            if (++browser_losses < 2 && !aborting() && s.is_running) {
                log(w, "[RECOVERY] " + location + " is searched once more after the browser restart", "WARNING");
                continue;
            }
        }
        sector_failed(w, result.message, result.cause, location, "Error count: ");
        failure = result.cause;
        break;
    }
    // No renewal may cross the unit's last change.
    lease.reset();
    // A unit cut short by STOP (or quitting) is not done: a resumed run searches it again.
    // The counters go with the unit's mark.
    record_totals(run, false);
    // A lost unit is not touched on the queue, since another workstation owns it now.
    if (w.unit_lost) {
        // Its lease ran out (this workstation did not reach the server in time): another workstation
        // has it now and searches it again; what was stored here is skipped there as duplicates.
        log(w, "[TEAM] " + location + " was taken over by another workstation; left to it", "WARNING");
        return w.browser_gone ? UnitEnd::BrowserGone : UnitEnd::Lost;
    }
    // After that come release on stop or a browser that could not be replaced, then fail, then
    // complete; a unit cut short is put back, never marked done.
    if (w.browser_gone || !s.is_running) {
        run.queue->release(unit, w.name);
        return w.browser_gone ? UnitEnd::BrowserGone : UnitEnd::Released;
    }
    if (failure) {
        run.queue->fail(unit, w.name, *failure);
        return UnitEnd::Failed;
    }
    run.queue->complete(unit, w.name, collected.value_or(0));
    return UnitEnd::Completed;
}

// On a private queue, nothing left to claim ends the worker. On a shared queue it waits while
// other workstations hold units, until one comes back or STOP.
std::optional<RunUnit> RunController::next_unit(Worker& w, Run& run) {
    if (auto unit = run.queue->claim(w.name)) return unit;
    if (!run.source.shared()) return std::nullopt;
    const RunProgress progress = run.queue->progress();
    if (progress.in_progress == 0 && progress.pending() == 0) return std::nullopt;
    const std::string held = progress.in_progress == 1 ? " search is" : " searches are";
    log(w, "[TEAM] Waiting: " + std::to_string(progress.in_progress) + held +
               " in progress elsewhere (a unit whose workstation stopped comes back to the queue)",
        "INFO");
    RunState& s = *state_;
    return claim_or_wait(*run.queue, w.name, run.source.wait_poll, [&s] { return !s.is_running.load(); });
}

void RunController::team_progress(const Worker& w, const Run& run) {
    if (!run.source.shared()) return;
    const RunProgress p = run.queue->progress();
    std::string line = "[TEAM] " + std::to_string(p.completed) + " of " + std::to_string(p.total) + " searches done";
    if (p.failed > 0) line += ", " + std::to_string(p.failed) + " failed";
    log(w, line, "INFO");
}

// Ends when no unit is left, on STOP, or when the browser cannot be replaced. District boundaries
// follow the unit index, so a worker handed units from several districts opens and ends each in
// turn.
void RunController::work_units(Worker& w, Run& run) {
    RunState& s = *state_;
    while (!w.browser_gone) {
        if (!s.is_running) {
            // As the nested loops always said it: inside a district the sector loop's line and the
            // district's end; then the district loop's line unless the last district was reached.
            if (w.open_district) {
                log(w, "Scraping stopped by user", "WARNING");
                end_district(w, run);
            }
            if (w.last_district < run.district_count) log(w, "Scraping stopped by user", "WARNING");
            break;
        }
        while (s.is_paused && s.is_running) std::this_thread::sleep_for(run.timing.pause_poll);
        if (!s.is_running) continue;
        const std::optional<RunUnit> unit = next_unit(w, run);
        if (!unit) {
            if (run.source.shared() && !s.is_running) continue;  // STOP while waiting
            break;
        }
        // On a shared queue the unit stays this worker's only while its lease is renewed: from the
        // claim on, since a browser restart between districts may outlast a lease.
        w.unit_lost = false;
        std::optional<LeaseKeeper> lease;
        if (run.source.shared()) {
            lease.emplace(*run.queue, *unit, w.name, run.source.renew_every, [&w] { w.unit_lost = true; });
        }
        const std::int64_t district_idx = unit->index / run.sector_count + 1;
        // A unit of another district ends the open one first. That end may restart the browser,
        // and if the restart fails the claimed unit goes back to the queue unless its lease is
        // already lost.
        if (w.open_district != district_idx) {
            if (w.open_district) end_district(w, run);
            if (w.browser_gone) {
                lease.reset();
                if (!w.unit_lost) run.queue->release(*unit, w.name);
                break;
            }
            begin_district(w, run, *unit);
        }
        const UnitEnd end = run_unit(w, run, *unit, lease);
        // A released unit changes no team count, so no progress line is logged for it.
        if (end != UnitEnd::Released) team_progress(w, run);
        if (end == UnitEnd::BrowserGone) break;
        // The unit of the district's last sector ends the district.
        if (unit->index % run.sector_count + 1 == run.sector_count) end_district(w, run);
    }
}

// Any exception from making or setting up the first browser, or one escaping the unit loop, ends
// this worker with `critical` set.
void RunController::work(Worker& w, Run& run) {
    try {
        w.scraper = run.factory(run.params.headless);
        install_engine(*w.slot, w.scraper.get());
        setup_engine(*w.slot, *w.scraper);
        work_units(w, run);
    } catch (const std::exception& e) {
        log(w, std::string("CRITICAL ERROR: ") + e.what(), "ERROR");
        print_failure("Run failed", e);
        w.critical = e.what();
    } catch (...) {
        log(w, "CRITICAL ERROR: unknown error", "ERROR");
        std::cerr << "[ERROR] Run failed: unknown error" << std::endl;
        w.critical = "unknown error";
    }
}

// The slot is emptied first, and the scraper is destroyed under the slot mutex, so
// kill_engine_processes cannot reach an engine being destroyed.
void RunController::close_worker(Worker& w) {
    if (!w.scraper) return;
    try {
        close_engine(*w.slot, *w.scraper);
        log(w, "VTA kapatıldı", "INFO");
    } catch (...) {
    }
    install_engine(*w.slot, nullptr);
    std::lock_guard lock(w.slot->mutex);
    w.scraper.reset();
}

// Reports the state's counters, which for a resumed run include the stored totals. The completion
// hook is skipped while aborting, and a resumed run adds how many units were already done and how
// many there are in all.
void RunController::end_of_run_block(Run& run) {
    RunState& s = *state_;
    log("\n" + kRule50, "SUCCESS");
    log("SCRAPING COMPLETED", "SUCCESS");
    log(kRule50, "SUCCESS");
    log("Total Collected: " + std::to_string(s.total_collected.load()), "SUCCESS");
    log("Saved to DB: " + std::to_string(s.total_saved_to_db.load()), "SUCCESS");
    log("Duplicates Skipped: " + std::to_string(s.duplicates_skipped.load()), "WARNING");
    if (const auto waiting = store_->waiting_count(); waiting > 0) {
        log("Waiting in the outbox for the database server: " + std::to_string(waiting), "WARNING");
    }
    const int district_errors = s.error_count_district, business_errors = s.error_count_business,
              chrome_errors = s.error_count_chrome;
    if (district_errors > 0 || business_errors > 0 || chrome_errors > 0) {
        log("\n" + kRule50, "WARNING");
        log("ERROR RECOVERY STATISTICS", "WARNING");
        log(kRule50, "WARNING");
        log("District-level errors recovered: " + std::to_string(district_errors), "WARNING");
        log("Business-level errors recovered: " + std::to_string(business_errors), "WARNING");
        log("VTA yeniden başlatma hataları kurtarıldı: " + std::to_string(chrome_errors), "WARNING");
        log("✓ System continued successfully despite " +
                std::to_string(district_errors + business_errors + chrome_errors) + " errors!",
            "SUCCESS");
    }
    if (hooks_.progress) hooks_.progress(100.0);
    if (hooks_.status) hooks_.status("Status: Completed");
    if (!aborting() && hooks_.task_completed) {
        RunStatistics stats = s.statistics();
        if (run.source.resumed) {
            stats.resumed_done = run.source.done_before;
            stats.resumed_total = run.source.total_units;
        }
        hooks_.task_completed(stats);
    }
}

void RunController::run_scraper(const RunParameters& params, const ScraperFactory& factory, const RunTiming& timing,
                                const RunSource& source) {
    RunState& s = *state_;
    // The local shared_ptr keeps the in-memory queue alive for the whole run.
    const std::shared_ptr<RunQueue> own_queue = source.queue ? nullptr : std::make_shared<ListQueue>(params);
    Run run{params, factory, timing, source, nullptr, {}, 1, 0, {}};
    run.queue = source.queue ? source.queue.get() : own_queue.get();
    run.sector_count = std::max<std::int64_t>(1, static_cast<std::int64_t>(params.sectors.size()));
    run.district_count = static_cast<std::int64_t>(params.districts.size());
    // Taken before the stored totals are added, so totals_since includes them.
    run.at_start = totals_of(s);
    if (source.resumed) {
        // The counters go on from the run's totals.
        s.total_collected += static_cast<int>(source.totals.total_collected);
        s.total_saved_to_db += static_cast<int>(source.totals.total_saved_to_db);
        s.duplicates_skipped += static_cast<int>(source.totals.duplicates_skipped);
        s.error_count_district += static_cast<int>(source.totals.error_count_district);
        s.error_count_business += static_cast<int>(source.totals.error_count_business);
        s.error_count_chrome += static_cast<int>(source.totals.error_count_chrome);
    }

    // A browser count of zero or less still runs one browser.
    const int browsers = std::max(1, params.browser_count);
    std::vector<Worker> workers(static_cast<std::size_t>(browsers));
    {
        std::lock_guard lock(slots_mutex_);
        slots_.clear();
        for (int i = 0; i < browsers; ++i) {
            workers[i].name = "W" + std::to_string(i + 1);
            // Only several browsers tag their lines, so a single-browser log has no tags.
            if (browsers > 1) workers[i].tag = "[" + workers[i].name + "] ";
            slots_.push_back(workers[i].slot);
        }
    }

    log("Starting scraper for " + std::to_string(params.districts.size()) + " districts...", "INFO");
    log("Province: " + params.province + ", Sectors: " + sector_summary(params.sectors), "INFO");
    log(std::string("Settings: Headless=") + (params.headless ? "True" : "False") +
            ", Max Scroll=" + std::to_string(params.max_scroll),
        "INFO");
    if (source.resumed) {
        log("Resumed: " + std::to_string(source.done_before) + " of " + std::to_string(source.total_units) +
                " searches done",
            "INFO");
    }
    if (browsers > 1) {
        log("Browsers: " + std::to_string(browsers), "INFO");
        const unsigned cores = std::thread::hardware_concurrency();
        if (cores > 0 && static_cast<unsigned>(browsers) > cores) {
            log("[WARNING] " + std::to_string(browsers) + " browsers on " + std::to_string(cores) +
                    " processor cores: the browsers will slow each other down",
                "WARNING");
        }
    }

    // One browser runs on this thread with the plain log; several get a thread each, closing their
    // own browser when done.
    if (browsers == 1) {
        run.engine_log = hooks_.log;
        work(workers[0], run);
    } else {
        // Each worker closes its own browser when it is done; the run's thread waits for all.
        std::vector<std::thread> threads;
        for (auto& w : workers) {
            // Run is copied per thread so each can set its own engine_log. The Worker references
            // stay valid because the vector is never resized.
            threads.emplace_back([this, &w, run] () mutable {
                const std::string tag = w.tag;
                run.engine_log = [this, tag](const std::string& message, const std::string& level) {
                    if (hooks_.log) hooks_.log(tagged(tag, message), level);
                };
                work(w, run);
                close_worker(w);
            });
        }
        for (auto& t : threads) t.join();
    }

    // End of run: all units done, a stop, or browsers that could not be recreated. Only when every
    // worker failed outright is the run an error.
    const auto failed = std::count_if(workers.begin(), workers.end(), [](const Worker& w) { return w.critical; });
    // Only when every worker ended with a critical error is the run reported as failed, with the
    // first worker's message.
    if (failed == browsers) {
        if (!aborting() && hooks_.task_error) hooks_.task_error(*workers.front().critical);
    } else {
        try {
            end_of_run_block(run);
        } catch (const std::exception& e) {
            log(std::string("CRITICAL ERROR: ") + e.what(), "ERROR");
            print_failure("Run failed", e);
            if (!aborting() && hooks_.task_error) hooks_.task_error(e.what());
        }
    }
    // The last totals go out with `soon` set, whatever the outcome.
    record_totals(run, true);

    // Always, last: the browser goes, the flags drop, the window gets its buttons back.
    for (auto& w : workers) close_worker(w);
    {
        std::lock_guard lock(slots_mutex_);
        slots_.clear();
    }
    // The flags drop only after every browser is closed, and finished comes last.
    s.is_running = false;
    s.is_paused = false;
    if (hooks_.finished) hooks_.finished();
}

// No sector is set on the record, and the log lines carry no worker tag.
void RunController::save_business_to_db(BusinessRecord& business_data) { save_listing(business_data, {}, nullptr); }

// The steps run in order. A listing without a phone is skipped and not counted. A phone already
// stored counts as a duplicate. Otherwise the sector, when given, overwrites faaliyet_alani and
// the record is saved. Only a successful save raises total_collected and total_saved_to_db.
// Failures are caught and logged, so one listing never ends the harvest.
void RunController::save_listing(BusinessRecord& business_data, const std::string& sector, const Worker* w) {
    const auto say = [this, w](const std::string& message, const std::string& level) {
        if (w) log(*w, message, level);
        else log(message, level);
    };
    const std::string isim = business_data.isim.empty() ? std::string("Unknown") : business_data.isim;
    try {
        if (business_data.telefon.empty()) {
            say("  [INSTANT SAVE] " + isim + " - Skipped (no phone)", "WARNING");
            return;
        }
        if (store_->check_phone_exists(business_data.telefon, user_id_, terminal_id_)) {
            const int n = ++state_->duplicates_skipped;
            if (hooks_.stat) hooks_.stat("duplicates_skipped", std::to_string(n));
            say("  [INSTANT SAVE] " + isim + " - Skipped (duplicate: " + business_data.telefon + ")", "WARNING");
            return;
        }
        if (!sector.empty()) business_data.faaliyet_alani = sector;
        const auto [success, message] = store_->save_company(business_data, user_id_, terminal_id_);
        // Refreshed after every save attempt, whatever its outcome.
        state_->waiting_in_outbox = static_cast<int>(store_->waiting_count());
        if (success) {
            const int collected = ++state_->total_collected;
            const int saved = ++state_->total_saved_to_db;
            if (hooks_.stat) {
                hooks_.stat("total_collected", std::to_string(collected));
                hooks_.stat("total_saved_to_db", std::to_string(saved));
            }
            say("  [INSTANT SAVE ✓] " + first_characters(isim, 40) + " - Saved!", "SUCCESS");
            say("       Tel: " + business_data.telefon + ", Email: " + business_data.email, "INFO");
        } else if (message.rfind("queued", 0) == 0) {
            // Kept in the local outbox; stored (or skipped as a duplicate) when the server answers.
            say("  [INSTANT SAVE] " + isim + " - " + message, "WARNING");
        } else if (lower(message).find("zaten kayitli") != std::string::npos) {
            const int n = ++state_->duplicates_skipped;
            if (hooks_.stat) hooks_.stat("duplicates_skipped", std::to_string(n));
            say("  [INSTANT SAVE] " + isim + " - " + message, "WARNING");
        } else {
            say("  [INSTANT SAVE] " + isim + " - ERROR: " + message, "ERROR");
        }
    } catch (const std::exception& e) {
        say("  [INSTANT SAVE ERROR] " + isim + " - " + first_characters(e.what(), 60), "ERROR");
    } catch (...) {
        say("  [INSTANT SAVE ERROR] " + isim + " - unknown error", "ERROR");
    }
}

}  // namespace qx
