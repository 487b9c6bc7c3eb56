/*
 * Team runs are kept only by a MongoDB store. Both functions look up its Quarrix database and
 * answer nothing when there is none. Otherwise SharedRunQueue creates or joins the run, and its
 * SharedRunError passes through to the caller.
 */
#include "store/team_run.h"

#include "store/mongodb/mongodb_manager.h"
#include "store/mongodb/shared_run_queue.h"

namespace qx {
namespace {

std::optional<DatabaseHandle> team_database(Store& store) {
    // The cast yields null for any other kind of Store, so such a store simply has no team runs.
    auto* mongo = dynamic_cast<MongoDBManager*>(&store);
    return mongo ? mongo->quarrix_database() : std::nullopt;
}

}  // namespace

std::shared_ptr<TeamRun> create_team_run(Store& store, const std::string& user_id, const std::string& installation_id,
                                         const std::vector<RunUnit>& units, std::chrono::milliseconds lease) {
    const auto db = team_database(store);
    if (!db) return nullptr;
    return SharedRunQueue::create(*db, user_id, installation_id, units, lease);
}

std::shared_ptr<TeamRun> join_team_run(Store& store, const std::string& code, const std::string& user_id,
                                       const std::string& installation_id) {
    const auto db = team_database(store);
    if (!db) return nullptr;
    return SharedRunQueue::join(*db, code, user_id, installation_id);
}

}  // namespace qx
