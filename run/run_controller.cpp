#include "run/run_controller.h"
#include "run/run_worker.h"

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
#include "contract/map_contract.h"
#include "harvest/chromedriver_process.h"
#include "harvest/google_maps_scraper.h"
#include "harvest/webdriver.h"
#include "run/browser_sizing.h"
#include "settings/mobile_prefix.h"
#include "settings/settings_manager.h"
#include "store/mongodb/lease_keeper.h"
#include "store/store.h"

namespace qx {
namespace run_detail {

namespace wd = webdriver;

static std::string demangled(const char* name) {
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

// Whether the engine's browser session still answers. A killed browser leaves ChromeDriver running
// with a dead session ("invalid session id", "disconnected", "chrome not reachable"); a killed
// driver refuses the connection.
bool session_alive(GoogleMapsScraper& engine, std::string* error) {
    if (!engine.has_driver()) {
        *error = "no browser session";
        return false;
    }
    if (auto* process = engine.driver_process(); process && !process->running()) {
        *error = "ChromeDriver is no longer running";
        return false;
    }
    try {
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

extern const std::string kRule50(50, '=');
extern const std::string kRule80(80, '=');

// The tag goes after the blank lines a message starts with.
std::string tagged(const std::string& tag, const std::string& message) {
    if (tag.empty()) return message;
    const auto text = message.find_first_not_of('\n');
    if (text == std::string::npos) return message;
    return message.substr(0, text) + tag + message.substr(text);
}

}  // namespace run_detail
using namespace run_detail;

// --- small pieces -----------------------------------------------------------------------------

ControlState RunState::get_control_state() const {
    ControlState state;
    state.should_stop = control.stop_requested();
    state.should_pause = control.is_paused();
    return state;
}

RunCounters RunState::counters() const {
    return {total_collected.load(),      total_saved_to_db.load(),    duplicates_skipped.load(),
            error_count_district.load(), error_count_business.load(), error_count_chrome.load(),
            filtered.load(),             delivered_from_outbox.load()};
}

void RunState::add(const RunCounters& c) {
    total_collected += c.total_collected;
    total_saved_to_db += c.total_saved_to_db;
    duplicates_skipped += c.duplicates_skipped;
    error_count_district += c.error_count_district;
    error_count_business += c.error_count_business;
    error_count_chrome += c.error_count_chrome;
    filtered += c.filtered;
    delivered_from_outbox += c.delivered_from_outbox;
}

ScraperFactory default_scraper_factory(ScraperTiming timing, std::optional<DriverManagerOptions> driver_options,
                                       std::shared_ptr<ProxyRotation> proxies, std::optional<BrowserDiet> diet) {
    return [timing, driver_options, proxies, diet](bool headless) {
        auto engine = std::make_unique<GoogleMapsScraper>(
            headless, timing, driver_options ? *driver_options : DriverManagerOptions::from_config());
        engine->set_proxies(proxies);
        if (diet) engine->set_browser_diet(*diet);
        return engine;
    };
}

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

std::string first_characters(const std::string& text, std::size_t count) {
    const auto code_points = QString::fromStdString(text).toUcs4();
    if (static_cast<std::size_t>(code_points.size()) <= count) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), static_cast<qsizetype>(count))
        .toStdString();
}

// --- the controller ---------------------------------------------------------------------------

RunController::RunController(std::shared_ptr<RunState> state, std::shared_ptr<Store> store,
                             std::string user_id, std::string terminal_id, RunEvents events)
    : state_(std::move(state)),
      store_(std::move(store)),
      user_id_(std::move(user_id)),
      terminal_id_(std::move(terminal_id)),
      events_(std::move(events)),
      saver_(store_, user_id_, terminal_id_, state_) {}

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

void RunController::counters_changed() {
    if (events_.counters) events_.counters(state_->counters());
}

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

bool RunController::reap(std::chrono::milliseconds timeout) {
    std::unique_lock lock(thread_mutex_);
    // Two may wait here at once (the window's end-of-run post and quitting's abort): the first to
    // see the worker end takes the thread and joins it; the other finds it gone and must not join
    // an empty thread (std::system_error "Invalid argument", which ended the program on quitting).
    if (!ended_cv_.wait_for(lock, timeout, [this] { return ended_ || !thread_.joinable(); })) return false;
    if (!thread_.joinable()) return true;
    std::thread done = std::move(thread_);
    lock.unlock();
    done.join();
    return true;
}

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

std::vector<RunUnit> plan_units(const RunParameters& params) {
    std::vector<RunUnit> units;
    const auto sectors = static_cast<std::int64_t>(params.sectors.size());
    for (std::size_t d = 0; d < params.districts.size(); ++d) {
        for (std::size_t k = 0; k < params.sectors.size(); ++k) {
            RunUnit unit;
            unit.index = static_cast<std::int64_t>(d) * sectors + static_cast<std::int64_t>(k);
            const bool located = d < params.locations.size();
            unit.province = located ? params.locations[d].province : params.province;
            unit.district = located ? params.locations[d].district : params.districts[d];
            unit.district_row = params.districts[d];
            unit.sector = params.sectors[k];
            units.push_back(std::move(unit));
        }
    }
    return units;
}

namespace {

// An in-memory queue of the parameters' units, for a run that records nothing.
class ListQueue : public RunQueue {
public:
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
        if (unit.index >= 0 && static_cast<std::size_t>(unit.index) < states_.size()) states_[unit.index] = state;
    }
    mutable std::mutex mutex_;
    std::vector<RunUnit> units_;
    std::vector<UnitState> states_;
};

}  // namespace
void RunController::log(const Worker& w, const std::string& message, LogLevel level) {
    if (events_.log) events_.log(tagged(w.tag, message), level);
}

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

void RunController::kill_engine_processes() {
    std::vector<std::shared_ptr<EngineSlot>> engines;
    {
        std::lock_guard lock(slots_mutex_);
        engines = slots_;
    }
    for (const auto& slot : engines) {
        std::unique_lock lock(slot->mutex, std::chrono::seconds(3));
        if (!lock.owns_lock() || !slot->engine) continue;
        if (auto* process = slot->engine->driver_process()) {
            // The guard ends ChromeDriver, the browser and everything they started; the worker's
            // next WebDriver call then fails at once instead of waiting on a page.
            process->signal_guard(SIGTERM);
        }
    }
}

RunCounters RunController::totals_since(const Run& run) const {
    return state_->counters() - run.at_start;
}

void RunController::record_totals(Run& run, bool soon) {
    if (run.source.record_totals) run.source.record_totals(totals_since(run), soon);
}

void RunController::end_of_run_block(Run& run) {
    RunState& s = *state_;
    // What the process's other store objects delivered after the last save belongs to the run too.
    saver_.note_outbox_deliveries([this](const std::string& message, LogLevel level) { log(message, level); });
    log("\n" + kRule50, LogLevel::Success);
    log("SCRAPING COMPLETED", LogLevel::Success);
    log(kRule50, LogLevel::Success);
    log("Total Collected: " + std::to_string(s.total_collected.load()), LogLevel::Success);
    log("Saved to DB: " + std::to_string(s.total_saved_to_db.load()), LogLevel::Success);
    if (const std::int64_t delivered = s.delivered_from_outbox; delivered > 0) {
        log("Delivered from the outbox: " + std::to_string(delivered), LogLevel::Success);
    }
    log("Duplicates Skipped: " + std::to_string(s.duplicates_skipped.load()), LogLevel::Warning);
    if (run.params.pacing.mobile_only || run.params.pacing.skip_closed) {
        log(filtered_line(run.params.pacing, s.filtered.load()), LogLevel::Warning);
    }
    {
        std::lock_guard lock(accounts_mutex_);
        log("Cards of this run's searches: " + run_account_.text(),
            run_account_.skipped() > 0 ? LogLevel::Warning : LogLevel::Success);
    }
    if (const auto waiting = store_->waiting_count(); waiting > 0) {
        log("Waiting in the outbox for the database server: " + std::to_string(waiting), LogLevel::Warning);
    }
    const std::int64_t district_errors = s.error_count_district, business_errors = s.error_count_business,
                       chrome_errors = s.error_count_chrome;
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
    {
        std::lock_guard lock(end_mutex_);
        fatal_.reset();
        end_reason_.reset();
        end_ = RunEnd::Completed;
    }
    page_failures_in_a_row_ = 0;
    pacing_steps_down_ = 0;
    {
        std::lock_guard lock(accounts_mutex_);
        run_account_ = {};
    }
    RunState& s = *state_;
    const std::shared_ptr<RunQueue> own_queue = source.queue ? nullptr : std::make_shared<ListQueue>(params);
    Run run{params, factory, timing, source, nullptr, {}, 1, 0, {}};
    run.queue = source.queue ? source.queue.get() : own_queue.get();
    run.sector_count = std::max<std::int64_t>(1, static_cast<std::int64_t>(params.sectors.size()));
    run.district_count = static_cast<std::int64_t>(params.districts.size());
    run.at_start = s.counters();
    if (source.resumed) {
        // The counters go on from the run's totals.
        s.add(source.totals);
    }

    const bool sized_here = params.browser_count == SettingsManager::kAutoBrowsers;
    const MachineFacts machine = sized_here ? machine_facts() : MachineFacts{};
    const int browsers = sized_here ? auto_browser_count(machine) : std::max(1, params.browser_count);
    std::vector<Worker> workers(static_cast<std::size_t>(browsers));
    {
        std::lock_guard lock(slots_mutex_);
        slots_.clear();
        for (int i = 0; i < browsers; ++i) {
            workers[i].name = "W" + std::to_string(i + 1);
            if (browsers > 1) workers[i].tag = "[" + workers[i].name + "] ";
            slots_.push_back(workers[i].slot);
        }
    }

    log("Starting scraper for " + std::to_string(params.districts.size()) + " districts...", LogLevel::Info);
    log("Province: " + params.province + ", Sectors: " + sector_summary(params.sectors), LogLevel::Info);
    log(std::string("Settings: Headless=") + (params.headless ? "True" : "False") +
            ", Max Scroll=" + std::to_string(params.max_scroll),
        LogLevel::Info);
    log(contract_in_use_line(), LogLevel::Info);
    if (source.resumed) {
        log("Resumed: " + std::to_string(source.done_before) + " of " + std::to_string(source.total_units) +
                " searches done",
            LogLevel::Info);
    }
    if (sized_here) {
        // "Browsers at once: auto": sized for this machine, so no warning about the cores.
        log(auto_browser_line(browsers, machine), LogLevel::Info);
    } else if (browsers > 1) {
        log("Browsers: " + std::to_string(browsers), LogLevel::Info);
        const unsigned cores = std::thread::hardware_concurrency();
        if (cores > 0 && static_cast<unsigned>(browsers) > cores) {
            log("[WARNING] " + std::to_string(browsers) + " browsers on " + std::to_string(cores) +
                    " processor cores: the browsers will slow each other down",
                LogLevel::Warning);
        }
    }

    start_pacing(params.pacing);
    saver_.count_outbox_from_now();

    if (browsers == 1) {
        run.engine_log = events_.log;
        work(workers[0], run);
    } else {
        // Each worker closes its own browser when it is done; the run's thread waits for all.
        std::vector<std::thread> threads;
        for (auto& w : workers) {
            threads.emplace_back([this, &w, run] () mutable {
                const std::string tag = w.tag;
                run.engine_log = [this, tag](const std::string& message, LogLevel level) {
                    if (events_.log) events_.log(tagged(tag, message), level);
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
    std::optional<std::string> fatal;
    {
        std::lock_guard lock(end_mutex_);
        fatal = fatal_;
    }
    if (fatal) {
        // As after an error: no completion block; the searches left stay for a resumed run. The
        // end lines say why in the program's words.
        log("\n" + kRule50, LogLevel::Error);
        log("SCRAPING ENDED BY THE PROGRAM: " + end_reason().value_or(*fatal), LogLevel::Error);
        log(kRule50, LogLevel::Error);
        if (!aborting() && events_.task_error) events_.task_error(*fatal);
    } else if (failed == browsers) {
        {
            std::lock_guard lock(end_mutex_);
            end_reason_ = "every browser failed: " + *workers.front().critical;
        }
        end_ = RunEnd::Failed;
        if (!aborting() && events_.task_error) events_.task_error(*workers.front().critical);
    } else {
        if (!s.is_running()) end_ = RunEnd::Stopped;
        try {
            end_of_run_block(run);
        } catch (const std::exception& e) {
            log(std::string("CRITICAL ERROR: ") + e.what(), LogLevel::Error);
            print_failure("Run failed", e);
            if (!aborting() && events_.task_error) events_.task_error(e.what());
        }
    }
    record_totals(run, true);

    // Always, last: the browser goes, the flags drop, the window gets its buttons back.
    for (auto& w : workers) close_worker(w);
    {
        std::lock_guard lock(slots_mutex_);
        slots_.clear();
    }
    s.control.finish();
    if (events_.finished) events_.finished();
}

void RunController::start_pacing(const RunPacing& pacing) {
    if (pacing.speed_mode) {
        const std::optional<SpeedMode> mode = pacing.speed_mode();
        log(speed_mode_line(mode),
            LogLevel::Info);
    }
    std::optional<std::string> prefix;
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

void RunController::save_business_to_db(BusinessRecord& business_data) { save_listing(business_data, {}, nullptr); }

std::optional<SaveResult> RunController::save_listing(BusinessRecord& business_data, const std::string& sector,
                                                      const Worker* w, CardFate* fate) {
    auto result = saver_.save(
        business_data, sector,
        [this, w](const std::string& message, LogLevel level) {
            if (w) log(*w, message, level);
            else log(message, level);
        },
        fate);
    counters_changed();
    return result;
}

void RunController::saved(const std::optional<SaveResult>& result) {
    if (!result || result->kind != SaveResult::Kind::Unwritable) return;
    end_run(RunEnd::StoreUnwritable,
            "[STORE] " + store_->location() + " cannot be written (" + result->message +
                "): the run stops; the search in hand stays undone and a resumed run goes on with it once the store "
                "can be written again",
            "the store " + store_->location() + " cannot be written (" + result->message + ")");
}

std::optional<std::string> RunController::end_reason() const {
    std::lock_guard lock(end_mutex_);
    return end_reason_;
}

ControlState RunController::control_state(const Worker& w) const {
    ControlState control = get_control_state();
    if (w.unit_lost) {
        control.should_stop = true;
        control.stop_reason = "The search was taken over by another workstation";
    } else if (control.should_stop) {
        if (const auto reason = end_reason()) control.stop_reason = "The program ends the run: " + *reason;
    }
    return control;
}

void RunController::end_run(RunEnd why, const std::string& line, const std::string& reason) {
    {
        std::lock_guard lock(end_mutex_);
        if (fatal_) return;
        fatal_ = line;
        end_reason_ = reason;
        end_ = why;
    }
    log(line, LogLevel::Error);
    state_->control.stop();
}

}  // namespace qx