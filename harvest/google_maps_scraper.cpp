#include "harvest/google_maps_scraper.h"

#include <cstdlib>
#include <thread>

#include "common/console.h"
#include "common/platform/files.h"
#include "common/platform/user_dirs.h"
#include "common/text.h"
#include "harvest/browser_diet.h"
#include "harvest/chromedriver_process.h"
#include "harvest/harvest_config.h"
#include "harvest/host_lists.h"
#include "settings/settings_manager.h"
#include "harvest/list_harvest.h"
#include "harvest/listing_readers.h"
#include "contract/map_contract.h"
#include "harvest/panel_binding.h"

namespace qx {
namespace fs = std::filesystem;
namespace wd = webdriver;

GoogleMapsScraper::GoogleMapsScraper(bool headless_mode, ScraperTiming timing_values,
                                     DriverManagerOptions options)
    : headless_(headless_mode),
      email_extractor_(&session_),
      timing_(timing_values),
      driver_options_(std::move(options)),
      diet_(BrowserDiet::from_settings()) {
    session_.set_header("User-Agent", USER_AGENT);
}

GoogleMapsScraper::~GoogleMapsScraper() {
    // Quietly: the console lines of close() belong to an explicit close.
    end_browser();
}

namespace {

// One list: Chromium heeds only the last --disable-features it is given, so the diet's join it.
std::string disabled_features(const BrowserDiet& diet) {
    std::string arg = "--disable-features=TranslateUI,BlinkGenPropertyTrees,AudioServiceOutOfProcess";
    for (const auto& feature : diet.disabled_features()) arg += "," + feature;
    return arg;
}

}  // namespace

std::vector<std::string> GoogleMapsScraper::chrome_arguments(bool headless_mode, const BrowserDiet& diet) {
    std::vector<std::string> args;
    if (headless_mode) {
        const std::string size = diet.lean && !diet.window_size.empty() ? diet.window_size : "1920,1080";
        args = {"--headless=new",        "--window-size=" + size,       "--disable-gpu",
                "--disable-software-rasterizer", "--disable-dev-shm-usage", "--disable-setuid-sandbox",
                "--no-first-run",        "--no-default-browser-check",  "--disable-extensions",
                "--disable-infobars"};
    }
    const std::vector<std::string> every_mode = {
        "--no-sandbox",
        "--disable-blink-features=AutomationControlled",
        "--disable-background-networking",
        "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows",
        "--disable-breakpad",
        "--disable-component-extensions-with-background-pages",
        disabled_features(diet),
        "--disable-ipc-flooding-protection",
        "--disable-renderer-backgrounding",
        "--metrics-recording-only",
        "--mute-audio",
        "--no-default-browser-check",
        "--no-first-run",
        "--disable-hang-monitor",
        "--disable-prompt-on-repost",
        "--disable-domain-reliability",
        std::string("--user-agent=") + BROWSER_USER_AGENT,
    };
    for (const auto& arg : every_mode) {
        // The browser's sandbox stays on wherever it can run: Chromium refuses to start as root
        // with it, so only then is it switched off.
        if (arg == "--no-sandbox" && !platform::is_superuser(platform::current_user())) continue;
        args.push_back(arg);
    }
    // Component updates reach out to the network at start; the engine never needs them.
    args.push_back("--disable-component-update");
    for (auto& arg : diet.arguments()) args.push_back(std::move(arg));
    return args;
}

nlohmann::json GoogleMapsScraper::capabilities(const std::string& profile_dir) const {
    nlohmann::json args = chrome_arguments(headless_, diet_);
    if (!profile_dir.empty()) args.push_back("--user-data-dir=" + profile_dir);
    if (proxy_in_use_) {
        for (const auto& arg : chromium_proxy_arguments(*proxy_in_use_)) args.push_back(arg);
    }
    nlohmann::json chrome = {
        {"args", args},
        {"excludeSwitches", nlohmann::json::array({"enable-automation"})},
        {"useAutomationExtension", false},
    };
    if (!driver_options_.browser_binary.empty()) chrome["binary"] = driver_options_.browser_binary;
    return {{"browserName", "chrome"}, {"pageLoadStrategy", "none"}, {"goog:chromeOptions", chrome}};
}

std::string GoogleMapsScraper::search_url(const std::string& base, const std::string& il, const std::string& ilce,
                                          const std::string& sektor, const std::string& language) {
    const std::string query = sektor + ", " + ilce + ", " + il;
    std::string path;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : query) {
        if (c == ' ') {
            path += '+';
        } else if (c == '%' || c == '/' || c == '?' || c == '#' || c == '+' || c == '\\' || c < 0x20 || c == 0x7f) {
            path += '%';
            path += hex[c >> 4];
            path += hex[c & 15];
        } else {
            path += static_cast<char>(c);
        }
    }
    std::string root = base;
    while (!root.empty() && root.back() == '/') root.pop_back();
    // The interface language fixed, so the page's texts are those the contract knows, whatever
    // the browser's locale; a contract value that is not a plain language tag is not pinned.
    const bool plain = !language.empty() && language.size() <= 16 &&
                       language.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") == std::string::npos;
    return root + "/maps/search/" + path + (plain ? "?hl=" + language : std::string());
}

