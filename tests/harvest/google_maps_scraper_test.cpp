// GoogleMapsScraper's browser session and map search, against headless Chromium and the offline
// map site.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/http_session.h"
#include "harvest/chromedriver_process.h"
#include "harvest_test_support.h"
#include "support/test_env.h"

extern char** environ;

namespace qx::test {
namespace {

namespace wd = qx::webdriver;
using namespace std::chrono_literals;

int count_named(const std::vector<pid_t>& pids, const std::string& comm) {
    int n = 0;
    for (pid_t pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(in, name);
        if (name == comm) ++n;
    }
    return n;
}

class ScraperTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(site.start(), 0);
        use_map_site(site);
    }
    void TearDown() override {
        const auto left = wait_for_no_descendants(10);
        EXPECT_TRUE(left.empty()) << describe(left);
    }
    GoogleMapsScraper headless_scraper(ScraperTiming timing = quick_timing()) {
        return GoogleMapsScraper(true, timing, local_driver_options());
    }
    MapSite site;
};

TEST(ScraperSearchUrl, SpacesBecomePlusAndNamesCannotChangeTheAddress) {
    struct Case {
        std::string il, ilce, sektor, url;
    } cases[] = {
        {"İstanbul", "Kadıköy", "Çiğ Köfte", "https://m.test/maps/search/Çiğ+Köfte,+Kadıköy,+İstanbul"},
        {"Ankara", "", "Eczane", "https://m.test/maps/search/Eczane,+,+Ankara"},
        {"Bursa", "Nilüfer", "Cafe & Bar", "https://m.test/maps/search/Cafe+&+Bar,+Nilüfer,+Bursa"},
        {"İzmir", "Konak", "Kuaför/Berber", "https://m.test/maps/search/Kuaför%2FBerber,+Konak,+İzmir"},
        {"İzmir", "Konak", "C++ #1 ?x 50%", "https://m.test/maps/search/C%2B%2B+%231+%3Fx+50%25,+Konak,+İzmir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GoogleMapsScraper::search_url("https://m.test/", c.il, c.ilce, c.sektor), c.url) << c.sektor;
    }
    // The contract's language is pinned; a value that is no language tag is not.
    EXPECT_EQ(GoogleMapsScraper::search_url("https://m.test", "Ankara", "", "Eczane", "tr"),
              "https://m.test/maps/search/Eczane,+,+Ankara?hl=tr");
    EXPECT_EQ(GoogleMapsScraper::search_url("https://m.test", "Ankara", "", "Eczane", "pt-BR"),
              "https://m.test/maps/search/Eczane,+,+Ankara?hl=pt-BR");
    EXPECT_EQ(GoogleMapsScraper::search_url("https://m.test", "Ankara", "", "Eczane", "tr&x=1"),
              "https://m.test/maps/search/Eczane,+,+Ankara");
}

TEST(ScraperArguments, FollowTheProductOrder) {
    const auto headless = GoogleMapsScraper::chrome_arguments(true);
    ASSERT_GE(headless.size(), 28u);
    EXPECT_EQ(headless[0], "--headless=new");
    EXPECT_EQ(headless[1], "--window-size=1920,1080");
    EXPECT_EQ(headless[9], "--disable-infobars");
    const auto windowed = GoogleMapsScraper::chrome_arguments(false);
    const std::size_t offset = ::geteuid() == 0 ? 1 : 0;  // --no-sandbox only where Chromium needs it
    if (offset) {
        EXPECT_EQ(windowed[0], "--no-sandbox");
    }
    EXPECT_EQ(windowed[offset + 0], "--disable-blink-features=AutomationControlled");
    EXPECT_EQ(windowed[offset + 16], std::string("--user-agent=") + GoogleMapsScraper::BROWSER_USER_AGENT);
    EXPECT_EQ(windowed.back(), "--disable-component-update");
    EXPECT_EQ(headless.size(), windowed.size() + 10);
    // Chromium heeds only the last --disable-features: the specified two lists go as one.
    const auto features = std::count_if(headless.begin(), headless.end(),
                                        [](const std::string& a) { return a.rfind("--disable-features=", 0) == 0; });
    EXPECT_EQ(features, 1);
    EXPECT_NE(std::find(headless.begin(), headless.end(),
                        "--disable-features=TranslateUI,BlinkGenPropertyTrees,AudioServiceOutOfProcess"),
              headless.end());
}

// The lean diet adds its switches after the specified ones; the contract's window size holds only
// for a headless browser on the diet (a visible browser is maximised).
TEST(ScraperArguments, TheDietAddsItsSwitchesAndTheContractsWindowSize) {
    const auto full = GoogleMapsScraper::chrome_arguments(true);
    BrowserDiet lean = BrowserDiet::lean_page();
    lean.window_size.clear();
    const auto lean_args = GoogleMapsScraper::chrome_arguments(true, lean);
    ASSERT_EQ(lean_args.size(), full.size() + 1);
    EXPECT_EQ(lean_args[full.size()], "--blink-settings=imagesEnabled=false");
    // The diet's features join the one list in its place; every other switch is the specified one.
    const auto is_features = [](const std::string& a) { return a.rfind("--disable-features=", 0) == 0; };
    EXPECT_EQ(std::count_if(lean_args.begin(), lean_args.end(), is_features), 1);
    for (std::size_t i = 0; i < full.size(); ++i) {
        if (is_features(full[i])) {
            EXPECT_EQ(lean_args[i], full[i] + ",WebUIOmniboxPopup,WebUIOmniboxAimPopup");
        } else {
            EXPECT_EQ(lean_args[i], full[i]) << i;
        }
    }

    lean.window_size = "1280,800";
    EXPECT_EQ(GoogleMapsScraper::chrome_arguments(true, lean)[1], "--window-size=1280,800");
    BrowserDiet full_sized = BrowserDiet::full_page();
    full_sized.window_size = "1280,800";
    EXPECT_EQ(GoogleMapsScraper::chrome_arguments(true, full_sized)[1], "--window-size=1920,1080");
    const auto windowed = GoogleMapsScraper::chrome_arguments(false, lean);
    EXPECT_EQ(std::count_if(windowed.begin(), windowed.end(),
                            [](const std::string& a) { return a.rfind("--window-size", 0) == 0; }),
              0);
}

TEST_F(ScraperTest, SetupTwiceLeavesOneBrowserAndCloseTwiceIsHarmless) {
    GoogleMapsScraper scraper = headless_scraper();
    ConsoleCapture console;
    scraper.setup_driver();
    ASSERT_TRUE(scraper.has_driver());
    const pid_t first_driver = scraper.driver_process()->driver_pid();
    scraper.setup_driver();
    const pid_t second_driver = scraper.driver_process()->driver_pid();
    EXPECT_NE(first_driver, second_driver);
    EXPECT_NE(::kill(first_driver, 0), 0) << "the first driver is gone";
    const auto running = descendants(::getpid());
    EXPECT_EQ(count_named(running, "chromedriver"), 1) << describe(running);
    // One browser: exactly one browser main process (the one whose parent is the driver).
    int browsers = 0;
    for (pid_t pid : running) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        if (ppid == second_driver) ++browsers;
    }
    EXPECT_EQ(browsers, 1) << describe(running);

    scraper.close();
    EXPECT_FALSE(scraper.has_driver());
    EXPECT_NO_THROW(scraper.close());
    const std::string out = console.text();
    EXPECT_NE(out.find("OK VTA driver baslatildi\n"), std::string::npos);
    EXPECT_NE(out.find("\n[OK] Tarayıcı penceresi kapatıldı\n"), std::string::npos) << out;
    // The second close wrote nothing.
    EXPECT_EQ(out.find("kapatıldı"), out.rfind("kapatıldı"));
    const auto left = wait_for_no_descendants(10);
    EXPECT_TRUE(left.empty()) << describe(left);

    // And it starts again after close (the run controller's restart).
    scraper.setup_driver();
    EXPECT_TRUE(scraper.has_driver());
    scraper.close();
}

