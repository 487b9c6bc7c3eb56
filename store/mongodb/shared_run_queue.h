#pragma once
// SharedRunQueue: the units of one run shared by the workstations of one operator, in the MongoDB
// deployment. One workstation creates the run and gets its short run code; the others join with
// that code. Each claims the next unit with a lease that it renews while the unit runs; the unit
// of a workstation that died goes to the next claimant once its lease has run out.
//
// Collections of the application database:
//   runs        {_id: code, user_id, created_by, created_at, total, lease_ms, ready}
//   run_units   {_id: "CODE/00000012", run_id, index, province, district_row, district, sector,
//                state, version, owner, attempts, collected, error}
//   run_claims  {_id: "CODE/00000012/3", run_id, index, version, state, owner, attempts,
//                lease_until, collected, error, at}
//
// Why a second collection: a find-and-modify is only atomic on a server that makes it so. FerretDB
// reads the matching document and then writes the whole document back by `_id`, so two claimants
// can both "win" the same unit, and a late lease renewal can overwrite a new owner. The one step
// every server does atomically is an insert against a unique `_id`. So every change of a unit's
// state (claim, completion, failure, release, a take-over) is the insert of the run_claims
// document for the unit's next version: of two workstations that both saw version v, exactly one
// inserts v+1; the other is refused and moves on. The run_units document mirrors the newest
// version (for finding pending units and counting progress); whoever finds it behind a version
// that exists brings it forward. The lease lives in the version's own run_claims document, which
// only its owner writes, so renewing races with nobody.
//
// Clocks: a lease expiry is written and compared with the workstations' own clocks (the server's
// clock is not read), so the team's clocks must agree to well within a lease (NTP does).
//
// Thread-safe: the workers of one workstation share one queue.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/run_queue.h"
#include "store/team_run.h"
#include "store/mongodb/mongodb_manager.h"

namespace qx {

class SharedRunQueue : public TeamRun {
public:
    static constexpr std::chrono::milliseconds default_lease{60000};
    static constexpr std::size_t code_length = 6;
    // No 0/O, 1/I/L: the code is read aloud and typed.
    static constexpr const char* code_alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

    // The answer of a change to a held unit.
    enum class Outcome {
        Done,
        Lost,         // the unit is not (or no longer) this worker's: nothing was changed
        Unreachable,  // the server did not answer; the lease runs out by itself
    };

    // Writes a new shared run of `units` (their `index` values unique) for operator `user_id` and
    // returns it with a fresh run code. The lease applies to every workstation of the run.
    static std::unique_ptr<SharedRunQueue> create(const DatabaseHandle& db, const std::string& user_id,
                                                  const std::string& installation_id,
                                                  const std::vector<RunUnit>& units,
                                                  std::chrono::milliseconds lease = default_lease);
    // The run of `code` (case, spaces and dashes do not matter). Throws SharedRunError with the
    // operator's message when there is no such run, it is another operator's, or it is not ready.
    static std::unique_ptr<SharedRunQueue> join(const DatabaseHandle& db, const std::string& code,
                                                const std::string& user_id, const std::string& installation_id);
    // "ab-c 12x" -> "ABC12X": what the operator typed, as a code is stored.
    static std::string normalize_code(const std::string& typed);

    const std::string& code() const override { return code_; }
    std::chrono::milliseconds lease() const override { return lease_; }
    const std::string& installation_id() const { return installation_id_; }
    // "<installation id>/<worker>": the owner a claim records.
    std::string owner_of(const std::string& worker) const { return installation_id_ + "/" + worker; }

    // The pending or lease-expired unit of the lowest index, now held by `worker`; nothing when
    // every unit is finished or held under a live lease (those may come back: see progress()).
    // Throws SharedRunError when the server cannot be reached.
    std::optional<RunUnit> claim(const std::string& worker) override;
    // False when the unit is known to be no longer this worker's. A round trip that fails answers
    // true: the lease may well stand, and complete() will tell.
    bool renew(const RunUnit& unit, const std::string& worker) override;
    // These three print a console line when refused (Lost) or not delivered (Unreachable).
    void complete(const RunUnit& unit, const std::string& worker, std::int64_t collected) override;
    void fail(const RunUnit& unit, const std::string& worker, const std::string& error) override;
    void release(const RunUnit& unit, const std::string& worker) override;
    // Counted by the server over the whole run (every workstation's units). When the server does
    // not answer, the last counts read.
    RunProgress progress() const override;

    // Every unit of the run, by index (what a joining workstation searches). Throws SharedRunError
    // when the server cannot be reached.
    std::vector<RunUnit> units() const override;

    // Every failed unit back to pending, for another attempt; how many.
    std::int64_t retry_failed();

    // The same with their outcome.
    Outcome renew_lease(const RunUnit& unit, const std::string& worker);
    Outcome try_complete(const RunUnit& unit, const std::string& worker, std::int64_t collected);
    Outcome try_fail(const RunUnit& unit, const std::string& worker, const std::string& error);
    Outcome try_release(const RunUnit& unit, const std::string& worker);

private:
    struct Held {
        std::int64_t version = 0;
        std::string owner;
        std::int64_t attempts = 0;
    };
    SharedRunQueue(DatabaseHandle db, std::string code, std::string installation_id, std::chrono::milliseconds lease);

    Outcome finish(const RunUnit& unit, const std::string& worker, const nlohmann::ordered_json& fields,
                   const char* what);
    Outcome advance(std::int64_t index, std::int64_t version, nlohmann::ordered_json fields) const;
    void bring_forward(std::int64_t index, std::int64_t version) const;
    std::vector<nlohmann::ordered_json> claimable(std::int64_t now_ms) const;
    std::optional<Held> held(std::int64_t index, const std::string& owner) const;
    void forget(std::int64_t index);

    DatabaseHandle db_;
    std::string code_;
    std::string installation_id_;
    std::chrono::milliseconds lease_;
    mutable std::mutex mutex_;  // guards the two members below
    std::map<std::int64_t, Held> held_;
    mutable RunProgress last_progress_;
};

}  // namespace qx