void GoogleMapsScraper::end_browser() {
    if (driver_) {
        try {
            driver_->quit();
        } catch (const std::exception&) {
        }
        driver_.reset();
    }
    if (process_) {
        process_->stop();
        process_.reset();
    }
    proxy_in_use_.reset();
}

void GoogleMapsScraper::pause(std::chrono::milliseconds duration) const { sleep_watching(duration, interrupt_); }

void GoogleMapsScraper::maximize() {
    try {
        driver_->maximize_window();
    } catch (const wd::WebDriverError& error) {
        // Without a window manager (a bare X server) there is nothing to maximise against; the
        // window then takes the screen's whole usable area, which is what maximised means.
        if (dynamic_cast<const wd::ConnectionError*>(&error)) throw;
        const auto area = driver_->execute_script("return [screen.availLeft || 0, screen.availTop || 0, "
                                                 "screen.availWidth, screen.availHeight];");
        driver_->set_window_rect(area[0].get<int>(), area[1].get<int>(), area[2].get<int>(), area[3].get<int>());
    }
}

void GoogleMapsScraper::setup_driver() {
    end_browser();
    if (proxies_) proxy_in_use_ = proxies_->choose(maps_base_url());

    ChromeDriverManager manager(driver_options_);
    const fs::path driver_path = repair_driver_path(manager.install());

    std::string pattern = (fs::temp_directory_path() / "qx-chrome-XXXXXX").string();
    if (!platform::make_unique_folder(pattern)) throw DriverStartError("Cannot create a browser profile folder in " +
                                                           fs::temp_directory_path().string());
    const fs::path profile = pattern;

    ChromeDriverProcess::Options options;
    options.executable = driver_path;
    options.cleanup_dir = profile;
    if (const char* log = std::getenv("QX_CHROMEDRIVER_LOG"); log && *log) {
        options.log_path = log;
        options.extra_args.push_back("--verbose");
    }
    try {
        process_ = std::make_unique<ChromeDriverProcess>(options);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(profile, ec);
        throw;
    }
    try {
        driver_ = std::make_unique<wd::Session>(process_->url(), capabilities(profile.string()));
        if (!headless_) maximize();
    } catch (...) {
        end_browser();
        throw;
    }
    console_line("OK VTA driver baslatildi");
}

// How often the wait for the result list looks whether the page is something else altogether (the
// page probe reads the page's text, so not at every poll).
constexpr std::chrono::milliseconds CONSENT_LOOK_EVERY{1000};

