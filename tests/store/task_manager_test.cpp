// TaskManager and its checkpoint file.
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "store/task_manager.h"
#include "store_test_util.h"
#include "support/test_env.h"

namespace {

using nlohmann::ordered_json;
using qx::TaskManager;
using qx::test::ConsoleCapture;

// The three ilce_id values are an integer, a string and a floating number. Tests use them to check
// that each keeps its own JSON type through the checkpoint file.
std::vector<qx::TaskDistrict> three_districts() {
    return {{"Ankara", "Çankaya", 601}, {"Ankara", "Keçiören", "602"}, {"Ankara", "Yenimahalle", 603.5}};
}

// Parses the file anew on every call, so a test sees what reached the disk rather than what the
// manager holds in memory.
ordered_json read_json(const std::filesystem::path& path) { return ordered_json::parse(qx::test::read_file(path)); }

// ordered_json keeps members in insertion order. Comparing this vector therefore checks both which
// keys are written and the order they appear in the file.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

// Each test gets its own temporary folder. Members are built in declaration order, so `file`
// exists before `manager` takes it. `console` comes last, so it only sees output written after the
// manager is built.
class Tasks : public ::testing::Test {
protected:
    qx::test::TempDir dir;
    std::filesystem::path file = dir / "tasklist.json";
    TaskManager manager{file};
    ConsoleCapture console;
};

// Both the explicit path and the default relative name must leave the disk untouched until a list
// is created.
TEST_F(Tasks, ConstructionDoesNotTouchTheFile) {
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(TaskManager().task_file(), "tasklist.json");
}

// The checkpoint names what the operator searches: the user's alone, and a link planted where its
// temporary file goes is not followed.
TEST_F(Tasks, TheCheckpointIsTheUsersAloneAndNoPlantedLinkIsFollowed) {
    // A link at the name the temporary checkpoint would use points here. Writing through it would
    // change this file's contents.
    const auto outside = dir / "outside.txt";
    qx::test::write_file(outside, "untouched");
    std::filesystem::create_symlink(outside, dir / "tasklist.json.tmp");
    ASSERT_TRUE(manager.create_task_list(three_districts(), "Ankara", "Kafe"));
    // Masking with perms::all drops the type bits, so exactly owner read and write must remain,
    // with no group or other access.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(qx::test::read_file(outside), "untouched");
    // The checkpoint must end up a regular file, not the planted link renamed into place.
    EXPECT_FALSE(std::filesystem::is_symlink(file));
}

// A fresh list has seven metadata keys. completion_percentage and total_data_collected only appear
// after the first mark, as the next test shows.
TEST_F(Tasks, CreatingWritesPendingTasksAndFreshMetadata) {
    ASSERT_TRUE(manager.create_task_list(three_districts(), "Ankara", "Restoran"));
    const auto text = qx::test::read_file(file);
    const auto data = ordered_json::parse(text);
    EXPECT_EQ(keys_of(data), (std::vector<std::string>{"metadata", "tasks"}));
    const auto& meta = data["metadata"];
    EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"session_start", "province", "sector", "total_tasks",
                                                       "completed_tasks", "failed_tasks", "last_updated"}));
    // The creation time of every task and of the session is the single session_start value the
    // manager reports.
    EXPECT_EQ(meta["session_start"], manager.session_start());
    EXPECT_EQ(meta["total_tasks"], 3);
    EXPECT_EQ(meta["completed_tasks"], 0);
    EXPECT_EQ(meta["failed_tasks"], 0);
    ASSERT_EQ(data["tasks"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const auto& task = data["tasks"][i];
        EXPECT_EQ(keys_of(task), (std::vector<std::string>{"task_id", "province", "district", "ilce_id", "status",
                                                           "created_at", "started_at", "completed_at", "error",
                                                           "retry_count", "data_collected"}));
        EXPECT_EQ(task["task_id"], i);
        EXPECT_EQ(task["status"], "pending");
        EXPECT_EQ(task["created_at"], manager.session_start());
        EXPECT_TRUE(task["started_at"].is_null());
        EXPECT_TRUE(task["error"].is_null());
        EXPECT_EQ(task["retry_count"], 0);
    }
    // The district identifier keeps its type.
    EXPECT_EQ(data["tasks"][0]["ilce_id"], 601);
    EXPECT_EQ(data["tasks"][1]["ilce_id"], "602");
    EXPECT_EQ(data["tasks"][2]["ilce_id"], 603.5);
    // UTF-8 as it is, two-space indentation.
    EXPECT_NE(text.find("\"district\": \"Çankaya\""), std::string::npos);
    // The top-level members are indented two spaces and nested ones four, which pins the two-space
    // indentation.
    EXPECT_NE(text.find("\n  \"metadata\": {\n    \"session_start\""), std::string::npos);
    EXPECT_EQ(console.text(), "");
}

