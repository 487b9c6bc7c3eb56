/*
 * Builds speed modes from JSON delay tables and applies them to scraper timing. A mode needs a
 * known name and three delays in seconds, which seconds_at converts to milliseconds.
 * default_speed_mode draws them from the default settings, and speed_mode_from_settings from the
 * stored choice. paced_timing swaps the fixed sleeps of a ScraperTiming for the mode's pauses, and
 * speed_mode_line describes the outcome for the log.
 */
#include "harvest/speed_mode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>

#include "settings/settings_manager.h"

namespace qx {
namespace {

constexpr std::array<const char*, 4> kModes{"rapid", "fast", "slow", "turtle"};

std::optional<std::chrono::milliseconds> seconds_at(const nlohmann::json& delays, const char* key) {
    if (!delays.is_object() || !delays.contains(key) || !delays[key].is_number()) return std::nullopt;
    const double seconds = delays[key].get<double>();
    // NaN, infinity, or values outside 0 to 3600 seconds make the whole mode unusable. Otherwise
    // rounding to milliseconds turns 0.25 into 250 ms.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 3600) return std::nullopt;
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

std::string seconds_text(std::chrono::milliseconds value) {
    std::ostringstream out;
    // 1500 ms prints as "1.5 s", 2000 ms as "2 s".
    out << static_cast<double>(value.count()) / 1000.0 << " s";
    return out.str();
}

}  // namespace

std::optional<SpeedMode> speed_mode_from_delays(const std::string& name, const nlohmann::json& delays) {
    if (std::find(kModes.begin(), kModes.end(), name) == kModes.end()) return std::nullopt;
    const auto scroll = seconds_at(delays, "scroll");
    const auto click = seconds_at(delays, "click");
    const auto page_load = seconds_at(delays, "page_load");
    if (!scroll || !click || !page_load) return std::nullopt;
    return SpeedMode{name, *scroll, *click, *page_load};
}

std::optional<SpeedMode> default_speed_mode(const std::string& name) {
    const auto& table = SettingsManager::default_settings()["performance"]["delays"];
    if (!table.contains(name)) return std::nullopt;
    // A name absent from the table gives nothing before any parsing; a present entry goes in as a
    // reparsed nlohmann::json copy.
    return speed_mode_from_delays(name, nlohmann::json::parse(table[name].dump()));
}

std::optional<SpeedMode> speed_mode_from_settings(const SettingsManager& settings) {
    const std::string name = settings.get_speed_mode();
    return speed_mode_from_delays(name, nlohmann::json::parse(settings.get_delays(name).dump()));
}

ScraperTiming paced_timing(const SpeedMode& mode, const ScraperTiming& base) {
    ScraperTiming t = base;
    t.page_load_sleep = mode.page_load;
    t.scroll_sleep = mode.scroll;
    // The old sleep becomes extra patience: with a base scroll sleep of 1 s and a signal wait of 2
    // s, the signal may now be awaited for 3 s.
    t.scroll_signal_wait = base.scroll_sleep + base.scroll_signal_wait;
    t.after_click = mode.click;
    // The panel may take what the fixed sleep gave it, and the grace after that.
    t.panel_grace = base.after_click + base.panel_grace;
    t.reader_click_pause = mode.click;
    return t;
}

std::string speed_mode_line(const std::optional<SpeedMode>& mode) {
    if (!mode) return "Speed mode: none usable in the settings; the fixed waits apply";
    return "Speed mode: " + mode->name + " (scroll " + seconds_text(mode->scroll) + ", click " +
           seconds_text(mode->click) + ", page load " + seconds_text(mode->page_load) + ")";
}

}  // namespace qx
