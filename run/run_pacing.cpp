/*
 * Turns the settings into a run's RunPacing: the e-mail lookups at once, clamped to their range;
 * the speed mode, as a callable read again at each search or fixed by run_pacing_with_mode; and
 * the mobile and closed-listing filters. It also words the summary line for the listings those
 * filters kept out.
 */
#include "run/run_pacing.h"

#include <algorithm>

#include "settings/settings_manager.h"

namespace qx {

// A missing or non-integer value gives the default, 4. An integer is clamped to 1..16, e.g. 0
// becomes 1 and 40 becomes 16.
int email_lookups_at_once(const SettingsManager& settings) {
    const auto value = settings.get("performance.email_lookups_at_once", kDefaultEmailLookups);
    if (!value.is_number_integer()) return kDefaultEmailLookups;
    return std::clamp(value.get<int>(), 1, kMaxEmailLookups);
}

namespace {

// The settings' delay table is tried first; when it yields no mode, the default table by name is
// used, which may itself yield nothing.
std::optional<SpeedMode> settings_mode(SettingsManager& settings, const std::string& mode) {
    // The settings' table gives the delays, as the dialog shows them; the default table otherwise.
    std::optional<SpeedMode> chosen = speed_mode_from_delays(mode, nlohmann::json::parse(settings.get_delays(mode).dump()));
    if (!chosen) chosen = default_speed_mode(mode);
    return chosen;
}

}  // namespace

// Both switches on give the combined reason, only skip_closed gives the closed one, and any other
// case gives the mobile one.
std::string filtered_line(const RunPacing& pacing, std::int64_t filtered) {
    const std::string why = pacing.mobile_only && pacing.skip_closed ? "not a mobile number or permanently closed"
                            : pacing.skip_closed                    ? "permanently closed"
                                                                    : "not a mobile number";
    return "Filtered (" + why + "): " + std::to_string(filtered);
}

RunPacing run_pacing_from_settings(SettingsManager& settings) {
    RunPacing pacing;
    // Both callables hold settings by reference, so the SettingsManager must outlive the pacing
    // they return.
    pacing.speed_mode = [&settings] { return speed_mode_from_settings(settings); };
    pacing.mode_named = [&settings](const std::string& name) { return settings_mode(settings, name); };
    pacing.email_lookups_at_once = email_lookups_at_once(settings);
    pacing.mobile_only = settings.is_mobile_only_enabled();
    pacing.mobile_prefix = settings.get_mobile_prefix();
    pacing.skip_closed = settings.is_skip_closed_enabled();
    return pacing;
}

std::optional<RunPacing> run_pacing_with_mode(SettingsManager& settings, const std::string& mode) {
    const std::optional<SpeedMode> chosen = settings_mode(settings, mode);
    if (!chosen) return std::nullopt;
    RunPacing pacing = run_pacing_from_settings(settings);
    // chosen is captured by value, so every search gets this one mode whatever the settings say
    // later.
    pacing.speed_mode = [chosen] { return chosen; };
    return pacing;
}

}  // namespace qx
