// Big runs on the offline map site with the product's own waits (about 2.2 s per listing). Prints
//   - listings per minute with 1, 2 and 3 browsers over the same selection (6 districts, 1 sector,
//     8 listings each), from START to the end of the run, browser starts and restarts included;
//   - the memory of the run's processes (proportional set size, the sum over ChromeDriver, the
//     browsers and their helpers) at its peak, and what each browser beyond the first adds;
//   - for a resumed run whose first 3 of 6 searches were done, the time from start to its first
//     new search.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "process_figures.h"
#include "run/local_run_queue.h"
#include "run_test_support.h"
#include "settings/settings_manager.h"
#include "store/store_factory.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

long processes_pss_kb() {
    long sum = 0;
    for (pid_t pid : descendants(::getpid())) sum += pss_kb(pid);
    return sum;
}

struct Figures {
    double seconds = 0;
    int listings = 0;
    long peak_kb = 0;
};

class BenchBig : public ::testing::Test {
protected:
    void SetUp() override {
        use_reference_database();
        ASSERT_GT(site.start(), 0);
        use_map_site(site);
        // No website fetches: the listings' websites are made-up domains.
        get_settings_manager().set("data_collection.collect_emails", false);
        store = make_store();
        ASSERT_TRUE(store->connect_quarrix());
    }
    void TearDown() override { store->close(); }

    RunParameters params(int browsers) const {
        RunParameters p;
        p.province = "Benchili";
        p.districts = {"D1", "D2", "D3", "D4", "D5", "D6"};
        for (const auto& d : p.districts) p.locations.push_back({p.province, d});
        p.sectors = {"Lokanta qxcount8"};
        p.browser_count = browsers;
        return p;
    }
    std::shared_ptr<RunController> controller(const std::string& user_id, std::shared_ptr<RunState> state) {
        return std::make_shared<RunController>(state, store, user_id, kRunTerminal, RunEvents{});
    }
    Figures run(int browsers, const std::string& user_id) {
        auto state = std::make_shared<RunState>();
        auto c = controller(user_id, state);
        Figures f;
        state->control.start();
        const auto start = Clock::now();
        EXPECT_TRUE(c->start(params(browsers), default_scraper_factory({}, driver.options())));
        while (!c->reap(std::chrono::milliseconds(500))) f.peak_kb = std::max(f.peak_kb, processes_pss_kb());
        f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.listings = state->total_saved_to_db;
        return f;
    }

    MapSite site;
    CountingDriver driver;
    std::shared_ptr<Store> store;
};

TEST_F(BenchBig, ListingsPerMinuteMemoryPerBrowserAndResumeStart) {
    std::vector<Figures> figures;
    const char* users[] = {"65e1e1e1e1e1e1e1e1e1e1e1", "65e2e2e2e2e2e2e2e2e2e2e2", "65e3e3e3e3e3e3e3e3e3e3e3"};
    for (int n = 1; n <= 3; ++n) {
        figures.push_back(run(n, users[n - 1]));
        const Figures& f = figures.back();
        EXPECT_EQ(f.listings, 48);
        std::printf("[bench] %d browser(s): %d listings in %.1f s = %.1f listings/min; peak memory %.0f MB\n", n,
                    f.listings, f.seconds, f.listings / f.seconds * 60.0, f.peak_kb / 1024.0);
    }
    const double base = figures[0].listings / figures[0].seconds;
    std::printf("[bench] speed-up: 2 browsers %.2fx, 3 browsers %.2fx (on %u processor cores)\n",
                figures[1].listings / figures[1].seconds / base, figures[2].listings / figures[2].seconds / base,
                std::thread::hardware_concurrency());
    std::printf("[bench] memory per extra browser: %.0f MB (2 browsers), %.0f MB (3 browsers)\n",
                (figures[1].peak_kb - figures[0].peak_kb) / 1024.0, (figures[2].peak_kb - figures[0].peak_kb) / 2048.0);

    // A resumed run: 3 of 6 searches done.
    TempDir dir;
    {
        auto tasks = std::make_shared<TaskManager>(dir / "tasklist.json");
        const RunSource source = new_run(tasks, params(1));
        for (int i = 0; i < 3; ++i) source.queue->complete(*source.queue->claim("W1"), "W1", 8);
        source.queue->claim("W1");  // in progress when the program died
    }
    auto tasks = std::make_shared<TaskManager>(dir / "tasklist.json");
    const auto start = Clock::now();
    const int searches_before = site.search_count();
    const auto interrupted = find_interrupted_run(*tasks);
    ASSERT_TRUE(interrupted);
    auto state = std::make_shared<RunState>();
    auto c = controller("65e4e4e4e4e4e4e4e4e4e4e4", state);
    state->control.start();
    ASSERT_TRUE(c->start(interrupted->params, default_scraper_factory({}, driver.options()), {},
                         resume_run(tasks, *interrupted, false)));
    while (site.search_count() == searches_before && Clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double to_first_search = std::chrono::duration<double>(Clock::now() - start).count();
    state->control.stop();
    c->reap(std::chrono::seconds(60));
    EXPECT_GT(site.search_count(), searches_before);
    std::printf("[bench] resume: %.2f s from start to the first new search (offer read, browser started)\n",
                to_first_search);
}

}  // namespace
}  // namespace qx::test
