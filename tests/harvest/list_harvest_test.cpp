// The list harvester against headless Chromium and the offline map site: exact records, the card
// variants, the controls, the lost list, the late panel, and the e-mail step with a local website.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QString>

#include "harvest/list_harvest.h"
#include "harvest/listing_readers.h"
#include "harvest_test_support.h"
#include "settings/settings_manager.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
using Line = std::pair<std::string, LogLevel>;

// The outcome of one harvest: the returned records, the page problem as text and as a kind, each
// record as it reached the save callback, every log line with its level, and the wall time of the
// collection alone.
struct Harvested {
    std::vector<BusinessRecord> records;
    std::string page_problem;
    PageProblem problem = PageProblem::None;
    std::vector<BusinessRecord> saved;
    std::vector<Line> lines;
    double seconds = 0;

    // Counts lines equal in both message and level; the same message at another level does not
    // count.
    int count(const std::string& message, LogLevel level) const {
        return static_cast<int>(std::count(lines.begin(), lines.end(), Line{message, level}));
    }
    bool has(const std::string& message, LogLevel level) const { return count(message, level) > 0; }
    int count_prefix(const std::string& prefix, LogLevel level) const {
        int n = 0;
        // rfind(prefix, 0) == 0 tests for a prefix without scanning the rest, and the bool adds as
        // 0 or 1.
        for (const auto& [message, lvl] : lines) n += message.rfind(prefix, 0) == 0 && lvl == level;
        return n;
    }
    // One "LEVEL<tab>message" line per log line. These are appended to failure messages so a
    // failing check shows the whole run.
    std::string dump() const {
        std::string out;
        for (const auto& [message, level] : lines) out += std::string(level_name(level)) + "\t" + message + "\n";
        return out;
    }
};

// Every test runs against one HarvestSite created for the whole suite. The static pointers below
// alias its site and scraper, so all tests share one browser and one map site, and SetUp must put
// back whatever a test changes.
class ListHarvest : public testing::Test {
protected:
    // The province and district of every search; expected() writes them into each record, and the
    // search text is built from them.
    static constexpr const char* IL = "İstanbul";
    static constexpr const char* ILCE = "Kadıköy";

    static void SetUpTestSuite() {
        // Starting the browser once here, not per test, keeps the suite within its time. site_ and
        // scraper_ stay valid until TearDownTestSuite deletes shared_.
        shared_ = new HarvestSite();
        ASSERT_TRUE(shared_->started());
        site_ = &shared_->site();
        scraper_ = &shared_->scraper();
    }
    static void TearDownTestSuite() {
        // Deleting shared_ closes the browser. The wait then checks that neither the browser nor
        // its driver outlives the suite, and lists any process left behind.
        delete shared_;
        shared_ = nullptr;
        const auto left = wait_for_no_descendants(10);
        EXPECT_TRUE(left.empty()) << describe(left);
    }
    void SetUp() override {
        // Restores the state tests may change, so a test's result does not depend on the one
        // before. That state is the quick waits, a 1500 ms late panel, the default slow panel, the
        // site's counters, the website request count, and e-mail collection switched off.
        ASSERT_TRUE(scraper_->has_driver());
        scraper_->set_timing(quick_timing());
        site_->options().late_panel_ms = 1500;
        site_->options().slow_panel_ms = MapSiteOptions{}.slow_panel_ms;
        site_->reset_counts();
        shared_->website_requests = 0;
        get_settings_manager().set("data_collection.collect_emails", false);
    }

    // One of the engine's waits changed for the test that follows.
    static void set_wait(std::chrono::milliseconds ScraperTiming::*wait, std::chrono::milliseconds value) {
        // Takes the current timing, changes one wait through the pointer to member and sets the
        // timing back whole; the change lasts until the next SetUp.
        ScraperTiming timing = scraper_->timing();
        timing.*wait = value;
        scraper_->set_timing(timing);
    }

    static Harvested harvest(const std::string& sektor, int max_scroll = 10, const ControlCallback& control = {},
                             SaveCallback save = {}, ListProgress* progress = nullptr) {
        // Searches first, then times only the collection, so seconds leaves out the search.
        Harvested out;
        scraper_->search_location(IL, ILCE, sektor);
        const auto started = std::chrono::steady_clock::now();
        HarvestResult result = scraper_->collect_all_business_data(
            max_scroll, [&](const std::string& message, LogLevel level) { out.lines.emplace_back(message, level); },
            [&](BusinessRecord& record) {
                // The copy is taken before the test's own save callback runs. saved therefore
                // holds each record as the harvester gave it, even when that callback changes the
                // record.
                out.saved.push_back(record);
                if (save) save(record);
                // As the run notes them: a listing with a phone is stored, one without is not.
                if (progress) progress->note(record.maps_url, record.telefon.empty() ? CardFate::NoPhone : CardFate::Stored);
            },
            control, nullptr, progress);
        // The result's fields are moved out, so the HarvestResult is left unused afterwards.
        out.records = std::move(result.records);
        out.page_problem = std::move(result.page_problem);
        out.problem = result.problem;
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return out;
    }