void GoogleMapsScraper::search_location(const std::string& il, const std::string& ilce, const std::string& sektor) {
    current_il_ = il;
    current_ilce_ = ilce;
    last_opened_name_.clear();
    // One contract from the search to its last listing: an update fetched meanwhile waits for the next.
    pin_map_contract();
    const std::string query = sektor + ", " + ilce + ", " + il;
    console_line("");
    console_line("[ARAMA] Arama yapiliyor: " + strip_non_ascii(query));
    wd::Session& driver = browser();
    driver.navigate(search_url(maps_base_url(), il, ilce, sektor, map_contract().language));

    const auto deadline = std::chrono::steady_clock::now() + timing_.feed_wait;
    auto next_look = std::chrono::steady_clock::now() + CONSENT_LOOK_EVERY;
    for (;;) {
        try {
            if (!driver.find_elements(wd::By::Css, map_contract().result_list).empty()) {
                console_line("[OK] Search results feed loaded");
                pause(timing_.page_load_sleep);
                return;
            }
            // A consent or challenge page never turns into results: the page check takes it over
            // at once instead of after the whole wait.
            if (std::chrono::steady_clock::now() >= next_look) {
                next_look = std::chrono::steady_clock::now() + CONSENT_LOOK_EVERY;
                const PageProblem problem = check_search_page().problem;
                if (problem == PageProblem::Consent || problem == PageProblem::Challenge) {
                    console_line("[WARNING] Feed not found: the map shows a consent or challenge page");
                    return;
                }
            }
        } catch (const wd::WebDriverError&) {
            // A page in the middle of loading can refuse a lookup; the wait goes on.
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        pause(timing_.poll_interval);
    }
    console_line("[WARNING] Feed not found, proceeding anyway...");
    pause(timing_.feed_missing_sleep);
}

namespace {

// What the page check looks at, in one round trip.
const char* const PAGE_PROBE_SCRIPT = R"JS(
const feed = document.querySelector($FEED$);
return {
  feed: feed !== null,
  cards: document.querySelectorAll($CARD$).length,
  feed_links: feed ? feed.querySelectorAll('a[href]').length : 0,
  title: document.querySelector($TITLE$) !== null,
  host: location.host, path: location.pathname,
  consent_form: document.querySelector('form[action*="consent"]') !== null,
  captcha: document.querySelector('#captcha-form, form[action*="/sorry/"], iframe[src*="recaptcha"], .g-recaptcha') !== null,
  text: document.body ? document.body.innerText.slice(0, 20000) : ''
};
)JS";

bool contains_any_of(const std::string& text, const std::vector<std::string>& needles) {
    for (const auto& needle : needles) {
        if (!needle.empty() && text.find(unicode_lower(needle)) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

SearchPageCheck classify_search_page(const nlohmann::json& probe, const MapContract& contract) {
    const auto flag = [&](const char* key) { return probe.value(key, false); };
    const auto number = [&](const char* key) { return probe.value(key, 0); };
    const std::string address = probe.value("host", std::string()) + probe.value("path", std::string());
    const std::string host = unicode_lower(probe.value("host", std::string()));
    const std::string path = unicode_lower(probe.value("path", std::string()));
    const std::string text = unicode_lower(probe.value("text", std::string()));
    const bool feed = flag("feed"), title = flag("title");
    const bool bare = !feed && !title;  // neither a list nor a listing: the page's words decide

    if (contains_any_of(host, contract.consent_hosts) || flag("consent_form") ||
        (bare && contains_any_of(text, contract.consent_texts))) {
        return {SearchPage::SomethingElse, "a consent page (" + address + ")", PageProblem::Consent};
    }
    if (contains_any_of(path, contract.captcha_paths) || flag("captcha") ||
        (bare && contains_any_of(text, contract.captcha_texts))) {
        return {SearchPage::SomethingElse, "an unusual-traffic (captcha) page (" + address + ")",
                PageProblem::Challenge};
    }
    if (feed && number("cards") > 0) return {SearchPage::Results, {}};
    if (feed && number("feed_links") > 0) {
        return {SearchPage::SomethingElse,
                "a result list whose cards the contract no longer finds (result_card: " + contract.result_card + ")",
                PageProblem::Unreadable};
    }
    if (feed) return {SearchPage::NoResults, {}};
    if (title) return {SearchPage::SinglePlace, {}};
    if (contains_any_of(text, contract.no_results_texts)) return {SearchPage::NoResults, {}};
    return {SearchPage::SomethingElse, "a page with neither result list (result_list: " + contract.result_list +
                                           ") nor listing title (listing_title: " + contract.listing_title + ") at " +
                                           address,
            PageProblem::Unreadable};
}

SearchPageCheck GoogleMapsScraper::check_search_page() {
    const MapContract& contract = map_contract();
    return classify_search_page(browser().execute_script(contract_script(PAGE_PROBE_SCRIPT, contract)), contract);
}

namespace {
// The consent page's answer: a rejecting button first, else the one button that continues, else
// the page's only button. Answers the pressed button's text, or null.
const char* const CONSENT_ANSWER_SCRIPT = R"JS(
const rejects = arguments[0], continues = arguments[1];
const shown = b => b.offsetParent !== null || b.getClientRects().length > 0;
const text = b => ((b.innerText || b.value || b.getAttribute('aria-label') || '') + '').trim();
const buttons = Array.from(document.querySelectorAll($CONSENT_BUTTONS$)).filter(shown);
const holding = words => buttons.filter(b => words.some(w => text(b).toLowerCase().includes(w)));
let pick = holding(rejects)[0];
if (!pick) { const c = holding(continues); if (c.length === 1) pick = c[0]; }
if (!pick && buttons.length === 1) pick = buttons[0];
if (!pick) return null;
const label = text(pick);
pick.click();
return label;
)JS";

nlohmann::json lowered(const std::vector<std::string>& words) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& w : words) out.push_back(unicode_lower(w));
    return out;
}
}  // namespace

std::optional<std::string> GoogleMapsScraper::answer_consent() {
    const MapContract& contract = map_contract();
    wd::Session& session = browser();
    const std::string before = session.current_url();
    const nlohmann::json pressed = session.execute_script(contract_script(CONSENT_ANSWER_SCRIPT, contract),
                                                          nlohmann::json::array({lowered(contract.consent_reject_texts),
                                                                                 lowered(contract.consent_continue_texts)}));
    if (!pressed.is_string()) return std::nullopt;
    // The answer leaves the page (a form post and a redirect back, often to the same address); the
    // run searches again after it either way, so the wait ends once the consent page is gone.
    const auto deadline = std::chrono::steady_clock::now() + timing_.feed_wait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(timing_.poll_interval);
        try {
            if (session.current_url() != before || check_search_page().problem != PageProblem::Consent) break;
        } catch (const wd::WebDriverError&) {
            // A page in the middle of loading may not answer yet.
        }
    }
    return pressed.get<std::string>();
}

