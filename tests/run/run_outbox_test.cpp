// A run whose MongoDB server goes away and comes back: headless Chromium on the offline map site
// (panels that render late), a FerretDB of this test's own that is stopped after the first saves
// and started again (same data, same port) while the run goes on. Every listing of the run ends
// up stored exactly once, with the fields the map showed, and the outbox is empty at the end. The
// listings delivered from the outbox during the run are counted apart from its saves, in the log
// and in the window's statistics.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <QLabel>

#include <gtest/gtest.h>

#include "app/widgets/statistics_panel.h"
#include "i18n/language_manager.h"
#include "run/run_controller.h"
#include "common/text.h"
#include "harvest/list_harvest.h"
#include "harvest_test_support.h"
#include "run_test_support.h"
#include "settings/settings_manager.h"
#include "store/mongodb/mongodb_manager.h"
#include "store/outbox.h"
#include "store/store.h"
#include "support/held.h"
#include "support/own_server.h"

namespace qx::test {
namespace {

const std::string OPERATOR = "65d4e5f60718293a4b5c6d7e";
const std::string TERMINAL = "7d2e3f40-1a2b-4c3d-9e8f-0a1b2c3d4e5f";

// Counts the run's save lines and takes the server away after `saved_before` saves, back after
// `queued_before` listings went to the outbox, on a thread of its own (as an outage comes).
class Outage {
public:
    Outage(OwnServer& server, int saved_before, int queued_before)
        : server_(server), saved_before_(saved_before), queued_before_(queued_before), thread_([this] { act(); }) {}
    ~Outage() {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void line(const std::string& message, LogLevel level) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message, level);
        if (message.rfind("  [INSTANT SAVE ✓] ", 0) == 0) ++saved_;
        if (message.find(" - queued (") != std::string::npos) ++queued_;
        changed_.notify_all();
    }
    std::vector<std::pair<std::string, LogLevel>> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool stopped() const { return stopped_; }
    bool restarted() const { return restarted_; }
    // The local wall-clock reading (as `created_at` is written) just before the server came back.
    std::int64_t back_at() const { return back_at_; }

private:
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(3), [&] { return over_ || done(); });
        return !over_ && done();
    }
    void act() {
        if (!wait([this] { return saved_ >= saved_before_; })) return;
        stopped_ = server_.stop();
        if (!wait([this] { return queued_ >= queued_before_; })) return;
        back_at_ = local_wall_clock_ms();
        restarted_ = server_.start();
    }

    OwnServer& server_;
    const int saved_before_;
    const int queued_before_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, LogLevel>> lines_;
    int saved_ = 0;
    int queued_ = 0;
    bool over_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> restarted_{false};
    std::atomic<std::int64_t> back_at_{0};
    std::thread thread_;
};

// The working directory of the test (the settings file lands there), restored afterwards.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

std::vector<ordered_json> stored_documents(MongoDBManager& store) {
    std::vector<ordered_json> out;
    EXPECT_TRUE(held(store.read_operator_documents("companies", OPERATOR, true, [&](nlohmann::ordered_json&& d) {
        out.push_back(std::move(d));
        return true;
    })));
    return out;
}

// The count of delivered listings as the window's statistics show it; nothing when the card is hidden.
std::optional<QString> delivered_card(const RunCounters& counters) {
    StatisticsPanel panel(ColorRecord{});
    panel.retranslate(get_language_manager());
    panel.show_counters(counters);
    const auto* value = panel.findChild<QLabel*>("stat_delivered_from_outbox");
    const auto* caption = panel.findChild<QLabel*>("stat_label_delivered_from_outbox");
    if (!value || !caption || !value->isVisibleTo(&panel)) return std::nullopt;
    EXPECT_EQ(caption->text(), get_language_manager().get("main_window.stats_delivered_from_outbox"));
    return value->text();
}

