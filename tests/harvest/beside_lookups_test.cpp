// E-mail lookups beside the browser against headless Chromium, the offline map site and local
// business websites that answer late or never: each listing saved when its own lookup ends, STOP
// with lookups in flight, the admission check before any lookup, and the speed mode's pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "harvest/list_harvest.h"
#include "harvest/speed_mode.h"
#include "harvest_test_support.h"
#include "run/email_lookup_pool.h"
#include "settings/settings_manager.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

// Outcome is what one harvest run gives. "saved" is filled by the save callback in the order
// listings finish. "saved_when_returned" is that count taken the moment the list call returns, so
// a save that comes after the list has ended shows up as a difference.
struct Outcome {
    std::vector<BusinessRecord> records;
    std::vector<std::string> saved;  // names, in saving order
    std::size_t saved_when_returned = 0;
    std::string lines;
};

// All tests share one map site and scraper, started once for the suite. Each test resets the state
// it may have changed, because a value left behind would change the next test's timing.
class BesideHarvest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new HarvestSite();
        ASSERT_TRUE(shared_->started());
        site_ = &shared_->site();
        scraper_ = &shared_->scraper();
    }
    static void TearDownTestSuite() {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override {
        scraper_->set_timing(quick_timing());
        // The delays are zeroed because one test sets a 25 s delay that would otherwise slow every
        // later test.
        for (auto& d : shared_->website_delay_ms) d = 0;
        shared_->website_requests = 0;
        get_settings_manager().set("data_collection.collect_emails", true);
    }
    // E-mail collecting is switched off again so tests outside this suite start without it.
    void TearDown() override { get_settings_manager().set("data_collection.collect_emails", false); }

    // The runner searches Kadıköy, İstanbul for the given sector and sends e-mail lookups to a
    // pool beside the browser. It returns the records in card order together with the saving
    // order.
    static Outcome harvest(const std::string& sektor, const ControlCallback& control = {},
                           std::function<bool(BusinessRecord&)> admit = {}) {
        Outcome out;
        // Log and save callbacks can come from pool threads as lookups end, while the browser
        // thread is logging, so both take this lock.
        std::mutex mutex;
        EmailLookupPool pool(4);
        BesideLookups beside;
        // The hooks pass the pool's submit and wait through to the scraper. Each lookup opens its
        // own session by URL, so no lookup shares the browser's page.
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
            // The count is read under the lock because a save still running on a pool thread would
            // otherwise race with this read.
            std::lock_guard lock(mutex);
            out.saved_when_returned = out.saved.size();
        }
        out.records = std::move(result.records);
        return out;
    }

    // The pointers are static inline so the static suite hooks can set them and every test can use
    // them.
    static inline HarvestSite* shared_ = nullptr;
    static inline MapSite* site_ = nullptr;
    static inline GoogleMapsScraper* scraper_ = nullptr;
};

TEST_F(BesideHarvest, EachListingIsSavedWhenItsOwnLookupEndsAndTheResultKeepsCardOrder) {
    // A 2500 ms delay keeps the first site slow but still inside the home page's 3 s limit, so its
    // address is still found.
    shared_->website_delay_ms[0] = 2500;  // the first card's website is the slowest (within the home page's 3 s)
    const Outcome run = harvest("Terzi qxcount4 qxlocalweb");
    ASSERT_EQ(run.records.size(), 4u) << run.lines;
    for (std::size_t i = 0; i < run.records.size(); ++i) {
        EXPECT_EQ(run.records[i].email, "iletisim@firma" + std::to_string(i) + ".com.tr") << run.lines;
        EXPECT_EQ(run.records[i].email_origin, EmailOrigin::found_on_site);
    }
    ASSERT_EQ(run.saved.size(), 4u);
    // All four saved at return proves the list call waits for its last lookup before it ends.
    EXPECT_EQ(run.saved_when_returned, 4u) << "the list ends only once its last listing is saved";
    EXPECT_NE(run.saved.front(), run.records.front().isim) << "the slow first site did not hold the others back";
    // Saved when its own lookup ended: after the next card's listing (how many more came first
    // depends on how fast the browser reads them).
    const auto position = [&](const std::string& name) { return std::find(run.saved.begin(), run.saved.end(), name); };
    // The first card's name comes after the second's in the saving order, so it was saved when its
    // own lookup ended, not in card order.
    EXPECT_GT(position(run.records.front().isim), position(run.records[1].isim));
    EXPECT_NE(run.lines.find("TAMAMLANDI: 4 firma!"), std::string::npos);
}