void GoogleMapsScraper::close() {
    if (driver_) {
        try {
            driver_->close_window();
            console_line("");
            console_line("[OK] Tarayıcı penceresi kapatıldı");
        } catch (const std::exception&) {
            try {
                driver_->quit();
                console_line("");
                console_line("[OK] Tarayıcı kapatıldı");
            } catch (const std::exception&) {
            }
        }
    }
    // Whatever the window close left behind (another window, the driver) ends here, so a
    // restart never accumulates browsers.
    end_browser();
}

wd::Session& GoogleMapsScraper::browser() const {
    if (!driver_) throw wd::InvalidSessionIdError("invalid session id", "no browser session: setup_driver was not called", 0);
    return *driver_;
}

HarvestResult GoogleMapsScraper::collect_all_business_data(int max_scroll, LogCallback log_callback,
                                                           SaveCallback save_callback, ControlCallback control_callback,
                                                           const BesideLookups* beside, ListProgress* progress) {
    const ListHarvestEngine engine{driver_.get(), timing_, current_il_, current_ilce_,
                                   [this](const std::string& url) {
                                       return find_on_website(url, session_, {}, email_filter_domains());
                                   },
                                   [this] { return check_search_page(); }};
    return collect_all_business_data_v240(engine, max_scroll, log_callback, save_callback, control_callback, beside,
                                          progress);
}

