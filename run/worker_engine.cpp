#include "run/worker_engine.h"

#include <thread>

#include "common/platform/signals.h"

#include "harvest/chromedriver_process.h"
#include "harvest/harvest_config.h"
#include "harvest/webdriver.h"

namespace qx {

void EngineSlot::kill_processes() {
    std::unique_lock lock(mutex, std::chrono::seconds(3));
    if (!lock.owns_lock() || !engine) return;
    if (auto* process = engine->driver_process()) process->signal_guard(platform::TERMINATE);
}

WorkerEngine::WorkerEngine(RunContext& run, const std::string& tag) : run_(run), tag_(tag) {}

void WorkerEngine::install(GoogleMapsScraper* engine) {
    std::lock_guard lock(slot_->mutex);
    slot_->engine = engine;
}

void WorkerEngine::setup() {
    std::lock_guard lock(slot_->mutex);
    scraper_->setup_driver();
}

void WorkerEngine::close_engine() {
    std::lock_guard lock(slot_->mutex);
    scraper_->close();
}

void WorkerEngine::start() {
    scraper_ = run_.factory(run_.params.headless);
    install(scraper_.get());
    setup();
}

bool WorkerEngine::restart() {
    std::string first_error;
    try {
        close_engine();
        if (run_.timing.restart_pause.count() > 0) std::this_thread::sleep_for(run_.timing.restart_pause);
        setup();
        run_.log(tag_, "[OK] VTA başarıyla yeniden başlatıldı", LogLevel::Success);
        return true;
    } catch (const std::exception& e1) {
        first_error = e1.what();
    }
    const auto chrome_errors = ++run_.state.error_count_chrome;
    run_.counters_changed();
    run_.log(tag_, "[ERROR] VTA yeniden başlatılamadı: " + first_error, LogLevel::Error);
    run_.log(tag_, "[RECOVERY] Yeni VTA instance oluşturuluyor... (VTA hata sayısı: " + std::to_string(chrome_errors) + ")",
             LogLevel::Warning);
    try {
        close_engine();
    } catch (...) {
    }
    try {
        auto fresh = run_.factory(run_.params.headless);
        install(fresh.get());
        scraper_ = std::move(fresh);
        setup();
        run_.log(tag_, "[OK] Yeni VTA instance başarıyla oluşturuldu", LogLevel::Success);
        return true;
    } catch (const std::exception& e2) {
        run_.log(tag_, std::string("[CRITICAL] Yeni VTA instance oluşturulamadı: ") + e2.what(), LogLevel::Error);
        run_.log(tag_, "[STOP] VTA oluşturulamadığı için tarama durduruluyor", LogLevel::Error);
        if (!run_.aborting() && run_.events.warning) {
            run_.events.warning("VTA yeniden başlatma", first_error, "VTA oluşturulamadı - Tarama durduruldu");
        }
        return false;
    }
}

bool WorkerEngine::back_off(std::chrono::milliseconds wait) {
    RunState& s = run_.state;
    try {
        close_engine();
    } catch (...) {
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    while (s.is_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            run_.timing.pause_poll, until - std::chrono::steady_clock::now()));
    }
    if (!s.is_running()) return true;  // the stop ends the run; its browser is closed already
    try {
        setup();
        return true;
    } catch (const std::exception&) {
        return restart();
    }
}

void WorkerEngine::close() {
    if (!scraper_) return;
    try {
        close_engine();
        run_.log(tag_, "VTA kapatıldı", LogLevel::Info);
    } catch (...) {
    }
    install(nullptr);
    std::lock_guard lock(slot_->mutex);
    scraper_.reset();
}

// A killed browser leaves ChromeDriver running with a dead session ("invalid session id",
// "disconnected", "chrome not reachable"); a killed driver refuses the connection.
bool WorkerEngine::alive(std::string& why) {
    GoogleMapsScraper& engine = *scraper_;
    if (!engine.has_driver()) {
        why = "no browser session";
        return false;
    }
    if (auto* process = engine.driver_process(); process && !process->running()) {
        why = "ChromeDriver is no longer running";
        return false;
    }
    try {
        engine.browser().window_handles();
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

bool WorkerEngine::next_proxy_after_traffic(const std::string& location, const std::string& seen) {
    if (!scraper_) return false;
    const std::shared_ptr<ProxyRotation> proxies = scraper_->proxies();
    const std::optional<Proxy> used = scraper_->proxy_in_use();
    if (!proxies || !used) return false;
    const bool rotated = proxies->traffic_page(*used);
    run_.log(tag_, ProxyRotation::traffic_page_line(location, seen, *used, rotated), LogLevel::Warning);
    if (!rotated) return false;
    if (!restart()) gone = true;
    return true;
}

bool WorkerEngine::next_proxy_after_failure() {
    if (!scraper_) return false;
    const std::shared_ptr<ProxyRotation> proxies = scraper_->proxies();
    const std::optional<Proxy> used = scraper_->proxy_in_use();
    if (!proxies || !used) return false;
    // A browser whose proxy died shows its own error page, which the page check cannot tell from
    // a changed map: the proxy is asked directly.
    const std::optional<std::string> failure = proxies->probe(*used, maps_base_url());
    if (!failure || !proxies->set_aside(*used, *failure)) return false;
    run_.log(tag_, "[PROXY] The browser starts again on the next proxy and the search is made again", LogLevel::Warning);
    if (!restart()) gone = true;
    return true;
}

}  // namespace qx
