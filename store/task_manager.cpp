/*
 * Keeps a run's task list in memory as JSON task objects whose task_id equals their position, and
 * mirrors it into a checkpoint file of metadata and tasks so that an interrupted run can resume.
 * Every public operation takes lock_. Those that change a task end in save_checkpoint, which
 * re-reads the file's metadata, refreshes the counters from the tasks, lays members_ over them and
 * writes the whole file through save_to_file. A task goes from pending to in_progress, then to
 * completed or failed, and the reset operations send in_progress or failed tasks back to pending.
 * With an empty path everything stays in memory, with metadata_ standing in for the file.
 */
#include "store/task_manager.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/console.h"
#include "common/json_file.h"
#include "common/platform/files.h"

namespace qx {
namespace {

using json = nlohmann::ordered_json;

// Answers 0 for a non-object task, a missing member or one that is not an integer, so a fresh
// count starts from 0.
std::int64_t int_member(const json& task, const char* key) {
    if (!task.is_object()) return 0;
    const auto it = task.find(key);
    return it != task.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

json read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened and text that is not JSON both throw (the second from
    // json::parse); every caller turns this into a console line.
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return json::parse(buffer.str());
}

}  // namespace

std::string iso_local_time(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Same split as for milliseconds: -1.5 s becomes -2 s and +500000 µs, so the printed fraction
    // is never negative.
    const auto since_epoch = duration_cast<microseconds>(when.time_since_epoch());
    auto secs = duration_cast<seconds>(since_epoch);
    auto micros = since_epoch - secs;
    if (micros.count() < 0) {
        secs -= seconds(1);
        micros += seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out = buffer;
    // A whole second prints no fraction: 12:00:05.000250 gives "T12:00:05.000250", while
    // 12:00:05.000000 gives "T12:00:05".
    if (micros.count() != 0) {
        std::snprintf(buffer, sizeof buffer, ".%06lld", static_cast<long long>(micros.count()));
        out += buffer;
    }
    return out;
}

std::string iso_local_time_now() { return iso_local_time(std::chrono::system_clock::now()); }

TaskManager::TaskManager(std::filesystem::path task_file)
    : task_file_(std::move(task_file)), session_start_(iso_local_time_now()) {}

bool TaskManager::create_task_list(const std::vector<TaskDistrict>& districts, const std::string& province,
                                   const std::string& sector) {
    std::vector<TaskUnit> units;
    units.reserve(districts.size());
    // A plain district list has no row text or sector; both stay empty, and make_list adds neither
    // member because run_members is null.
    for (const auto& d : districts) units.push_back({d.province, d.district, d.ilce_id, {}, {}});
    return make_list(units, province, sector, nullptr);
}

bool TaskManager::create_unit_list(const std::vector<TaskUnit>& units, const json& run_members) {
    return make_list(units, text_member(run_members, "province"), text_member(run_members, "sector"), &run_members);
}

bool TaskManager::make_list(const std::vector<TaskUnit>& units, const std::string& province, const std::string& sector,
                            const json* run_members) {
    std::lock_guard lock(lock_);
    try {
        // Any previous list and any pending members_ are dropped. task_id counts from 0, so id and
        // position agree, which mark relies on.
        tasks_.clear();
        members_ = json::object();
        std::int64_t id = 0;
        for (const auto& d : units) {
            json task = json::object();
            task["task_id"] = id++;
            task["province"] = d.province;
            task["district"] = d.district;
            task["ilce_id"] = d.ilce_id;
            task["status"] = "pending";
            task["created_at"] = session_start_;
            task["started_at"] = nullptr;
            task["completed_at"] = nullptr;
            task["error"] = nullptr;
            task["retry_count"] = 0;
            task["data_collected"] = 0;
            // Only unit lists get district_row, sector and owner; the tasks of a district list
            // lack owner, which reset_interrupted_tasks allows for.
            if (run_members) {
                task["district_row"] = d.district_row;
                task["sector"] = d.sector;
                task["owner"] = nullptr;
            }
            tasks_.push_back(std::move(task));
        }
        json metadata = json::object();
        metadata["session_start"] = session_start_;
        metadata["province"] = province;
        metadata["sector"] = sector;
        metadata["total_tasks"] = static_cast<std::int64_t>(tasks_.size());
        metadata["completed_tasks"] = 0;
        metadata["failed_tasks"] = 0;
        metadata["last_updated"] = iso_local_time_now();
        if (run_members && run_members->is_object()) {
            for (auto it = run_members->begin(); it != run_members->end(); ++it) {
                // A run member never replaces a key set above; for example, a run_members entry
                // named total_tasks is ignored.
                if (!metadata.contains(it.key())) metadata[it.key()] = *it;
            }
        }
        // One write for the whole list; if it fails, the catch below prints a line and answers
        // false.
        save_to_file(metadata);
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Task list oluşturulamadı: ") + e.what());
        return false;
    }
}

std::optional<json> TaskManager::load_task_list() {
    std::error_code ec;
    // A missing file is no error and prints nothing; this check runs before the lock is taken.
    if (!std::filesystem::exists(task_file_, ec)) return std::nullopt;
    std::lock_guard lock(lock_);
    try {
        const json data = read_file(task_file_);
        if (!data.is_object()) throw std::runtime_error("the task list is not a JSON object");
        std::vector<json> tasks;
        // A file without a tasks member loads as an empty list; one whose tasks is not an array is
        // rejected.
        if (const auto it = data.find("tasks"); it != data.end()) {
            if (!it->is_array()) throw std::runtime_error("'tasks' is not a list");
            tasks.assign(it->begin(), it->end());
        }
        json metadata = json::object();
        if (const auto it = data.find("metadata"); it != data.end() && !it->is_null()) metadata = *it;
        // State changes only after the whole file has been read and checked, so a rejected file
        // leaves the previous list in place.
        tasks_ = std::move(tasks);
        metadata_ = metadata;
        members_ = json::object();
        return metadata;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Task list yüklenemedi: ") + e.what());
        return std::nullopt;
    }
}

std::optional<json> TaskManager::get_next_task() const {
    std::lock_guard lock(lock_);
    for (const auto& task : tasks_) {
        // Returns a copy of the first pending task without marking it; a caller that marks it
        // later uses its task_id.
        if (text_member(task, "status") == "pending") return task;
    }
    return std::nullopt;
}

std::optional<std::size_t> TaskManager::get_resume_point() const {
    std::lock_guard lock(lock_);
    for (std::size_t i = 0; i < tasks_.size(); ++i) {
        // Failed and in-progress tasks count as not done, so resume starts at the first of them;
        // the answer is empty when every task is completed or the list is empty.
        if (text_member(tasks_[i], "status") != "completed") return i;
    }
    return std::nullopt;
}

std::vector<json> TaskManager::get_failed_tasks() const {
    std::lock_guard lock(lock_);
    std::vector<json> out;
    for (const auto& task : tasks_) {
        if (text_member(task, "status") == "failed") out.push_back(task);
    }
    return out;
}

std::vector<json> TaskManager::tasks() const {
    std::lock_guard lock(lock_);
    return tasks_;
}

json TaskManager::metadata() const {
    std::lock_guard lock(lock_);
    return metadata_;
}

bool TaskManager::mark(std::int64_t task_id, const char* failure, const std::function<void(json&)>& change) {
    std::lock_guard lock(lock_);
    try {
        // task_id is used as the index, which holds because make_list numbers tasks by position;
        // an out-of-range id answers false and prints nothing.
        if (task_id < 0 || task_id >= static_cast<std::int64_t>(tasks_.size())) return false;
        change(tasks_.at(static_cast<std::size_t>(task_id)));
        // save_checkpoint reports its own failure and does not throw, so true means the task
        // changed in memory.
        save_checkpoint();
        return true;
    } catch (const std::exception& e) {
        console_line(std::string(failure) + e.what());
        return false;
    }
}

bool TaskManager::mark_task_started(std::int64_t task_id) {
    return mark(task_id, "[ERROR] Task başlatma işareti eklenemedi: ", [](json& task) {
        task["status"] = "in_progress";
        task["started_at"] = iso_local_time_now();
    });
}

bool TaskManager::mark_task_completed(std::int64_t task_id, std::int64_t data_collected) {
    return mark(task_id, "[ERROR] Task tamamlanma işareti eklenemedi: ", [data_collected](json& task) {
        task["status"] = "completed";
        task["completed_at"] = iso_local_time_now();
        task["data_collected"] = data_collected;
        task["error"] = nullptr;
    });
}

bool TaskManager::set_task_members(std::int64_t task_id, const json& members) {
    return mark(task_id, "[ERROR] Task bilgisi eklenemedi: ", [&members](json& task) {
        for (const auto& [key, value] : members.items()) task[key] = value;
    });
}

bool TaskManager::mark_task_failed(std::int64_t task_id, const std::string& error_msg) {
    return mark(task_id, "[ERROR] Task hata işareti eklenemedi: ", [&error_msg](json& task) {
        task["status"] = "failed";
        task["error"] = error_msg;
        // The first failure gives 1, because int_member reads a missing count as 0;
        // reset_failed_tasks keeps the count, so retries add up.
        task["retry_count"] = int_member(task, "retry_count") + 1;
    });
}

std::optional<json> TaskManager::claim_next_task(const std::string& owner) {
    std::lock_guard lock(lock_);
    try {
        for (auto& task : tasks_) {
            // Claims go in list order, and the change and its checkpoint happen under one lock, so
            // two workers of this process never claim the same task.
            if (text_member(task, "status") != "pending") continue;
            task["status"] = "in_progress";
            task["started_at"] = iso_local_time_now();
            task["owner"] = owner;
            save_checkpoint();
            return task;
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Task başlatma işareti eklenemedi: ") + e.what());
        return std::nullopt;
    }
}

bool TaskManager::release_task(std::int64_t task_id) {
    return mark(task_id, "[ERROR] Task başlatma işareti eklenemedi: ", [](json& task) {
        // Also adds owner to a task that had none, as in a plain district list.
        task["status"] = "pending";
        task["owner"] = nullptr;
    });
}

int TaskManager::reset_interrupted_tasks() {
    return reset_where("in_progress", [](json& task) {
        // Tasks of a plain district list have no owner member and are left without one.
        if (task.contains("owner")) task["owner"] = nullptr;
    });
}

void TaskManager::set_metadata_members(const json& members, std::chrono::milliseconds max_age) {
    std::lock_guard lock(lock_);
    if (!members.is_object()) return;
    for (auto it = members.begin(); it != members.end(); ++it) members_[it.key()] = *it;
    // milliseconds::max() means the members wait for the next checkpoint and nothing is written
    // now.
    if (max_age == std::chrono::milliseconds::max()) return;
    // Otherwise it writes only when max_age has passed since the last write: with 5 s and a write
    // 3 s ago, the members wait in members_, which every save_checkpoint lays over the metadata.
    if (std::chrono::steady_clock::now() - last_write_ >= max_age) save_checkpoint();
}

TaskProgress TaskManager::stats_unlocked() const {
    TaskProgress stats;
    stats.total = static_cast<std::int64_t>(tasks_.size());
    for (const auto& task : tasks_) {
        const std::string status = text_member(task, "status");
        if (status == "completed") ++stats.completed;
        else if (status == "failed") ++stats.failed;
        else if (status == "in_progress") ++stats.in_progress;
        else if (status == "pending") ++stats.pending;
        // A task with an unknown status counts only in total, so the four counts can add up to
        // less than it; data_collected is summed over every task.
        stats.total_data_collected += int_member(task, "data_collected");
    }
    // completed / total * 100 in this order, as the figure has always been computed.
    stats.completion_percentage =
        stats.total > 0 ? static_cast<double>(stats.completed) / static_cast<double>(stats.total) * 100.0 : 0.0;
    return stats;
}

TaskProgress TaskManager::get_progress_stats() const {
    std::lock_guard lock(lock_);
    return stats_unlocked();
}

int TaskManager::reset_failed_tasks() {
    // The error is cleared but retry_count is kept.
    return reset_where("failed", [](json& task) { task["error"] = nullptr; });
}

// Every task with `status` becomes "pending" (and `also` cleans it up); checkpoint when there was one.
int TaskManager::reset_where(const char* status, const std::function<void(json&)>& also) {
    std::lock_guard lock(lock_);
    try {
        int reset = 0;
        for (auto& task : tasks_) {
            if (text_member(task, "status") != status) continue;
            task["status"] = "pending";
            also(task);
            ++reset;
        }
        if (reset > 0) save_checkpoint();
        return reset;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed tasklar sıfırlanamadı: ") + e.what());
        return 0;
    }
}

bool TaskManager::clear_task_list() {
    std::lock_guard lock(lock_);
    try {
        tasks_.clear();
        metadata_ = json::object();
        members_ = json::object();
        std::error_code ec;
        // exists with an error code answers false on an error, so a file that cannot be checked is
        // left in place; a failing remove throws and answers false.
        if (!task_file_.empty() && std::filesystem::exists(task_file_, ec)) std::filesystem::remove(task_file_);
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Task list temizlenemedi: ") + e.what());
        return false;
    }
}

// Runs under the lock of the marking operation; a failure leaves the file as it was.
void TaskManager::save_checkpoint() {
    try {
        // With a file, the base is the metadata read back from it rather than metadata_; a missing
        // file, or one whose metadata is not an object, starts from an empty object. Without a
        // path, metadata_ is the base.
        json metadata = task_file_.empty() ? metadata_ : json::object();
        std::error_code ec;
        if (!task_file_.empty() && std::filesystem::exists(task_file_, ec)) {
            // A file that no longer parses stops the save at this read, so the file is left
            // untouched.
            const json data = read_file(task_file_);
            if (data.is_object()) {
                if (const auto it = data.find("metadata"); it != data.end() && it->is_object()) metadata = *it;
            }
        }
        const TaskProgress stats = stats_unlocked();
        metadata["completed_tasks"] = stats.completed;
        metadata["failed_tasks"] = stats.failed;
        metadata["last_updated"] = iso_local_time_now();
        metadata["completion_percentage"] = stats.completion_percentage;
        metadata["total_data_collected"] = stats.total_data_collected;
        // members_ goes last, so a key set through set_metadata_members overrides even the
        // counters just computed.
        for (auto it = members_.begin(); it != members_.end(); ++it) metadata[it.key()] = *it;
        save_to_file(metadata);
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Checkpoint kaydedilemedi: ") + e.what());
    }
}

// The whole file at once, through a temporary file that reaches the disk before the rename, so a
// crash or a power cut never leaves half of it. Written with nlohmann's own dump so real numbers
// keep their point (100.0, not 100).
void TaskManager::save_to_file(const json& metadata) {
    // Stamped before writing, so a failed write still counts as the last write for
    // set_metadata_members.
    last_write_ = std::chrono::steady_clock::now();
    if (task_file_.empty()) {
        metadata_ = metadata;
        return;
    }
    json data = json::object();
    data["metadata"] = metadata;
    data["tasks"] = tasks_;
    const std::string text = data.dump(2, ' ', false);
    auto tmp = task_file_;
    tmp += ".tmp";
    // The text on the disk before the rename; readable by the user only: it names what the
    // operator searches.
    platform::write_durably(tmp, text);
    std::error_code ec;
    std::filesystem::rename(tmp, task_file_, ec);
    // A failed rename removes the temporary file and throws, leaving the previous checkpoint in
    // place and metadata_ unchanged.
    if (ec) {
        const std::string reason = ec.message();
        std::filesystem::remove(tmp, ec);
        throw std::runtime_error("cannot replace " + task_file_.string() + ": " + reason);
    }
    // The rename itself reaches the disk only with its folder.
    platform::sync_folder_of(task_file_);
    // metadata_ follows the file only once the file has been durably replaced.
    metadata_ = metadata;
}

}  // namespace qx
