#pragma once
// TaskManager: one task per district of a province and sector, kept with its status in a JSON
// checkpoint file (default "tasklist.json" in the working directory), so that an interrupted series
// of districts can be taken up again at the first task that was not completed.
//
// Tasks are JSON objects with the members, in this order: task_id, province, district, ilce_id,
// status ("pending", "in_progress", "completed", "failed"), created_at, started_at, completed_at,
// error, retry_count, data_collected. Times are local ISO 8601 text with microseconds.
//
// A run's units of work (one search: a district row and a sector) are tasks too: they carry the
// members district_row, sector and owner after the ones above, and the run's own members (what it
// searches, its counters) sit in the metadata beside the standard ones. Claiming and releasing are
// marks like the others, so every unit's state is in the file the moment it changes.
//
// The file is replaced whole through a temporary file, flushed to the disk before the rename, so a
// crash or a power cut leaves either the old checkpoint or the new one. An empty file name keeps
// the list in memory only (a run that records nothing).
//
// One non-re-entrant mutex guards the list and the file. Failures never escape: each operation
// prints one console line and answers its failure value.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// One unit of a run: where it searches (as TaskDistrict), the district list's row and the sector.
struct TaskUnit {
    std::string province;
    std::string district;
    nlohmann::ordered_json ilce_id;
    std::string district_row;
    std::string sector;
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
    // One pending task per unit, as create_task_list, with `run_members` added to the metadata.
    bool create_unit_list(const std::vector<TaskUnit>& units, const nlohmann::ordered_json& run_members);
    // The file's metadata (an empty object when it has none); nothing when there is no file or it
    // cannot be read.
    std::optional<nlohmann::ordered_json> load_task_list();
    // The metadata as last created, loaded or checkpointed (an empty object before any).
    nlohmann::ordered_json metadata() const;

    // Copies: changes go through the marking operations.
    std::optional<nlohmann::ordered_json> get_next_task() const;
    std::optional<std::size_t> get_resume_point() const;
    std::vector<nlohmann::ordered_json> get_failed_tasks() const;
    std::vector<nlohmann::ordered_json> tasks() const;

    bool mark_task_started(std::int64_t task_id);
    bool mark_task_completed(std::int64_t task_id, std::int64_t data_collected = 0);
    bool mark_task_failed(std::int64_t task_id, const std::string& error_msg);
    // Members set on one task (added after its own, or replacing ones of the same name); checkpoint.
    bool set_task_members(std::int64_t task_id, const nlohmann::ordered_json& members);
    // The first pending task, now "in_progress" with `owner` and `started_at`, checkpointed; a copy.
    std::optional<nlohmann::ordered_json> claim_next_task(const std::string& owner);
    // Back to "pending" without owner (its worker stopped before finishing it); checkpoint.
    bool release_task(std::int64_t task_id);
    // Every "in_progress" task (its worker died with the program) back to "pending"; checkpoint
    // when there was one. Answers how many.
    int reset_interrupted_tasks();
    // Members set in the metadata with every checkpoint from now on. Written at once when the file
    // was last written longer than `max_age` ago.
    void set_metadata_members(const nlohmann::ordered_json& members,
                              std::chrono::milliseconds max_age = std::chrono::milliseconds::max());

    TaskProgress get_progress_stats() const;
    int reset_failed_tasks();
    bool clear_task_list();

    const std::filesystem::path& task_file() const { return task_file_; }
    const std::string& session_start() const { return session_start_; }

private:
    TaskProgress stats_unlocked() const;
    bool make_list(const std::vector<TaskUnit>& units, const std::string& province, const std::string& sector,
                   const nlohmann::ordered_json* run_members);
    void save_checkpoint();  // caller holds the lock
    void save_to_file(const nlohmann::ordered_json& metadata);
    int reset_where(const char* status, const std::function<void(nlohmann::ordered_json&)>& also);
    bool mark(std::int64_t task_id, const char* failure, const std::function<void(nlohmann::ordered_json&)>& change);

    std::filesystem::path task_file_;
    std::vector<nlohmann::ordered_json> tasks_;
    mutable std::mutex lock_;
    std::string session_start_;
    nlohmann::ordered_json metadata_ = nlohmann::ordered_json::object();  // as last written or read
    nlohmann::ordered_json members_ = nlohmann::ordered_json::object();   // set_metadata_members
    std::chrono::steady_clock::time_point last_write_{};
};

// Local time without zone, "YYYY-MM-DDTHH:MM:SS.ffffff"; the fraction is left out when it is zero.
std::string iso_local_time(std::chrono::system_clock::time_point when);
std::string iso_local_time_now();

}  // namespace qx