std::string GoogleMapsScraper::extract_email_from_website(const std::string& url) {
    return qx::extract_email_from_website(url, session_, {}, email_filter_domains());
}

WebsiteFinds GoogleMapsScraper::extract_email_on_own_session(const std::string& url, const std::atomic<bool>* cancel) {
    HttpSession session;
    session.set_header("User-Agent", USER_AGENT);
    session.set_cancel(cancel);
    return find_on_website(url, session, {}, email_filter_domains());
}

namespace {
const char* const WEBSITE_XPATH =
    "//a[contains(translate(@aria-label, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'), 'website') or "
    "contains(translate(@aria-label, 'ABCDEFGHIJKLMNOPQRSTUVWXYZÇĞİÖŞÜ', 'abcdefghijklmnopqrstuvwxyzçğıöşü'), "
    "'web sitesi')]";

// What a click on a result element should open (its name and link) and the title the page shows
// before the click.
const char* const CLICK_TARGET_SCRIPT = R"JS(
const a = arguments[0], h = document.querySelector($TITLE$);
return {label: a.getAttribute('aria-label') || '', card_url: a.getAttribute('href') === null ? '' : a.href,
        heading: h, heading_text: h ? h.innerText : null, url: location.href};
)JS";
}  // namespace

bool GoogleMapsScraper::wait_for_listing(const ClickedCard& card, const PanelTitle& before) {
    const auto step = std::min(timing_.poll_interval, std::chrono::milliseconds(50));
    const std::string title_script = contract_script(PANEL_TITLE_SCRIPT);
    const auto deadline = std::chrono::steady_clock::now() + timing_.title_wait;
    for (;;) {
        const bool out_of_time = std::chrono::steady_clock::now() >= deadline;
        try {
            if (panel_shows_card(card, before, PanelTitle::from_json(driver_->execute_script(title_script)),
                                 out_of_time)) {
                return true;
            }
        } catch (const wd::WebDriverError& error) {
            // A page in the middle of rendering can refuse a script; a dead session cannot recover.
            if (wd::is_session_lost(error)) throw;
        }
        if (out_of_time) return false;
        pause(step);
    }
}

BusinessRecord GoogleMapsScraper::extract_business_data(const wd::Element& element) {
    BusinessRecord record;
    record.il = current_il_;
    record.ilce = current_ilce_;
    try {
        const wd::json target = browser().execute_script(contract_script(CLICK_TARGET_SCRIPT), {element.to_json()});
        const ClickedCard card{target.value("label", std::string()), target.value("card_url", std::string()),
                               last_opened_name_};
        element.click();
        last_opened_name_ = card.name;
        pause(timing_.reader_click_pause);
        // The previous listing's panel stays on the page until the clicked one renders: read only
        // once the panel names the clicked listing, and never fill a record from another one.
        if (!wait_for_listing(card, PanelTitle::from_json(target))) {
            console_line("  [UYARI] Panel bu işletmeyi göstermiyor, kayıt atlanıyor");
            return record;
        }

        // Everything the reader looks at, in one round trip.
        const ListingSnapshot page = ListingSnapshot::from_json(driver_->execute_script(contract_script(with_page_facts(LISTING_SNAPSHOT_SCRIPT)), {WEBSITE_XPATH}));
        apply_listing_snapshot(page, record, map_host_fragments(), info_link_excluded_hosts(), blocked_websites(), card.url);

        if (!trim(record.web_sitesi).empty()) {
            try {
                set_console_email(record, email_extractor_.extract_email(record.web_sitesi),
                                  get_settings_manager().is_email_making_up_enabled());
                record.facts.social_links = email_extractor_.social_links();
            } catch (const std::exception&) {
                record.email.clear();
            }
        }
    } catch (const std::exception& error) {
        if (wd::is_session_lost(error)) throw;
        console_line(std::string("[UYARI] Veri çıkarma hatası: ") + error.what());
    }
    return record;
}

}  // namespace qx