TEST_F(BesideHarvest, StopWithLookupsInFlightSavesThemBeforeTheListEnds) {
    // With every site 800 ms slow, lookups are still in flight when the control callback asks to
    // stop. Its first field turns true once two listings have been admitted.
    for (auto& d : shared_->website_delay_ms) d = 800;
    std::atomic<int> admitted{0};
    const Outcome run = harvest(
        "Terzi qxcount6 qxlocalweb", [&] { return ControlState{admitted >= 2, false}; },
        [&](BusinessRecord&) {
            ++admitted;
            return true;
        });
    // Only the two admitted listings remain. Both carry addresses found on their sites and were
    // saved before the call returned, so STOP waited for the lookups in flight.
    ASSERT_EQ(run.records.size(), 2u) << run.lines;
    EXPECT_EQ(run.saved_when_returned, 2u);
    for (const auto& r : run.records) EXPECT_EQ(r.email_origin, EmailOrigin::found_on_site) << r.isim;
    EXPECT_NE(run.lines.find("[STOP] Kullanıcı tarafından durduruldu"), std::string::npos);
}

TEST_F(BesideHarvest, AListingRefusedBeforeItsLookupIsNeitherLookedUpNorSaved) {
    int seen = 0;
    // The admit check alternates (seen 0 yes, 1 no, 2 yes, 3 no), so cards 0 and 2 are looked up
    // and saved while cards 1 and 3 are not.
    const Outcome run = harvest("Terzi qxcount4 qxlocalweb", {}, [&](BusinessRecord&) { return seen++ % 2 == 0; });
    // Refused listings still stay in the result, just without an address, which is why there are
    // four records but only two saves.
    ASSERT_EQ(run.records.size(), 4u) << run.lines;
    EXPECT_EQ(run.saved.size(), 2u);
    EXPECT_TRUE(run.records[1].email.empty());
    EXPECT_TRUE(run.records[3].email.empty());
    EXPECT_EQ(run.records[2].email, "iletisim@firma2.com.tr");
}

TEST_F(BesideHarvest, ALookupThatHangsPastItsTimeOutGetsTheMadeUpAddress) {
    // 25 s outlasts every fetch limit, so the first lookup can end only through its own time-outs.
    shared_->website_delay_ms[0] = 25000;  // past every fetch's time-out
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = harvest("Terzi qxcount2 qxlocalweb");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(run.records.size(), 2u) << run.lines;
    EXPECT_EQ(run.records[0].email_origin, EmailOrigin::made_up);
    // When nothing is found, the made-up address is built from the site's host, here the local
    // test server.
    EXPECT_EQ(run.records[0].email, "info@127.0.0.1");
    EXPECT_EQ(run.records[1].email, "iletisim@firma1.com.tr");
    EXPECT_EQ(run.saved.size(), 2u);
    // Finishing under 25 s shows the run did not wait for the hanging server to answer.
    EXPECT_LT(took, 25s) << "ended by the lookup's own time-outs";
}

TEST_F(BesideHarvest, ASpeedModeKeepsItsPausesAndStillReadsLatePanelsRight) {
    ScraperTiming base = quick_timing();
    SpeedMode mode{"rapid", 300ms, 100ms, 200ms};
    // The speed mode's pauses are laid over the quick base timing.
    scraper_->set_timing(paced_timing(mode, base));
    // A 400 ms late panel makes the details arrive after the card is opened, so each card can be
    // checked against its own listing.
    site_->options().late_panel_ms = 400;
    const auto started = std::chrono::steady_clock::now();
    const Outcome run = harvest("Terzi qxcount4 qxlate qxlocalweb");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The panel delay is put back before the asserts, so a failing ASSERT still leaves the shared
    // site as it was.
    site_->options().late_panel_ms = 1500;
    ASSERT_EQ(run.records.size(), 4u) << run.lines;
    const MapSearch search = site_->search("Terzi qxcount4 qxlate qxlocalweb, Kadıköy, İstanbul");
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run.records[i].isim, search.listings[i].name);
        // Matching phones show that each card got its own details, not a neighbour's late panel.
        EXPECT_EQ(run.records[i].telefon, search.listings[i].phone) << "a late panel is never read for the card";
    }
    // Never shorter than the pauses: the search's page load, one scroll pass, four clicks.
    EXPECT_GE(seconds, (mode.page_load + mode.scroll + 4 * mode.click).count() / 1000.0 - 0.2);
}

}  // namespace
}  // namespace qx::test