TEST_F(ScraperTest, HeadlessBrowserRunsWithTheProductArguments) {
    GoogleMapsScraper scraper = headless_scraper();
    scraper.setup_driver();
    const wd::WindowRect rect = scraper.browser().window_rect();
    EXPECT_EQ(rect.width, 1920);
    EXPECT_EQ(rect.height, 1080);
    scraper.browser().navigate(site.base_url() + "/");
    EXPECT_EQ(scraper.browser().execute_script("return navigator.userAgent;"), GoogleMapsScraper::BROWSER_USER_AGENT);
    EXPECT_EQ(scraper.browser().execute_script("return navigator.webdriver;"), false);
    scraper.browser().navigate("chrome://version");
    // The page lists the switches sorted, with the --disable-features lists merged.
    const std::string command_line = scraper.browser().find_element(wd::By::Css, "#command_line").text();
    for (const auto& arg : GoogleMapsScraper::chrome_arguments(true)) {
        if (arg.rfind("--disable-features=", 0) == 0) {
            const std::string features = arg.substr(arg.find('=') + 1);
            for (std::size_t start = 0; start < features.size();) {
                const std::size_t comma = std::min(features.find(',', start), features.size());
                EXPECT_NE(command_line.find(features.substr(start, comma - start)), std::string::npos) << arg;
                start = comma + 1;
            }
        } else {
            EXPECT_NE(command_line.find(arg), std::string::npos) << arg << " in " << command_line;
        }
    }
    EXPECT_EQ(command_line.find("--enable-automation"), std::string::npos) << "excludeSwitches";
    scraper.close();
}

