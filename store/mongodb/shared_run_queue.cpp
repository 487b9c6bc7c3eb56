/*
 * Keeps a run's search units on the MongoDB server so that several workstations of one operator
 * can share them. Three collections are used: one document per run under its code, one document
 * per unit, and one document per unit version. A claim or state change inserts the next version
 * document, and the server's duplicate-key refusal picks one winner when claimants race; the unit
 * document then copies the new state. Callers first obtain a queue with create or join, then call
 * claim, renew while working, and end with complete, fail or release. The units held in this
 * process are kept in `held_` under `mutex_`.
 */
#include "store/mongodb/shared_run_queue.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>

#include "common/console.h"
#include "common/json_file.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;

constexpr const char* kRuns = "runs";
constexpr const char* kUnits = "run_units";
// Version documents: their `_id` is the unit id plus the version, so two claimants that read the
// same version try to insert the same `_id` and only one insert succeeds.
constexpr const char* kClaims = "run_claims";
// Pending units read per claim round: enough that concurrent claimants find another when they
// lose the first, few enough that a claim does not fetch a whole run.
constexpr int kPendingBatch = 16;

// Wall-clock milliseconds since the epoch. Leases written by one workstation are compared against
// another workstation's clock, so expiry is only as accurate as the two clocks agree.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Zero-pads the index to eight digits, so code C with index 42 gives "C/00000042"; below 10^8 the
// text order matches the numeric order. The buffer holds any 64-bit value and its terminator.
std::string unit_id(const std::string& code, std::int64_t index) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%08lld", static_cast<long long>(index));
    return code + "/" + digits;
}

// Index 42 at version 3 gives "C/00000042/3"; the version is not padded.
std::string version_id(const std::string& code, std::int64_t index, std::int64_t version) {
    return unit_id(code, index) + "/" + std::to_string(version);
}

enum class Inserted { Ok, Duplicate, Failed };

// A duplicate key is reported apart from other failures, because callers read it as a lost race or
// a taken code. `error` is filled only on Failed and only when a pointer is given.
Inserted insert(const mongo::Collection& collection, const ordered_json& document, std::string* error) {
    const auto doc = mongo::to_bson(document);
    bson_error_t failure;
    if (mongoc_collection_insert_one(collection.get(), doc.get(), nullptr, nullptr, &failure)) return Inserted::Ok;
    if (mongo::is_duplicate_key(failure)) return Inserted::Duplicate;
    if (error) *error = mongo::error_text(failure);
    return Inserted::Failed;
}

// Documents matched.
Result<std::int64_t> update_one(const mongo::Collection& collection, const ordered_json& filter,
                                const ordered_json& update) {
    // Returns matchedCount, which is 0 when the filter matched nothing or the reply lacks the
    // field. Callers can therefore tell a condition that no longer holds (0) from a failed call.
    const auto selector = mongo::to_bson(filter);
    const auto change = mongo::to_bson(update);
    bson_t reply;
    bson_error_t failure;
    const bool ok =
        mongoc_collection_update_one(collection.get(), selector.get(), change.get(), nullptr, &reply, &failure);
    std::int64_t matched = 0;
    bson_iter_t iter;
    if (ok && bson_iter_init_find(&iter, &reply, "matchedCount")) matched = bson_iter_as_int64(&iter);
    bson_destroy(&reply);
    if (!ok) return fail(mongo::error_text(failure));
    return matched;
}

RunUnit unit_of(const ordered_json& doc) { return run_unit_from_json(doc, "index"); }

// What a unit document mirrors of a version document.
ordered_json mirrored(const ordered_json& version) {
    // Copies only the version, the state, owner and error texts and the attempts and collected
    // counts. `lease_until` and `at` stay in the version document, so lease checks always read the
    // version document.
    ordered_json out = ordered_json::object();
    out["version"] = integer_member(version, "version");
    for (const char* key : {"state", "owner", "error"}) out[key] = text_member(version, key);
    for (const char* key : {"attempts", "collected"}) out[key] = integer_member(version, key);
    return out;
}

// One generator per thread, seeded once. Each character is drawn uniformly from `code_alphabet`,
// which must not be empty or `letters - 1` wraps around.
std::string random_code() {
    static thread_local std::mt19937 random{std::random_device{}()};
    const std::size_t letters = std::strlen(SharedRunQueue::code_alphabet);
    std::uniform_int_distribution<std::size_t> pick(0, letters - 1);
    std::string code;
    for (std::size_t i = 0; i < SharedRunQueue::code_length; ++i) code += SharedRunQueue::code_alphabet[pick(random)];
    return code;
}