    // The records the harvester must deliver for a search, card order, panel readers' rules.
    static std::vector<BusinessRecord> expected(const std::string& sektor, bool emails_generated = true) {
        // Rebuilds the expected records from the site's own data, in card order. A listing without
        // a link never appears as a card and is left out, so sixteen listings with three unlinked
        // give 13 records.
        const MapSearch search = site_->search(sektor + ", " + ILCE + ", " + IL);
        std::vector<BusinessRecord> out;
        std::string last_category;
        for (const auto& l : search.listings) {
            if (!l.has_link) continue;
            BusinessRecord r;
            r.il = IL;
            r.ilce = ILCE;
            // A card without label is named by its panel's title, when that has one.
            r.isim = l.has_label || l.has_title ? l.name : "Bilinmeyen";
            r.maps_url = site_->listing_url(l);
            r.telefon = l.phone;
            r.web_sitesi = expected_website(l);
            // The address is made from the expected website only when the run is expected to
            // generate addresses.
            if (!r.web_sitesi.empty() && emails_generated) r.email = generated_email(r.web_sitesi);
            r.adres = l.address;
            // A listing without a category takes the last non-empty one before it: categories "A",
            // "", "B" give "A", "A", "B". A listing with none before it stays empty.
            r.faaliyet_alani = l.category.empty() ? last_category : l.category;
            if (!l.category.empty()) last_category = l.category;
            out.push_back(r);
        }
        return out;
    }

    // Inline statics, shared by every test of the suite and set only by SetUpTestSuite.
    static inline HarvestSite* shared_ = nullptr;
    static inline MapSite* site_ = nullptr;
    static inline GoogleMapsScraper* scraper_ = nullptr;
};

TEST_F(ListHarvest, DeliversExactRecordsWithEveryLogLine) {
    // The search text carries the site's flags; here it gives 12 listings, as the phase-1 line
    // confirms.
    const std::string sektor = "Kafe qxcount12";
    const Harvested run = harvest(sektor);
    const auto want = expected(sektor);
    ASSERT_EQ(run.records.size(), want.size()) << run.dump();
    // Whole records are compared as JSON by index, so card order counts as much as every field.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(run.records[i].to_json(), want[i].to_json()) << i;
    ASSERT_EQ(run.saved.size(), want.size());
    // The first saved record must equal the first expected one, as it was before any save-side
    // change.
    EXPECT_EQ(run.saved.front().to_json(), want.front().to_json());
    for (const auto& record : run.saved) {
        // No lookup ran (collection is off): every address of a listing with a website is made up.
        EXPECT_EQ(record.email_origin, record.web_sitesi.empty() ? EmailOrigin::none : EmailOrigin::made_up)
            << record.isim;
    }

    // Phase lines, then the lines of the first card in order, then the closing lines.
    EXPECT_TRUE(run.has("\n[FAZ 1 TAMAMLANDI] 12 firma kartı toplandı!", LogLevel::Success)) << run.dump();
    EXPECT_TRUE(run.has("\n[FAZ 2] Panel-based veri toplama (DOĞRU SELECTOR'LAR)...", LogLevel::Info));
    // The first card's expected lines cut the name to 50 characters and the address to 40, each
    // followed by "...".
    const BusinessRecord& first = want.front();
    const std::vector<Line> card_lines = {
        {"\n[1/12] " + first_chars(first.isim, 50) + "...", LogLevel::Info},
        {"  → Tıklandı! Panel yükleniyor (2 sn)...", LogLevel::Success},
        {"    ✓ Telefon: " + first.telefon, LogLevel::Success},
        {"    ✓ Web: " + first.web_sitesi, LogLevel::Success},
        {"    ✓ Adres: " + first_chars(first.adres, 40) + "...", LogLevel::Success},
        {"    ✓ Sektör: " + first.faaliyet_alani, LogLevel::Success},
        {"    → Email toplanıyor...", LogLevel::Info},
        {"    ✓ Email (generated): " + first.email, LogLevel::Success},
    };
    // Finds the first card's header line, then requires the seven lines after it in exactly that
    // order.
    const auto at = std::find(run.lines.begin(), run.lines.end(), card_lines[0]);
    ASSERT_NE(at, run.lines.end()) << run.dump();
    EXPECT_EQ(std::vector<Line>(at, at + static_cast<long>(card_lines.size())), card_lines) << run.dump();
    const std::vector<Line> closing = {{"\n" + std::string(80, '='), LogLevel::Info},
                                       {"TAMAMLANDI: 12 firma!", LogLevel::Success},
                                       {std::string(80, '=') + "\n", LogLevel::Info}};
    // The last three lines of the run must be the closing banner: a rule, the count, a rule.
    EXPECT_EQ(std::vector<Line>(run.lines.end() - 3, run.lines.end()), closing);
    EXPECT_EQ(run.count_prefix("  → Liste sonuna", LogLevel::Success), 0) << "the end text ends the scrolling";
    // With collection off, no website is fetched, though each record with a website still got an
    // address.
    EXPECT_EQ(shared_->website_requests, 0);
}

// Cards are clicked with the mouse; a card under another element is clicked through a script, as
// when the element click command reports it intercepted.
// The map's facts: coordinates and ids from the page address, else the card's link, else a place
// page's map centre; hours from the week's table, else its summary; the closed line of the panel
// only, though the closed place's card in the list says it too.
TEST_F(ListHarvest, ReadsTheListingsFactsOffThePanelAndTheCardsLink) {
    // Ten listings, each checked by index against its map listing, so every one of them must come
    // out as a record.
    const std::string sektor = "Pastane qxcount10 qxfacts";
    const Harvested run = harvest(sektor);
    const MapSearch search = site_->search(sektor + ", " + ILCE + ", " + IL);
    ASSERT_EQ(run.records.size(), search.listings.size()) << run.dump();
    int closed = 0;
    for (std::size_t i = 0; i < search.listings.size(); ++i) {
        const MapListing& l = search.listings[i];
        const ListingFacts& facts = run.records[i].facts;
        EXPECT_EQ(facts.latitude, l.latitude) << i;
        EXPECT_EQ(facts.longitude, l.longitude) << i;
        EXPECT_EQ(facts.feature_id, l.feature_id) << i;
        EXPECT_EQ(facts.place_id, l.place_id) << i;
        EXPECT_EQ(facts.opening_hours, l.opening_hours) << i;
        EXPECT_EQ(facts.status, l.status) << i;
        EXPECT_TRUE(facts.social_links.empty()) << i;
        // The saved copy must carry the same facts as the returned record.
        EXPECT_EQ(run.saved[i].facts, facts) << i;
        closed += !l.status.empty();
    }
    // Four of the ten listings are closed. Each closed one gives one status warning, and each
    // listing gives one location line.
    EXPECT_EQ(closed, 4);
    EXPECT_EQ(run.count_prefix("    ⚠ Durum: ", LogLevel::Warning), closed) << run.dump();
    EXPECT_EQ(run.count_prefix("    ✓ Konum: ", LogLevel::Success), 10);
    EXPECT_EQ(run.count("    ✓ Çalışma saatleri: 7 gün", LogLevel::Success), 7);  // indices 0, 1, 3, 4, 6, 7, 9
}

