// Big runs on the offline map site with headless Chromium: a run killed with SIGKILL (or stopped
// with Ctrl+C) and resumed by quarrix-run stores the same documents as an uninterrupted run and
// never searches a completed unit again; three browsers store the same documents as one, search
// no unit twice, and leave no browser or ChromeDriver behind after the end or a STOP.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include "app/operator_profile.h"
#include "run/local_run_queue.h"
#include "common/text.h"
#include "harvest/google_maps_scraper.h"
#include "run_program.h"
#include "run_test_support.h"
#include "settings/settings_manager.h"
#include "store/store_factory.h"

namespace qx::test {
namespace {


// Runs full scraping runs against a local map site and checks that the stored phones match an
// uninterrupted run. `interrupt_and_resume` starts `quarrix-run` as a child process and interrupts
// it while the third unit is running. It then reads the checkpoint, resumes the run, and compares
// the searches and counters. The `Browsers` fixture drives `RunController` inside this process
// with one or three browsers, on the same site and store. It collects every descendant process
// while the run goes on, so that none can be found alive after the end or a STOP. `Lines` gathers
// log messages from several worker threads behind a mutex.
const std::string kProvince = "Testili";

// Rebuilds the search text of a checkpoint task in the "sector, district, province" form that the
// site records, so checkpoint tasks can be matched against recorded searches.
std::string query_of(const json& task) {
    return task["sector"].get<std::string>() + ", " + task["district_row"].get<std::string>() + ", " + kProvince;
}

std::vector<std::string> tail_from(const std::vector<std::string>& all, std::size_t from) {
    // `from` is clamped to the list size, so an index past the end gives an empty tail instead of
    // undefined iterator arithmetic.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

int count_in(const std::vector<std::string>& list, const std::string& item) {
    return static_cast<int>(std::count(list.begin(), list.end(), item));
}

const std::vector<std::string> kDistricts{"Alpha", "Beta", "Gamma"};
const std::vector<std::string> kSectors{"Kasap qxcount6", "Fırın qxcount5"};

QStringList new_run_args() {
    return {"--province", QString::fromStdString(kProvince), "--districts", "Alpha,Beta,Gamma", "--sectors",
            "Kasap qxcount6,Fırın qxcount5"};
}

// Interrupts a run in the middle of its third unit (`signal`), then resumes it to the end.
void interrupt_and_resume(int signal) {
    RunProgram p;
    const auto expected = expected_phones(p.site, kProvince, kDistricts, kSectors);
    // 33 documents are expected from the three districts and two sectors combined.
    ASSERT_EQ(expected.size(), 33u);

    p.start(new_run_args());
    // Two lists done and a listing of the third saved.
    const bool mid_third = p.read_until([&] {
        int done = 0;
        for (const QString& line : p.lines) {
            if (line.startsWith(QStringLiteral("TOPLAMA TAMAMLANDI: "))) ++done;
            else if (done == 2 && line.endsWith(" - Saved!")) return true;
        }
        return false;
    });
    ASSERT_TRUE(mid_third) << p.log();
    // The process tree is recorded before the signal, because after the kill the browsers can no
    // longer be found as the program's descendants.
    const auto family = descendants(static_cast<pid_t>(p.process->processId()));
    ::kill(static_cast<pid_t>(p.process->processId()), signal);
    const int status = p.finish(60);
    // Only SIGINT allows an orderly exit with status 130 and a completion message; SIGKILL gives
    // no such guarantee.
    if (signal == SIGINT) {
        EXPECT_EQ(status, 130) << p.log();
        EXPECT_GE(p.count("SCRAPING COMPLETED"), 1);
    }
    // No browser or ChromeDriver outlives the program.
    const auto left = still_alive_after(family, 15);
    EXPECT_TRUE(left.empty()) << describe(left);

    // What the checkpoint holds: two units done, the third in progress (a kill) or back to pending (a stop).
    const json before = p.checkpoint();
    std::set<std::string> done_queries, open_queries;
    for (const auto& task : before["tasks"]) {
        (task["status"] == "completed" ? done_queries : open_queries).insert(query_of(task));
    }
    EXPECT_EQ(done_queries.size(), 2u);
    // With two units per district, index 2 is Beta's first unit. A kill leaves it marked in
    // progress, while a stop returns it to pending.
    EXPECT_EQ(before["tasks"][2]["status"], signal == SIGKILL ? "in_progress" : "pending");
    // Searches made before the resume are skipped, so the checks below only count what the resumed
    // run searched.
    const std::size_t searched_before = p.site.search_queries().size();

    p.start({"--resume"});
    EXPECT_EQ(p.finish(), 0) << p.log();
    EXPECT_EQ(p.count("Resumed: 2 of 6 searches done"), 1) << p.log();
    // Alpha's two units are both done, so the resumed run starts at district 2 and never announces
    // district 1.
    EXPECT_EQ(p.count("DISTRICT [1/3]: Alpha"), 0);  // district 1 was done
    EXPECT_EQ(p.count("DISTRICT [2/3]: Beta"), 1);

    // No completed unit searched again; every other one exactly once.
    const auto resumed_searches = tail_from(p.site.search_queries(), searched_before);
    for (const auto& q : done_queries) EXPECT_EQ(count_in(resumed_searches, q), 0) << q;
    for (const auto& q : open_queries) EXPECT_EQ(count_in(resumed_searches, q), 1) << q;
    EXPECT_EQ(resumed_searches.size(), open_queries.size());

    // The documents of an uninterrupted run, none twice.
    EXPECT_EQ(stored_phones_once(p.profile.id), expected);
    // The counters went on from their totals (a kill may come between a listing's save and its count).
    int total = -1;
    for (const QString& line : p.lines) {
        // 17 is the length of "Total Collected: ", so `mid(17)` leaves the number, and the last
        // such line wins.
        if (line.startsWith("Total Collected: ")) total = line.mid(17).toInt();
    }
    ASSERT_GE(total, 0) << p.log();
    EXPECT_LE(total, 33);
    // A kill can land between a listing's save and its count, so one count may be missing after
    // SIGKILL, never after SIGINT.
    EXPECT_GE(total, signal == SIGKILL ? 32 : 33);
    const json after = p.checkpoint();
    EXPECT_EQ(after["metadata"]["completed_tasks"], 6);
    EXPECT_EQ(after["metadata"]["counters"]["total_collected"], total);
    // Nothing left to offer.
    TaskManager tasks(p.dirs.work() / "tasklist.json");
    EXPECT_FALSE(find_interrupted_run(tasks));
}

TEST(BigRun, KilledMidRunThenResumedStoresEverythingOnceAndSearchesNoDoneUnitAgain) { interrupt_and_resume(SIGKILL); }

TEST(BigRun, CtrlCStopsCleanlyAndResumeCompletesTheRun) { interrupt_and_resume(SIGINT); }

TEST(BigRun, BadArgumentsAndAMissingRunAreClearMessages) {
    RunProgram p;
    const struct {
        QStringList args;
        int status;
        const char* says;
    } cases[] = {
        {{"--districts", "a", "--sectors", "b"}, 2, "--province is missing"},
        {{"--province", "P", "--districts", "a", "--sectors", "b", "--browsers", "0"}, 2, "--browsers needs auto or a number from 1 to 8"},
        {{"--bogus"}, 2, "unknown argument: --bogus"},
        {{"--resume"}, 2, "holds no interrupted run to resume"},
        {{"--join", "ZZ9"}, 2, "\"ZZ9\" is not a run code"},
    };
    // Each case reuses the same RunProgram and reads only that start's stderr for the expected
    // text.
    for (const auto& c : cases) {
        SCOPED_TRACE(to_std(c.args.join(' ')));
        p.start(c.args);
        EXPECT_EQ(p.finish(30), c.status);
        EXPECT_NE(to_std(QString::fromUtf8(p.process->readAllStandardError())).find(c.says), std::string::npos);
    }
    // None of the refused starts reached the site, so no search was recorded.
    EXPECT_EQ(p.site.search_queries().size(), 0u);
}

// --- several browsers, in this process ------------------------------------------------------------

struct Lines {
    // Workers log from their own threads, so every read and write of `all` takes this mutex.
    std::mutex mutex;
    std::vector<std::string> all;
    int count_prefix(const std::string& prefix) {
        std::lock_guard lock(mutex);
        // `rfind(prefix, 0) == 0` is a starts-with test, since it only looks for a match at
        // position 0.
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    int count(const std::string& line) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
};

class Browsers : public ::testing::Test {
protected:
    void SetUp() override {
        use_reference_database();
        ASSERT_GT(site.start(), 0);
        use_map_site(site);
        // Email collection is switched off before the store is made, so runs only visit what phone
        // collection needs.
        get_settings_manager().set("data_collection.collect_emails", false);
        store = make_store();
        ASSERT_TRUE(store->connect_quarrix());
    }
    void TearDown() override { store->close(); }

    std::shared_ptr<RunController> controller(const std::string& user_id, Lines& lines,
                                              std::shared_ptr<RunState> state = std::make_shared<RunState>()) {
        RunEvents hooks;
        // The hook holds `lines` by reference, so the Lines object must outlive the controller's
        // run.
        hooks.log = [&lines](const std::string& message, LogLevel) {
            std::lock_guard lock(lines.mutex);
            lines.all.push_back(message);
        };
        return std::make_shared<RunController>(state, store, user_id, kRunTerminal, hooks);
    }
    RunParameters params(int browsers) const {
        RunParameters p;
        p.province = kProvince;
        // Four districts by two sectors give 8 units, the count asserted after the three-browser
        // run.
        p.districts = {"Alpha", "Beta", "Gamma", "Delta"};
        for (const auto& d : p.districts) p.locations.push_back({kProvince, d});
        p.sectors = {"Kasap qxcount5", "Fırın qxcount4"};
        p.browser_count = browsers;
        return p;
    }
    ScraperFactory factory() const { return default_scraper_factory(run_scraper_timing(), driver.options()); }
    // Waits for the run's end, noting every process this one started meanwhile.
    bool wait_noting_processes(RunController& c, std::set<pid_t>& seen, double seconds = 240) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (!c.reap(std::chrono::milliseconds(200))) {
            for (pid_t pid : descendants(::getpid())) seen.insert(pid);
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
        return true;
    }
    static std::vector<pid_t> living(const std::set<pid_t>& pids) {
        std::vector<pid_t> out;
        // Waits up to 10 seconds for the descendants to go, then adds any pid seen during the run
        // that is still alive; a pid can appear twice.
        for (pid_t pid : wait_for_no_descendants(10)) out.push_back(pid);
        for (pid_t pid : pids) {
            if (process_alive(pid)) out.push_back(pid);
        }
        return out;
    }

    MapSite site;
    CountingDriver driver;
    std::shared_ptr<Store> store;
};

TEST_F(Browsers, ThreeBrowsersStoreWhatOneStoresSearchEachUnitOnceAndLeaveNoProcess) {
    const auto expected = expected_phones(site, kProvince, params(1).districts, params(1).sectors);
    ASSERT_EQ(expected.size(), 36u);

    // One browser, as the window runs it (nothing recorded).
    Lines one;
    // The single-browser run has no checkpoint, like a run started from the window.
    auto single = controller("65a1a1a1a1a1a1a1a1a1a1a1", one);
    single->state().control.start();
    ASSERT_TRUE(single->start(params(1), factory(), run_controller_timing()));
    std::set<pid_t> seen;
    ASSERT_TRUE(wait_noting_processes(*single, seen));
    EXPECT_EQ(stored_phones_once("65a1a1a1a1a1a1a1a1a1a1a1"), expected);
    // With one browser no worker tags such as "[W1]" appear and no browser count is logged.
    EXPECT_EQ(one.count_prefix("[W"), 0);
    EXPECT_EQ(one.count("Browsers: 1"), 0);

    // Three, on a checkpoint.
    site.reset_counts();
    const int launches_before = driver.launches();
    TempDir dir;
    auto tasks = std::make_shared<TaskManager>(dir / "tasklist.json");
    Lines three;
    auto state = std::make_shared<RunState>();
    auto triple = controller("65b2b2b2b2b2b2b2b2b2b2b2", three, state);
    state->control.start();
    ASSERT_TRUE(triple->start(params(3), factory(), run_controller_timing(), new_run(tasks, params(3))));
    ASSERT_TRUE(wait_noting_processes(*triple, seen));
    EXPECT_EQ(stored_phones_once("65b2b2b2b2b2b2b2b2b2b2b2"), expected);
    for (const auto& district : params(3).districts) {
        for (const auto& sector : params(3).sectors) {
            EXPECT_EQ(count_in(site.search_queries(), sector + ", " + district + ", " + kProvince), 1) << sector;
        }
    }
    EXPECT_EQ(site.search_queries().size(), 8u);
    // At least one launch per worker is expected, and relaunches may add more.
    EXPECT_GE(driver.launches() - launches_before, 3);
    for (const char* tag : {"[W1] ", "[W2] ", "[W3] "}) {
        EXPECT_GT(three.count_prefix(tag), 0) << tag;
    }
    EXPECT_EQ(three.count("Browsers: 3"), 1);
    // The warning about running 3 browsers is only expected when the machine reports fewer than 3
    // hardware threads.
    const int warned = std::thread::hardware_concurrency() < 3 ? 1 : 0;
    EXPECT_EQ(three.count_prefix("[WARNING] 3 browsers on "), warned);
    // Counters add up across the workers.
    EXPECT_EQ(three.count("Total Collected: 36"), 1);
    // The workers share one RunState, so `total_saved_to_db` is the sum across all three.
    EXPECT_EQ(state->total_saved_to_db, 36);
    EXPECT_EQ(tasks->get_progress_stats().completed, 8);
    const auto left = living(seen);
    EXPECT_TRUE(left.empty()) << describe(left);
}

TEST_F(Browsers, StopEndsEveryBrowserAndTheStoppedRunResumesWithThreeBrowsers) {
    const auto expected = expected_phones(site, kProvince, params(3).districts, params(3).sectors);
    TempDir dir;
    auto tasks = std::make_shared<TaskManager>(dir / "tasklist.json");
    Lines lines;
    auto state = std::make_shared<RunState>();
    auto c = controller("65c3c3c3c3c3c3c3c3c3c3c3", lines, state);
    state->control.start();
    ASSERT_TRUE(c->start(params(3), factory(), run_controller_timing(), new_run(tasks, params(3))));
    std::set<pid_t> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The loop polls every 50 ms until six documents are saved or 120 seconds pass, recording
    // descendants as it goes.
    while (state->total_saved_to_db < 6 && std::chrono::steady_clock::now() < deadline) {
        for (pid_t pid : descendants(::getpid())) seen.insert(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(state->total_saved_to_db, 6);
    // STOP reaches every worker.
    state->control.stop();
    ASSERT_TRUE(wait_noting_processes(*c, seen, 60));
    const auto left = living(seen);
    EXPECT_TRUE(left.empty()) << describe(left);
    // After a STOP no unit may stay marked in progress, so a resume can take up every unfinished
    // unit.
    EXPECT_EQ(tasks->get_progress_stats().in_progress, 0);
    EXPECT_GE(lines.count_prefix("[W"), 3);

    // A second TaskManager reads the checkpoint back from the file, as a later start of the
    // program would.
    const auto shared_later = std::make_shared<TaskManager>(dir / "tasklist.json");
    const auto again = find_interrupted_run(*shared_later);
    ASSERT_TRUE(again);
    std::set<std::string> done_queries;
    for (const auto& task : shared_later->tasks()) {
        if (task["status"] == "completed") done_queries.insert(query_of(task));
    }
    const std::size_t searched_before = site.search_queries().size();
    Lines resumed_lines;
    auto resumed_state = std::make_shared<RunState>();
    auto resumed = controller("65c3c3c3c3c3c3c3c3c3c3c3", resumed_lines, resumed_state);
    resumed_state->control.start();
    // The resume reuses the stored parameters, including the browser count of 3, through
    // `again->params`.
    ASSERT_TRUE(resumed->start(again->params, factory(), run_controller_timing(), resume_run(shared_later, *again, false)));
    ASSERT_TRUE(wait_noting_processes(*resumed, seen));
    const auto searched = tail_from(site.search_queries(), searched_before);
    for (const auto& q : done_queries) EXPECT_EQ(count_in(searched, q), 0) << q;
    EXPECT_EQ(stored_phones_once("65c3c3c3c3c3c3c3c3c3c3c3"), expected);
    // The resumed counters continue from the checkpoint, so the final log shows the full total of
    // 36 rather than only what this part saved.
    EXPECT_EQ(resumed_lines.count("Total Collected: 36"), 1);
    EXPECT_EQ(shared_later->get_progress_stats().completed, 8);
    const auto after = living(seen);
    EXPECT_TRUE(after.empty()) << describe(after);
}

}  // namespace
}  // namespace qx::test
