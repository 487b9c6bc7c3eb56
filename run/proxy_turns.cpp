// A worker's browser and the run's proxies: an unusual-traffic page through one proxy sends the
// browser on to the next at once (the run backs off only once every proxy has met such a page), and
// a proxy that died under a search is set aside.
#include "harvest/google_maps_scraper.h"
#include "harvest/harvest_config.h"
#include "run/run_worker.h"

namespace qx {

bool RunController::next_proxy_after_traffic(Worker& w, const Run& run, const std::string& location,
                                             const std::string& seen) {
    if (!w.scraper) return false;
    const std::shared_ptr<ProxyRotation> proxies = w.scraper->proxies();
    const std::optional<Proxy> used = w.scraper->proxy_in_use();
    if (!proxies || !used) return false;
    const bool rotated = proxies->traffic_page(*used);
    log(w, ProxyRotation::traffic_page_line(location, seen, *used, rotated), LogLevel::Warning);
    if (!rotated) return false;
    if (!restart_browser(w, run)) w.browser_gone = true;
    return true;
}

bool RunController::next_proxy_after_failure(Worker& w, const Run& run) {
    if (!w.scraper) return false;
    const std::shared_ptr<ProxyRotation> proxies = w.scraper->proxies();
    const std::optional<Proxy> used = w.scraper->proxy_in_use();
    if (!proxies || !used) return false;
    // A browser whose proxy died shows its own error page, which the page check cannot tell from
    // a changed map: the proxy is asked directly.
    const std::optional<std::string> failure = proxies->probe(*used, maps_base_url());
    if (!failure || !proxies->set_aside(*used, *failure)) return false;
    log(w, "[PROXY] The browser starts again on the next proxy and the search is made again", LogLevel::Warning);
    if (!restart_browser(w, run)) w.browser_gone = true;
    return true;
}

}  // namespace qx
