#pragma once
// The units of work of a run and the queue its workers take them from. A unit is one search: a
// district row and one sector. The window's run (one browser) takes the units in list order,
// districts outside, sectors inside; with several browsers each worker claims the next pending unit.
//
// Two kinds of queue: one kept by this workstation (its state in the task checkpoint file, so that
// an interrupted run can be resumed), and one shared by a team's workstations in the MongoDB
// deployment, where a claim is a lease that returns the unit to the queue when it expires.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx {

struct RunUnit {
    std::int64_t index = 0;    // position in the run, from 0; unique within the run
    std::string province;      // as the reference data names it
    std::string district_row;  // the district list's row text (what the log shows)
    std::string district;      // as the reference data names it
    std::string sector;
};

// A unit as a queue document or a checkpoint task holds it; `index_key` names the member with its
// position ("index" in the shared queue, "task_id" in the checkpoint). Missing members read as empty.
RunUnit run_unit_from_json(const nlohmann::ordered_json& document, const char* index_key);

enum class UnitState { Pending, InProgress, Completed, Failed };

struct RunProgress {
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::int64_t failed = 0;
    std::int64_t in_progress = 0;
    std::int64_t pending() const { return total - completed - failed - in_progress; }
};

class RunQueue {
public:
    virtual ~RunQueue() = default;
    // The next pending unit, now in progress and owned by `worker`; nothing when none is left.
    virtual std::optional<RunUnit> claim(const std::string& worker) = 0;
    // The worker still holds the unit (a shared queue extends its lease; a local one has nothing to do).
    virtual bool renew(const RunUnit& unit, const std::string& worker) = 0;
    virtual void complete(const RunUnit& unit, const std::string& worker, std::int64_t collected) = 0;
    virtual void fail(const RunUnit& unit, const std::string& worker, const std::string& error) = 0;
    // Back to pending (the worker stopped before finishing it: STOP, a lost browser given up).
    virtual void release(const RunUnit& unit, const std::string& worker) = 0;
    virtual RunProgress progress() const = 0;
    // What became of the unit's cards (its search's account), kept beside its mark by a queue that
    // keeps such things; before complete or fail.
    virtual void record_account(const RunUnit& unit, const nlohmann::ordered_json& account) {
        (void)unit;
        (void)account;
    }
};

}  // namespace qx