TEST_F(Tasks, StartingAndCompletingUpdatesTheCheckpoint) {
    ASSERT_TRUE(manager.create_task_list(three_districts(), "Ankara", "Restoran"));
    ASSERT_TRUE(manager.mark_task_started(0));
    auto data = read_json(file);
    EXPECT_EQ(data["tasks"][0]["status"], "in_progress");
    EXPECT_TRUE(data["tasks"][0]["started_at"].is_string());
    // Starting a task already writes the percentage. It must be stored as the float 0.0, not the
    // integer 0.
    EXPECT_EQ(data["metadata"]["completion_percentage"], 0.0);
    EXPECT_TRUE(data["metadata"]["completion_percentage"].is_number_float());

    ASSERT_TRUE(manager.mark_task_completed(0, 15));
    data = read_json(file);
    const auto& meta = data["metadata"];
    EXPECT_EQ(meta["completed_tasks"], 1);
    // One of three tasks completed gives 100 / 3, about 33.33 percent.
    EXPECT_DOUBLE_EQ(meta["completion_percentage"].get<double>(), 100.0 / 3.0);
    EXPECT_EQ(meta["total_data_collected"], 15);
    EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"session_start", "province", "sector", "total_tasks",
                                                       "completed_tasks", "failed_tasks", "last_updated",
                                                       "completion_percentage", "total_data_collected"}));
    EXPECT_EQ(data["tasks"][0]["status"], "completed");
    EXPECT_EQ(data["tasks"][0]["data_collected"], 15);
    EXPECT_TRUE(data["tasks"][0]["completed_at"].is_string());
    // The resume point is the first task that is not completed. Task 0 is done, so it is 1.
    EXPECT_EQ(manager.get_resume_point(), 1u);

    const auto stats = manager.get_progress_stats();
    EXPECT_EQ(stats.total, 3);
    EXPECT_EQ(stats.completed, 1);
    // Tasks 1 and 2 were never started, so both count as pending.
    EXPECT_EQ(stats.pending, 2);
    EXPECT_DOUBLE_EQ(stats.completion_percentage, 100.0 / 3.0);
}

// With one task completed, the percentage 100 must be written as 100.0 to stay a float when read
// back. data_collected defaults to 0 when no count is passed, and it is the last member of the
// task.
TEST_F(Tasks, RealFiguresKeepTheirPointInTheFile) {
    ASSERT_TRUE(manager.create_task_list({{"A", "a", 1}}, "A", "s"));
    ASSERT_TRUE(manager.mark_task_completed(0));
    const auto text = qx::test::read_file(file);
    EXPECT_NE(text.find("\"completion_percentage\": 100.0,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"data_collected\": 0\n"), std::string::npos) << text;
}

// Two failures of the same task count once in failed_tasks. retry_count still counts both, and the
// latest error message replaces the first.
TEST_F(Tasks, FailedTwiceThenReset) {
    ASSERT_TRUE(manager.create_task_list(three_districts(), "Ankara", "Restoran"));
    ASSERT_TRUE(manager.mark_task_failed(1, "timeout"));
    ASSERT_TRUE(manager.mark_task_failed(1, "browser lost"));
    auto data = read_json(file);
    EXPECT_EQ(data["tasks"][1]["retry_count"], 2);
    EXPECT_EQ(data["tasks"][1]["error"], "browser lost");
    EXPECT_EQ(data["metadata"]["failed_tasks"], 1);
    ASSERT_EQ(manager.get_failed_tasks().size(), 1u);
    EXPECT_EQ(manager.get_failed_tasks()[0]["task_id"], 1);

    // Resetting returns the number of tasks put back to pending. It clears the error but keeps
    // retry_count at 2.
    EXPECT_EQ(manager.reset_failed_tasks(), 1);
    data = read_json(file);
    EXPECT_EQ(data["tasks"][1]["status"], "pending");
    EXPECT_TRUE(data["tasks"][1]["error"].is_null());
    EXPECT_EQ(data["tasks"][1]["retry_count"], 2);
    EXPECT_EQ(data["metadata"]["failed_tasks"], 0);

    // Nothing to reset: no checkpoint.
    std::filesystem::remove(file);
    // No task is failed at this point anyway, so this checks that the call does not recreate the
    // removed file.
    EXPECT_EQ(manager.reset_failed_tasks(), 0);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A completion after a failure clears the error but keeps the retry count of 1.
TEST_F(Tasks, CompletionClearsTheError) {
    ASSERT_TRUE(manager.create_task_list(three_districts(), "Ankara", "Restoran"));
    ASSERT_TRUE(manager.mark_task_failed(2, "x"));
    ASSERT_TRUE(manager.mark_task_completed(2, 3));
    EXPECT_TRUE(read_json(file)["tasks"][2]["error"].is_null());
    EXPECT_EQ(read_json(file)["tasks"][2]["retry_count"], 1);
}

// get_next_task skips the failed task 0 and hands out task 1. get_resume_point stops at task 0,
// because it is not completed.
TEST_F(Tasks, NextTaskSkipsFailedButResumeStartsThere) {
    ASSERT_TRUE(manager.create_task_list({{"A", "a", 1}, {"A", "b", 2}}, "A", "s"));
    ASSERT_TRUE(manager.mark_task_failed(0, "boom"));
    const auto next = manager.get_next_task();
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)["task_id"], 1);
    EXPECT_EQ(manager.get_resume_point(), 0u);

    ASSERT_TRUE(manager.mark_task_completed(0));
    ASSERT_TRUE(manager.mark_task_completed(1));
    EXPECT_FALSE(manager.get_next_task());
    // Once every task is completed, neither call returns a value.
    EXPECT_FALSE(manager.get_resume_point());
}

