#include "run/local_run_queue.h"

#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>

#include "common/console.h"
#include "common/json_file.h"

namespace qx {
namespace {

using json = nlohmann::ordered_json;

// Marks a checkpoint as a run's; a task list without it (or of a later layout) is not resumed.
constexpr const char* kKind = "quarrix_run_units";
constexpr int kLayout = 1;
// Metadata member: the failed searches of the finished run were offered once.
constexpr const char* kFailedOffered = "failed_offered";

RunUnit unit_of(const json& task) { return run_unit_from_json(task, "task_id"); }

json totals_json(const RunCounters& t) {
    json out = json::object();
    RunCounters::for_each([&](const char* key, auto member, bool sparse) {
        if (!sparse || t.*member > 0) out[key] = t.*member;
    });
    return out;
}

// A number of the file as the type it is read into; throws (the file is then not a run's) on
// anything else, a number out of that type's range included.
template <class Integer>
Integer checked_number(const json& value) {
    const auto n = whole_number(value, std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max());
    if (!n) throw std::runtime_error("a number out of range");
    return static_cast<Integer>(*n);
}

RunCounters totals_from(const json& j) {
    RunCounters t;
    if (!j.is_object()) return t;
    RunCounters::for_each([&](const char* key, auto member, bool) {
        if (const auto it = j.find(key); it != j.end()) t.*member = checked_number<std::int64_t>(*it);
    });
    return t;
}

json params_json(const RunParameters& p) {
    json locations = json::array();
    for (const auto& l : p.locations) locations.push_back({{"province", l.province}, {"district", l.district}});
    return {{"province", p.province},   {"all_provinces", p.all_provinces}, {"headless", p.headless},
            {"max_scroll", p.max_scroll}, {"browser_count", p.browser_count}, {"districts", p.districts},
            {"locations", locations},   {"sectors", p.sectors}};
}

// Throws on a member of the wrong type (the caller reports the file as not a run's).
RunParameters params_from(const json& j) {
    RunParameters p;
    p.province = j.at("province").get<std::string>();
    p.all_provinces = j.at("all_provinces").get<bool>();
    p.headless = j.at("headless").get<bool>();
    p.max_scroll = checked_number<int>(j.at("max_scroll"));
    p.browser_count = j.contains("browser_count") ? checked_number<int>(j.at("browser_count")) : 1;
    p.districts = j.at("districts").get<std::vector<std::string>>();
    for (const auto& l : j.at("locations")) {
        p.locations.push_back({l.at("province").get<std::string>(), l.at("district").get<std::string>()});
    }
    p.sectors = j.at("sectors").get<std::vector<std::string>>();
    return p;
}

std::string new_run_id() {
    std::random_device random;
    std::uniform_int_distribution<int> digit(0, 35);
    const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    for (int i = 0; i < 8; ++i) id += alphabet[digit(random)];
    return id;
}

RunSource source_over(const std::shared_ptr<TaskManager>& tasks) {
    RunSource source;
    auto queue = std::make_shared<LocalRunQueue>(tasks);
    source.record_totals = [queue](const RunCounters& totals, bool soon) { queue->record_totals(totals, soon); };
    source.queue = std::move(queue);
    return source;
}

}  // namespace

LocalRunQueue::LocalRunQueue(std::shared_ptr<TaskManager> tasks) : tasks_(std::move(tasks)) {}

std::optional<RunUnit> LocalRunQueue::claim(const std::string& worker) {
    const auto task = tasks_->claim_next_task(worker);
    if (!task) return std::nullopt;
    return unit_of(*task);
}

bool LocalRunQueue::renew(const RunUnit&, const std::string&) { return true; }

void LocalRunQueue::complete(const RunUnit& unit, const std::string&, std::int64_t collected) {
    tasks_->mark_task_completed(unit.index, collected);
}

void LocalRunQueue::fail(const RunUnit& unit, const std::string&, const std::string& error) {
    tasks_->mark_task_failed(unit.index, error);
}

void LocalRunQueue::record_account(const RunUnit& unit, const json& account) {
    tasks_->set_task_members(unit.index, json{{"account", account}});
}

void LocalRunQueue::release(const RunUnit& unit, const std::string&) { tasks_->release_task(unit.index); }

RunProgress LocalRunQueue::progress() const {
    const TaskProgress stats = tasks_->get_progress_stats();
    RunProgress p;
    p.total = stats.total;
    p.completed = stats.completed;
    p.failed = stats.failed;
    p.in_progress = stats.in_progress;
    return p;
}

void LocalRunQueue::record_totals(const RunCounters& totals, bool soon) {
    const json members{{"counters", totals_json(totals)}};
    if (soon) tasks_->set_metadata_members(members, std::chrono::milliseconds(0));
    else tasks_->set_metadata_members(members);
}

RunSource new_run(std::shared_ptr<TaskManager> tasks, const RunParameters& params) {
    std::vector<TaskUnit> units;
    for (const auto& u : plan_units(params)) units.push_back({u.province, u.district, nullptr, u.district_row, u.sector});
    const json members{{"province", params.province},
                       {"sector", sector_summary(params.sectors)},
                       {"kind", kKind},
                       {"layout", kLayout},
                       {"run_id", new_run_id()},
                       {"run", params_json(params)},
                       {"counters", totals_json({})}};
    tasks->create_unit_list(units, members);
    RunSource source = source_over(tasks);
    source.total_units = static_cast<std::int64_t>(units.size());
    return source;
}

std::string InterruptedRun::offer_text() const {
    if (only_failed) return "Retry " + std::to_string(failed) + (failed == 1 ? " failed search" : " failed searches");
    return "Resume the interrupted run (" + std::to_string(completed) + " of " + std::to_string(total) +
           " searches done)";
}

void mark_failed_offered(TaskManager& tasks) {
    tasks.set_metadata_members(json{{kFailedOffered, true}}, std::chrono::milliseconds(0));
}

std::optional<InterruptedRun> find_interrupted_run(TaskManager& tasks) {
    // No file says nothing; a file that cannot be read says so in its one line.
    const auto metadata = tasks.load_task_list();
    if (!metadata) return std::nullopt;
    try {
        if (text_member(*metadata, "kind") != kKind ||
            whole_number(metadata->value("layout", json(0)), 0, INT32_MAX) != kLayout) {
            throw std::runtime_error("not a run's checkpoint");
        }
        InterruptedRun run;
        run.run_id = text_member(*metadata, "run_id");
        run.params = params_from(metadata->at("run"));
        run.totals = totals_from(metadata->value("counters", json::object()));
        const auto units = plan_units(run.params);
        const auto list = tasks.tasks();
        if (list.size() != units.size()) throw std::runtime_error("its units do not match its run");
        for (std::size_t i = 0; i < list.size(); ++i) {
            const RunUnit unit = unit_of(list[i]);
            if (unit.index != units[i].index || unit.sector != units[i].sector ||
                unit.district_row != units[i].district_row) {
                throw std::runtime_error("its units do not match its run");
            }
        }
        const TaskProgress stats = tasks.get_progress_stats();
        const std::int64_t undone = stats.total - stats.completed - stats.failed;
        run.total = stats.total;
        run.completed = stats.completed;
        run.failed = stats.failed;
        if (undone > 0) return run;
        // Finished with failed searches: offered once, for a retry.
        if (stats.failed == 0 || metadata->value(kFailedOffered, false)) return std::nullopt;
        run.only_failed = true;
        return run;
    } catch (const std::exception& e) {
        console_line("[WARNING] " + tasks.task_file().string() + " holds no run to resume: " + e.what());
        return std::nullopt;
    }
}

RunSource resume_run(std::shared_ptr<TaskManager> tasks, const InterruptedRun& run, bool retry_failed) {
    tasks->reset_interrupted_tasks();
    if (retry_failed) tasks->reset_failed_tasks();
    RunSource source = source_over(tasks);
    source.resumed = true;
    source.totals = run.totals;
    source.done_before = tasks->get_progress_stats().completed;
    source.total_units = run.total;
    return source;
}

}  // namespace qx
