#pragma once
// How a run paces its browsers and which listings it keeps, as the settings say. Not part of a
// run's checkpoint: a resumed run takes them anew.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "harvest/speed_mode.h"

namespace qx {

class SettingsManager;

struct RunPacing {
    // Asked before every search, so that a mode changed meanwhile applies from the next one.
    // Empty: the engine's own waits. Nothing from it: the stored mode is unusable (own waits too).
    std::function<std::optional<SpeedMode>()> speed_mode;
    // A mode by its name with the delays the settings give it (the default table otherwise); used
    // when the map pushes a run back and its pacing steps down. Empty: the default table.
    std::function<std::optional<SpeedMode>(const std::string& name)> mode_named;
    // E-mail lookups in flight beside each browser; 0: one after another on the browser's thread.
    int email_lookups_at_once = 0;
    bool mobile_only = false;
    std::string mobile_prefix;
    bool skip_closed = false;  // leave out listings the map marks as permanently closed
};

// The summary's line of the listings the filters kept out ("Filtered (not a mobile number): 3",
// "Filtered (permanently closed): 1", or both reasons in one line when both switches are on).
std::string filtered_line(const RunPacing& pacing, std::int64_t filtered);

// `performance.email_lookups_at_once`: 1 to kMaxEmailLookups; the default when missing or not a number.
constexpr int kDefaultEmailLookups = 4;
constexpr int kMaxEmailLookups = 16;
int email_lookups_at_once(const SettingsManager& settings);

// The settings' pacing: their speed mode (read anew at every search), the lookups at once and the
// mobile-only switch with its prefix.
RunPacing run_pacing_from_settings(SettingsManager& settings);

// The same with a fixed mode (a program's --speed); nothing for a name outside the four.
std::optional<RunPacing> run_pacing_with_mode(SettingsManager& settings, const std::string& mode);

}  // namespace qx
