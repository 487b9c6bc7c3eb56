#pragma once
// Store: everything the application keeps, behind one interface with two backends.
//
//   embedded  (store/embedded)  a SQLite file in the working directory; the default
//   mongodb   (store/mongodb)   a MongoDB deployment shared by a team (MONGODB_URI or MONGODB_HOST)
//
// Both keep the same documents (BSON, `_id` an ObjectId), take the same collection names and print
// the same console lines. The two "connections" of the reference data and the application data are
// kept apart in the interface, because the MongoDB backend opens two databases; the embedded one
// opens both in its one file.
//
// Nothing throws: failures print one console line and answer false, an empty list, 0 or
// (false, message), as each operation says.
#include <bson/bson.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/business_record.h"
#include "store/save_result.h"

namespace qx {

// A province as the reference data holds it. `sql_id` and `plaka` are passed through as stored
// (null when the document lacks them); key() is `sql_id`, or `plaka` when there is no `sql_id`.
struct ProvinceRecord {
    std::string name;
    nlohmann::ordered_json sql_id;
    nlohmann::ordered_json plaka;
    const nlohmann::ordered_json& key() const { return sql_id.is_null() ? plaka : sql_id; }
};

struct DistrictRecord {
    std::string name;
    nlohmann::ordered_json sql_id;
};

// Sees one document of a read; answering false stops the read. An interface rather than a
// std::function, which would drop bson_t's alignment attribute. Made with visit_documents(lambda).
class DocumentVisitor {
public:
    virtual ~DocumentVisitor() = default;
    virtual bool operator()(const bson_t* document) const = 0;
};

template <class F>
class DocumentVisitorOf : public DocumentVisitor {
public:
    explicit DocumentVisitorOf(F f) : f_(std::move(f)) {}
    bool operator()(const bson_t* document) const override { return f_(document); }

private:
    F f_;
};

template <class F>
DocumentVisitorOf<F> visit_documents(F f) {
    return DocumentVisitorOf<F>(std::move(f));
}

class Store {
public:
    virtual ~Store() = default;

    // "embedded" or "mongodb".
    virtual const char* backend() const = 0;
    // Where the data lives, for messages: the file, or the server without its login.
    virtual std::string location() const = 0;
    // The reason of the last failed connection attempt (empty when none), for the error box.
    virtual std::string last_error() const = 0;

    // --- connections: "[OK] Regiona veritabanina baglandi" / "[OK] Quarrix veritabanina baglandi" ---
    virtual bool connect_regiona() = 0;
    // Creates `companies` with its unique index "unique_phone_per_user" when it is missing.
    virtual bool connect_quarrix() = 0;
    virtual void close() = 0;
    virtual bool is_regiona_connected() const = 0;
    virtual bool is_quarrix_connected() const = 0;

    // --- reference data (names in byte order) ---
    virtual std::vector<ProvinceRecord> get_provinces() = 0;
    virtual std::vector<DistrictRecord> get_districts(const nlohmann::ordered_json& province_sql_id) = 0;
    // For each province, in the given order, its districts in name order, in one read. Nothing when
    // the read fails (with a console line).
    virtual std::optional<std::vector<std::vector<DistrictRecord>>> districts_of_provinces(
        const std::vector<ProvinceRecord>& provinces) = 0;
    // Number of documents of `provinces` or `districts`; nothing on failure.
    virtual std::optional<std::int64_t> count_reference(const std::string& collection, std::string* error) = 0;
    // Empties the reference collection and stores `documents` in it, in one step.
    virtual bool replace_reference(const std::string& collection, const std::vector<nlohmann::ordered_json>& documents,
                                   std::string* error) = 0;

    // --- company records ---
    // True when this operator (or, with an empty operator id, anybody) already stores the number in
    // `telefon` or `telefon_2`. `terminal_id` plays no part. False also when the check fails.
    virtual bool check_phone_exists(const std::string& telefon, const std::string& user_id = {},
                                    const std::string& terminal_id = {}) = 0;
    // Stores the record in `companies`; writes the digits-only phones, the dates, the ids and `id`
    // back into `company_data`. Saved with "Basarili", or what else it came to, with the reason.
    virtual SaveResult save_company(BusinessRecord& company_data, const std::string& user_id = {},
                                                      const std::string& terminal_id = {}) = 0;
    virtual std::int64_t get_company_count() = 0;
    // Listings that wait in the outbox for a server that could not be reached (MongoDB only).
    virtual std::int64_t waiting_count() { return 0; }

    // --- history: reads by operator and deletions by `_id` ---
    // Names of the application data's collections (opening it first); nothing on failure.
    virtual std::optional<std::vector<std::string>> quarrix_collection_names(std::string* error = nullptr) = 0;
    // Every document of `collection` whose `user_id` is `user_id`, whole (or without `_id`), handed
    // to `visit` one by one, newest `created_at` first where the backend has an index for it. False
    // with `error` set on failure.
    virtual bool read_operator_documents(const std::string& collection, const std::string& user_id, bool with_id,
                                         const DocumentVisitor& visit, std::string* error) = 0;
    // Deletes the one document whose `_id` equals the `_id` of `id_document` ({"_id": value}), on
    // the connection that is already open. Number deleted (0 or 1); nothing, with `error`, on failure.
    virtual std::optional<std::int64_t> delete_by_id(const std::string& collection, const bson_t& id_document,
                                                     std::string* error) = 0;

    // Inserts one document into a collection of the application data (an `_id` is made when it has
    // none): for tools that bring documents from elsewhere (`business_data`) and for tests.
    virtual bool insert_document(const std::string& collection, const nlohmann::ordered_json& document,
                                 std::string* error) = 0;

    // --- WhatsApp gateway document (`whatsapp_api`) and sent log (`whatsapp_sent`) ---
    // The first document whose `is_active` is true: the outer optional is empty on failure.
    virtual std::optional<std::optional<nlohmann::ordered_json>> find_active_gateway(std::string* error) = 0;
    // Removes the documents of the same `instance_name`, marks every other active document inactive
    // (only when the new one is active) and inserts `document`, in one step.
    virtual bool write_gateway(const nlohmann::ordered_json& document, std::string* error) = 0;
    // Inserts one log document (an `_id` is made when it has none).
    virtual bool insert_sent_message(const nlohmann::ordered_json& document, std::string* error) = 0;
};

// True when the deployment names a MongoDB server (MONGODB_URI or MONGODB_HOST, through get_config).
bool mongodb_configured();
// The configured backend: MongoDB when mongodb_configured(), else the embedded file. Connects nothing.
std::unique_ptr<Store> make_store();

// Local wall-clock time now as milliseconds since the epoch, read as if it were UTC: how the store
// writes `created_at` and `updated_at`.
std::int64_t local_wall_clock_ms();
std::int64_t local_wall_clock_ms(std::chrono::system_clock::time_point when);

}  // namespace qx
