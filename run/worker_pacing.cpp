// A worker's pacing: the speed mode's waits before each search and the e-mail lookups beside its
// browser; after a traffic page the run goes one mode slower for the rest of the run.
#include <algorithm>
#include <array>

#include "harvest/google_maps_scraper.h"
#include "run/run_worker.h"

namespace qx {

namespace {

// From fastest to slowest.
constexpr std::array<const char*, 4> kSpeedOrder{"rapid", "fast", "slow", "turtle"};

// The mode `steps` slower than `name` (turtle at most); `name` itself when it is none of the four.
std::string slower_mode(const std::string& name, int steps) {
    for (std::size_t i = 0; i < kSpeedOrder.size(); ++i) {
        if (name != kSpeedOrder[i]) continue;
        return kSpeedOrder[std::min(kSpeedOrder.size() - 1, i + static_cast<std::size_t>(steps))];
    }
    return name;
}

std::optional<SpeedMode> mode_named(const RunPacing& pacing, const std::string& name) {
    return pacing.mode_named ? pacing.mode_named(name) : default_speed_mode(name);
}

}  // namespace

std::optional<SpeedMode> RunController::stepped_down(const RunPacing& pacing, std::optional<SpeedMode> mode) const {
    const int steps = pacing_steps_down_.load();
    if (!mode || steps == 0) return mode;
    const std::string slower = slower_mode(mode->name, steps);
    if (slower == mode->name) return mode;
    if (auto paced = mode_named(pacing, slower)) return paced;
    return mode;
}

void RunController::step_down_pacing(const Worker& w, const Run& run) {
    const RunPacing& pacing = run.params.pacing;
    if (!pacing.speed_mode) return;
    const std::optional<SpeedMode> chosen = pacing.speed_mode();
    if (!chosen) return;
    // Workers that meet the same push-back at once step down once each, never past the slowest.
    int steps = pacing_steps_down_.load();
    std::string from, to;
    do {
        from = slower_mode(chosen->name, steps);
        to = slower_mode(chosen->name, steps + 1);
        if (to == from) return;
    } while (!pacing_steps_down_.compare_exchange_weak(steps, steps + 1));
    log(w, "[PAGE CHECK] The map pushed the run back: its pacing steps down from " + from + " to " + to +
               " for the rest of the run (the settings keep " + chosen->name + ")",
        LogLevel::Warning);
}

void RunController::pace_search(Worker& w, const Run& run, GoogleMapsScraper& scraper) {
    const RunPacing& pacing = run.params.pacing;
    if (!w.base_timing) w.base_timing = scraper.timing();
    if (pacing.email_lookups_at_once > 0 && !w.lookups) {
        w.lookups = std::make_unique<EmailLookupPool>(pacing.email_lookups_at_once);
    }
    if (!pacing.speed_mode) return;
    const std::optional<SpeedMode> chosen = pacing.speed_mode();
    const std::string name = chosen ? chosen->name : std::string();
    // The start lines named the mode the run began with; a change the operator made meanwhile is
    // told here (a step-down after a traffic page told its own line).
    if (w.speed_mode && *w.speed_mode != name) {
        log(w, speed_mode_line(chosen),
            LogLevel::Info);
    }
    w.speed_mode = name;
    const std::optional<SpeedMode> mode = stepped_down(pacing, chosen);
    scraper.set_timing(mode ? paced_timing(*mode, *w.base_timing) : *w.base_timing);
}

std::optional<BesideLookups> RunController::beside_lookups(Worker& w, ListProgress& progress) {
    if (!w.lookups) return std::nullopt;
    EmailLookupPool* pool = w.lookups.get();
    BesideLookups beside;
    beside.submit = [pool](std::function<void()> job) { pool->submit(std::move(job)); };
    beside.wait = [pool] { pool->wait(); };
    beside.admit = [this, &w, &progress](BusinessRecord& record) {
        CardFate fate = CardFate::NotStored;
        const bool go = saver_.admit(
            record, [this, &w](const std::string& message, LogLevel level) { log(w, message, level); }, &fate);
        if (!go) {
            progress.note(record.maps_url, fate);
            counters_changed();
        }
        return go;
    };
    // Quitting ends the lookups in flight (and any fetch they would start next) at once.
    beside.find_email = [this](const std::string& url) {
        return GoogleMapsScraper::extract_email_on_own_session(url, &aborting_);
    };
    return beside;
}

}  // namespace qx
