// The company record store: duplicate check by phone number, storing one harvested record, count.
// These run once per harvested listing on the run worker, so the documents are built as BSON
// directly rather than through the JSON layer.
#include "common/console.h"
#include "common/text.h"
#include "store/company_document.h"
#include "store/mongodb/mongodb_manager.h"
#include "store/outbox.h"

namespace qx {
namespace {

// Passes the value's length explicitly; the -1 key length means the key is NUL-terminated.
void append_text(bson_t* doc, const char* key, const std::string& value) {
    bson_append_utf8(doc, key, -1, value.data(), static_cast<int>(value.size()));
}

}  // namespace

bool MongoDBManager::check_phone_exists(const std::string& telefon, const std::string& user_id,
                                        const std::string& /*terminal_id*/) {
    // An unreachable server (nullopt) counts as "not found", so a failed check never blocks
    // saving; `terminal_id` is not used.
    return find_phone(telefon, user_id).value_or(false);
}

std::optional<bool> MongoDBManager::find_phone(const std::string& telefon, const std::string& user_id) {
    const auto db = quarrix_database();
    if (!db) return std::nullopt;
    // Both phone fields are matched against this digits_only form of the number.
    const std::string digits = digits_only(telefon);

    bson_t filter = BSON_INITIALIZER;
    bson_t any_of, either, clause, and_list, by_user;
    // Builds {key: [{telefon: d}, {telefon_2: d}]} inside `parent`. `any_of` and `either` are
    // reused as child buffers, which works because each begin is closed by its end before the next
    // begins.
    auto append_either = [&](bson_t* parent, const char* key) {
        bson_append_array_begin(parent, key, -1, &any_of);
        bson_append_document_begin(&any_of, "0", 1, &either);
        append_text(&either, "telefon", digits);
        bson_append_document_end(&any_of, &either);
        bson_append_document_begin(&any_of, "1", 1, &either);
        append_text(&either, "telefon_2", digits);
        bson_append_document_end(&any_of, &either);
        bson_append_array_end(parent, &any_of);
    };
    // Without a user the filter is the $or alone. With one it becomes {$and: [{$or: ...},
    // {user_id: u}]}, so only that user's records count as duplicates.
    if (user_id.empty()) {
        append_either(&filter, "$or");
    } else {
        bson_append_array_begin(&filter, "$and", -1, &and_list);
        bson_append_document_begin(&and_list, "0", 1, &clause);
        append_either(&clause, "$or");
        bson_append_document_end(&and_list, &clause);
        bson_append_document_begin(&and_list, "1", 1, &by_user);
        append_text(&by_user, "user_id", user_id);
        bson_append_document_end(&and_list, &by_user);
        bson_append_array_end(&filter, &and_list);
    }
    // Returns only `_id` and at most one document: the query only asks whether a match exists.
    bson_t options = BSON_INITIALIZER;
    bson_t projection;
    bson_append_document_begin(&options, "projection", -1, &projection);
    bson_append_int32(&projection, "_id", -1, 1);
    bson_append_document_end(&options, &projection);
    bson_append_int64(&options, "limit", -1, 1);

    mongo::Collection companies = db->collection("companies");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(companies.get(), &filter, &options, nullptr);
    const bson_t* found = nullptr;
    const bool exists = mongoc_cursor_next(cursor, &found);
    bson_error_t error;
    // mongoc_cursor_next returns false both at the end and on error, so the error is checked only
    // when no document came back.
    const bool failed = !exists && mongoc_cursor_error(cursor, &error);
    mongoc_cursor_destroy(cursor);
    bson_destroy(&options);
    // Only the top-level documents are destroyed; each child was closed into its parent by its
    // *_end call.
    bson_destroy(&filter);
    if (failed) {
        console_line("[ERROR] Telefon kontrolu hatasi: " + redact(mongo::error_text(error)));
        return std::nullopt;
    }
    return exists;
}

// Unreachable falls into the default branch, so a direct save reports it as Failed.
SaveResult MongoDBManager::save_result(std::pair<Outcome, std::string> inserted) {
    switch (inserted.first) {
    case Outcome::Saved: return {SaveResult::Kind::Saved, std::move(inserted.second)};
    case Outcome::Duplicate: return {SaveResult::Kind::Duplicate, std::move(inserted.second)};
    default: return {SaveResult::Kind::Failed, std::move(inserted.second)};
    }
}

std::pair<MongoDBManager::Outcome, std::string> MongoDBManager::insert_company(BusinessRecord& company_data,
                                                                               const std::string& user_id,
                                                                               const std::string& terminal_id,
                                                                               std::optional<std::int64_t> created_at) {
    try {
        const auto db = quarrix_database();
        if (!db) return {Outcome::Unreachable, "Veritabani baglantisi yok"};

        prepare_company(company_data, user_id, terminal_id);
        // Applied after prepare_company, so a given creation time wins over whatever it set.
        if (created_at) company_data.created_at = *created_at;

        // The client makes the _id, so it is known even before the server answers.
        bson_oid_t oid;
        // The id is generated client-side from the process and time, with no server round-trip.
        bson_oid_init(&oid, nullptr);
        bson_t doc = BSON_INITIALIZER;
        append_company(&doc, oid, company_data);

        mongo::Collection companies = db->collection("companies");
        bson_error_t error;
        const bool ok = mongoc_collection_insert_one(companies.get(), &doc, nullptr, nullptr, &error);
        bson_destroy(&doc);
        if (!ok) {
            // A unique-key refusal is reported as Duplicate with the phone message, not as an
            // error.
            if (mongo::is_duplicate_key(error)) return {Outcome::Duplicate, duplicate_phone_message(company_data)};
            // Connection failures become Unreachable, which save_company queues instead of
            // dropping.
            return {mongo::is_connection_error(error) ? Outcome::Unreachable : Outcome::Failed,
                    "Hata: " + redact(mongo::error_text(error))};
        }
        // 24 hex characters plus the terminating NUL. `id` is set only after the insert succeeded.
        char hex[25];
        bson_oid_to_string(&oid, hex);
        company_data.id = hex;
        return {Outcome::Saved, "Basarili"};
    } catch (const std::exception& e) {
        return {Outcome::Failed, "Hata: " + redact(e.what())};
    }
}

SaveResult MongoDBManager::save_company(BusinessRecord& company_data, const std::string& user_id,
                                        const std::string& terminal_id) {
    // Without an outbox there is no queueing: an unreachable server ends as Failed.
    if (!outbox_) return save_result(insert_company(company_data, user_id, terminal_id));
    // Serialises queue delivery and direct inserts in this process, so records reach the server in
    // the order they were saved.
    std::lock_guard lock(outbox_mutex_);
    // Behind what already waits, whoever in this process delivers it: the order of the run is kept.
    const auto delivering = outbox_->delivering();
    std::int64_t delivered = 0;
    SaveResult result;
    // While older queued records cannot be delivered, the new record is queued behind them rather
    // than inserted ahead of them. `delivered` receives how many went out.
    if (!deliver_queue(delivered)) {
        result = queue(company_data, user_id, terminal_id, "server not reachable");
    } else if (auto inserted = insert_company(company_data, user_id, terminal_id);
               inserted.first == Outcome::Unreachable) {
        result = queue(company_data, user_id, terminal_id, inserted.second);
    } else {
        result = save_result(std::move(inserted));
    }
    result.delivered_from_outbox = delivered;
    return result;
}

std::int64_t MongoDBManager::get_company_count() {
    const auto db = quarrix_database();
    // A missing connection and a failed count both give 0, the same as an empty collection.
    if (!db) return 0;
    const auto n = db->collection("companies").count(nlohmann::ordered_json::object());
    if (!n) {
        console_line("[ERROR] Firma sayisi alinamadi: " + redact(n.error()));
        return 0;
    }
    return *n;
}

}  // namespace qx
