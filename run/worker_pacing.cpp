// A worker's pacing: the speed mode's waits before each search and the e-mail lookups beside its
// browser.
#include "harvest/google_maps_scraper.h"
#include "run/run_worker.h"

namespace qx {

void RunController::pace_search(Worker& w, const Run& run, GoogleMapsScraper& scraper) {
    const RunPacing& pacing = run.params.pacing;
    if (!w.base_timing) w.base_timing = scraper.timing();
    if (pacing.email_lookups_at_once > 0 && !w.lookups) {
        w.lookups = std::make_unique<EmailLookupPool>(pacing.email_lookups_at_once);
    }
    if (!pacing.speed_mode) return;
    const std::optional<SpeedMode> mode = pacing.speed_mode();
    scraper.set_timing(mode ? paced_timing(*mode, *w.base_timing) : *w.base_timing);
    const std::string name = mode ? mode->name : std::string();
    // The start lines named the mode the run began with; a change made meanwhile is told here.
    if (w.speed_mode && *w.speed_mode != name) {
        log(w, speed_mode_line(mode),
            LogLevel::Info);
    }
    w.speed_mode = name;
}

std::optional<BesideLookups> RunController::beside_lookups(Worker& w) {
    if (!w.lookups) return std::nullopt;
    EmailLookupPool* pool = w.lookups.get();
    BesideLookups beside;
    beside.submit = [pool](std::function<void()> job) { pool->submit(std::move(job)); };
    beside.wait = [pool] { pool->wait(); };
    beside.admit = [this, &w](BusinessRecord& record) {
        const bool go = saver_.admit(record, [this, &w](const std::string& message, LogLevel level) {
            log(w, message, level);
        });
        if (!go) counters_changed();
        return go;
    };
    // Quitting ends the lookups in flight (and any fetch they would start next) at once.
    beside.find_email = [this](const std::string& url) {
        return GoogleMapsScraper::extract_email_on_own_session(url, &aborting_);
    };
    return beside;
}

}  // namespace qx