// Changing the returned task must not change the manager's list. The next call still shows the
// task as pending.
TEST_F(Tasks, HandedOutTasksAreCopies) {
    ASSERT_TRUE(manager.create_task_list({{"A", "a", 1}}, "A", "s"));
    auto next = manager.get_next_task();
    (*next)["status"] = "completed";
    EXPECT_EQ((*manager.get_next_task())["status"], "pending");
}

// With no tasks at all, every count and the percentage are zero, and no division by the zero total
// happens.
TEST_F(Tasks, EmptyListStatistics) {
    const auto stats = manager.get_progress_stats();
    EXPECT_EQ(stats.total, 0);
    EXPECT_EQ(stats.completed + stats.failed + stats.in_progress + stats.pending, 0);
    EXPECT_EQ(stats.completion_percentage, 0.0);
    EXPECT_EQ(stats.total_data_collected, 0);
    EXPECT_FALSE(manager.get_resume_point());
    EXPECT_FALSE(manager.get_next_task());
}

TEST_F(Tasks, MarksOutsideTheListChangeNothing) {
    ASSERT_TRUE(manager.create_task_list(three_districts(), "Ankara", "Restoran"));
    const auto before = qx::test::read_file(file);
    // Three ids outside the list: one past the end, a negative one, and 2^40, far beyond any
    // index. Every mark must refuse them.
    for (const std::int64_t id : {std::int64_t{3}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        EXPECT_FALSE(manager.mark_task_started(id));
        EXPECT_FALSE(manager.mark_task_completed(id, 5));
        EXPECT_FALSE(manager.mark_task_failed(id, "x"));
    }
    // Refused marks leave the file byte for byte as it was and print nothing.
    EXPECT_EQ(qx::test::read_file(file), before);
    EXPECT_EQ(console.text(), "");
}

// A second list replaces the first: ids restart at 0 and the total becomes 2. Both lists share the
// session_start stamp of their one manager.
TEST_F(Tasks, ListsOfOneManagerShareTheSessionStart) {
    ASSERT_TRUE(manager.create_task_list({{"A", "a", 1}}, "A", "s"));
    const auto first = read_json(file);
    ASSERT_TRUE(manager.create_task_list({{"B", "b", 2}, {"B", "c", 3}}, "B", "t"));
    const auto second = read_json(file);
    EXPECT_EQ(first["metadata"]["session_start"], second["metadata"]["session_start"]);
    EXPECT_EQ(first["tasks"][0]["created_at"], second["tasks"][1]["created_at"]);
    EXPECT_EQ(second["metadata"]["total_tasks"], 2);
    EXPECT_EQ(second["tasks"][0]["task_id"], 0);
}

// Clearing with no file still succeeds, and loading with no file returns nothing. Clearing after
// creation removes both the file and the in-memory tasks.
TEST_F(Tasks, ClearWithoutFileThenLoadGivesNothing) {
    EXPECT_TRUE(manager.clear_task_list());
    EXPECT_FALSE(manager.load_task_list());
    ASSERT_TRUE(manager.create_task_list({{"A", "a", 1}}, "A", "s"));
    EXPECT_TRUE(manager.clear_task_list());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(manager.tasks().empty());
    EXPECT_EQ(console.text(), "");
}

// The written file carries an extra metadata member and tasks that lack most fields. Loading must
// accept them as they are.
TEST_F(Tasks, LoadingTakesTheTasksAndKeepsForeignMetadata) {
    qx::test::write_file(file, R"({
  "metadata": {"session_start": "2025-01-08T10:15:30", "province": "İzmir", "note": "kept"},
  "tasks": [
    {"task_id": 0, "province": "İzmir", "district": "Bornova", "ilce_id": 3501, "status": "completed",
     "data_collected": 7},
    {"task_id": 1, "province": "İzmir", "district": "Konak", "ilce_id": 3502, "status": "pending"}
  ]
})");
    const auto meta = manager.load_task_list();
    ASSERT_TRUE(meta);
    EXPECT_EQ((*meta)["note"], "kept");
    // Task 0 is completed, so work resumes at task 1. Only task 0 collected data, giving 7.
    EXPECT_EQ(manager.get_resume_point(), 1u);
    EXPECT_EQ(manager.get_progress_stats().total_data_collected, 7);

    ASSERT_TRUE(manager.mark_task_completed(1, 2));
    const auto data = read_json(file);
    EXPECT_EQ(data["metadata"]["note"], "kept");
    EXPECT_EQ(data["metadata"]["province"], "İzmir");
    // After task 1 completes with 2 items, both tasks are done, giving 100.0 percent and 7 + 2 = 9
    // items. The foreign note survives the rewrite.
    EXPECT_EQ(data["metadata"]["completion_percentage"], 100.0);
    EXPECT_EQ(data["metadata"]["total_data_collected"], 9);

    // A file without members: empty task list, empty metadata.
    qx::test::write_file(file, "{}");
    // An object with no members loads as empty metadata and an empty task list, not as a failure.
    const auto empty = manager.load_task_list();
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ordered_json::object());
    EXPECT_TRUE(manager.tasks().empty());
}

