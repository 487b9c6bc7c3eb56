#pragma once
// MongoDBManager: the two connections to the one MongoDB server (the reference database with the
// provinces and districts, the application database with the stored records) and the operations
// on them. Each connection is a client pool, so the UI thread and the run worker share it; opening
// a connection happens under one lock per manager, queries run without it.
//
// Nothing throws: failures print one console line and answer false, an empty list, 0 or
// (false, message). The database password never appears in a console line or a message.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http_session.h"  // form_encode
#include "store/mongodb/mongo.h"
#include "store/store.h"

namespace qx {

// Where and how to connect. from_config() reads the deployment configuration (get_config).
struct ConnectionSettings {
    // A whole connection string (TLS options, replica sets, mongodb+srv); when set, host, port,
    // user name and password are not used. The database names still come from the two keys below.
    std::string uri;
    std::string host = "127.0.0.1";
    std::string port = "27017";
    std::string username = "admin";
    std::string password;
    std::string regiona_db = "placedex";
    std::string quarrix_db = "quarrix";
    std::chrono::milliseconds server_selection_timeout{5000};

    static ConnectionSettings from_config();
};

// "mongodb://{user}:{password}@{host}:{port}/{db}?authSource=admin" with user name and password in
// form encoding (letters, digits, "_.-~" kept, space as "+", everything else %XX per UTF-8 byte).
std::string connection_string(const ConnectionSettings& settings, const std::string& database);

// An open database: the pool it lives on and its name. Shared, so a query that runs while another
// thread replaces the connection finishes on the pool it started with.
struct DatabaseHandle {
    std::shared_ptr<mongo::Pool> pool;
    std::string name;
    mongo::Collection collection(const std::string& collection_name) const { return {pool, name, collection_name}; }
    mongo::Client client() const { return mongo::Client(pool); }
};

class MongoDBManager : public Store {
public:
    // Reads the connection settings through get_config at every connection attempt.
    MongoDBManager();
    // Fixed settings (tests, deployment tools).
    explicit MongoDBManager(ConnectionSettings settings);
    ~MongoDBManager() override;
    MongoDBManager(const MongoDBManager&) = delete;
    MongoDBManager& operator=(const MongoDBManager&) = delete;

    // --- connections ---
    bool connect_regiona() override;
    bool connect_quarrix() override;
    // Closes each open connection with its console line.
    void close() override;
    bool is_regiona_connected() const override;
    bool is_quarrix_connected() const override;

    // --- reference data ---
    std::vector<ProvinceRecord> get_provinces() override;
    std::vector<DistrictRecord> get_districts(const nlohmann::ordered_json& province_sql_id) override;

    // --- company record store ---
    // True when this operator (or, with an empty operator id, anybody) already stores the number in
    // `telefon` or `telefon_2`. `terminal_id` plays no part. False also when the check fails.
    bool check_phone_exists(const std::string& telefon, const std::string& user_id = {},
                            const std::string& terminal_id = {}) override;
    // Stores the record in `companies`; writes the digits-only phones, the dates, the ids and `id`
    // back into `company_data`. (true, "Basarili") or (false, reason).
    SaveResult save_company(BusinessRecord& company_data, const std::string& user_id = {},
                                              const std::string& terminal_id = {}) override;
    std::int64_t get_company_count() override;
    // With an outbox, a save that cannot reach the server is queued there instead of lost:
    // (false, "queued ...") and a console line; the queue is emptied, oldest first and each with
    // its duplicate check, before the next save and when the application connection opens.
    void set_outbox(std::shared_ptr<class Outbox> outbox);
    std::int64_t outbox_deliveries() override;
    std::int64_t waiting_count() override;
    // Delivers what waits; false when the server still cannot be reached (the rest stays queued).
    bool drain_outbox();

