#pragma once
// A worker's pacing: the speed mode's waits before each search and the e-mail lookups beside its
// browser. After a traffic page the whole run goes one mode slower for the rest of the run.
#include <memory>
#include <optional>
#include <string>

#include "harvest/google_maps_scraper.h"
#include "run/email_lookup_pool.h"
#include "run/run_context.h"

namespace qx {

class WorkerPacing {
public:
    WorkerPacing(RunContext& run, const std::string& tag);

    // Before a search: the engine's waits as the run's speed mode says now (a changed mode's line).
    void pace(GoogleMapsScraper& scraper);
    // The worker's e-mail lookups beside its browser; none when the run looks websites up one
    // after another.
    std::optional<BesideLookups> beside_lookups(ListProgress& progress);
    // After a traffic page: the run's pacing one speed mode slower for the rest of the run (one line).
    void step_down();

private:
    // The speed mode a search uses: the operator's, stepped down as the map pushed the run back.
    std::optional<SpeedMode> stepped_down(std::optional<SpeedMode> mode) const;

    RunContext& run_;
    const std::string& tag_;
    std::optional<std::string> speed_mode_;     // the mode of its last search ("" for the engine's own waits)
    std::optional<ScraperTiming> base_timing_;  // its engine's waits before any mode paced them
    std::unique_ptr<EmailLookupPool> lookups_;  // none: one after another on its thread
};

}  // namespace qx