TEST_F(ListHarvest, MouseClicksWithTheScriptClickForCoveredCards) {
    // Reads the page's record of click kinds, which holds one entry per click, as JSON.
    const auto click_kinds = [] { return scraper_->browser().execute_script("return window.qxClickKinds || [];"); };
    for (const bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "covered" : "open");
        // The same five listings run twice, once with open cards and once with each card covered
        // by another element.
        const std::string sektor = std::string("Kafe qxcount5") + (covered ? " qxcovered" : "");
        const Harvested run = harvest(sektor);
        const auto want = expected(sektor);
        ASSERT_EQ(run.records.size(), want.size()) << run.dump();
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(run.records[i].to_json(), want[i].to_json()) << i;
        // The entries are all true for open cards and all false for covered ones, and no click
        // error is logged either way.
        EXPECT_EQ(click_kinds(), nlohmann::json(std::vector<bool>(want.size(), !covered)));
        EXPECT_EQ(run.count_prefix("  → Tıklama hatası", LogLevel::Error), 0);
    }
}

TEST_F(ListHarvest, CardVariantsNamesLinksRepeatsAndMissingPhones) {
    // The flags make some cards unlabelled, unlinked, repeated, without phone or without website.
    const std::string sektor = "Eczane qxcount16 qxnolabel qxnolink qxrepeat qxnophone qxnoweb";
    const Harvested run = harvest(sektor);
    const auto want = expected(sektor);
    ASSERT_EQ(want.size(), 13u);  // three listings have no link
    ASSERT_EQ(run.records.size(), want.size()) << run.dump();
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(run.records[i].to_json(), want[i].to_json()) << i;
    EXPECT_TRUE(run.has("\n[FAZ 1 TAMAMLANDI] 13 firma kartı toplandı!", LogLevel::Success));
    // Unnamed cards take their panel's title; listings without phone still reach the save callback.
    EXPECT_EQ(std::count_if(run.saved.begin(), run.saved.end(), [](const auto& r) { return r.isim == "Bilinmeyen"; }), 0);
    const int without_phone = static_cast<int>(std::count_if(run.saved.begin(), run.saved.end(), [](const auto& r) { return r.telefon.empty(); }));
    // At least four saved records lack a phone, and the phone warning appears once for each of
    // them.
    EXPECT_GE(without_phone, 4);
    EXPECT_EQ(run.count("    ✗ Telefon bulunamadı", LogLevel::Warning), without_phone);
    // One website warning per expected record without a website.
    EXPECT_EQ(run.count("    ✗ Web sitesi bulunamadı", LogLevel::Warning),
              static_cast<int>(std::count_if(want.begin(), want.end(), [](const auto& r) { return r.web_sitesi.empty(); })));
    // The header line still names the second card Bilinmeyen; only the stored record takes its
    // panel's title.
    EXPECT_TRUE(run.has("\n[2/13] Bilinmeyen...", LogLevel::Info)) << run.dump();
}

TEST_F(ListHarvest, PanelFallbacksWebsiteLinkAddressRowAndCategoryCarryOver) {
    const std::string sektor = "Berber qxcount6 qxnocategory qxaddrrow qxlocalweb";
    const Harvested run = harvest(sektor);
    const auto want = expected(sektor);
    ASSERT_EQ(run.records.size(), want.size()) << run.dump();
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(run.records[i].to_json(), want[i].to_json()) << i;
    // The second listing has no category of its own and takes the first one's.
    EXPECT_EQ(run.records[1].faaliyet_alani, run.records[0].faaliyet_alani) << "borrowed from the listing before";
    // All six addresses come from the div address row. Only the first listing's website comes from
    // its link, logged cut to 40 characters.
    EXPECT_EQ(run.count_prefix("    ✓ Adres (div): ", LogLevel::Success), 6);
    EXPECT_EQ(run.count_prefix("    ✓ Web (link): " + first_chars(want[0].web_sitesi, 40) + "...", LogLevel::Success), 1);
    // Opening-hours buttons are never a category.
    for (const auto& r : run.records) EXPECT_EQ(r.faaliyet_alani.find("saat"), std::string::npos);
}

TEST_F(ListHarvest, EmailCollectionOffFetchesNothingAndStillGeneratesAddresses) {
    const std::string sektor = "Terzi qxcount4 qxlocalweb";
    const Harvested run = harvest(sektor);
    // Four listings, each with its website on the local server.
    ASSERT_EQ(run.records.size(), 4u) << run.dump();
    // The websites' host without its port: a port is no part of a mail address.
    const std::string host = "127.0.0.1";
    // Every record gets the same address, because all the websites share one host.
    for (const auto& r : run.records) EXPECT_EQ(r.email, "info@" + host);
    EXPECT_EQ(shared_->website_requests, 0) << "no website fetched";
    EXPECT_EQ(run.count("    ✓ Email (generated): info@" + host, LogLevel::Success), 4);
}

