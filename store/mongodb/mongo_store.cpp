// The MongoDB backend's share of the store interface beyond connections and company records:
// reference data in bulk, the history's reads and deletions, the gateway document and the sent log.
#include "common/console.h"
#include "store/mongodb/mongodb_manager.h"

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;

}  // namespace

std::optional<std::vector<std::vector<DistrictRecord>>> MongoDBManager::districts_of_provinces(
    const std::vector<ProvinceRecord>& provinces) {
    std::vector<std::vector<DistrictRecord>> out(provinces.size());
    if (provinces.empty()) return out;
    const auto db = regiona_database();
    if (!db) return std::nullopt;

    ordered_json keys = ordered_json::array();
    for (const auto& p : provinces) keys.push_back(p.key());
    const auto found = db->collection("districts")
                           .find({{"province_id", {{"$in", keys}}}},
                                 {{"projection", {{"_id", 0}, {"province_id", 1}, {"name", 1}, {"sql_id", 1}}},
                                  {"sort", {{"name", 1}}}});
    if (!found) {
        console_line("[ERROR] Ilce listesi alinamadi: " + redact(found.error()));
        return std::nullopt;
    }
    // Sorted by name on the server, so each province's share stays in name order. A key shared by
    // two provinces gives both the same districts, as two separate queries would.
    for (const auto& doc : *found) {
        const auto province_id = doc.find("province_id");
        if (province_id == doc.end()) continue;
        DistrictRecord d;
        const auto name = doc.find("name");
        if (name != doc.end() && name->is_string()) d.name = name->get<std::string>();
        d.sql_id = doc.value("sql_id", ordered_json());
        for (std::size_t i = 0; i < provinces.size(); ++i) {
            if (provinces[i].key() == *province_id) out[i].push_back(d);
        }
    }
    return out;
}

Result<std::int64_t> MongoDBManager::count_reference(const std::string& collection) {
    const auto db = regiona_database();
    if (!db) return fail("no connection to the reference database");
    auto n = db->collection(collection).count(ordered_json::object());
    if (!n) return failed(n);
    return n;
}

Status MongoDBManager::replace_reference(const std::string& collection, const std::vector<ordered_json>& documents) {
    const auto db = regiona_database();
    if (!db) return fail("no connection to the reference database");
    const auto target = db->collection(collection);
    if (const auto deleted = target.delete_many(ordered_json::object()); !deleted) return failed(deleted);
    if (const auto inserted = target.insert_many(documents); !inserted) return failed(inserted);
    if (collection == "districts") {
        // The main window asks for one province's districts at a time.
        ordered_json reply;
        bson_error_t failure;
        const ordered_json command = {{"createIndexes", collection},
                                      {"indexes", {{{"key", {{"province_id", 1}}}, {"name", "by_province"}}}}};
        if (!db->client().command(db->name, command, &reply, &failure)) {
            console_line("[WARNING] " + collection + ": index not created: " + redact(mongo::error_text(failure)));
        }
    }
    return {};
}

Status MongoDBManager::read_operator_documents(const std::string& collection, const std::string& user_id, bool with_id,
                                               const DocumentVisitor& visit) {
    const auto db = quarrix_database();
    if (!db) return fail("Database connection failed");
    // No server sort: FerretDB sorts by decoding every document, and a server's in-memory sort has
    // a size limit that a large history exceeds. The caller orders what it reads.
    mongo::BsonPtr filter, options;
    BSON_APPEND_UTF8(filter.get(), "user_id", user_id.c_str());
    if (!with_id) {
        bson_t projection;
        BSON_APPEND_DOCUMENT_BEGIN(options.get(), "projection", &projection);
        BSON_APPEND_INT32(&projection, "_id", 0);
        bson_append_document_end(options.get(), &projection);
    }
    mongo::Collection target = db->collection(collection);
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(target.get(), filter.get(), options.get(), nullptr);
    const bson_t* doc = nullptr;
    bool go_on = true;
    while (go_on && mongoc_cursor_next(cursor, &doc)) go_on = visit(mongo::to_json(*doc));
    bson_error_t failure;
    const bool failed = mongoc_cursor_error(cursor, &failure);
    mongoc_cursor_destroy(cursor);
    if (failed) return fail(redact(mongo::error_text(failure)));
    return {};
}

