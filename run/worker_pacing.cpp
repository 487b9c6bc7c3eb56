#include "run/worker_pacing.h"

#include <algorithm>
#include <array>

#include "run/listing_saver.h"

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

WorkerPacing::WorkerPacing(RunContext& run, const std::string& tag) : run_(run), tag_(tag) {}

std::optional<SpeedMode> WorkerPacing::stepped_down(std::optional<SpeedMode> mode) const {
    const int steps = run_.pacing_steps();
    if (!mode || steps == 0) return mode;
    const std::string slower = slower_mode(mode->name, steps);
    if (slower == mode->name) return mode;
    if (auto paced = mode_named(run_.params.pacing, slower)) return paced;
    return mode;
}

void WorkerPacing::step_down() {
    const RunPacing& pacing = run_.params.pacing;
    if (!pacing.speed_mode) return;
    const std::optional<SpeedMode> chosen = pacing.speed_mode();
    if (!chosen) return;
    // Workers that meet the same push-back at once step down once each, never past the slowest.
    std::atomic<int>& steps_down = run_.pacing_steps_down();
    int steps = steps_down.load();
    std::string from, to;
    do {
        from = slower_mode(chosen->name, steps);
        to = slower_mode(chosen->name, steps + 1);
        if (to == from) return;
    } while (!steps_down.compare_exchange_weak(steps, steps + 1));
    run_.log(tag_, "[PAGE CHECK] The map pushed the run back: its pacing steps down from " + from + " to " + to +
                       " for the rest of the run (the settings keep " + chosen->name + ")",
             LogLevel::Warning);
}

void WorkerPacing::pace(GoogleMapsScraper& scraper) {
    const RunPacing& pacing = run_.params.pacing;
    if (!base_timing_) base_timing_ = scraper.timing();
    if (pacing.email_lookups_at_once > 0 && !lookups_) {
        lookups_ = std::make_unique<EmailLookupPool>(pacing.email_lookups_at_once);
    }
    if (!pacing.speed_mode) return;
    const std::optional<SpeedMode> chosen = pacing.speed_mode();
    const std::string name = chosen ? chosen->name : std::string();
    // The start lines named the mode the run began with; a change the operator made meanwhile is
    // told here (a step-down after a traffic page told its own line).
    if (speed_mode_ && *speed_mode_ != name) run_.log(tag_, speed_mode_line(chosen), LogLevel::Info);
    speed_mode_ = name;
    const std::optional<SpeedMode> mode = stepped_down(chosen);
    scraper.set_timing(mode ? paced_timing(*mode, *base_timing_) : *base_timing_);
}

std::optional<BesideLookups> WorkerPacing::beside_lookups(ListProgress& progress) {
    if (!lookups_) return std::nullopt;
    EmailLookupPool* pool = lookups_.get();
    BesideLookups beside;
    beside.submit = [pool](std::function<void()> job) { pool->submit(std::move(job)); };
    beside.wait = [pool] { pool->wait(); };
    RunContext& run = run_;
    const std::string& tag = tag_;
    beside.admit = [&run, &tag, &progress](BusinessRecord& record) {
        CardFate fate = CardFate::NotStored;
        const bool go = run.saver.admit(
            record, [&run, &tag](const std::string& message, LogLevel level) { run.log(tag, message, level); }, &fate);
        if (!go) {
            progress.note(record.maps_url, fate);
            run.counters_changed();
        }
        return go;
    };
    // Quitting ends the lookups in flight (and any fetch they would start next) at once.
    beside.find_email = [&run](const std::string& url) {
        return GoogleMapsScraper::extract_email_on_own_session(url, &run.aborting_flag());
    };
    return beside;
}

}  // namespace qx