TEST_F(Tasks, UnreadableFileIsReported) {
    qx::test::write_file(file, "{not json");
    EXPECT_FALSE(manager.load_task_list());
    // rfind with position 0 only matches at the start, so this checks that the console output
    // begins with the error prefix.
    EXPECT_EQ(console.text().rfind("[ERROR] Task list yüklenemedi: ", 0), 0u) << console.text();
}

TEST_F(Tasks, WriteFailuresAreReported) {
    // The parent folder does not exist, so creating the list fails and reports an error.
    TaskManager nowhere(dir / "missing" / "tasklist.json");
    EXPECT_FALSE(nowhere.create_task_list({{"A", "a", 1}}, "A", "s"));
    EXPECT_EQ(console.text().rfind("[ERROR] Task list oluşturulamadı: ", 0), 0u) << console.text();

    // The file's folder goes away after creation: the mark succeeds in memory, the checkpoint fails.
    const auto sub = dir / "sub";
    std::filesystem::create_directories(sub);
    TaskManager gone(sub / "tasklist.json");
    ASSERT_TRUE(gone.create_task_list({{"A", "a", 1}}, "A", "s"));
    std::filesystem::remove_all(sub);
    console.clear();
    // With the folder gone, the mark still returns true. The change is kept in memory, as the
    // in_progress count of 1 shows, and only the checkpoint write reports an error.
    EXPECT_TRUE(gone.mark_task_started(0));
    EXPECT_EQ(console.text().rfind("[ERROR] Checkpoint kaydedilemedi: ", 0), 0u) << console.text();
    EXPECT_EQ(gone.get_progress_stats().in_progress, 1);
}

// Sixty tasks are split between two threads by even and odd id. The 20 ids divisible by 3 fail and
// the other 40 complete with one item each. The expected 40, 20 and 40 hold only if no thread's
// update is lost, and no write may report an error.
TEST_F(Tasks, MarksFromSeveralThreads) {
    std::vector<qx::TaskDistrict> districts;
    for (int i = 0; i < 60; ++i) districts.push_back({"P", "d" + std::to_string(i), i});
    ASSERT_TRUE(manager.create_task_list(districts, "P", "s"));
    auto work = [&](int first) {
        for (int i = first; i < 60; i += 2) {
            manager.mark_task_started(i);
            if (i % 3 == 0) manager.mark_task_failed(i, "x");
            else manager.mark_task_completed(i, 1);
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    const auto data = read_json(file);
    EXPECT_EQ(data["metadata"]["completed_tasks"], 40);
    EXPECT_EQ(data["metadata"]["failed_tasks"], 20);
    EXPECT_EQ(data["metadata"]["total_data_collected"], 40);
    EXPECT_EQ(console.text(), "");
}

// A time on a whole second prints with no fraction. Any nonzero fraction prints as six zero-padded
// microsecond digits, so 5 µs becomes .000005.
TEST(IsoLocalTime, MicrosecondsOnlyWhenNotZero) {
    using namespace std::chrono;
    const auto whole = system_clock::time_point(seconds(1736320530));
    // The pattern checks only the shape of the local time, with no zone suffix, since the hour
    // depends on the machine's time zone.
    const std::regex plain(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(qx::iso_local_time(whole), plain)) << qx::iso_local_time(whole);
    EXPECT_EQ(qx::iso_local_time(whole + microseconds(5)), qx::iso_local_time(whole) + ".000005");
    EXPECT_EQ(qx::iso_local_time(whole + microseconds(123456)), qx::iso_local_time(whole) + ".123456");
}

}  // namespace
