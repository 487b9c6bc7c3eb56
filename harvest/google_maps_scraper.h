#pragma once
// The engine's handle on the outside world: one Chromium driven through ChromeDriver, one HTTP
// session for business websites, and the province and district of the current search.
//
// Calling order: construct, setup_driver, then any number of (search_location,
// collect_all_business_data), then close. setup_driver may be called again after close or while a
// browser is open (the open one is ended first). One thread uses a harvester at a time.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/http_session.h"
#include "harvest/advanced_email_extractor.h"
#include "harvest/browser_diet.h"
#include "harvest/driver_manager.h"
#include "harvest/harvest_types.h"
#include "harvest/webdriver.h"
#include "proxy/proxy_rotation.h"
#include "store/business_record.h"

namespace qx {

class ChromeDriverProcess;
class ListProgress;
struct ClickedCard;
struct PanelTitle;
struct MapContract;

// The page check's rules on what the probe script read from the page (see check_search_page).
SearchPageCheck classify_search_page(const nlohmann::json& probe, const MapContract& contract);

class GoogleMapsScraper {
public:
    static constexpr const char* USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
    static constexpr const char* BROWSER_USER_AGENT =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";

    // Starts no browser. The driver manager's options default to the configuration source.
    explicit GoogleMapsScraper(bool headless = false, ScraperTiming timing = {},
                               DriverManagerOptions driver_options = DriverManagerOptions::from_config());
    ~GoogleMapsScraper();
    GoogleMapsScraper(const GoogleMapsScraper&) = delete;
    GoogleMapsScraper& operator=(const GoogleMapsScraper&) = delete;

    // Starts ChromeDriver and a browser session (ending an open one first), on the next proxy of
    // set_proxies() when there is one. Every failure (no proxy left, driver search or download,
    // driver start, browser start) reaches the caller.
    void setup_driver();
    // Opens the map search for "sektor, ilce, il" and waits up to timing.feed_wait for the result
    // list. Only a failed navigation reaches the caller.
    void search_location(const std::string& il, const std::string& ilce, const std::string& sektor);
    // After search_location: tells results, a single place, no results and something else apart
    // (one round trip). A lost session reaches the caller.
    SearchPageCheck check_search_page();
    // On a consent page: presses the button that rejects (else the one that continues) and waits
    // for the page to change. The button's text, or nothing when the page offers no such button.
    std::optional<std::string> answer_consent();
    // Closes the browser; never fails, harmless twice.
    void close();

    // The list harvester (phase 1 scrolling and gathering, phase 2 reading every card): the records
    // finished and, when the list ended because the map's pages broke the contract, what broke it.
    // With `beside`, e-mail lookups run beside the browser (harvest_types.h).
    // With `progress`, a search read again passes over the cards it handled before (list_harvest.h);
    // whenever the list shows trouble, the list harvester asks check_search_page.
    HarvestResult collect_all_business_data(int max_scroll = 10, LogCallback log_callback = {},
                                            SaveCallback save_callback = {}, ControlCallback control_callback = {},
                                            const BesideLookups* beside = nullptr, ListProgress* progress = nullptr);
    // The console reader: clicks one result element and reads its listing into a new record. A
    // panel that never shows the clicked listing gives a record without name (one warning line);
    // a lost browser session reaches the caller.
    BusinessRecord extract_business_data(const webdriver::Element& element);
    // Website e-mail discovery (honours the settings switch); empty when nothing suitable.
    std::string extract_email_from_website(const std::string& url);
    // The same on an HTTP session of its own, for lookups on other threads, with the social
    // profiles of the pages it fetched; `cancel` set ends it.
    static WebsiteFinds extract_email_on_own_session(const std::string& url, const std::atomic<bool>* cancel = nullptr);

    // The browser arguments in the order they are passed: the specified ones, then the diet's.
    static std::vector<std::string> chrome_arguments(bool headless, const BrowserDiet& diet = BrowserDiet::full_page());
    // What the next browser leaves out of the page (from the settings when the engine is made).
    void set_browser_diet(BrowserDiet diet) { diet_ = std::move(diet); }
    const BrowserDiet& browser_diet() const { return diet_; }
    // The capabilities of a new session (goog:chromeOptions with args, excludeSwitches,
    // useAutomationExtension; a binary only when CHROME_BINARY is configured).
    nlohmann::json capabilities(const std::string& profile_dir) const;
    // base + "/maps/search/" + "sektor, ilce, il" with spaces as "+". Non-ASCII letters go as they
    // are (the browser encodes them); "%", "/", "?", "#", "+" and "\" are percent-encoded so that a
    // name can never change the address's path or add a query or fragment.
    // `language` (the contract's) is pinned as "?hl=" when not empty.
    static std::string search_url(const std::string& base, const std::string& il, const std::string& ilce,
                                  const std::string& sektor, const std::string& language = {});

    // The proxies browser starts take turns on (shared with the run's other engines); none: the
    // browser connects directly. Website e-mail lookups always go direct.
    void set_proxies(std::shared_ptr<ProxyRotation> proxies) { proxies_ = std::move(proxies); }
    const std::shared_ptr<ProxyRotation>& proxies() const { return proxies_; }
    // The proxy of the open browser; nothing without proxies or browser.
    const std::optional<Proxy>& proxy_in_use() const { return proxy_in_use_; }

    bool has_driver() const { return driver_ != nullptr; }
    // The open browser session; throws InvalidSessionIdError before setup_driver and after close.
    webdriver::Session& browser() const;
    // The running ChromeDriver (nullptr without browser).
    ChromeDriverProcess* driver_process() const { return process_.get(); }

    // The province and district of the last search_location.
    const std::string& current_il() const { return current_il_; }
    const std::string& current_ilce() const { return current_ilce_; }
    const ScraperTiming& timing() const { return timing_; }
    void set_timing(const ScraperTiming& timing) { timing_ = timing; }
    // Ctrl+C of the console harvest: while set, the harvester's own waits end at once with
    // HarvestInterrupted. Without one (the window's runs) nothing interrupts them.
    void set_interrupt(const std::atomic<bool>* interrupt) { interrupt_ = interrupt; }

private:
    void end_browser();
    // Sleeps in short steps that watch `interrupt`.
    void pause(std::chrono::milliseconds duration) const;
    // After a result element's click: whether the panel comes to show it within timing.title_wait.
    bool wait_for_listing(const ClickedCard& card, const PanelTitle& before);
    void maximize();

    std::unique_ptr<webdriver::Session> driver_;  // nothing before setup_driver and after close
    bool headless_;
    std::string current_il_;
    std::string current_ilce_;
    HttpSession session_;                         // User-Agent set; used for website fetches
    AdvancedEmailExtractor email_extractor_;      // over `session_`; used by the console reader
    ScraperTiming timing_;
    DriverManagerOptions driver_options_;
    const std::atomic<bool>* interrupt_ = nullptr;
    std::unique_ptr<ChromeDriverProcess> process_;
    std::string last_opened_name_;  // the console reader's previous element, for look-alike names
    std::shared_ptr<ProxyRotation> proxies_;
    std::optional<Proxy> proxy_in_use_;
    BrowserDiet diet_;
};

}  // namespace qx
