#include "app/run_controller.h"

#include <signal.h>

#include <cxxabi.h>

#include <iostream>
#include <typeinfo>

#include <QList>
#include <QString>

#include "common/console.h"
#include "common/http_session.h"
#include "common/text.h"
#include "harvest/chromedriver_process.h"
#include "harvest/google_maps_scraper.h"
#include "harvest/webdriver.h"
#include "store/store.h"

namespace qx {
namespace {

namespace wd = webdriver;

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

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// Whether the engine's browser session still answers. A killed browser leaves ChromeDriver running
// with a dead session ("invalid session id", "disconnected", "chrome not reachable"); a killed
// driver refuses the connection.
bool session_alive(GoogleMapsScraper& engine, std::string* error) {
    if (!engine.driver) {
        *error = "no browser session";
        return false;
    }
    if (auto* process = engine.driver_process(); process && !process->running()) {
        *error = "ChromeDriver is no longer running";
        return false;
    }
    try {
        engine.driver->window_handles();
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

ScraperFactory default_scraper_factory(ScraperTiming timing, std::optional<DriverManagerOptions> driver_options) {
    return [timing, driver_options](bool headless) {
        return std::make_unique<GoogleMapsScraper>(headless, timing,
                                                   driver_options ? *driver_options : DriverManagerOptions::from_config());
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

bool RunController::start(RunParameters params, ScraperFactory factory, RunTiming timing) {
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) return false;
    ended_ = false;
    aborting_ = false;
    auto self = shared_from_this();
    thread_ = std::thread([self, params = std::move(params), factory = std::move(factory), timing] {
        self->run_scraper(params, factory, timing);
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
    if (!thread_.joinable()) return true;
    if (!ended_cv_.wait_for(lock, timeout, [this] { return ended_; })) return false;
    std::thread done = std::move(thread_);
    lock.unlock();
    done.join();
    return true;
}

bool RunController::abort(std::chrono::milliseconds timeout) {
    if (!active()) return true;
    aborting_ = true;
    state_->is_running = false;
    state_->is_paused = false;
    kill_engine_processes();
    // A website fetch of the e-mail discovery ends too; every wait the worker is left with is short.
    abort_all_transfers();
    if (reap(timeout)) return true;
    // Late (a database call that waits for its server): still joined, never left running behind.
    std::unique_lock lock(thread_mutex_);
    std::thread late = std::move(thread_);
    lock.unlock();
    if (late.joinable()) late.join();
    return false;
}

void RunController::install_engine(GoogleMapsScraper* engine) {
    std::lock_guard lock(engine_mutex_);
    engine_ = engine;
}

void RunController::setup_engine(GoogleMapsScraper& engine) {
    std::lock_guard lock(engine_mutex_);
    engine.setup_driver();
}

void RunController::close_engine(GoogleMapsScraper& engine) {
    std::lock_guard lock(engine_mutex_);
    engine.close();
}

void RunController::kill_engine_processes() {
    std::unique_lock lock(engine_mutex_, std::chrono::seconds(3));
    if (!lock.owns_lock() || !engine_) return;
    if (auto* process = engine_->driver_process()) {
        // The guard ends ChromeDriver, the browser and everything they started; the worker's next
        // WebDriver call then fails at once instead of waiting on a page.
        process->signal_guard(SIGTERM);
    }
}

void RunController::sector_failed(const std::string& error_msg, const std::string& error, const std::string& location,
                                  const char* recovery_label) {
    const int count = ++state_->error_count_district;
    log("[ERROR] " + error_msg, "ERROR");
    log(std::string("[RECOVERY] Skipping to next sector... (") + recovery_label + std::to_string(count) + ")",
        "WARNING");
    if (!aborting() && hooks_.warning) {
        hooks_.warning(location, error, "Skipping to next sector");
    }
}

bool RunController::restart_browser(std::unique_ptr<GoogleMapsScraper>& scraper, const ScraperFactory& factory,
                                    bool headless, const RunTiming& timing) {
    std::string first_error;
    try {
        close_engine(*scraper);
        if (timing.restart_pause.count() > 0) std::this_thread::sleep_for(timing.restart_pause);
        setup_engine(*scraper);
        log("[OK] VTA başarıyla yeniden başlatıldı", "SUCCESS");
        return true;
    } catch (const std::exception& e1) {
        first_error = e1.what();
    }
    const int chrome_errors = ++state_->error_count_chrome;
    log("[ERROR] VTA yeniden başlatılamadı: " + first_error, "ERROR");
    log("[RECOVERY] Yeni VTA instance oluşturuluyor... (VTA hata sayısı: " + std::to_string(chrome_errors) + ")",
        "WARNING");
    try {
        close_engine(*scraper);
    } catch (...) {
    }
    try {
        auto fresh = factory(headless);
        install_engine(fresh.get());
        scraper = std::move(fresh);
        setup_engine(*scraper);
        log("[OK] Yeni VTA instance başarıyla oluşturuldu", "SUCCESS");
        return true;
    } catch (const std::exception& e2) {
        log(std::string("[CRITICAL] Yeni VTA instance oluşturulamadı: ") + e2.what(), "ERROR");
        log("[STOP] VTA oluşturulamadığı için tarama durduruluyor", "ERROR");
        if (!aborting() && hooks_.warning) {
            hooks_.warning("VTA yeniden başlatma", first_error, "VTA oluşturulamadı - Tarama durduruldu");
        }
        return false;
    }
}

RunController::SectorSearch RunController::search_sector(GoogleMapsScraper& scraper, int max_scroll,
                                                       const std::string& province, const std::string& district_row,
                                                       const std::string& district, const std::string& sector) {
    const std::string what = district_row + " - " + sector;
    std::string why;
    try {
        scraper.search_location(province, district, sector);
        const SearchPageCheck page = scraper.check_search_page();
        if (page.kind == SearchPage::SomethingElse) return {SearchOutcome::PageProblem, {}, page.seen};
        log("Search completed for " + what, "SUCCESS");
    } catch (const std::exception& e) {
        const SearchOutcome outcome = session_alive(scraper, &why) ? SearchOutcome::Failed : SearchOutcome::BrowserLost;
        return {outcome, "Search failed for " + what + ": " + e.what(), e.what()};
    }

    log(kRule80, "INFO");
    log("v2.39 PANEL-BASED EXTRACTION BAŞLIYOR!", "SUCCESS");
    log(kRule80, "INFO");
    const auto records = scraper.collect_all_business_data(
        max_scroll, hooks_.log, [this](BusinessRecord& record) { save_business_to_db(record); },
        [this] { return get_control_state(); });
    // The harvester ends a list at once when its browser dies, or when the pages stop keeping the
    // contract; either way the list is not done.
    if (!session_alive(scraper, &why)) {
        const std::string error = "browser session lost: " + why;
        return {SearchOutcome::BrowserLost, "Phase 1 collection failed for " + what + ": " + error, error};
    }
    if (!scraper.page_problem.empty()) return {SearchOutcome::PageProblem, {}, scraper.page_problem};
    const std::size_t n = records.size();
    log("\n" + kRule80, "INFO");
    log("TOPLAMA TAMAMLANDI: " + std::to_string(n) + " firma toplandı!", "SUCCESS");
    log(kRule80 + "\n", "INFO");
    log("\n[v2.40 INSTANT SAVE] " + std::to_string(n) + " firma zaten işlendi ve kaydedildi!", "SUCCESS");
    log("[v2.40] Tüm veriler email sekansı bitiminde ANINDA MongoDB'e yazıldı.", "INFO");
    return {SearchOutcome::Done, {}, {}};
}

void RunController::pause_for_page(const std::string& location, const std::string& seen, const RunTiming& timing) {
    RunState& s = *state_;
    log("[PAGE CHECK] " + location + ": the map showed " + seen, "ERROR");
    log("[PAGE CHECK] Run paused: put the page right in the browser window, then RESUME (or STOP)", "WARNING");
    s.is_paused = true;
    if (hooks_.paused) hooks_.paused();
    if (!aborting() && hooks_.warning) {
        hooks_.warning(location, "Unexpected page: " + seen, "Run paused");
    }
    while (s.is_paused && s.is_running) std::this_thread::sleep_for(timing.pause_poll);
    if (s.is_running) log("[PAGE CHECK] Resumed: " + location + " is searched again", "INFO");
}

void RunController::run_scraper(const RunParameters& params, const ScraperFactory& factory, const RunTiming& timing) {
    RunState& s = *state_;
    std::unique_ptr<GoogleMapsScraper> scraper;
    const std::string sectors_str = sector_summary(params.sectors);
    const int total_districts = static_cast<int>(params.districts.size());
    const int total_sectors = static_cast<int>(params.sectors.size());

    const auto wait_while_paused = [&] {
        while (s.is_paused && s.is_running) std::this_thread::sleep_for(timing.pause_poll);
    };

    try {
        log("Starting scraper for " + std::to_string(total_districts) + " districts...", "INFO");
        log("Province: " + params.province + ", Sectors: " + sectors_str, "INFO");
        log(std::string("Settings: Headless=") + (params.headless ? "True" : "False") +
                ", Max Scroll=" + std::to_string(params.max_scroll),
            "INFO");

        scraper = factory(params.headless);
        install_engine(scraper.get());
        setup_engine(*scraper);

        // Set when a sector found the browser session gone: the next sector starts a fresh browser
        // instead of failing on the dead one until the next scheduled restart.
        bool browser_lost = false;
        bool browser_gone_for_good = false;

        for (int district_idx = 1; district_idx <= total_districts && !browser_gone_for_good; ++district_idx) {
            const std::string& district = params.districts[district_idx - 1];
            if (!s.is_running) {
                log("Scraping stopped by user", "WARNING");
                break;
            }
            wait_while_paused();

            std::string actual_province = params.province;
            std::string actual_district = district;
            if (static_cast<std::size_t>(district_idx - 1) < params.locations.size()) {
                const RunLocation& where = params.locations[district_idx - 1];
                actual_province = where.province;
                actual_district = where.district;
                if (params.all_provinces) {
                    log("Parsed: Province=" + actual_province + ", District=" + actual_district, "INFO");
                }
            }

            if (hooks_.current_district) hooks_.current_district(actual_province + " / " + actual_district);
            log("\n" + kRule50, "DISTRICT");
            log("DISTRICT [" + std::to_string(district_idx) + "/" + std::to_string(total_districts) + "]: " + district,
                "DISTRICT");
            log(kRule50, "DISTRICT");
            if (hooks_.stat) {
                hooks_.stat("current_district", district + " (" + std::to_string(district_idx) + "/" +
                                                    std::to_string(total_districts) + ")");
            }

            for (int sector_idx = 1; sector_idx <= total_sectors; ++sector_idx) {
                const std::string& sector = params.sectors[sector_idx - 1];
                if (!s.is_running) {
                    log("Scraping stopped by user", "WARNING");
                    break;
                }
                wait_while_paused();

                const std::string location = actual_province + " / " + actual_district + " - " + sector;
                log("\n--- SECTOR [" + std::to_string(sector_idx) + "/" + std::to_string(total_sectors) + "]: " + sector +
                        " ---",
                    "INFO");
                current_sector_ = sector;
                // A search whose browser died is searched once more from the start in a new
                // browser (what was stored is skipped as a duplicate); a page that is not the
                // map's results pauses the run and is searched again after RESUME.
                int browser_losses = 0;
                while (s.is_running) {
                    if (browser_lost && !aborting()) {
                        log("[RECOVERY] VTA oturumu kayboldu, yeniden başlatılıyor...", "WARNING");
                        if (!restart_browser(scraper, factory, params.headless, timing)) {
                            browser_gone_for_good = true;
                            break;
                        }
                        browser_lost = false;
                    }
                    SectorSearch result;
                    try {
                        result = search_sector(*scraper, params.max_scroll, actual_province, district, actual_district,
                                               sector);
                    } catch (const std::exception& e) {
                        const std::string error_msg =
                            "Critical error processing sector " + sector + " for " + district + ": " + e.what();
                        const int count = ++s.error_count_district;
                        log("[CRITICAL ERROR] " + error_msg, "ERROR");
                        print_failure(error_msg, e);
                        log("[RECOVERY] Skipping to next sector... (Sector error count: " + std::to_string(count) + ")",
                            "WARNING");
                        if (!aborting() && hooks_.warning) {
                            hooks_.warning(location, e.what(), "Skipping to next sector");
                        }
                        break;
                    }
                    if (result.outcome == SearchOutcome::Done) break;
                    if (result.outcome == SearchOutcome::PageProblem) {
                        pause_for_page(location, result.cause, timing);
                        continue;
                    }
                    if (result.outcome == SearchOutcome::BrowserLost) {
                        browser_lost = true;
                        if (++browser_losses < 2 && !aborting() && s.is_running) {
                            log("[RECOVERY] " + location + " is searched once more after the browser restart", "WARNING");
                            continue;
                        }
                    }
                    sector_failed(result.message, result.cause, location, "Error count: ");
                    break;
                }
                if (browser_gone_for_good) break;
            }
            if (browser_gone_for_good) break;

            if (hooks_.progress) hooks_.progress(static_cast<double>(district_idx) / total_districts * 100.0);

            if (district_idx % 2 == 0 && district_idx < total_districts && !aborting()) {
                log("\n[MEMORY OPTIMIZATION] VTA yeniden başlatılıyor...", "INFO");
                if (!restart_browser(scraper, factory, params.headless, timing)) break;
                browser_lost = false;
            }
        }

        // End of run: all districts done, a stop, or a browser that could not be recreated.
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
            hooks_.task_completed(s.statistics());
        }
    } catch (const std::exception& e) {
        log(std::string("CRITICAL ERROR: ") + e.what(), "ERROR");
        print_failure("Run failed", e);
        if (!aborting() && hooks_.task_error) {
            hooks_.task_error(e.what());
        }
    } catch (...) {
        log("CRITICAL ERROR: unknown error", "ERROR");
        std::cerr << "[ERROR] Run failed: unknown error" << std::endl;
        if (!aborting() && hooks_.task_error) {
            hooks_.task_error("unknown error");
        }
    }

    // Always, last: the browser goes, the flags drop, the window gets its buttons back.
    if (scraper) {
        try {
            close_engine(*scraper);
            log("VTA kapatıldı", "INFO");
        } catch (...) {
        }
        install_engine(nullptr);
        std::lock_guard lock(engine_mutex_);
        scraper.reset();
    }
    s.is_running = false;
    s.is_paused = false;
    if (hooks_.finished) hooks_.finished();
}

void RunController::save_business_to_db(BusinessRecord& business_data) {
    const std::string isim = business_data.isim.empty() ? std::string("Unknown") : business_data.isim;
    try {
        if (business_data.telefon.empty()) {
            log("  [INSTANT SAVE] " + isim + " - Skipped (no phone)", "WARNING");
            return;
        }
        if (store_->check_phone_exists(business_data.telefon, user_id_, terminal_id_)) {
            const int n = ++state_->duplicates_skipped;
            if (hooks_.stat) hooks_.stat("duplicates_skipped", std::to_string(n));
            log("  [INSTANT SAVE] " + isim + " - Skipped (duplicate: " + business_data.telefon + ")", "WARNING");
            return;
        }
        if (!current_sector_.empty()) business_data.faaliyet_alani = current_sector_;
        const auto [success, message] = store_->save_company(business_data, user_id_, terminal_id_);
        state_->waiting_in_outbox = static_cast<int>(store_->waiting_count());
        if (success) {
            const int collected = ++state_->total_collected;
            const int saved = ++state_->total_saved_to_db;
            if (hooks_.stat) {
                hooks_.stat("total_collected", std::to_string(collected));
                hooks_.stat("total_saved_to_db", std::to_string(saved));
            }
            log("  [INSTANT SAVE ✓] " + first_characters(isim, 40) + " - Saved!", "SUCCESS");
            log("       Tel: " + business_data.telefon + ", Email: " + business_data.email, "INFO");
        } else if (message.rfind("queued", 0) == 0) {
            // Kept in the local outbox; stored (or skipped as a duplicate) when the server answers.
            log("  [INSTANT SAVE] " + isim + " - " + message, "WARNING");
        } else if (lower(message).find("zaten kayitli") != std::string::npos) {
            const int n = ++state_->duplicates_skipped;
            if (hooks_.stat) hooks_.stat("duplicates_skipped", std::to_string(n));
            log("  [INSTANT SAVE] " + isim + " - " + message, "WARNING");
        } else {
            log("  [INSTANT SAVE] " + isim + " - ERROR: " + message, "ERROR");
        }
    } catch (const std::exception& e) {
        log("  [INSTANT SAVE ERROR] " + isim + " - " + first_characters(e.what(), 60), "ERROR");
    } catch (...) {
        log("  [INSTANT SAVE ERROR] " + isim + " - unknown error", "ERROR");
    }
}

}  // namespace qx
