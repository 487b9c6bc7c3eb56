#pragma once
// TaskManager: one task per district of a province and sector, kept with its status in a JSON
// checkpoint file (default "tasklist.json" in the working directory), so that an interrupted series
// of districts can be taken up again at the first task that was not completed.
//
// Tasks are JSON objects with the members, in this order: task_id, province, district, ilce_id,
// status ("pending", "in_progress", "completed", "failed"), created_at, started_at, completed_at,
// error, retry_count, data_collected. Times are local ISO 8601 text with microseconds.
//
// One non-re-entrant mutex guards the list and the file. Failures never escape: each operation
// prints one console line and answers its failure value.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx {

struct TaskDistrict {
    std::string province;
    std::string district;
    nlohmann::ordered_json ilce_id;  // kept as the caller gave it
};

struct TaskProgress {
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::int64_t failed = 0;
    std::int64_t in_progress = 0;
    std::int64_t pending = 0;
    double completion_percentage = 0.0;
    std::int64_t total_data_collected = 0;
};

class TaskManager {
public:
    explicit TaskManager(std::filesystem::path task_file = "tasklist.json");
    TaskManager(const TaskManager&) = delete;
    TaskManager& operator=(const TaskManager&) = delete;

    bool create_task_list(const std::vector<TaskDistrict>& districts, const std::string& province,
                          const std::string& sector);
    // The file's metadata (an empty object when it has none); nothing when there is no file or it
    // cannot be read.
    std::optional<nlohmann::ordered_json> load_task_list();

    // Copies: changes go through the marking operations.
    std::optional<nlohmann::ordered_json> get_next_task() const;
    std::optional<std::size_t> get_resume_point() const;
    std::vector<nlohmann::ordered_json> get_failed_tasks() const;
    std::vector<nlohmann::ordered_json> tasks() const;

    bool mark_task_started(std::int64_t task_id);
    bool mark_task_completed(std::int64_t task_id, std::int64_t data_collected = 0);
    bool mark_task_failed(std::int64_t task_id, const std::string& error_msg);

    TaskProgress get_progress_stats() const;
    int reset_failed_tasks();
    bool clear_task_list();

    const std::filesystem::path& task_file() const { return task_file_; }
    const std::string& session_start() const { return session_start_; }

private:
    TaskProgress stats_unlocked() const;
    void save_checkpoint();  // caller holds the lock
    void save_to_file(const nlohmann::ordered_json& metadata) const;

    std::filesystem::path task_file_;
    std::vector<nlohmann::ordered_json> tasks_;
    mutable std::mutex lock_;
    std::string session_start_;
};

// Local time without zone, "YYYY-MM-DDTHH:MM:SS.ffffff"; the fraction is left out when it is zero.
std::string iso_local_time(std::chrono::system_clock::time_point when);
std::string iso_local_time_now();

}  // namespace qx