    const char* backend() const override { return "mongodb"; }
    std::string location() const override;
    std::string last_error() const override;
    // The reference database's name.
    std::string reference_location() const override;
    bool shared() const override { return true; }
    std::optional<std::vector<std::vector<DistrictRecord>>> districts_of_provinces(
        const std::vector<ProvinceRecord>& provinces) override;
    Result<std::int64_t> count_reference(const std::string& collection) override;
    Status replace_reference(const std::string& collection,
                             const std::vector<nlohmann::ordered_json>& documents) override;
    Status read_operator_documents(const std::string& collection, const std::string& user_id, bool with_id,
                                   const DocumentVisitor& visit) override;
    Result<std::int64_t> delete_by_id(const std::string& collection, const nlohmann::ordered_json& id) override;
    Status insert_document(const std::string& collection, const nlohmann::ordered_json& document) override;
    Result<std::optional<nlohmann::ordered_json>> find_active_gateway() override;
    Status write_gateway(const nlohmann::ordered_json& document) override;
    Status insert_sent_message(const nlohmann::ordered_json& document) override;

    // --- other queries on the databases ---
    // The open database, opening it first when needed; nothing when that fails (its lines printed).
    // Use as: if (auto db = manager.quarrix_database()) { auto sent = db->collection("whatsapp_sent"); ... }
    std::optional<DatabaseHandle> quarrix_database();
    std::optional<DatabaseHandle> regiona_database();
    // The handle as it is, without opening (e.g. deletion with the handle that loading opened).
    std::optional<DatabaseHandle> current_quarrix_database() const;
    // Names of the application database's collections; nothing on failure.
    Result<std::vector<std::string>> quarrix_collection_names() override;

    // The settings of the next connection attempt (with the password, so never print them).
    ConnectionSettings settings() const;

private:
    enum class Which { Regiona, Quarrix };
    bool connect(Which which);
    // The client's address for `database` with its credentials and time-outs (the password it
    // carries kept for redaction); nothing, with `error` set, when it cannot be read.
    mongoc_uri_t* client_uri(const ConnectionSettings& s, const std::string& database, bson_error_t& error);
    bool ensure(Which which);
    std::optional<DatabaseHandle> snapshot(Which which) const;
    std::string redact(std::string text) const;
    // A failed call's reason as the log may show it.
    template <class T>
    Failure failed(const Result<T>& result) const {
        return fail(redact(result.error()));
    }
    enum class Outcome { Saved, Duplicate, Unreachable, Failed };
    // `created_at`: the time a listing from the outbox was harvested (else now).
    static SaveResult save_result(std::pair<Outcome, std::string> inserted);
    std::pair<Outcome, std::string> insert_company(BusinessRecord& company_data, const std::string& user_id,
                                                   const std::string& terminal_id,
                                                   std::optional<std::int64_t> created_at = std::nullopt);
    // The phone check; nothing when the server did not answer (with a console line).
    std::optional<bool> find_phone(const std::string& telefon, const std::string& user_id);
    SaveResult queue(const BusinessRecord& company_data, const std::string& user_id,
                                       const std::string& terminal_id, const std::string& reason);
    // Runs under outbox_mutex_ and the outbox's delivery lock; adds the listings it stored to
    // `delivered` and to the outbox's count.
    bool deliver_queue(std::int64_t& delivered);

    std::optional<ConnectionSettings> fixed_settings_;
    std::mutex connect_mutex_;          // one connection attempt at a time
    mutable std::mutex handles_mutex_;  // guards the four members below (held only to copy them)
    std::shared_ptr<mongo::Pool> regiona_client_;
    std::shared_ptr<const DatabaseHandle> regiona_db_;
    std::shared_ptr<mongo::Pool> quarrix_client_;
    std::shared_ptr<const DatabaseHandle> quarrix_db_;
    std::string last_password_;  // of the last attempt, for scrubbing error texts
    std::string last_userinfo_;  // the connection string's own user info, as written
    std::string last_error_;     // of the last failed attempt, scrubbed
    std::shared_ptr<class Outbox> outbox_;
    std::mutex outbox_mutex_;  // guards outbox_; the outbox itself allows one delivery at a time
};

}  // namespace qx
