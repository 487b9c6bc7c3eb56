// A run's units in the task checkpoint: claiming, releasing and marking them through the local
// queue, what survives in the file, and the resume offer for good, interrupted, finished, corrupt
// and foreign checkpoints.
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "run/local_run_queue.h"
#include "support/console_capture.h"
#include "support/test_env.h"

namespace qx {
namespace {

using json = nlohmann::ordered_json;

using test::ConsoleCapture;

RunParameters two_by_three() {
    RunParameters p;
    p.province = "Ankara";
    p.districts = {"Çankaya", "Keçiören"};
    p.locations = {{"Ankara", "Çankaya"}, {"Ankara", "Keçiören"}};
    p.sectors = {"Kafe", "Berber", "Fırın"};
    p.max_scroll = 7;
    p.headless = false;
    p.browser_count = 2;
    return p;
}

class Checkpoint : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path file = dir / "tasklist.json";
    std::shared_ptr<TaskManager> tasks = std::make_shared<TaskManager>(file);
    json on_disk() const { return json::parse(test::read_file(file)); }
};

TEST_F(Checkpoint, UnitsAreDistrictsOutsideSectorsInsideAndEveryChangeIsOnTheDisk) {
    const RunSource source = new_run(tasks, two_by_three());
    ASSERT_TRUE(source.queue);
    EXPECT_EQ(source.total_units, 6);
    json data = on_disk();
    ASSERT_EQ(data["tasks"].size(), 6u);
    EXPECT_EQ(data["tasks"][4]["district_row"], "Keçiören");
    EXPECT_EQ(data["tasks"][4]["sector"], "Berber");
    EXPECT_EQ(data["tasks"][4]["status"], "pending");
    EXPECT_EQ(data["metadata"]["total_tasks"], 6);
    EXPECT_EQ(data["metadata"]["sector"], "Kafe, Berber, Fırın");
    EXPECT_EQ(data["metadata"]["run"]["max_scroll"], 7);

    auto& queue = *source.queue;
    const auto a = queue.claim("W1");
    const auto b = queue.claim("W2");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->index, 0);
    EXPECT_EQ(b->index, 1);
    EXPECT_EQ(b->sector, "Berber");
    EXPECT_EQ(b->district, "Çankaya");
    data = on_disk();
    EXPECT_EQ(data["tasks"][1]["status"], "in_progress");
    EXPECT_EQ(data["tasks"][1]["owner"], "W2");

    queue.complete(*a, "W1", 9);
    queue.fail(*b, "W2", "no list");
    const auto c = queue.claim("W1");
    ASSERT_TRUE(c);
    queue.release(*c, "W1");
    source.record_totals(RunCounters{9, 9, 2, 1, 0, 0}, true);
    data = on_disk();
    EXPECT_EQ(data["tasks"][0]["status"], "completed");
    EXPECT_EQ(data["tasks"][0]["data_collected"], 9);
    EXPECT_EQ(data["tasks"][1]["status"], "failed");
    EXPECT_EQ(data["tasks"][1]["error"], "no list");
    EXPECT_EQ(data["tasks"][2]["status"], "pending");
    EXPECT_TRUE(data["tasks"][2]["owner"].is_null());
    EXPECT_EQ(data["metadata"]["counters"]["duplicates_skipped"], 2);
    EXPECT_EQ(data["metadata"]["completed_tasks"], 1);
    const RunProgress p = queue.progress();
    EXPECT_EQ(p.total, 6);
    EXPECT_EQ(p.completed, 1);
    EXPECT_EQ(p.failed, 1);
    EXPECT_EQ(p.pending(), 4);
    // No temporary file is left beside it.
    EXPECT_FALSE(std::filesystem::exists(dir / "tasklist.json.tmp"));
}

TEST_F(Checkpoint, AnEmptyFileNameKeepsTheRunInMemory) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto memory = std::make_shared<TaskManager>("");
    const RunSource source = new_run(memory, two_by_three());
    source.queue->complete(*source.queue->claim("W1"), "W1", 4);
    source.record_totals(RunCounters{4, 4, 0, 0, 0, 0}, true);
    EXPECT_EQ(source.queue->progress().completed, 1);
    EXPECT_EQ(memory->metadata()["counters"]["total_collected"], 4);
    EXPECT_EQ(memory->metadata()["completed_tasks"], 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    std::filesystem::current_path(cwd);
}