Result<std::int64_t> MongoDBManager::delete_by_id(const std::string& collection, const ordered_json& id) {
    const auto db = current_quarrix_database();
    if (!db) return fail("Database connection failed");
    mongo::Collection target = db->collection(collection);
    const auto filter = mongo::to_bson(ordered_json{{"_id", id}});
    bson_t reply;
    bson_error_t failure;
    const bool ok = mongoc_collection_delete_one(target.get(), filter.get(), nullptr, &reply, &failure);
    std::int64_t deleted = 0;
    bson_iter_t iter;
    if (ok && bson_iter_init_find(&iter, &reply, "deletedCount")) deleted = bson_iter_as_int64(&iter);
    bson_destroy(&reply);
    if (!ok) return fail(redact(mongo::error_text(failure)));
    return deleted;
}

Result<std::optional<ordered_json>> MongoDBManager::find_active_gateway() {
    const auto db = current_quarrix_database();
    if (!db) return fail("MongoDB connection failed");
    // The first active document in natural order: no sort.
    auto found = db->collection("whatsapp_api").find_one(ordered_json{{"is_active", true}}, ordered_json::object());
    if (!found) return failed(found);
    return found;
}

// The team's gateway changes in one write: the document readers take is replaced in place, and a
// new one is inserted only when there is none. A standalone server and FerretDB offer no
// transaction, so the clean-up after it (other documents of the instance, other active documents)
// may stop half-way without ever leaving the team with no active gateway or with the old one first.
Status MongoDBManager::write_gateway(const ordered_json& document) {
    const auto db = quarrix_database();
    if (!db) return fail("no connection to the application database");
    const auto collection = db->collection("whatsapp_api");
    const ordered_json instance = document.value("instance_name", ordered_json(""));
    const bool active = document.value("is_active", false);
    const ordered_json only_id = {{"projection", {{"_id", 1}}}};
    // Active: the first active document, which readers take (no sort: natural order, as they read).
    Result<std::optional<ordered_json>> target = std::optional<ordered_json>();
    if (active) target = collection.find_one(ordered_json{{"is_active", true}}, only_id);
    if (!target) return failed(target);
    if (!target->has_value()) {
        target = collection.find_one(ordered_json{{"instance_name", instance}}, only_id);
        if (!target) return failed(target);
    }
    ordered_json id;
    if (target->has_value()) {
        id = (**target)["_id"];
        ordered_json replacement = document;
        replacement.erase("_id");
        if (const auto replaced = collection.replace_one(ordered_json{{"_id", id}}, replacement); !replaced) {
            return failed(replaced);
        }
    } else if (const auto inserted = collection.insert_one(document)) {
        id = *inserted;
    } else {
        return failed(inserted);
    }
    const ordered_json others = {{"$ne", id}};
    if (const auto deleted = collection.delete_many(ordered_json{{"instance_name", instance}, {"_id", others}}); !deleted) {
        return failed(deleted);
    }
    if (active) {
        const auto updated = collection.update_many(ordered_json{{"is_active", true}, {"_id", others}},
                                                    ordered_json{{"$set", {{"is_active", false}}}});
        if (!updated) return failed(updated);
    }
    return {};
}

Status MongoDBManager::insert_document(const std::string& collection, const ordered_json& document) {
    const auto db = quarrix_database();
    if (!db) return fail("no database connection");
    if (const auto inserted = db->collection(collection).insert_one(document); !inserted) return failed(inserted);
    return {};
}

Status MongoDBManager::insert_sent_message(const ordered_json& document) {
    return insert_document("whatsapp_sent", document);
}

}  // namespace qx
