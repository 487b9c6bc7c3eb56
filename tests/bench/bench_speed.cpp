// Listings a minute in one browser for the fixed waits and for every speed mode, side by side: the
// offline map site renders each panel 400 ms late, and the business websites answer in 0.3 to 2 s
// (some without an address, one past every fetch's time-out). Wrong or missing rows are counted
// against the site's own data. Figures are printed, not asserted.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "harvest/list_harvest.h"
#include "harvest/speed_mode.h"
#include "harvest_test_support.h"
#include "run/email_lookup_pool.h"
#include "settings/settings_manager.h"

namespace qx::test {
namespace {

// Per site number % 8: the answer's delay and whether the page holds an address.
struct SiteKind {
    // Milliseconds the site handler sleeps before it answers.
    int delay_ms;
    // Whether the answer holds an address; when false, the page holds only a greeting.
    bool has_email;
};
// A site number n gets entry n % 8; for example, site 15 gets entry 7 and waits 9000 ms, the one
// answer the check below treats as too late for an address.
constexpr SiteKind kSites[8] = {{300, true},  {800, true},  {1200, true}, {2000, true},
                                {500, false}, {300, true},  {1000, false}, {9000, true}};

TEST(BenchSpeed, ListingsAMinutePerModeAgainstTheFixedWaits) {
    httplib::Server web;
    // A pool of 16 request threads lets several sleeping answers be in flight at once, so a 9 s
    // answer does not hold up the quick ones behind it.
    web.new_task_queue = [] { return new httplib::ThreadPool(16); };
    web.Get(R"(/site(\d+)/?)", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        const SiteKind kind = kSites[n % 8];
        std::this_thread::sleep_for(std::chrono::milliseconds(kind.delay_ms));
        // The address is written in mixed case, but the expected value below is all lower case, so
        // a row passes only if the extracted address comes out lower-cased.
        res.set_content(kind.has_email ? "<html><body>Yazın: Iletisim@Firma" + std::to_string(n) + ".com.tr</body></html>"
                                       : std::string("<html><body>Hoş geldiniz</body></html>"),
                        "text/html; charset=utf-8");
    });
    // Any free local port is taken, and listening runs on its own thread because listen_after_bind
    // blocks until stop().
    const int port = web.bind_to_any_port("127.0.0.1");
    std::thread web_thread([&] { web.listen_after_bind(); });

    MapSiteOptions options;
    options.website_base = "http://127.0.0.1:" + std::to_string(port);
    options.late_panel_ms = 400;
    MapSite site(options);
    ASSERT_GT(site.start(), 0);
    use_map_site(site);
    // Addresses are looked up only with this setting on, and the end of the test turns it off
    // again.
    get_settings_manager().set("data_collection.collect_emails", true);

    GoogleMapsScraper scraper(true, ScraperTiming{}, local_driver_options());
    scraper.setup_driver();

    const std::string sektor = "Terzi qxcount16 qxlate qxlocalweb";
    const MapSearch search = site.search(sektor + ", Kadıköy, İstanbul");
    struct Row {
        std::string name;
        double per_minute = 0;
        int wrong = 0, missing = 0, emails_found = 0;
    };
    std::vector<Row> rows;
    // Each call runs one search and collection with the given timing, then matches every listing
    // of the site's own search to a saved record by its map URL.
    const auto run = [&](const std::string& name, const ScraperTiming& timing, bool beside_browser) {
        scraper.set_timing(timing);
        // The mutex guards the saved list in case the save callback is called from more than one
        // thread.
        std::mutex mutex;
        std::vector<BusinessRecord> saved;
        EmailLookupPool pool(4);
        BesideLookups beside;
        // The side lookups go through four pool workers, and each worker fetches a website on its
        // own session rather than in the browser.
        beside.submit = [&pool](std::function<void()> job) { pool.submit(std::move(job)); };
        beside.wait = [&pool] { pool.wait(); };
        beside.find_email = [](const std::string& url) { return GoogleMapsScraper::extract_email_on_own_session(url); };
        const auto started = std::chrono::steady_clock::now();
        scraper.search_location("İstanbul", "Kadıköy", sektor);
        scraper.collect_all_business_data(
            10, [](const std::string&, LogLevel) {},
            [&](BusinessRecord& record) {
                std::lock_guard lock(mutex);
                saved.push_back(record);
            },
            {}, beside_browser ? &beside : nullptr);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The rate is saved records times 60 over the elapsed seconds; for example, 16 records in
        // 40 s gives 24 listings a minute.
        Row row{name, saved.size() * 60.0 / seconds};
        for (std::size_t i = 0; i < search.listings.size(); ++i) {
            const auto& l = search.listings[i];
            const auto found = std::find_if(saved.begin(), saved.end(),
                                            [&](const BusinessRecord& r) { return r.maps_url == site.listing_url(l); });
            if (found == saved.end()) {
                ++row.missing;
                continue;
            }
            // The site kind is taken from the listing's index modulo 8, the same table the server
            // uses.
            const SiteKind kind = kSites[i % 8];
            const bool email_expected = kind.has_email && kind.delay_ms < 3000;
            // When no address can arrive in time, the record must carry the fallback address on
            // the site's host instead.
            const std::string email = email_expected ? "iletisim@firma" + std::to_string(i) + ".com.tr" : "info@127.0.0.1";
            // The comparison adds 1 only when the address came from the site itself.
            row.emails_found += found->email_origin == EmailOrigin::found_on_site;
            if (found->isim != l.name || found->telefon != l.phone || found->email != email) ++row.wrong;
        }
        rows.push_back(row);
    };
    const ScraperTiming fixed;
    run("fixed waits", fixed, false);
    // Each mode's timing is derived from its default mode and the fixed waits, and these runs use
    // the side lookups.
    for (const char* mode : {"rapid", "fast", "slow", "turtle"}) run(mode, paced_timing(*default_speed_mode(mode), fixed), true);

    std::printf("\n%-12s %16s %8s %8s %14s  (%zu listings, panel 400 ms late, sites 0.3-2 s, one past its time-out)\n",
                "timing", "listings/minute", "wrong", "missing", "e-mails found", search.listings.size());
    for (const Row& r : rows) {
        // The ratio is against the first row, the fixed waits; for example, 36 listings a minute
        // against 24 prints 1.50x.
        std::printf("%-12s %16.1f %8d %8d %14d  (%.2fx)\n", r.name.c_str(), r.per_minute, r.wrong, r.missing,
                    r.emails_found, r.per_minute / rows.front().per_minute);
    }
    for (const Row& r : rows) {
        EXPECT_EQ(r.wrong, 0) << r.name;
        EXPECT_EQ(r.missing, 0) << r.name;
    }
    scraper.close();
    get_settings_manager().set("data_collection.collect_emails", false);
    // stop() must come before join(), because the listening thread returns only once the server
    // stops.
    web.stop();
    web_thread.join();
}

}  // namespace
}  // namespace qx::test