// On a page that draws its map from tiles (the fixture's costly page), a lean browser fetches none of
// them, while the full page fetches them for the first view and again when a listing opens.
TEST_F(ScraperTest, ALeanBrowserFetchesNoMapTilesAndTheFullPageDoes) {
    const auto tiles = [&] {
        int n = 0;
        for (const auto& target : site.raw_targets()) n += target.rfind("/maps/vt", 0) == 0;
        return n;
    };
    const auto eventually = [](const std::function<bool()>& done, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    };
    for (const bool lean : {true, false}) {
        SCOPED_TRACE(lean ? "lean" : "full page");
        site.reset_counts();
        GoogleMapsScraper scraper = headless_scraper();
        scraper.set_browser_diet(lean ? BrowserDiet::lean_page() : BrowserDiet::full_page());
        scraper.setup_driver();
        scraper.browser().navigate(site.base_url() + "/maps/search/Kafe+qxcount4+qxcostly,+Kad%C4%B1k%C3%B6y,+%C4%B0stanbul");
        // The page's own script has run and a listing is opened (the map pans to it).
        ASSERT_TRUE(eventually([&] { return scraper.browser().execute_script("return window.qxStartup !== undefined;") == true; }, 10));
        scraper.browser().execute_script("document.querySelector('a.hfpxzc').click();");
        ASSERT_TRUE(eventually([&] { return scraper.browser().execute_script(
                                              "return !!document.querySelector('#panel h1');") == true; }, 10));
        if (lean) {
            std::this_thread::sleep_for(500ms);
            EXPECT_EQ(tiles(), 0);
        } else {
            EXPECT_TRUE(eventually([&] { return tiles() >= 40; }, 10)) << tiles() << " tiles";
        }
        scraper.close();
    }
}