TEST_F(Checkpoint, WorkersNeverClaimTheSameUnit) {
    const RunSource source = new_run(tasks, two_by_three());
    std::mutex mutex;
    std::multiset<std::int64_t> claimed;
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            const std::string name = "W" + std::to_string(w + 1);
            while (const auto unit = source.queue->claim(name)) {
                {
                    std::lock_guard lock(mutex);
                    claimed.insert(unit->index);
                }
                source.queue->complete(*unit, name, 1);
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(claimed, (std::multiset<std::int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(source.queue->progress().completed, 6);
}

TEST_F(Checkpoint, AnInterruptedRunIsOfferedAndResumedWhereItStopped) {
    {
        const RunSource source = new_run(tasks, two_by_three());
        auto& queue = *source.queue;
        for (int i = 0; i < 2; ++i) queue.complete(*queue.claim("W1"), "W1", 3);
        queue.fail(*queue.claim("W1"), "W1", "page problem");
        queue.claim("W1");  // in progress when the program died
        source.record_totals(RunCounters{6, 6, 1, 1, 0, 2}, true);
    }
    // The next start: a fresh manager on the same file.
    auto later = std::make_shared<TaskManager>(file);
    ConsoleCapture console;
    const auto run = find_interrupted_run(*later);
    ASSERT_TRUE(run);
    EXPECT_TRUE(console.lines().empty());
    EXPECT_EQ(run->offer_text(), "Resume the interrupted run (2 of 6 searches done)");
    EXPECT_EQ(run->total, 6);
    EXPECT_EQ(run->failed, 1);
    EXPECT_EQ(run->params.districts, two_by_three().districts);
    EXPECT_EQ(run->params.sectors, two_by_three().sectors);
    EXPECT_EQ(run->params.locations.size(), 2u);
    EXPECT_EQ(run->params.max_scroll, 7);
    EXPECT_EQ(run->totals.total_collected, 6);
    EXPECT_EQ(run->totals.error_count_chrome, 2);

    const RunSource resumed = resume_run(later, *run, false);
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.done_before, 2);
    EXPECT_EQ(resumed.total_units, 6);
    EXPECT_EQ(resumed.totals.duplicates_skipped, 1);
    // The unit in progress comes first again; the failed one stays failed.
    std::vector<std::int64_t> order;
    while (const auto unit = resumed.queue->claim("W1")) order.push_back(unit->index);
    EXPECT_EQ(order, (std::vector<std::int64_t>{3, 4, 5}));

    // Retrying the failed ones from the same offer.
    auto again = std::make_shared<TaskManager>(file);
    const auto offer = find_interrupted_run(*again);
    ASSERT_TRUE(offer);
    const RunSource retry = resume_run(again, *offer, true);
    order.clear();
    while (const auto unit = retry.queue->claim("W1")) order.push_back(unit->index);
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, 4, 5}));
}

TEST_F(Checkpoint, AFinishedRunsFailedSearchesAreOfferedOnceForARetry) {
    {
        const RunSource source = new_run(tasks, two_by_three());
        auto& queue = *source.queue;
        for (int i = 0; i < 6; ++i) {
            const auto unit = queue.claim("W1");
            if (i == 1 || i == 4) queue.fail(*unit, "W1", "the map showed a challenge page");
            else queue.complete(*unit, "W1", 2);
        }
    }
    auto later = std::make_shared<TaskManager>(file);
    const auto offer = find_interrupted_run(*later);
    ASSERT_TRUE(offer);
    EXPECT_TRUE(offer->only_failed);
    EXPECT_EQ(offer->offer_text(), "Retry 2 failed searches");
    // Offered once: the mark keeps the file's layout, so the run can still be resumed by hand.
    mark_failed_offered(*later);
    auto next_start = std::make_shared<TaskManager>(file);
    EXPECT_FALSE(find_interrupted_run(*next_start));
    EXPECT_EQ(json::parse(test::read_file(file))["metadata"]["layout"], 1);

    // Taken up, it searches exactly the failed ones.
    const RunSource retry = resume_run(later, *offer, true);
    std::vector<std::int64_t> order;
    while (const auto unit = retry.queue->claim("W1")) order.push_back(unit->index);
    EXPECT_EQ(order, (std::vector<std::int64_t>{1, 4}));
    // Without the retry there is nothing to do.
    EXPECT_EQ(resume_run(std::make_shared<TaskManager>(file), *offer, false).queue->progress().pending(), 0);
}

TEST_F(Checkpoint, OnlyAnUnfinishedRunOfThisKindIsOfferedAndNothingElseCrashes) {
    const auto finished = [&] {
        const RunSource source = new_run(tasks, two_by_three());
        while (const auto unit = source.queue->claim("W1")) source.queue->complete(*unit, "W1", 1);
        return test::read_file(file);
    }();
    const json good = json::parse(finished);
    json foreign_units = good;
    foreign_units["tasks"].erase(foreign_units["tasks"].begin());
    json wrong_type = good;
    wrong_type["tasks"][0]["status"] = "pending";
    wrong_type["metadata"]["run"]["districts"] = 5;
    json later_layout = good;
    later_layout["tasks"][0]["status"] = "pending";
    later_layout["metadata"]["layout"] = 2;
    json plain = json::parse(finished);
    plain["metadata"].erase("kind");
    plain["tasks"][0]["status"] = "pending";
    // Numbers no int or counter holds: converting them is undefined, so the file is refused.
    json huge_scroll = good;
    huge_scroll["tasks"][0]["status"] = "pending";
    huge_scroll["metadata"]["run"]["max_scroll"] = 1.1e123;
    json huge_counter = good;
    huge_counter["tasks"][0]["status"] = "pending";
    huge_counter["metadata"]["counters"]["total_collected"] = 1e300;

    const struct {
        const char* name;
        std::optional<std::string> text;  // nothing: no file
        int console_lines;
    } cases[] = {
        {"no file", std::nullopt, 0},
        {"finished run", finished, 0},
        {"empty file", "", 1},
        {"cut short", finished.substr(0, finished.size() / 2), 1},
        {"binary", std::string("\x00\xff\xfe{", 4), 1},
        {"not an object", "[1, 2, 3]", 1},
        {"tasks not a list", R"({"metadata": {}, "tasks": 3})", 1},
        {"another program's task list", plain.dump(2), 1},
        {"units that do not match the run", foreign_units.dump(), 1},
        {"a member of the wrong type", wrong_type.dump(), 1},
        {"a later layout", later_layout.dump(), 1},
        {"a scroll count no int holds", huge_scroll.dump(), 1},
        {"a counter no 64-bit integer holds", huge_counter.dump(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file);
        if (c.text) test::write_file(file, *c.text);
        TaskManager manager(file);
        ConsoleCapture console;
        EXPECT_FALSE(find_interrupted_run(manager));
        EXPECT_EQ(static_cast<int>(console.lines().size()), c.console_lines)
            << (console.lines().empty() ? "" : console.lines().front());
    }
}

}  // namespace
}  // namespace qx