// For operators whose customers want only found addresses: nothing is made up, and the log says so.
TEST_F(ListHarvest, MakingUpSwitchedOffLeavesTheAddressEmpty) {
    // The switch is set back right after the harvest, before any assertion can end the test, so it
    // never leaks into the tests that follow.
    get_settings_manager().set("data_collection.make_up_emails", false);
    const Harvested run = harvest("Terzi qxcount3 qxlocalweb");
    get_settings_manager().set("data_collection.make_up_emails", true);
    ASSERT_EQ(run.records.size(), 3u) << run.dump();
    for (const auto& r : run.records) {
        EXPECT_FALSE(r.web_sitesi.empty());
        EXPECT_EQ(r.email, "") << r.isim;
        EXPECT_EQ(r.email_origin, EmailOrigin::none) << r.isim;
    }
    // One info line per listing says nothing was found and nothing was made up.
    EXPECT_EQ(run.count("    • Email: none on the website (making up addresses is off)", LogLevel::Info), 3) << run.dump();
    EXPECT_EQ(run.count_prefix("    ✓ Email (generated): ", LogLevel::Success), 0);
}

TEST_F(ListHarvest, EmailCollectionOnReadsTheWebsite) {
    // Switched back right after the harvest, before any assertion, for the same reason as above.
    get_settings_manager().set("data_collection.collect_emails", true);
    const Harvested run = harvest("Terzi qxcount2 qxlocalweb");
    get_settings_manager().set("data_collection.collect_emails", false);
    ASSERT_EQ(run.records.size(), 2u) << run.dump();
    EXPECT_EQ(run.records[0].email, "iletisim@firma0.com.tr");
    EXPECT_EQ(run.records[1].email, "iletisim@firma1.com.tr");
    for (const auto& record : run.records) EXPECT_EQ(record.email_origin, EmailOrigin::found_on_site);
    EXPECT_TRUE(run.has("    ✓ Email: iletisim@firma0.com.tr", LogLevel::Success)) << run.dump();
    EXPECT_GT(shared_->website_requests, 0);
}

TEST_F(ListHarvest, GeneratedAddressKeepsWwwAndDropsThePath) {
    struct Case {
        std::string web, email;
    } cases[] = {
        {"https://www.firma.com.tr/iletisim?x=1", "info@www.firma.com.tr"},
        {"http://firma.com", "info@firma.com"},
        {"https://x.https://y.com/", "info@x.y.com"},
        {"firma.net/a/b", "info@firma.net"},
    };
    for (const auto& c : cases) EXPECT_EQ(generated_email(c.web), c.email) << c.web;
}

TEST_F(ListHarvest, AStopWhilePausedEndsWithinOnePoll) {
    // Each paused wait lasts 500 ms, which is why the check below allows 0.6 s from the stop to
    // the end of the run.
    set_wait(&ScraperTiming::pause_poll, 500ms);
    std::atomic<int> saved{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> paused_seen{false};
    std::chrono::steady_clock::time_point stop_at;
    std::thread stopper;
    // Pauses once two records are saved. The first time it pauses, it starts a thread that sets
    // stop 700 ms later, so the stop arrives while the harvest is paused.
    const ControlCallback control = [&]() {
        ControlState state;
        state.should_pause = saved >= 2;
        // exchange lets only one stopper thread start, however often the callback is polled during
        // the pause.
        if (state.should_pause && !paused_seen.exchange(true)) {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(700ms);
                stop_at = std::chrono::steady_clock::now();
                stop = true;
            });
        }
        state.should_stop = stop;
        return state;
    };
    const Harvested run = harvest("Fırın qxcount6", 10, control, [&](BusinessRecord&) { ++saved; });
    const auto ended = std::chrono::steady_clock::now();
    // Joining before reading stop_at makes the thread's write of it visible here.
    stopper.join();
    // Two records were saved before the pause, and the stop ends the run before a third.
    EXPECT_EQ(run.records.size(), 2u);
    EXPECT_LE(std::chrono::duration<double>(ended - stop_at).count(), 0.6);
    EXPECT_EQ(run.lines.back(), Line("[STOP] Kullanıcı tarafından durduruldu", LogLevel::Warning));
    EXPECT_EQ(run.count_prefix("TAMAMLANDI", LogLevel::Success), 0);

    // A stop during the scrolling gives nothing.
    const Harvested early = harvest("Fırın qxcount6", 10, [] { return ControlState{true, false}; });
    EXPECT_TRUE(early.records.empty());
    EXPECT_EQ(early.lines, std::vector<Line>{Line("[STOP] Kullanıcı tarafından durduruldu", LogLevel::Warning)});

    // A stop the program made is told in its words, never as the user's.
    const Harvested by_program = harvest("Fırın qxcount6", 10, [] {
        return ControlState{true, false, "The program ends the run: the store cannot be written"};
    });
    // The log holds only the stop line carrying the reason passed in the control state.
    EXPECT_EQ(by_program.lines,
              std::vector<Line>{Line("[STOP] The program ends the run: the store cannot be written", LogLevel::Warning)});
}

