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

#include "store/business_record.h"
#include "store/mongo.h"

namespace qx {

// Where and how to connect. from_config() reads the deployment configuration (get_config).
struct ConnectionSettings {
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
std::string form_encode(const std::string& text);

// A province as the reference database holds it. `sql_id` and `plaka` are passed through as stored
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

// An open database: the pool it lives on and its name. Shared, so a query that runs while another
// thread replaces the connection finishes on the pool it started with.
struct DatabaseHandle {
    std::shared_ptr<mongo::Pool> pool;
    std::string name;
    mongo::Collection collection(const std::string& collection_name) const { return {pool, name, collection_name}; }
    mongo::Client client() const { return mongo::Client(pool); }
};

class MongoDBManager {
public:
    // Reads the connection settings through get_config at every connection attempt.
    MongoDBManager();
    // Fixed settings (tests, deployment tools).
    explicit MongoDBManager(ConnectionSettings settings);
    ~MongoDBManager();
    MongoDBManager(const MongoDBManager&) = delete;
    MongoDBManager& operator=(const MongoDBManager&) = delete;

    // --- connections ---
    bool connect_regiona();
    bool connect_quarrix();
    // Closes each open connection with its console line.
    void close();
    bool is_regiona_connected() const;
    bool is_quarrix_connected() const;

    // --- reference data ---
    std::vector<ProvinceRecord> get_provinces();
    std::vector<DistrictRecord> get_districts(const nlohmann::ordered_json& province_sql_id);

    // --- company record store ---
    // True when this operator (or, with an empty operator id, anybody) already stores the number in
    // `telefon` or `telefon_2`. `terminal_id` plays no part. False also when the check fails.
    bool check_phone_exists(const std::string& telefon, const std::string& user_id = {},
                            const std::string& terminal_id = {});
    // Stores the record in `companies`; writes the digits-only phones, the dates, the ids and `id`
    // back into `company_data`. (true, "Basarili") or (false, reason).
    std::pair<bool, std::string> save_company(BusinessRecord& company_data, const std::string& user_id = {},
                                              const std::string& terminal_id = {});
    std::int64_t get_company_count();

    // --- other queries on the databases ---
    // The open database, opening it first when needed; nothing when that fails (its lines printed).
    // Use as: if (auto db = manager.quarrix_database()) { auto sent = db->collection("whatsapp_sent"); ... }
    std::optional<DatabaseHandle> quarrix_database();
    std::optional<DatabaseHandle> regiona_database();
    // The handle as it is, without opening (e.g. deletion with the handle that loading opened).
    std::optional<DatabaseHandle> current_quarrix_database() const;
    // Names of the application database's collections; nothing on failure.
    std::optional<std::vector<std::string>> quarrix_collection_names(std::string* error = nullptr);

    // The settings of the next connection attempt (with the password, so never print them).
    ConnectionSettings settings() const;

private:
    enum class Which { Regiona, Quarrix };
    bool connect(Which which);
    bool ensure(Which which);
    std::optional<DatabaseHandle> snapshot(Which which) const;
    std::string redact(std::string text) const;

    std::optional<ConnectionSettings> fixed_settings_;
    std::mutex connect_mutex_;          // one connection attempt at a time
    mutable std::mutex handles_mutex_;  // guards the four members below (held only to copy them)
    std::shared_ptr<mongo::Pool> regiona_client_;
    std::shared_ptr<const DatabaseHandle> regiona_db_;
    std::shared_ptr<mongo::Pool> quarrix_client_;
    std::shared_ptr<const DatabaseHandle> quarrix_db_;
    std::string last_password_;  // of the last attempt, for scrubbing error texts
};

// Local wall-clock time now as milliseconds since the epoch, read as if it were UTC: how the store
// writes `created_at` and `updated_at`.
std::int64_t local_wall_clock_ms();
std::int64_t local_wall_clock_ms(std::chrono::system_clock::time_point when);

}  // namespace qx
