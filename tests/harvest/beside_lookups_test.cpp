// E-mail lookups beside the browser against headless Chromium, the offline map site and local
// business websites that answer late or never: each listing saved when its own lookup ends, STOP
// with lookups in flight, the admission check before any lookup, and the speed mode's pacing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "harvest/list_harvest.h"
#include "harvest/speed_mode.h"
#include "harvest_test_support.h"
#include "run/email_lookup_pool.h"
#include "settings/settings_manager.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    std::vector<BusinessRecord> records;
    std::vector<std::string> saved;  // names, in saving order
    std::size_t saved_when_returned = 0;
    std::string lines;
};

class BesideHarvest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        web_ = new httplib::Server();
        web_->Get(R"(/site(\d+)/?)", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            const int delay = site_delay_ms_[static_cast<std::size_t>(n % 8)];
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            res.set_content("<html><body>Bize yazın: Iletisim@Firma" + std::to_string(n) + ".com.tr</body></html>",
                            "text/html; charset=utf-8");
        });
        web_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
            ++web_requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        const int port = web_->bind_to_any_port("127.0.0.1");
        web_thread_ = new std::thread([] { web_->listen_after_bind(); });
        MapSiteOptions options;
        options.website_base = "http://127.0.0.1:" + std::to_string(port);
        site_ = new MapSite(options);
        ASSERT_GT(site_->start(), 0);
        use_map_site(*site_);
        scraper_ = new GoogleMapsScraper(true, quick_timing(), local_driver_options());
        scraper_->setup_driver();
    }
    static void TearDownTestSuite() {
        scraper_->close();
        delete scraper_;
        delete site_;
        web_->stop();
        web_thread_->join();
        delete web_thread_;
        delete web_;
    }
    void SetUp() override {
        scraper_->set_timing(quick_timing());
        for (auto& d : site_delay_ms_) d = 0;
        web_requests_ = 0;
        get_settings_manager().set("data_collection.collect_emails", true);
    }
    void TearDown() override { get_settings_manager().set("data_collection.collect_emails", false); }

    static Outcome harvest(const std::string& sektor, const ControlCallback& control = {},
                           std::function<bool(BusinessRecord&)> admit = {}) {
        Outcome out;
        std::mutex mutex;
        EmailLookupPool pool(4);
        BesideLookups beside;
        beside.submit = [&pool](std::function<void()> job) { pool.submit(std::move(job)); };
        beside.wait = [&pool] { pool.wait(); };
        beside.admit = std::move(admit);
        beside.find_email = [](const std::string& url) { return GoogleMapsScraper::extract_email_on_own_session(url); };
        scraper_->search_location("İstanbul", "Kadıköy", sektor);
        HarvestResult result = scraper_->collect_all_business_data(
            10,
            [&](const std::string& message, LogLevel) {
                std::lock_guard lock(mutex);
                out.lines += message + "\n";
            },
            [&](BusinessRecord& record) {
                std::lock_guard lock(mutex);
                out.saved.push_back(record.isim);
            },
            control, &beside);
        {
            std::lock_guard lock(mutex);
            out.saved_when_returned = out.saved.size();
        }
        out.records = std::move(result.records);
        return out;
    }

    static inline httplib::Server* web_ = nullptr;
    static inline std::thread* web_thread_ = nullptr;
    static inline std::atomic<int> web_requests_{0};
    static inline std::array<std::atomic<int>, 8> site_delay_ms_{};
    static inline MapSite* site_ = nullptr;
    static inline GoogleMapsScraper* scraper_ = nullptr;
};