TEST_F(ListHarvest, ScrollingEndsAtMaxScrollThenGathersTheLastCards) {
    // Stop at the first card: only phase 1 matters here.
    const ControlCallback stop_in_phase_2 = [n = 0]() mutable { return ControlState{++n > 2, false}; };
    // max_scroll of 2 caps the number of scrolling passes.
    const Harvested bounded = harvest("Market qxcount40", 2, stop_in_phase_2);
    // Two passes gather 8 and 16 cards; the second scroll loads 8 more, which the final gathering takes.
    EXPECT_TRUE(bounded.has("\n[FAZ 1 TAMAMLANDI] 24 firma kartı toplandı!", LogLevel::Success)) << bounded.dump();

    // Stops from the fifth call on. The qxnoend list has no end text, so scrolling ends when the
    // list's height stops changing.
    const ControlCallback stop_later = [n = 0]() mutable { return ControlState{++n > 4, false}; };
    const Harvested flat = harvest("Market qxcount10 qxnoend", 10, stop_later);
    EXPECT_TRUE(flat.has("  → Liste sonuna ulaşıldı (yükseklik değişmedi)", LogLevel::Success)) << flat.dump();
    EXPECT_TRUE(flat.has("\n[FAZ 1 TAMAMLANDI] 10 firma kartı toplandı!", LogLevel::Success));
}

TEST_F(ListHarvest, APanelThatUpdatesLateIsWaitedForNeverMisread) {
    // The panel changes 350 ms after each click; the wait after the click is 60 ms.
    site_->options().late_panel_ms = 350;
    const std::string sektor = "Kuaför qxcount5 qxlate";
    // The 350 ms panel is waited for, so every record still matches exactly.
    const Harvested waited = harvest(sektor);
    const auto want = expected(sektor);
    ASSERT_EQ(waited.records.size(), want.size()) << waited.dump();
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(waited.records[i].to_json(), want[i].to_json()) << i;

    // Later than the wait and its grace: every card is skipped, none gets another listing's data.
    site_->options().late_panel_ms = 2500;
    // With a 300 ms grace, the 2500 ms panel is too late. Each of the three cards is skipped with
    // one warning, nothing is saved, and the run still closes as complete with 0 records.
    set_wait(&ScraperTiming::panel_grace, 300ms);
    const Harvested skipped = harvest("Kuaför qxcount3 qxlate");
    EXPECT_TRUE(skipped.saved.empty()) << skipped.dump();
    EXPECT_EQ(skipped.count("  → Panel bu firmayı göstermiyor, atlanıyor", LogLevel::Warning), 3);
    EXPECT_TRUE(skipped.has("TAMAMLANDI: 0 firma!", LogLevel::Success));
}

TEST_F(ListHarvest, ACardWithoutLabelIsStoredUnderItsPanelsTitleOrBilinmeyenWithoutOne) {
    // The panel renders 350 ms after each click, the previous listing's panel shown until then; the
    // wait after the click is 60 ms. Listings 1 and 5 have cards without label.
    site_->options().late_panel_ms = 350;
    struct Case {
        std::string sektor;
        std::vector<std::string> unlabeled_names;  // what listings 1 and 5 are stored under
    };
    const std::string titled = "Kuaför qxcount6 qxnolabel qxlate", untitled = "Kuaför qxcount6 qxnolabel qxnotitle qxlate";
    // The names the titled case must store are read from the site before any harvest.
    const auto listings = site_->search(titled + ", " + ILCE + ", " + IL).listings;
    for (const Case& c : {Case{titled, {listings[1].name, listings[5].name}}, Case{untitled, {"Bilinmeyen", "Bilinmeyen"}}}) {
        SCOPED_TRACE(c.sektor);
        const Harvested run = harvest(c.sektor);
        const auto want = expected(c.sektor);
        ASSERT_EQ(run.records.size(), want.size()) << run.dump();
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(run.records[i].to_json(), want[i].to_json()) << i;
        // All six cards are stored, labelled or not.
        ASSERT_EQ(run.saved.size(), 6u) << run.dump();
        EXPECT_EQ((std::vector<std::string>{run.saved[1].isim, run.saved[5].isim}), c.unlabeled_names);
        // Not the previous listing's title, which the page still showed right after the click.
        EXPECT_NE(run.saved[1].isim, run.saved[0].isim);
        // The header for card 2 says Bilinmeyen in both cases, since the card itself carries no
        // label.
        EXPECT_TRUE(run.has("\n[2/6] Bilinmeyen...", LogLevel::Info)) << run.dump();
    }
}

TEST_F(ListHarvest, ALostListIsReloadedAndAListLostForGoodEndsTheListUnread) {
    // The reload brings no list: the page check finds a single place, so the list is lost, not
    // read to its end; no card after it is tried.
    const Harvested lost = harvest("Çiçekçi qxcount4 qxfeedgone");
    // One record is kept, and the reload is logged once with no card error.
    ASSERT_EQ(lost.records.size(), 1u) << lost.dump();
    EXPECT_EQ(lost.count("  → Feed kaybedildi, yenileniyor...", LogLevel::Warning), 1);
    EXPECT_EQ(lost.count_prefix("  → Firma işleme hatası", LogLevel::Error), 0) << lost.dump();
    // No header for the third card appears: reading stops once the list is lost.
    EXPECT_EQ(lost.count_prefix("\n[3/4] ", LogLevel::Info), 0) << lost.dump();
    // The result reports an unreadable page, with the reason at the start of its text.
    EXPECT_EQ(lost.problem, PageProblem::Unreadable);
    EXPECT_EQ(lost.page_problem.rfind("the result list lost (no div[role=\"feed\"] after a reload)", 0), 0u)
        << lost.page_problem;
    EXPECT_FALSE(lost.has("TAMAMLANDI: 1 firma!", LogLevel::Success)) << "a list cut short is not complete";

    // The list comes back with the reload: the harvest goes on.
    const Harvested blip = harvest("Çiçekçi qxcount4 qxfeedblip qxnopush");
    EXPECT_EQ(blip.count("  → Feed kaybedildi, yenileniyor...", LogLevel::Warning), 1) << blip.dump();
    // Once the list is back, all four records come through after the single reload.
    EXPECT_EQ(blip.records.size(), 4u);
}