// The browser's own pages, as its DevTools lists them: a full browser preloads the pages of its
// address bar's drop-down at start, a lean one does not (a renamed feature would lose the saving).
TEST_F(ScraperTest, ALeanBrowserPreloadsNoAddressBarPages) {
    for (const bool lean : {true, false}) {
        SCOPED_TRACE(lean ? "lean" : "full page");
        GoogleMapsScraper scraper = headless_scraper();
        scraper.set_browser_diet(lean ? BrowserDiet::lean_page() : BrowserDiet::full_page());
        scraper.setup_driver();
        const auto address = scraper.browser()
                                 .capabilities()
                                 .value("goog:chromeOptions", nlohmann::json::object())
                                 .value("debuggerAddress", "");
        ASSERT_FALSE(address.empty());
        HttpSession http;
        const auto browser_pages = [&] {
            int n = 0;
            const HttpResponse listed = http.get("http://" + address + "/json/list");
            EXPECT_TRUE(listed.ok()) << listed.error_text;
            const auto targets = nlohmann::json::parse(listed.body, nullptr, false);
            EXPECT_TRUE(targets.is_array()) << listed.body;
            if (!targets.is_array()) return n;
            for (const auto& target : targets) {
                n += target.is_object() && target.value("url", "").rfind("chrome://omnibox-popup", 0) == 0;
            }
            return n;
        };
        // The preload follows the start by a moment.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (browser_pages() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
        if (lean) {
            EXPECT_EQ(browser_pages(), 0);
        } else {
            EXPECT_GT(browser_pages(), 0);
        }
        scraper.close();
    }
}

TEST_F(ScraperTest, TurkishQueryReachesTheSiteAsUtf8AndTheConsoleLineDropsIt) {
    GoogleMapsScraper scraper = headless_scraper();
    scraper.setup_driver();
    ConsoleCapture console;
    scraper.search_location("İstanbul", "Kadıköy", "Çiğ Köfte");
    const std::string out = console.text();
    EXPECT_EQ(scraper.current_il(), "İstanbul");
    EXPECT_EQ(scraper.current_ilce(), "Kadıköy");
    ASSERT_EQ(site.search_queries().size(), 1u);
    EXPECT_EQ(site.search_queries()[0], "Çiğ Köfte, Kadıköy, İstanbul");
    const auto targets = site.raw_targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(),
                        "/maps/search/%C3%87i%C4%9F+K%C3%B6fte,+Kad%C4%B1k%C3%B6y,+%C4%B0stanbul?hl=tr"),
              targets.end())
        << targets.front();
    EXPECT_EQ(out, "\n[ARAMA] Arama yapiliyor: i Kfte, Kadky, stanbul\n[OK] Search results feed loaded\n");
    scraper.close();
}

