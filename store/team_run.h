#pragma once
// A team's run, shared by the workstations of one operator (the MongoDB deployment): one
// workstation creates it from its units and gets its short run code; the others join with that
// code. Every claim is a lease that its worker renews while the unit runs (LeaseKeeper); the unit
// of a workstation that died goes to the next claimant once its lease has run out.
//
// The programs use this header alone; which backend keeps the run stays behind it.
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/run_queue.h"

namespace qx {

class Store;

// Creating or joining a run failed, or a claim could not reach the server; what() is the message
// for the operator.
class SharedRunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TeamRun : public RunQueue {
public:
    // The code other workstations join with.
    virtual const std::string& code() const = 0;
    // How long a claim holds without a renewal.
    virtual std::chrono::milliseconds lease() const = 0;
    // Every unit of the run, by index. Throws SharedRunError when the server cannot be reached.
    virtual std::vector<RunUnit> units() const = 0;
};

// A new team run of `units` for operator `user_id`. Nothing when `store` keeps no team runs or its
// database cannot be reached; throws SharedRunError with the operator's message.
std::shared_ptr<TeamRun> create_team_run(Store& store, const std::string& user_id, const std::string& installation_id,
                                         const std::vector<RunUnit>& units, std::chrono::milliseconds lease);
// The run of `code`, as create_team_run answers (no such run, another operator's: SharedRunError).
std::shared_ptr<TeamRun> join_team_run(Store& store, const std::string& code, const std::string& user_id,
                                       const std::string& installation_id);

}  // namespace qx