// The map replaces itself with its unusual-traffic page at the 6th card: the page check names it,
// the list ends there, and the search read again passes over the five cards already handled by
// their address and reads the rest; every listing once.
TEST_F(ListHarvest, ATrafficPageMidListEndsTheListAndTheReReadPassesOverHandledCards) {
    site_->options().late_panel_ms = 300;
    const std::string sektor = "Kafe qxcount11 qxtrafficmid qxlate";
    // One ListProgress carries over from the first run to the second, holding the cards this
    // search has already handled.
    ListProgress progress;
    const Harvested first = harvest(sektor, 10, {}, {}, &progress);
    // The traffic page gives a Challenge problem and ends the run after five saved cards, which
    // the progress counts as seen.
    EXPECT_EQ(first.problem, PageProblem::Challenge) << first.dump();
    EXPECT_NE(first.page_problem.find("an unusual-traffic (captcha) page"), std::string::npos) << first.page_problem;
    ASSERT_EQ(first.saved.size(), 5u) << first.dump();
    EXPECT_EQ(first.count_prefix("\n[7/11] ", LogLevel::Info), 0) << "nothing is read past the traffic page";
    EXPECT_EQ(progress.account().seen(), 5);

    // Same search, same progress: the five handled cards are passed over, and no header for card 1
    // appears.
    const Harvested again = harvest(sektor, 10, {}, {}, &progress);
    EXPECT_EQ(again.problem, PageProblem::None) << again.dump();
    EXPECT_TRUE(again.has("  → 5 cards this search already handled are passed over", LogLevel::Info)) << again.dump();
    EXPECT_EQ(again.count_prefix("\n[1/11] ", LogLevel::Info), 0) << again.dump();
    // The first run's saved records followed by the second's must equal the whole expected list,
    // in order, with every listing once.
    std::vector<BusinessRecord> both = first.saved;
    both.insert(both.end(), again.saved.begin(), again.saved.end());
    const auto want = expected(sektor);
    ASSERT_EQ(both.size(), want.size()) << again.dump();
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(both[i].to_json(), want[i].to_json()) << i;
    // All eleven listings end up seen and stored across the two runs.
    EXPECT_EQ(progress.account().seen(), 11);
    EXPECT_EQ(progress.account().stored, 11);
}

// Every fourth panel comes later than the wait and its grace, the previous panel shown until then:
// those cards are skipped as "panel showed another listing", and every card is accounted for.
TEST_F(ListHarvest, EveryCardIsAccountedForWhenLatePanelsAreSkipped) {
    site_->options().late_panel_ms = 300;
    // Slow panels take 4000 ms; the ordinary late panel of 300 ms is waited for.
    site_->options().slow_panel_ms = 4000;
    const std::string sektor = "Kuaför qxcount8 qxlate qxslowpanel qxnophone";
    ListProgress progress;
    const Harvested run = harvest(sektor, 10, {}, {}, &progress);
    EXPECT_EQ(run.count("  → Panel bu firmayı göstermiyor, atlanıyor", LogLevel::Warning), 2) << run.dump();
    const auto listings = site_->search(sektor + ", " + ILCE + ", " + IL).listings;
    for (const auto& record : run.saved) {
        // Neither skipped listing's URL appears among the saved records.
        EXPECT_NE(record.maps_url, site_->listing_url(listings[3]));
        EXPECT_NE(record.maps_url, site_->listing_url(listings[7]));
    }
    // Expected account: two listings skipped for showing another listing, two without phone and
    // four stored, eight seen in all.
    SearchAccount want;
    want.other_listing = 2;  // listings 3 and 7
    want.no_phone = 2;       // listings 2 and 5
    want.stored = 4;
    EXPECT_EQ(progress.account(), want) << progress.account().text();
    EXPECT_EQ(progress.account().seen(), 8);
    EXPECT_TRUE(progress.account().too_many_skipped()) << "2 of 8 is a quarter of the cards";
    EXPECT_EQ(run.problem, PageProblem::None);
}

TEST_F(ListHarvest, FailingSaveIsLoggedAndTheChangedRecordStaysInTheResult) {
    const std::string failure = "bağlantı reddedildi: sunucu yanıt vermiyor, tekrar deneyin";
    // The save callback changes each record, then throws for the one whose name contains " 2".
    const Harvested run = harvest("Oto Yıkama qxcount3", 10, {}, [&](BusinessRecord& record) {
        record.faaliyet_alani = "Oto Yıkama";
        if (record.isim.find(" 2") != std::string::npos) throw std::runtime_error(failure);
    });
    ASSERT_EQ(run.records.size(), 3u);
    // Every returned record carries the change, including the one whose save threw: the result
    // holds each record as the callback left it.
    for (const auto& r : run.records) EXPECT_EQ(r.faaliyet_alani, "Oto Yıkama");
    // first_chars cuts by characters. The 40-character cut has a QString size of 40, so letters
    // such as ğ and ı count once each, not by their bytes.
    const std::string cut = first_chars(failure, 40);
    EXPECT_EQ(QString::fromStdString(cut).size(), 40);
    EXPECT_TRUE(run.has("  → Veritabanı kayıt hatası: " + cut, LogLevel::Error)) << run.dump();
}

