#pragma once
// The queue of a run kept by this workstation: its units are the tasks of the task checkpoint
// (TaskManager), so every unit's state is on the disk the moment it changes, and a run that a
// STOP, a crash, a kill or a power cut interrupted can be offered and resumed at the next start.
//
// The checkpoint's metadata carries what the run searches (`run`), its id (`run_id`) and its
// counters' totals (`counters`), beside TaskManager's own members; `kind` marks the file as a
// run's, so a task list of another kind is never taken for one.
//
// Window side, in short:
//   if (auto run = find_interrupted_run(tasks)) offer(run->offer_text());
//   Resume:  controller->start(run->params, factory, timing, resume_run(tasks_ptr, *run, retry_failed));
//   Discard: tasks.clear_task_list();
//   new run: controller->start(params, factory, timing, new_run(tasks_ptr, params));
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/run_types.h"
#include "store/run_queue.h"
#include "store/task_manager.h"

namespace qx {

class LocalRunQueue : public RunQueue {
public:
    explicit LocalRunQueue(std::shared_ptr<TaskManager> tasks);

    std::optional<RunUnit> claim(const std::string& worker) override;
    bool renew(const RunUnit& unit, const std::string& worker) override;
    void complete(const RunUnit& unit, const std::string& worker, std::int64_t collected) override;
    void fail(const RunUnit& unit, const std::string& worker, const std::string& error) override;
    void release(const RunUnit& unit, const std::string& worker) override;
    RunProgress progress() const override;
    // The account as the task's "account" member.
    void record_account(const RunUnit& unit, const nlohmann::ordered_json& account) override;

    // The run's counters into the checkpoint: with the next unit's mark, or at once (`soon`).
    void record_totals(const RunCounters& totals, bool soon);

private:
    std::shared_ptr<TaskManager> tasks_;
};

// A new run: its units replace the checkpoint's list (an empty task file keeps them in memory).
RunSource new_run(std::shared_ptr<TaskManager> tasks, const RunParameters& params);

struct InterruptedRun {
    std::string run_id;
    RunParameters params;   // what the run searches, as it was started
    RunCounters totals;       // its counters when it stopped
    std::int64_t total = 0;      // units
    std::int64_t completed = 0;
    std::int64_t failed = 0;
    // A finished run whose failed searches are offered once for a retry: nothing else is left.
    bool only_failed = false;
    // "Resume the interrupted run (N of M searches done)", or "Retry N failed searches".
    std::string offer_text() const;
};

// Loads the checkpoint; a run with searches left undone is offered; a run whose only searches left
// are failed ones is offered once (see mark_failed_offered). A checkpoint that is missing says
// nothing; one that cannot be read, or that is not a run's, gives one console line and no offer.
std::optional<InterruptedRun> find_interrupted_run(TaskManager& tasks);
// The failed searches of a finished run have been offered: they are not offered again.
void mark_failed_offered(TaskManager& tasks);

// The checkpoint's run made ready to go on: units left in progress are redone, failed ones too
// with `retry_failed`; completed ones are skipped. Its counters go on from their totals.
RunSource resume_run(std::shared_ptr<TaskManager> tasks, const InterruptedRun& run, bool retry_failed);

}  // namespace qx