// Runs createIndexes on every create and join. The unit index serves claimable's filter on run and
// state sorted by index; the version-collection index covers lookups by run and index; the run
// index covers lookups by user. The first failure throws, before anything of the run is written.
void create_indexes(const DatabaseHandle& db) {
    const std::pair<const char*, ordered_json> indexes[] = {
        {kUnits, {{{"key", {{"run_id", 1}, {"state", 1}, {"index", 1}}}, {"name", "run_state_index"}}}},
        {kClaims, {{{"key", {{"run_id", 1}, {"index", 1}}}, {"name", "run_index"}}}},
        {kRuns, {{{"key", {{"user_id", 1}}}, {"name", "user"}}}}};
    const mongo::Client client = db.client();
    for (const auto& [collection, keys] : indexes) {
        bson_error_t error;
        if (!client.command(db.name, {{"createIndexes", collection}, {"indexes", keys}}, nullptr, &error)) {
            throw SharedRunError("The shared run could not be set up: " + mongo::error_text(error));
        }
    }
}

// Every unit starts pending at version 0 with no version document, so its first claim inserts
// version 1.
ordered_json unit_document(const std::string& code, const RunUnit& unit) {
    return {{"_id", unit_id(code, unit.index)},
            {"run_id", code},
            {"index", unit.index},
            {"province", unit.province},
            {"district_row", unit.district_row},
            {"district", unit.district},
            {"sector", unit.sector},
            {"state", "pending"},
            {"version", 0},
            {"owner", ""},
            {"attempts", 0},
            {"collected", 0},
            {"error", ""}};
}

// Reserves a code no other run has: the insert of the run document is refused for a taken one.
std::string reserve_code(const DatabaseHandle& db, ordered_json run) {
    // Tries up to 20 random codes. A duplicate `_id` means the code is taken and the next code is
    // tried; any other failure throws at once.
    const auto runs = db.collection(kRuns);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::string code = random_code();
        run["_id"] = code;
        std::string error;
        switch (insert(runs, run, &error)) {
        case Inserted::Ok:
            return code;
        case Inserted::Duplicate:
            continue;
        case Inserted::Failed:
            throw SharedRunError("The shared run could not be created: " + error);
        }
    }
    throw SharedRunError("The shared run could not be created: no free run code found");
}

}  // namespace

SharedRunQueue::SharedRunQueue(DatabaseHandle db, std::string code, std::string installation_id,
                               std::chrono::milliseconds lease)
    : db_(std::move(db)), code_(std::move(code)), installation_id_(std::move(installation_id)), lease_(lease) {}

