/*
 * Answers the run's shared state and plans its work: the phase is read into a ControlState, the
 * live atomic counters are copied out or added to through each_live, and parameters become units.
 * It also builds the scraper factory each worker calls and the short sector text for log lines.
 * Nothing here keeps state of its own; all of it reads or changes the RunState or parameters it is
 * given.
 */
#include "run/run_types.h"

#include <algorithm>

#include "harvest/google_maps_scraper.h"

namespace qx {

ControlState RunState::get_control_state() const {
    ControlState state;
    state.should_stop = control.stop_requested();
    state.should_pause = control.is_paused();
    return state;
}

RunCounters RunState::counters() const {
    RunCounters out;
    // Each counter is loaded on its own, so the copy is not one atomic snapshot: a worker may
    // change another counter between two loads.
    each_live(*this, [&out](auto member, const auto& live) { out.*member = live.load(); });
    return out;
}

void RunState::add(const RunCounters& c) {
    // Each field is added atomically with +=, so workers may call this at the same time without
    // losing increments.
    each_live(*this, [&c](auto member, auto& live) { live += c.*member; });
}

ScraperFactory default_scraper_factory(ScraperTiming timing, std::optional<DriverManagerOptions> driver_options,
                                       std::shared_ptr<ProxyRotation> proxies, std::optional<BrowserDiet> diet) {
    // The lambda captures copies, so every engine it makes shares the same proxies pointer; with
    // no driver options given, the config is read anew for each engine.
    return [timing, driver_options, proxies, diet](bool headless) {
        auto engine = std::make_unique<GoogleMapsScraper>(
            headless, timing, driver_options ? *driver_options : DriverManagerOptions::from_config());
        engine->set_proxies(proxies);
        if (diet) engine->set_browser_diet(*diet);
        return engine;
    };
}

std::string sector_summary(const std::vector<std::string>& sectors) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(sectors.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) out += ", ";
        out += sectors[i];
    }
    // Five sectors give "a, b, c... (+2 more)"; with exactly three, no suffix is added.
    if (sectors.size() > 3) out += "... (+" + std::to_string(sectors.size() - 3) + " more)";
    return out;
}

std::vector<RunUnit> plan_units(const RunParameters& params) {
    std::vector<RunUnit> units;
    const auto sectors = static_cast<std::int64_t>(params.sectors.size());
    for (std::size_t d = 0; d < params.districts.size(); ++d) {
        for (std::size_t k = 0; k < params.sectors.size(); ++k) {
            RunUnit unit;
            // Districts outside, sectors inside: with 3 sectors, district 1 (from 0) and sector 2
            // give index 1×3+2 = 5.
            unit.index = static_cast<std::int64_t>(d) * sectors + static_cast<std::int64_t>(k);
            // A row past the end of `locations` (or all rows, when it is empty) searches its own
            // text in `params.province`.
            const bool located = d < params.locations.size();
            unit.province = located ? params.locations[d].province : params.province;
            unit.district = located ? params.locations[d].district : params.districts[d];
            unit.district_row = params.districts[d];
            unit.sector = params.sectors[k];
            units.push_back(std::move(unit));
        }
    }
    return units;
}

}  // namespace qx