TEST_F(ScraperTest, ASinglePlacePageReturnsAfterTheFeedWaitAndTheSleep) {
    // The product's own waits: 15 s for the feed, then 3 s.
    GoogleMapsScraper scraper = headless_scraper(ScraperTiming{});
    scraper.setup_driver();
    ConsoleCapture console;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(scraper.search_location("Rize", "Merkez", "Çay Ocağı qxsingle"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::string out = console.text();
    EXPECT_GE(took, 18.0);
    EXPECT_LT(took, 24.0);
    EXPECT_NE(out.find("[WARNING] Feed not found, proceeding anyway...\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[OK] Search results feed loaded"), std::string::npos);
    EXPECT_TRUE(scraper.browser().find_elements(wd::By::Css, "h1.DUwDvf").size() == 1);
    scraper.close();
}

TEST_F(ScraperTest, AConsentOrChallengePageEndsTheWaitForTheResultListEarly) {
    // With the product's waits (15 s for the feed, then 3 s) a page that will never hold results is
    // handed to the page check without waiting them out.
    GoogleMapsScraper scraper = headless_scraper(ScraperTiming{});
    scraper.setup_driver();
    const struct {
        const char* sector;
        PageProblem problem;
    } cases[] = {{"Kafe qxcount3 qxconsent", PageProblem::Consent}, {"Kafe qxcount3 qxcaptcha", PageProblem::Challenge}};
    for (const auto& c : cases) {
        ConsoleCapture console;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(scraper.search_location("İstanbul", "Kadıköy", c.sector));
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string out = console.text();
        EXPECT_LT(took, 10.0) << c.sector << ": the whole feed wait was waited out";
        EXPECT_NE(out.find("[WARNING] Feed not found: the map shows a consent or challenge page\n"), std::string::npos)
            << c.sector << "\n" << out;
        EXPECT_EQ(scraper.check_search_page().problem, c.problem) << c.sector;
    }
    scraper.close();
}

TEST_F(ScraperTest, AnsweringAConsentWallThatReturnsToTheSameAddressEndsOnceItIsGone) {
    // The wall stands at the search's own address and the answer leads back there, with the
    // product's waits: the answer is done when the wall is gone, not when the address changes.
    GoogleMapsScraper scraper = headless_scraper(ScraperTiming{});
    scraper.setup_driver();
    const auto started = std::chrono::steady_clock::now();
    scraper.search_location("İstanbul", "Kadıköy", "Kafe qxcount3 qxconsentonce");
    ASSERT_EQ(scraper.check_search_page().problem, PageProblem::Consent);
    EXPECT_EQ(scraper.answer_consent(), std::optional<std::string>("Reject all"));
    scraper.search_location("İstanbul", "Kadıköy", "Kafe qxcount3 qxconsentonce");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(scraper.check_search_page().kind, SearchPage::Results);
    EXPECT_LT(took, 10.0) << "a wait ran out instead of ending with the wall";
    scraper.close();
}

TEST_F(ScraperTest, AFailedNavigationReachesTheCaller) {
    GoogleMapsScraper scraper = headless_scraper();
    scraper.setup_driver();
    use_maps_base_url("http://127.0.0.1:" + std::to_string(free_port()));
    EXPECT_THROW(scraper.search_location("Ankara", "Çankaya", "Eczane"), wd::WebDriverError);
    scraper.close();

    GoogleMapsScraper without_browser = headless_scraper();
    EXPECT_THROW(without_browser.search_location("Ankara", "Çankaya", "Eczane"), wd::WebDriverError);
}

TEST_F(ScraperTest, AMissingDriverPathFailsSetupClearly) {
    DriverManagerOptions options = local_driver_options();
    options.configured_driver = "/yok/boyle/chromedriver";
    GoogleMapsScraper scraper(true, quick_timing(), options);
    try {
        scraper.setup_driver();
        FAIL() << "expected a failure";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("/yok/boyle/chromedriver"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(scraper.has_driver());
    EXPECT_NO_THROW(scraper.close());
}

// Windowed mode needs a display: a private Xvfb.
class Xvfb {
public:
    Xvfb() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int n = 90 + ::getpid() % 50; n < 250; ++n) {
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                continue;
            }
            display_ = ":" + std::to_string(n);
            break;
        }
        std::string bin = "/usr/bin/Xvfb";
        std::string screen = "0", geometry = "1600x1000x24", s = "-screen", nolisten = "-nolisten", tcp = "tcp";
        char* argv[] = {bin.data(), display_.data(), s.data(), screen.data(), geometry.data(), nolisten.data(), tcp.data(), nullptr};
        if (posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(50ms);
        if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
        ::setenv("DISPLAY", display_.c_str(), 1);
    }
    ~Xvfb() {
        if (old_display_.empty()) ::unsetenv("DISPLAY");
        else ::setenv("DISPLAY", old_display_.c_str(), 1);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string old_display_;
};

TEST_F(ScraperTest, WindowedModeIsMaximised) {
    Xvfb xvfb;
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    GoogleMapsScraper scraper(false, quick_timing(), local_driver_options());
    scraper.setup_driver();
    const wd::WindowRect rect = scraper.browser().window_rect();
    // The whole screen, give or take the pixel Chromium keeps for its frame.
    EXPECT_NEAR(rect.width, 1600, 2);
    EXPECT_NEAR(rect.height, 1000, 2);
    EXPECT_EQ(scraper.browser().execute_script("return document.visibilityState;"), "visible");
    scraper.close();
}

}  // namespace
}  // namespace qx::test