// Drops spaces, hyphens and tabs and upper-cases the rest, so "ab-c d" becomes "ABCD". The
// alphabet and length are checked by join, not here.
std::string SharedRunQueue::normalize_code(const std::string& typed) {
    std::string code;
    for (const char c : typed) {
        if (c == ' ' || c == '-' || c == '\t') continue;
        code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return code;
}

std::unique_ptr<SharedRunQueue> SharedRunQueue::create(const DatabaseHandle& db, const std::string& user_id,
                                                       const std::string& installation_id,
                                                       const std::vector<RunUnit>& units,
                                                       std::chrono::milliseconds lease) {
    // Duplicate indexes would give two units the same `_id`; they are refused here, before
    // anything reaches the server.
    std::set<std::int64_t> indexes;
    for (const auto& unit : units) {
        if (!indexes.insert(unit.index).second) {
            throw std::invalid_argument("unit index " + std::to_string(unit.index) + " given twice");
        }
    }
    // The run document is inserted with `ready` false so a concurrent join refuses it.
    create_indexes(db);
    // Not ready until every unit is written, so that nobody joins a half-written run.
    const std::string code = reserve_code(db, {{"_id", ""},
                                               {"user_id", user_id},
                                               {"created_by", installation_id},
                                               {"created_at", mongo::date_value(now_ms())},
                                               {"total", static_cast<std::int64_t>(units.size())},
                                               {"lease_ms", static_cast<std::int64_t>(lease.count())},
                                               {"ready", false}});
    // Unit documents are built after the code is reserved, because their ids embed the code.
    std::vector<ordered_json> documents;
    documents.reserve(units.size());
    for (const auto& unit : units) documents.push_back(unit_document(code, unit));
    Status made = db.collection(kUnits).insert_many(documents);
    if (made) {
        // `ready` is set only after every unit was inserted; a failure of this update counts as a
        // failed creation.
        if (const auto readied = update_one(db.collection(kRuns), {{"_id", code}}, {{"$set", {{"ready", true}}}}); !readied) {
            made = qx::fail(readied.error());
        }
    }
    // Cleanup is best effort and its results are ignored. The reserved code is freed when the
    // delete succeeds, and the caller always gets the exception.
    if (!made) {
        (void)db.collection(kUnits).delete_many({{"run_id", code}});
        (void)db.collection(kRuns).delete_one({{"_id", code}});
        throw SharedRunError("The shared run could not be created: " + made.error());
    }
    console_line("[OK] Shared run " + code + " created: " + std::to_string(units.size()) + " searches");
    return std::unique_ptr<SharedRunQueue>(new SharedRunQueue(db, code, installation_id, lease));
}

std::unique_ptr<SharedRunQueue> SharedRunQueue::join(const DatabaseHandle& db, const std::string& typed,
                                                     const std::string& user_id, const std::string& installation_id) {
    // "ab cd" and "AB-CD" name the same run; validation runs on the normalized text so the message
    // quotes what was typed.
    const std::string code = normalize_code(typed);
    const bool well_formed =
        code.size() == code_length && code.find_first_not_of(code_alphabet) == std::string::npos;
    if (!well_formed) {
        throw SharedRunError("\"" + typed + "\" is not a run code: a run code is " + std::to_string(code_length) +
                             " letters and digits");
    }
    // An error result means the lookup failed; a successful but empty result means no run has this
    // code.
    const auto found = db.collection(kRuns).find_one({{"_id", code}}, ordered_json::object());
    if (!found) throw SharedRunError("The shared run " + code + " could not be looked up: " + found.error());
    if (!*found) throw SharedRunError("There is no shared run with the code " + code);
    const ordered_json& run = **found;
    // Joining is limited to the operator that created the run.
    if (text_member(run, "user_id") != user_id) {
        throw SharedRunError("The shared run " + code + " belongs to another operator");
    }
    if (!run.value("ready", false)) {
        throw SharedRunError("The shared run " + code + " is still being set up; try again in a moment");
    }
    create_indexes(db);
    // Every joiner uses the lease stored by the creator, so all workstations expire holds alike. A
    // stored value of 0 or less becomes 1 ms.
    const auto lease = std::chrono::milliseconds(std::max<std::int64_t>(integer_member(run, "lease_ms"), 1));
    console_line("[OK] Shared run " + code + " joined");
    return std::unique_ptr<SharedRunQueue>(new SharedRunQueue(db, code, installation_id, lease));
}

// --- claiming -------------------------------------------------------------------------------------

// Moves a unit from `version` to `version + 1`: the insert of the new version's document decides
// (one claimant of two gets it), the unit document follows it.
SharedRunQueue::Outcome SharedRunQueue::advance(std::int64_t index, std::int64_t version, ordered_json fields) const {
    ordered_json next = {{"_id", version_id(code_, index, version + 1)},
                         {"run_id", code_},
                         {"index", index},
                         {"version", version + 1}};
    // Given fields are copied after the base keys, so they can add the state, owner, counts and
    // lease.
    for (auto it = fields.begin(); it != fields.end(); ++it) next[it.key()] = it.value();
    next["at"] = mongo::date_value(now_ms());
    std::string error;
    // The insert is the arbiter: of two claimants advancing the same version, the second gets a
    // duplicate key and returns Lost without writing anything.
    switch (insert(db_.collection(kClaims), next, &error)) {
    case Inserted::Duplicate:
        return Outcome::Lost;
    case Inserted::Failed:
        console_line("[ERROR] Shared run " + code_ + ": " + error);
        return Outcome::Unreachable;
    case Inserted::Ok:
        break;
    }
    // A unit document left behind (this write lost) is brought forward by the next claimant.
    (void)update_one(db_.collection(kUnits), {{"_id", unit_id(code_, index)}, {"version", version}},
                     {{"$set", mirrored(next)}});
    return Outcome::Done;
}

// The unit document was at `version` when read and a later version exists: it takes over the
// newest. Conditional on the version read, so it never moves a document backwards on a server
// with atomic updates; on one without, a stale write is undone the same way by the next claimant.
void SharedRunQueue::bring_forward(std::int64_t index, std::int64_t version) const {
    // Walks forward one version at a time and copies each newer version onto the unit document,
    // each step conditional on the document still being at the previous version. A match of 0 does
    // not stop the walk; it ends when no newer version document exists or a read or write fails.
    const auto claims = db_.collection(kClaims);
    const auto units = db_.collection(kUnits);
    for (std::int64_t v = version;; ++v) {
        const auto next = claims.find_one({{"_id", version_id(code_, index, v + 1)}}, ordered_json::object());
        if (!next || !*next) return;
        if (!update_one(units, {{"_id", unit_id(code_, index)}, {"version", v}}, {{"$set", mirrored(**next)}})) return;
    }
}

// Pending units of the lowest indexes and in-progress ones whose lease has run out, by index.
std::vector<ordered_json> SharedRunQueue::claimable(std::int64_t now) const {
    const auto units = db_.collection(kUnits);
    const auto unreadable = [this](const std::string& error) {
        return SharedRunError("The shared run " + code_ + " could not be read: " + error);
    };
    // Only the lowest pending indexes are read, while every in-progress unit is read so that any
    // expired lease can be found.
    auto pending = units.find({{"run_id", code_}, {"state", "pending"}}, {{"sort", {{"index", 1}}}, {"limit", kPendingBatch}});
    if (!pending) throw unreadable(pending.error());
    auto running = units.find({{"run_id", code_}, {"state", "in_progress"}}, ordered_json::object());
    if (!running) throw unreadable(running.error());

    std::vector<ordered_json> out = std::move(*pending);
    if (!running->empty()) {
        // Asks for the version document of each running unit's current version, reading just
        // `lease_until`.
        ordered_json ids = ordered_json::array();
        for (const auto& unit : *running) {
            ids.push_back(version_id(code_, integer_member(unit, "index"), integer_member(unit, "version")));
        }
        const auto leases = db_.collection(kClaims).find({{"_id", {{"$in", ids}}}}, {{"projection", {{"lease_until", 1}}}});
        if (!leases) throw unreadable(leases.error());
        std::map<std::string, std::int64_t> until;
        for (const auto& lease : *leases) {
            // A missing or unreadable `lease_until` becomes 0, which counts as expired.
            until[text_member(lease, "_id")] = mongo::date_ms(lease.value("lease_until", ordered_json())).value_or(0);
        }
        for (auto& unit : *running) {
            // No version document: its claimant died before writing it, so nobody holds the unit.
            const auto it = until.find(version_id(code_, integer_member(unit, "index"), integer_member(unit, "version")));
            // With `lease_until` 1000 and `now` 1001 the unit is claimable again; at 1000 exactly
            // it is still held.
            if (it == until.end() || it->second < now) out.push_back(std::move(unit));
        }
    }
    // Pending and expired units are merged by index so the lowest index is tried first, whatever
    // its state.
    std::sort(out.begin(), out.end(),
              [](const ordered_json& a, const ordered_json& b) { return integer_member(a, "index") < integer_member(b, "index"); });
    return out;
}

std::optional<RunUnit> SharedRunQueue::claim(const std::string& worker) {
    const std::string owner = owner_of(worker);
    // Every round some claimant wins a unit, so rounds end when the units do; the bound only
    // stops a server that keeps refusing without saying why.
    for (int round = 0; round < 10000; ++round) {
        // The candidates are read again each round, so units won by others in the last round drop
        // out.
        const auto candidates = claimable(now_ms());
        if (candidates.empty()) return std::nullopt;
        // A unit lost to another claimant is normally brought forward by that claimant a moment
        // later; only a round that wins nothing does it here (the winner may have died between
        // its two writes), so that concurrent claimants do not all rewrite the same document.
        std::vector<std::pair<std::int64_t, std::int64_t>> lost;
        for (const auto& candidate : candidates) {
            const std::int64_t index = integer_member(candidate, "index");
            const std::int64_t version = integer_member(candidate, "version");
            // `attempts` counts claims: a unit claimed once before is claimed here with 2.
            const std::int64_t attempts = integer_member(candidate, "attempts") + 1;
            const Outcome outcome = advance(index, version,
                                            {{"state", "in_progress"},
                                             {"owner", owner},
                                             {"attempts", attempts},
                                             {"collected", 0},
                                             {"error", ""},
                                             {"lease_until", mongo::date_value(now_ms() + lease_.count())}});
            if (outcome == Outcome::Unreachable) throw SharedRunError("The shared run " + code_ + " cannot be reached");
            if (outcome == Outcome::Done) {
                // Records version + 1, the version this worker now owns; renew and finish advance
                // from it and check the owner against it.
                std::lock_guard lock(mutex_);
                held_[index] = Held{version + 1, owner, attempts};
                return unit_of(candidate);
            }
            lost.emplace_back(index, version);
        }
        // Called only after a round that won nothing, so concurrent claimants do not all rewrite
        // the same unit documents.
        for (const auto& [index, version] : lost) bring_forward(index, version);
    }
    throw SharedRunError("The shared run " + code_ + ": no unit could be claimed");
}

// Every unit of the run, in index order, whatever its state.
std::vector<RunUnit> SharedRunQueue::units() const {
    const auto found = db_.collection(kUnits).find({{"run_id", code_}}, {{"sort", {{"index", 1}}}});
    if (!found) throw SharedRunError("The shared run " + code_ + " could not be read: " + found.error());
    std::vector<RunUnit> out;
    for (const auto& doc : *found) out.push_back(unit_of(doc));
    return out;
}

std::int64_t SharedRunQueue::retry_failed() {
    const auto failed = db_.collection(kUnits).find({{"run_id", code_}, {"state", "failed"}}, ordered_json::object());
    if (!failed) throw SharedRunError("The shared run " + code_ + " could not be read: " + failed.error());
    std::int64_t retried = 0;
    for (const auto& unit : *failed) {
        const std::int64_t index = integer_member(unit, "index");
        const std::int64_t version = integer_member(unit, "version");
        // Moves a failed unit back to pending without an owner, keeping its attempts so later
        // claims keep counting from there.
        const Outcome outcome = advance(index, version,
                                        {{"state", "pending"},
                                         {"owner", ""},
                                         {"attempts", integer_member(unit, "attempts")},
                                         {"collected", 0},
                                         {"error", ""}});
        if (outcome == Outcome::Unreachable) throw SharedRunError("The shared run " + code_ + " cannot be reached");
        if (outcome == Outcome::Done) ++retried;
        // Lost means another workstation already moved the unit; its document is brought up to
        // date here.
        if (outcome == Outcome::Lost) bring_forward(index, version);
    }
    // Only units this call moved are counted.
    return retried;
}

// --- the held unit --------------------------------------------------------------------------------

std::optional<SharedRunQueue::Held> SharedRunQueue::held(std::int64_t index, const std::string& owner) const {
    // A hold belongs to one owner; another worker in this process asking for the same index gets
    // nothing.
    std::lock_guard lock(mutex_);
    const auto it = held_.find(index);
    if (it == held_.end() || it->second.owner != owner) return std::nullopt;
    return it->second;
}

void SharedRunQueue::forget(std::int64_t index) {
    std::lock_guard lock(mutex_);
    held_.erase(index);
}

// Lost when this process no longer holds the unit, when a newer version exists, or when the
// version document no longer matches the owner; each of these drops the hold. Unreachable keeps
// the hold.
SharedRunQueue::Outcome SharedRunQueue::renew_lease(const RunUnit& unit, const std::string& worker) {
    const auto mine = held(unit.index, owner_of(worker));
    if (!mine) return Outcome::Lost;
    const auto claims = db_.collection(kClaims);
    // A later version (a take-over after the lease ran out) ends this worker's hold.
    const auto later = claims.find_one({{"_id", version_id(code_, unit.index, mine->version + 1)}},
                                       {{"projection", {{"_id", 1}}}});
    if (!later) return Outcome::Unreachable;
    if (*later) {
        forget(unit.index);
        return Outcome::Lost;
    }
    // Extends the lease only on the version this worker claimed and only while that version still
    // names it as owner.
    const auto matched = update_one(
        claims, {{"_id", version_id(code_, unit.index, mine->version)}, {"owner", mine->owner}},
        {{"$set", {{"lease_until", mongo::date_value(now_ms() + lease_.count())}}}});
    if (!matched) return Outcome::Unreachable;
    if (*matched == 0) {
        forget(unit.index);
        return Outcome::Lost;
    }
    return Outcome::Done;
}

SharedRunQueue::Outcome SharedRunQueue::finish(const RunUnit& unit, const std::string& worker,
                                               const ordered_json& fields, const char* what) {
    // Fields start from the held version's owner and attempts, with collected 0 and no error, and
    // the given fields override them. A release therefore clears the owner and keeps attempts, and
    // a failure records its error with collected 0.
    const auto mine = held(unit.index, owner_of(worker));
    Outcome outcome = Outcome::Lost;
    if (mine) {
        ordered_json next = {{"owner", mine->owner}, {"attempts", mine->attempts}, {"collected", 0}, {"error", ""}};
        for (auto it = fields.begin(); it != fields.end(); ++it) next[it.key()] = it.value();
        // Advancing from the held version loses to any take-over, because that take-over already
        // inserted the same next version.
        outcome = advance(unit.index, mine->version, std::move(next));
    }
    // Kept when undelivered: the worker may try again while its lease lasts.
    if (mine && outcome != Outcome::Unreachable) forget(unit.index);
    const std::string name = "Shared run " + code_ + ": " + unit.district_row + " / " + unit.sector;
    if (outcome == Outcome::Lost) {
        console_line("[WARNING] " + name + " is no longer this workstation's; not marked " + what);
    } else if (outcome == Outcome::Unreachable) {
        console_line("[ERROR] " + name + " could not be marked " + what +
                     "; it returns to the queue when its lease runs out");
    }
    return outcome;
}

SharedRunQueue::Outcome SharedRunQueue::try_complete(const RunUnit& unit, const std::string& worker,
                                                     std::int64_t collected) {
    return finish(unit, worker, {{"state", "completed"}, {"collected", collected}}, "completed");
}

SharedRunQueue::Outcome SharedRunQueue::try_fail(const RunUnit& unit, const std::string& worker,
                                                 const std::string& error) {
    return finish(unit, worker, {{"state", "failed"}, {"error", error}}, "failed");
}

SharedRunQueue::Outcome SharedRunQueue::try_release(const RunUnit& unit, const std::string& worker) {
    return finish(unit, worker, {{"state", "pending"}, {"owner", ""}}, "pending");
}

// Unreachable counts as still held, so a worker carries on through a brief outage until a newer
// version or a changed owner shows the unit was taken.
bool SharedRunQueue::renew(const RunUnit& unit, const std::string& worker) {
    return renew_lease(unit, worker) != Outcome::Lost;
}

// The outcome is discarded; finish has already printed any warning or error.
void SharedRunQueue::complete(const RunUnit& unit, const std::string& worker, std::int64_t collected) {
    try_complete(unit, worker, collected);
}

void SharedRunQueue::fail(const RunUnit& unit, const std::string& worker, const std::string& error) {
    try_fail(unit, worker, error);
}

void SharedRunQueue::release(const RunUnit& unit, const std::string& worker) { try_release(unit, worker); }

// --- progress -------------------------------------------------------------------------------------

// One grouping on the server: FerretDB reads the collection once for it, where four counts would
// read it four times.
RunProgress SharedRunQueue::progress() const {
    // `total` adds up every state group, pending included. Groups with other state names are only
    // counted in `total`.
    const auto units = db_.collection(kUnits);
    const auto pipeline = mongo::to_bson(
        {{"pipeline",
          {{{"$match", {{"run_id", code_}}}}, {{"$group", {{"_id", "$state"}, {"n", {{"$sum", 1}}}}}}}}});
    mongoc_cursor_t* cursor =
        mongoc_collection_aggregate(units.get(), MONGOC_QUERY_NONE, pipeline.get(), nullptr, nullptr);
    RunProgress counted;
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) {
        const ordered_json group = mongo::to_json(*doc);
        const std::int64_t n = integer_member(group, "n");
        const std::string state = text_member(group, "_id");
        counted.total += n;
        if (state == "completed") counted.completed = n;
        if (state == "failed") counted.failed = n;
        if (state == "in_progress") counted.in_progress = n;
    }
    bson_error_t error;
    // Server errors surface only after the cursor is drained, so they are checked after the loop.
    const bool failed = mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    std::lock_guard lock(mutex_);
    // On failure the last counts that were read successfully are returned, so a transient error
    // does not make the progress display jump back.
    if (failed) {
        console_line("[ERROR] Shared run " + code_ + " progress could not be read: " + mongo::error_text(error));
        return last_progress_;
    }
    last_progress_ = counted;
    return counted;
}

}  // namespace qx