// "  [OUTBOX ✓] N delivered from the outbox": N.
int delivered_in(const std::string& message) {
    const std::string prefix = "  [OUTBOX ✓] ";
    if (message.rfind(prefix, 0) != 0) return 0;
    return std::stoi(message.substr(prefix.size()));
}

struct Case {
    const char* what;
    int back_after_queued;  // 0: the server stays away until the run has ended
};

TEST(RunOutbox, TheServerStopsMidRunAndComesBackEveryListingIsStoredOnce) {
    const Case cases[] = {
        {"back during the run: the next save delivers what waits", 4},
        {"back after the run: the end says how many wait, the next start delivers them", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnServer server;
        ASSERT_TRUE(server.start());
        TempDir dir;
        InDirectory in_dir(dir.path());
        get_settings_manager().set("data_collection.collect_emails", false);

        MapSite site;
        site.options().late_panel_ms = 400;
        ASSERT_GT(site.start(), 0);
        use_map_site(site);
        const std::string province = "İstanbul";
        const std::vector<std::string> districts = {"Kadıköy", "Üsküdar"};
        const std::string sector = "Kafe qxcount8 qxlate";

        ConnectionSettings settings = server.settings();
        settings.server_selection_timeout = std::chrono::milliseconds(800);
        const std::string outbox_file = (dir / "quarrix.db").string();
        auto store = std::make_shared<MongoDBManager>(settings);
        store->set_outbox(std::make_shared<Outbox>(outbox_file));
        ASSERT_TRUE(store->connect_quarrix());

        auto state = std::make_shared<RunState>();
        Outage outage(server, 3, c.back_after_queued > 0 ? c.back_after_queued : 1000);
        RunEvents hooks;
        hooks.log = [&outage](const std::string& message, LogLevel level) { outage.line(message, level); };
        auto controller = std::make_shared<RunController>(state, store, OPERATOR, TERMINAL, hooks);
        RunParameters params;
        params.province = province;
        params.districts = districts;
        for (const auto& d : districts) params.locations.push_back({province, d});
        params.sectors = {sector};
        state->control.start();
        ASSERT_TRUE(controller->start(params, default_scraper_factory(run_scraper_timing(), local_driver_options()),
                                      run_controller_timing()));
        ASSERT_TRUE(controller->reap(std::chrono::minutes(4)));
        ASSERT_TRUE(outage.stopped());

        // Each listing has one line: saved at once, or queued while the server was away.
        std::vector<std::string> saved, queued;
        std::string log;
        int delivered = 0;
        for (const auto& [message, level] : outage.lines()) {
            log += message + "\n";
            delivered += delivered_in(message);
            const auto dash = message.rfind(" - ");
            if (message.rfind("  [INSTANT SAVE ✓] ", 0) == 0) saved.push_back(message.substr(19, dash - 19));
            if (message.find(" - queued (") != std::string::npos) {
                queued.push_back(message.substr(17, message.find(" - ") - 17));
                EXPECT_EQ(level, LogLevel::Warning) << message;
            }
            EXPECT_EQ(message.find("ERROR"), std::string::npos) << message;
        }
        EXPECT_EQ(saved.size() + queued.size(), 16u) << log;
        // A listing delivered from the outbox is counted there only, never as one of the run's saves.
        EXPECT_EQ(state->total_saved_to_db, static_cast<int>(saved.size()));
        EXPECT_EQ(state->total_collected, static_cast<int>(saved.size()));
        EXPECT_EQ(state->delivered_from_outbox, delivered) << log;
        std::int64_t back_at = 0;
        if (c.back_after_queued > 0) {
            ASSERT_TRUE(outage.restarted());
            back_at = outage.back_at();
            EXPECT_GE(queued.size(), 4u) << log;
            EXPECT_GE(saved.size(), 4u) << log;  // some after the server came back, which emptied the outbox
            EXPECT_EQ(store->waiting_count(), 0) << log;
            EXPECT_EQ(log.find("Waiting in the outbox"), std::string::npos) << log;
            // Everything queued went to the server in the run, each counted once.
            EXPECT_EQ(delivered, static_cast<int>(queued.size())) << log;
            EXPECT_NE(log.find("\nSaved to DB: " + std::to_string(saved.size()) + "\nDelivered from the outbox: " +
                               std::to_string(queued.size()) + "\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(delivered_card(state->counters()), QString::number(queued.size()));
        } else {
            // A stopping server may still answer for a moment: at least the first three were saved.
            EXPECT_GE(saved.size(), 3u) << log;
            EXPECT_GE(queued.size(), 1u) << log;
            const std::string waiting = std::to_string(queued.size());
            EXPECT_NE(log.find("\nWaiting in the outbox for the database server: " + waiting + "\n"), std::string::npos)
                << log;
            EXPECT_EQ(state->waiting_in_outbox, static_cast<int>(queued.size()));
            // Nothing went out of the outbox in the run: neither a line nor a card says so.
            EXPECT_EQ(delivered, 0) << log;
            EXPECT_EQ(log.find("Delivered from the outbox"), std::string::npos) << log;
            EXPECT_EQ(delivered_card(state->counters()), std::nullopt);
            store->close();
            // The next start, with the server back: the outbox empties before anything else.
            back_at = local_wall_clock_ms();
            ASSERT_TRUE(server.start());
            store = std::make_shared<MongoDBManager>(settings);
            store->set_outbox(std::make_shared<Outbox>(outbox_file));
            EXPECT_EQ(store->waiting_count(), static_cast<std::int64_t>(queued.size()));
            ASSERT_TRUE(store->connect_quarrix());
            EXPECT_EQ(store->waiting_count(), 0);
        }

        // Stored exactly once each, with the map's fields.
        std::map<std::string, std::pair<MapListing, std::string>> wanted;  // digits -> listing, district
        for (const auto& d : districts) {
            for (const auto& listing : site.search(sector + ", " + d + ", " + province).listings) {
                ASSERT_FALSE(listing.phone.empty());
                wanted[digits_only(listing.phone)] = {listing, d};
            }
        }
        ASSERT_EQ(wanted.size(), 16u);
        std::set<std::string> names;  // the log lines name the listings
        for (const auto& [phone, listing] : wanted) names.insert(listing.first.name);
        ASSERT_EQ(names.size(), 16u);
        std::map<std::string, int> seen;
        for (const auto& doc : stored_documents(*store)) {
            const std::string phone = doc.value("telefon", "");
            ++seen[phone];
            const auto it = wanted.find(phone);
            ASSERT_NE(it, wanted.end()) << "stored, but no listing has " << doc.dump();
            const auto& [listing, district] = it->second;
            EXPECT_EQ(doc["isim"], listing.name) << phone;
            EXPECT_EQ(doc["il"], province) << phone;
            EXPECT_EQ(doc["ilce"], district) << phone;
            EXPECT_EQ(doc["adres"], listing.address) << phone;
            const std::string website = expected_website(listing);
            EXPECT_EQ(doc["web_sitesi"], website) << phone;
            EXPECT_EQ(doc["email"], website.empty() ? "" : generated_email(website)) << phone;
            EXPECT_EQ(doc["maps_url"], site.listing_url(listing)) << phone;
            EXPECT_EQ(doc["faaliyet_alani"], sector) << phone;
            EXPECT_EQ(doc["user_id"], OPERATOR) << phone;
            EXPECT_EQ(doc["terminal_id"], TERMINAL) << phone;
            // A listing that waited keeps the time it was harvested, not the time it was delivered.
            if (std::find(queued.begin(), queued.end(), listing.name) != queued.end()) {
                EXPECT_LT(doc["created_at"]["$date"].get<std::int64_t>(), back_at) << phone;
            }
        }
        for (const auto& [phone, listing] : wanted) EXPECT_EQ(seen[phone], 1) << listing.first.name;
        EXPECT_EQ(store->get_company_count(), 16);
        store->close();
    }
}

}  // namespace
}  // namespace qx::test
