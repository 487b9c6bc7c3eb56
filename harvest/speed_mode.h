#pragma once
// Speed modes: the pauses a run keeps after a scroll pass, after a click and after a search page
// loaded. Every other wait polls the page's own signal, with the product's wait as its time-out.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "harvest/harvest_types.h"

namespace qx {

class SettingsManager;

struct SpeedMode {
    std::string name;
    std::chrono::milliseconds scroll{0};
    std::chrono::milliseconds click{0};
    std::chrono::milliseconds page_load{0};
};

// The mode `name` with the delays of `delays` ({scroll, click, page_load} in seconds); nothing for
// a name outside rapid, fast, slow and turtle, or an entry whose delays are not numbers >= 0.
std::optional<SpeedMode> speed_mode_from_delays(const std::string& name, const nlohmann::json& delays);
// The mode with its delays from the default table; nothing for an unknown name.
std::optional<SpeedMode> default_speed_mode(const std::string& name);
// The settings' current mode with its delays; nothing when the stored mode or its table is unusable.
std::optional<SpeedMode> speed_mode_from_settings(const SettingsManager& settings);

// `base` (the product's waits, or a test's) paced by `mode`: its three pauses replace the fixed
// sleeps, and the fixed sleeps become the time-outs of the signals polled after them. The 0.2 s
// before a click stays.
ScraperTiming paced_timing(const SpeedMode& mode, const ScraperTiming& base = {});

// "Speed mode: fast (scroll 1 s, click 0.5 s, page load 2 s)"; for no usable mode, that the
// fixed waits apply.
std::string speed_mode_line(const std::optional<SpeedMode>& mode);

}  // namespace qx
