// A run's workers without a window (so ThreadSanitizer sees every thread of it): three browsers
// take the units of one checkpoint queue, each listing's e-mail lookup runs beside its browser,
// and every listing is stored once in the embedded store.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "harvest_test_support.h"
#include "support/test_env.h"
#include "config/secure_config.h"
#include "run/local_run_queue.h"
#include "run/run_controller.h"
#include "settings/settings_manager.h"
#include "store/store_factory.h"
#include "store/task_manager.h"

namespace qx::test {
namespace {

// Three browsers share one checkpoint queue of 8 units. Each unit must be searched exactly once,
// and all 36 listings must be stored.
TEST(RunWorkers, ThreeBrowsersTakeEachUnitOnceAndStoreEachListingOnce) {
    TempDir dir;
    // No server address is left in the environment or in the secure config, and QUARRIX_DB_PATH
    // points the store at a file in the temporary directory.
    for (const char* key : {"MONGODB_URI", "MONGODB_HOST"}) ::unsetenv(key);
    SecureConfig::set_encrypted_data(std::nullopt);
    ::setenv("QUARRIX_DB_PATH", (dir / "quarrix.db").c_str(), 1);

    httplib::Server web;
    // Each listing's website is /siteN on this server. Every third N answers only after 300 ms, so
    // some e-mail lookups end while the browsers move on.
    web.Get(R"(/site(\d+)/?)", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(n % 3 == 0 ? 300 : 0));
        res.set_content("<p>iletisim@firma" + std::to_string(n) + ".com.tr</p>", "text/html");
    });
    // Binding first gives the port before the listening thread starts, so the map site can be
    // pointed at this server.
    const int web_port = web.bind_to_any_port("127.0.0.1");
    std::thread web_thread([&] { web.listen_after_bind(); });

    MapSiteOptions options;
    options.website_base = "http://127.0.0.1:" + std::to_string(web_port);
    options.late_panel_ms = 300;
    MapSite site(options);
    ASSERT_GT(site.start(), 0);
    use_map_site(site);
    get_settings_manager().set("data_collection.collect_emails", true);

    std::shared_ptr<Store> store = make_store();
    ASSERT_TRUE(store->connect_quarrix());
    RunParameters params;
    params.province = "Testili";
    params.districts = {"Alpha", "Beta", "Gamma", "Delta"};
    for (const auto& d : params.districts) params.locations.push_back({params.province, d});
    // The units are 4 districts times 2 sectors, which gives the 8 checked below; the 36 stored
    // listings are 4 × (5 + 4).
    params.sectors = {"Kasap qxcount5 qxlocalweb", "Fırın qxcount4 qxlate qxlocalweb"};
    params.browser_count = 3;

    auto tasks = std::make_shared<TaskManager>(dir / "tasklist.json");
    auto state = std::make_shared<RunState>();
    auto controller = std::make_shared<RunController>(state, store, "65f1f1f1f1f1f1f1f1f1f1f1", "tsan", RunEvents{});
    RunTiming timing;
    timing.pause_poll = std::chrono::milliseconds(50);
    timing.restart_pause = std::chrono::milliseconds(50);
    state->control.start();
    ASSERT_TRUE(controller->start(params, default_scraper_factory(quick_timing(), local_driver_options()), timing,
                                  new_run(tasks, params)));
    bool ended = false;
    // Calls reap with a 5 s wait, up to 60 times, and stops as soon as the run has ended.
    for (int i = 0; i < 60 && !ended; ++i) ended = controller->reap(std::chrono::seconds(5));
    ASSERT_TRUE(ended);
    // Puts the shared setting back so later tests in the same process run with e-mails off.
    get_settings_manager().set("data_collection.collect_emails", false);

    EXPECT_EQ(controller->end(), RunEnd::Completed);
    EXPECT_EQ(state->total_saved_to_db, 36);
    EXPECT_EQ(tasks->get_progress_stats().completed, 8);
    const auto queries = site.search_queries();
    const std::multiset<std::string> searched(queries.begin(), queries.end());
    // Each query was sent once, so no unit was taken by two browsers.
    for (const auto& query : searched) EXPECT_EQ(searched.count(query), 1u) << query;
    EXPECT_EQ(searched.size(), 8u);
    store->close();
    web.stop();
    web_thread.join();
}

}  // namespace
}  // namespace qx::test