TEST_F(ListHarvest, WithoutLogCallbackTheLinesGoToTheConsole) {
    scraper_->search_location(IL, ILCE, "Kırtasiye qxcount2");
    ConsoleCapture console;
    // No log callback is given, so each line goes to the console as "[LEVEL] message" plus a
    // newline, captured here.
    const auto records = scraper_->collect_all_business_data(10).records;
    const std::string out = console.text();
    EXPECT_EQ(records.size(), 2u);
    EXPECT_NE(out.find("[SUCCESS] \n[FAZ 1 TAMAMLANDI] 2 firma kartı toplandı!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[SUCCESS] TAMAMLANDI: 2 firma!\n"), std::string::npos);
}

TEST_F(ListHarvest, ASinglePlacePageGivesAnEmptyResultAfterTheTenSecondWait) {
    // With the product's list wait, the run must last at least its 10 s and under 13 s, and log a
    // single error line.
    set_wait(&ScraperTiming::list_wait, ScraperTiming{}.list_wait);  // the product's 10 s
    const Harvested run = harvest("Eczane qxsingle");
    EXPECT_TRUE(run.records.empty());
    EXPECT_GE(run.seconds, 10.0);
    EXPECT_LT(run.seconds, 13.0);
    ASSERT_EQ(run.lines.size(), 1u) << run.dump();
    EXPECT_EQ(run.lines[0].second, LogLevel::Error);
    EXPECT_EQ(run.lines[0].first.rfind("\n[HATA] ", 0), 0u);
}

TEST_F(ListHarvest, ConsoleReaderReadsOneResultElement) {
    const std::string sektor = "Pastane qxcount3 qxlocalweb";
    scraper_->search_location(IL, ILCE, sektor);
    // The card links of the result list; index 1 is the second listing.
    const auto elements = scraper_->browser().find_elements(webdriver::By::Css, "div[role=\"feed\"] > div > div > a");
    ASSERT_EQ(elements.size(), 3u);
    const MapListing listing = site_->search(sektor + ", " + ILCE + ", " + IL).listings[1];
    const BusinessRecord record = scraper_->extract_business_data(elements[1]);
    EXPECT_EQ(record.il, IL);
    EXPECT_EQ(record.ilce, ILCE);
    EXPECT_EQ(record.isim, listing.name);
    EXPECT_EQ(record.faaliyet_alani, listing.category);
    EXPECT_EQ(record.telefon, listing.phone_display);  // as shown, separators kept
    EXPECT_EQ(record.telefon_2, "");
    EXPECT_EQ(record.web_sitesi, listing.website);
    EXPECT_EQ(record.adres, listing.address);
    EXPECT_EQ(record.puan, listing.rating);
    // The expected review count is the reviews text up to its first '.', or the whole text if it
    // has none.
    EXPECT_EQ(record.yorum_sayisi, listing.reviews.substr(0, listing.reviews.find('.')));
    EXPECT_EQ(record.maps_url, site_->listing_url(listing));
    // The site names a mailbox on another domain: the reader makes one on the site's own.
    EXPECT_EQ(record.email, "info@127.0.0.1");  // the site's host without its port
    EXPECT_EQ(record.email_origin, EmailOrigin::made_up);
    EXPECT_GT(shared_->website_requests, 0) << "the console reader does not ask the settings switch";
}

// Each flag places the website differently on the panel, and the reader must return
// listing.website for both.
TEST_F(ListHarvest, ConsoleReaderFindsWrappedAndInfoSectionWebsites) {
    for (const std::string flag : {"qxwebwrapped", "qxwebrog"}) {
        const std::string sektor = "Lokanta qxcount2 qxlocalweb " + flag;
        scraper_->search_location(IL, ILCE, sektor);
        const auto elements = scraper_->browser().find_elements(webdriver::By::Css, "div[role=\"feed\"] > div > div > a");
        ASSERT_EQ(elements.size(), 2u);
        const MapListing listing = site_->search(sektor + ", " + ILCE + ", " + IL).listings[0];
        EXPECT_EQ(scraper_->extract_business_data(elements[0]).web_sitesi, listing.website) << flag;
    }
}

TEST_F(ListHarvest, ConsoleReaderLosesOnlyTheFieldWhoseReadFails) {
    const std::string sektor = "Pastane qxcount2 qxlocalweb";
    scraper_->search_location(IL, ILCE, sektor);
    // The second listing's rating cannot be read, nor can the page's whole text.
    scraper_->browser().execute_script(
        "const show = window.qxShow;"
        "window.qxShow = i => { show(i); if (i !== 1) return;"
        "  const star = document.querySelector('div.F7nice span[aria-label*=\"star\"]');"
        "  star.getAttribute = () => { throw new Error('unreadable rating'); };"
        "  Object.defineProperty(document.body, 'innerText', {get() { throw new Error('unreadable page'); }, configurable: true}); };");
    const auto elements = scraper_->browser().find_elements(webdriver::By::Css, "div[role=\"feed\"] > div > div > a");
    ASSERT_EQ(elements.size(), 2u);
    // The first card is read before the capture starts; only the second read's console output is
    // checked.
    scraper_->extract_business_data(elements[0]);
    const MapListing listing = site_->search(sektor + ", " + ILCE + ", " + IL).listings[1];
    ConsoleCapture console;
    const BusinessRecord record = scraper_->extract_business_data(elements[1]);
    // No general extraction warning appears: the fields are read separately, so only the rating is
    // lost, together with the review count read with it.
    EXPECT_EQ(console.text().find("[UYARI] Veri çıkarma hatası"), std::string::npos) << console.text();
    EXPECT_EQ(record.puan, "");
    EXPECT_EQ(record.yorum_sayisi, "") << "read only with the rating";
    EXPECT_EQ(record.isim, listing.name);
    EXPECT_EQ(record.telefon, listing.phone_display);
    EXPECT_EQ(record.adres, listing.address);
    EXPECT_EQ(record.web_sitesi, listing.website);
    EXPECT_EQ(record.faaliyet_alani, listing.category);
    EXPECT_EQ(record.maps_url, site_->listing_url(listing));
}