TEST_F(BesideHarvest, EachListingIsSavedWhenItsOwnLookupEndsAndTheResultKeepsCardOrder) {
    site_delay_ms_[0] = 2500;  // the first card's website is the slowest (within the home page's 3 s)
    const Outcome run = harvest("Terzi qxcount4 qxlocalweb");
    ASSERT_EQ(run.records.size(), 4u) << run.lines;
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        EXPECT_EQ(run.records[i].email, "iletisim@firma" + std::to_string(i) + ".com.tr") << run.lines;
        EXPECT_EQ(run.records[i].email_origin, EmailOrigin::found_on_site);
    }
    ASSERT_EQ(run.saved.size(), 4u);
    EXPECT_EQ(run.saved_when_returned, 4u) << "the list ends only once its last listing is saved";
    EXPECT_NE(run.saved.front(), run.records.front().isim) << "the slow first site did not hold the others back";
    // Saved when its own lookup ended: after the next card's listing (how many more came first
    // depends on how fast the browser reads them).
    const auto position = [&](const std::string& name) { return std::find(run.saved.begin(), run.saved.end(), name); };
    EXPECT_GT(position(run.records.front().isim), position(run.records[1].isim));
    EXPECT_NE(run.lines.find("TAMAMLANDI: 4 firma!"), std::string::npos);
}

TEST_F(BesideHarvest, StopWithLookupsInFlightSavesThemBeforeTheListEnds) {
    for (auto& d : site_delay_ms_) d = 800;
    std::atomic<int> admitted{0};
    const Outcome run = harvest(
        "Terzi qxcount6 qxlocalweb", [&] { return ControlState{admitted >= 2, false}; },
        [&](BusinessRecord&) {
            ++admitted;
            return true;
        });
    ASSERT_EQ(run.records.size(), 2u) << run.lines;
    EXPECT_EQ(run.saved_when_returned, 2u);
    for (const auto& r : run.records) EXPECT_EQ(r.email_origin, EmailOrigin::found_on_site) << r.isim;
    EXPECT_NE(run.lines.find("[STOP] Kullanıcı tarafından durduruldu"), std::string::npos);
}

TEST_F(BesideHarvest, AListingRefusedBeforeItsLookupIsNeitherLookedUpNorSaved) {
    int seen = 0;
    const Outcome run = harvest("Terzi qxcount4 qxlocalweb", {}, [&](BusinessRecord&) { return seen++ % 2 == 0; });
    ASSERT_EQ(run.records.size(), 4u) << run.lines;
    EXPECT_EQ(run.saved.size(), 2u);
    EXPECT_TRUE(run.records[1].email.empty());
    EXPECT_TRUE(run.records[3].email.empty());
    EXPECT_EQ(run.records[2].email, "iletisim@firma2.com.tr");
}

TEST_F(BesideHarvest, ALookupThatHangsPastItsTimeOutGetsTheMadeUpAddress) {
    site_delay_ms_[0] = 25000;  // past every fetch's time-out
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = harvest("Terzi qxcount2 qxlocalweb");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(run.records.size(), 2u) << run.lines;
    EXPECT_EQ(run.records[0].email_origin, EmailOrigin::made_up);
    EXPECT_EQ(run.records[0].email, "info@127.0.0.1");
    EXPECT_EQ(run.records[1].email, "iletisim@firma1.com.tr");
    EXPECT_EQ(run.saved.size(), 2u);
    EXPECT_LT(took, 25s) << "ended by the lookup's own time-outs";
}

TEST_F(BesideHarvest, ASpeedModeKeepsItsPausesAndStillReadsLatePanelsRight) {
    ScraperTiming base = quick_timing();
    SpeedMode mode{"rapid", 300ms, 100ms, 200ms};
    scraper_->set_timing(paced_timing(mode, base));
    site_->options().late_panel_ms = 400;
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = harvest("Terzi qxcount4 qxlate qxlocalweb");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    site_->options().late_panel_ms = 1500;
    ASSERT_EQ(run.records.size(), 4u) << run.lines;
    const MapSearch search = site_->search("Terzi qxcount4 qxlate qxlocalweb, Kadıköy, İstanbul");
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.records[i].isim, search.listings[i].name);
        EXPECT_EQ(run.records[i].telefon, search.listings[i].phone) << "a late panel is never read for the card";
    }
    // Never shorter than the pauses: the search's page load, one scroll pass, four clicks.
    EXPECT_GE(seconds, (mode.page_load + mode.scroll + 4 * mode.click).count() / 1000.0 - 0.2);
}

}  // namespace
}  // namespace qx::test
