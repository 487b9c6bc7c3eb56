#pragma once
// The engine's handle on the outside world: one Chromium driven through ChromeDriver, one HTTP
// session for business websites, and the province and district of the current search.
//
// Calling order: construct, setup_driver, then any number of (search_location,
// collect_all_business_data), then close. setup_driver may be called again after close or while a
// browser is open (the open one is ended first). One thread uses a harvester at a time.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/http_session.h"
#include "harvest/advanced_email_extractor.h"
#include "harvest/driver_manager.h"
#include "harvest/harvest_types.h"
#include "harvest/webdriver.h"
#include "store/business_record.h"

namespace qx {

class ChromeDriverProcess;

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

    // Starts ChromeDriver and a browser session (ending an open one first). Every failure
    // (driver search or download, driver start, browser start) reaches the caller.
    void setup_driver();
    // Opens the map search for "sektor, ilce, il" and waits up to timing.feed_wait for the result
    // list. Only a failed navigation reaches the caller.
    void search_location(const std::string& il, const std::string& ilce, const std::string& sektor);
    // Closes the browser; never fails, harmless twice.
    void close();

    // The list harvester (phase 1 scrolling and gathering, phase 2 reading every card).
    std::vector<BusinessRecord> collect_all_business_data(int max_scroll = 10, LogCallback log_callback = {},
                                                          SaveCallback save_callback = {},
                                                          ControlCallback control_callback = {});
    // The console reader: clicks one result element and reads its listing into a new record.
    BusinessRecord extract_business_data(const webdriver::Element& element);
    // Website e-mail discovery (honours the settings switch); empty when nothing suitable.
    std::string extract_email_from_website(const std::string& url);

    // The browser arguments in the order they are passed.
    static std::vector<std::string> chrome_arguments(bool headless);
    // The capabilities of a new session (goog:chromeOptions with args, excludeSwitches,
    // useAutomationExtension; a binary only when CHROME_BINARY is configured).
    nlohmann::json capabilities(const std::string& profile_dir) const;
    // base + "/maps/search/" + "sektor, ilce, il" with spaces as "+". Non-ASCII letters go as they
    // are (the browser encodes them); "%", "/", "?", "#", "+" and "\" are percent-encoded so that a
    // name can never change the address's path or add a query or fragment.
    static std::string search_url(const std::string& base, const std::string& il, const std::string& ilce,
                                  const std::string& sektor);

    bool has_driver() const { return driver != nullptr; }
    // The running ChromeDriver (nullptr without browser).
    ChromeDriverProcess* driver_process() const { return process_.get(); }

    // Members as the product names them.
    std::unique_ptr<webdriver::Session> driver;  // nothing before setup_driver and after close
    bool headless;
    std::vector<BusinessRecord> results;         // filled by the console harvest only
    std::string current_il;
    std::string current_ilce;
    HttpSession session;                         // User-Agent set; used for website fetches
    AdvancedEmailExtractor email_extractor;      // over `session`; used by the console reader
    ScraperTiming timing;
    DriverManagerOptions driver_options;
    std::string last_search_url;                 // the address of the last search

private:
    void end_browser();
    void maximize();

    std::unique_ptr<ChromeDriverProcess> process_;
};

}  // namespace qx