TEST_F(ListHarvest, ConsoleReaderEndsEarlyWhenTheClickFails) {
    scraper_->search_location(IL, ILCE, "Lokanta qxcount2");
    const auto elements = scraper_->browser().find_elements(webdriver::By::Css, "div[role=\"feed\"] > div > div > a");
    ASSERT_FALSE(elements.empty());
    // After the refresh the element found earlier is stale, so the click that starts the read
    // fails.
    scraper_->browser().refresh();  // the element is gone with the old page
    ConsoleCapture console;
    const BusinessRecord record = scraper_->extract_business_data(elements[0]);
    EXPECT_NE(console.text().find("[UYARI] Veri çıkarma hatası: stale element reference"), std::string::npos) << console.text();
    // The expected record holds only the province and district, the values the reader sets before
    // its failed click.
    BusinessRecord only_place;
    only_place.il = IL;
    only_place.ilce = ILCE;
    EXPECT_EQ(record.to_json(), only_place.to_json());
}

TEST_F(ListHarvest, PanelsWithoutTheContractsFieldsEndTheListAsAChangedLayout) {
    const Harvested run = harvest("Fırın qxcount6 qxblankpanel");
    // At most two records are saved from the blank panels, none of them with a phone.
    EXPECT_TRUE(run.saved.size() <= 2u) << run.dump();
    for (const auto& record : run.saved) EXPECT_EQ(record.telefon, "");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back().second, LogLevel::Error);
    EXPECT_EQ(run.lines.back().first.rfind("\n[HATA] page layout changed: the listing panel shows none of its fields", 0), 0u)
        << run.dump();
    EXPECT_EQ(run.page_problem.rfind("page layout changed: the listing panel shows none of its fields", 0), 0u)
        << run.page_problem;
    // The third card's header appears once and the fourth's never.
    EXPECT_EQ(run.count_prefix("\n[3/6] ", LogLevel::Info), 1);
    EXPECT_EQ(run.count_prefix("\n[4/6] ", LogLevel::Info), 0) << "the list ends at the third unreadable panel";

    // A new search starts with a clean slate.
    const Harvested normal = harvest("Fırın qxcount3");
    // The next search reads all three records and reports no page problem left over from the
    // previous one.
    EXPECT_EQ(normal.records.size(), 3u);
    EXPECT_EQ(normal.page_problem, "");
}

TEST_F(ListHarvest, AWebsiteLinkIsTakenAsWrittenSoARelativeOneIsNoWebsite) {
    const std::string sektor = "Eczane qxcount2";
    scraper_->search_location(IL, ILCE, sektor);
    // The second listing's website only as a link written relative to the map's own address.
    scraper_->browser().execute_script(
        "const show = window.qxShow;"
        "window.qxShow = i => { show(i); if (i !== 1) return;"
        "  document.querySelectorAll('div.Io6YTe').forEach(r => { if (!r.textContent.includes(' ')) r.remove(); });"
        "  const a = document.querySelector('a[data-item-id=\"authority\"]');"
        "  if (a) { a.setAttribute('href', '/iletisim'); a.setAttribute('aria-label', 'Web sitesi'); } };");
    Harvested out;
    // Collects straight from the page the script changed, with only a log callback.
    const auto records = scraper_->collect_all_business_data(
        10, [&](const std::string& message, LogLevel level) { out.lines.emplace_back(message, level); }).records;
    ASSERT_EQ(records.size(), 2u) << out.dump();
    EXPECT_NE(records[0].web_sitesi, "");
    // Resolved, "/iletisim" would have become an address on the map's own host and passed.
    EXPECT_EQ(records[1].web_sitesi, "");
    EXPECT_EQ(std::count(out.lines.begin(), out.lines.end(), Line{"    ✗ Web sitesi bulunamadı", LogLevel::Warning}), 1) << out.dump();
}

TEST_F(ListHarvest, ABrowserThatDiesMidListEndsItAtOnceWithOneLineAndNoRecordFromTheDeadPage) {
    Harvested out;
    int saves = 0;
    scraper_->search_location(IL, ILCE, "Terzi qxcount8");
    out.records = scraper_->collect_all_business_data(
        10, [&](const std::string& message, LogLevel level) { out.lines.emplace_back(message, level); },
        [&](BusinessRecord& record) {
            out.saved.push_back(record);
            // On the second save, kills the only browser main process below this test process with
            // SIGKILL.
            if (++saves == 2) {
                const auto browsers = browser_main_processes();
                ASSERT_EQ(browsers.size(), 1u) << describe(browsers);
                ::kill(browsers.front(), SIGKILL);
            }
        }).records;
    // Exactly two records are saved and returned; the dead page gives no third.
    EXPECT_EQ(out.saved.size(), 2u) << out.dump();
    EXPECT_EQ(out.records.size(), 2u);
    int errors = 0;
    for (const auto& [message, level] : out.lines) errors += level == LogLevel::Error;
    // Exactly one error line is logged, and it is the last line; there is no per-card error and no
    // completion line.
    EXPECT_EQ(errors, 1) << out.dump();
    EXPECT_EQ(out.lines.back().second, LogLevel::Error);
    EXPECT_EQ(out.lines.back().first.rfind("\n[HATA] ", 0), 0u) << out.dump();
    EXPECT_EQ(out.count_prefix("  → Firma işleme hatası", LogLevel::Error), 0);
    EXPECT_FALSE(out.has("TAMAMLANDI: 2 firma!", LogLevel::Success));
    // The suite's browser for the tests that follow.
    scraper_->setup_driver();
}

}  // namespace
}  // namespace qx::test
