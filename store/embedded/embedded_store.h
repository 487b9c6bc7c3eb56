#pragma once
// EmbeddedStore: the store in one SQLite file of the working directory (`quarrix.db`, or the path
// of QUARRIX_DB_PATH), no server process at all.
//
// Each collection is a table of whole documents (the BSON bytes as libbson makes them, so every
// field keeps its type and order, `_id` an ObjectId) plus the key columns its queries need:
//   companies, business_data   id, telefon, telefon_2, user_id, created_at, doc
//   provinces                  id, name, doc
//   districts                  id, province_id, name, doc
//   whatsapp_api, whatsapp_sent id, doc
// The key columns have no declared type, so a value keeps its own (the number 1 and the text "1"
// differ, as in MongoDB). A missing key is stored as a zero-length blob, so that documents without
// `user_id` collide in "unique_phone_per_user" as MongoDB's missing values do.
//
// WAL journal, synchronous=FULL (a save that answered is on disk), a busy time-out so that another
// process (quarrix-admin) can write while the application runs. Connections are pooled, one pool per
// process and file for every store object on it (connection_pool.h says why): a thread takes one
// for one operation and gives it back, so no two threads ever share one.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/embedded/connection_pool.h"
#include "store/embedded/sqlite.h"
#include "store/store.h"

typedef struct _bson_t bson_t;

namespace qx {

struct EmbeddedSettings {
    std::string path = "quarrix.db";
    // Loaded into `provinces` and `districts` when both are empty; nothing when the path is empty.
    std::filesystem::path reference_file;
    int busy_timeout_ms = 10000;

    // QUARRIX_DB_PATH through get_config, the shipped data/turkey_regions.json beside the program.
    static EmbeddedSettings from_config();
};

class EmbeddedStore : public Store {
public:
    EmbeddedStore();
    explicit EmbeddedStore(EmbeddedSettings settings);
    ~EmbeddedStore() override;
    EmbeddedStore(const EmbeddedStore&) = delete;
    EmbeddedStore& operator=(const EmbeddedStore&) = delete;

    const char* backend() const override { return "embedded"; }
    std::string location() const override { return settings_.path; }
    std::string last_error() const override;
    std::optional<std::string> unwritable_reason() const override;
    std::string reference_location() const override { return settings_.path; }
    bool shared() const override { return false; }

    bool connect_regiona() override;
    bool connect_quarrix() override;
    void close() override;
    bool is_regiona_connected() const override;
    bool is_quarrix_connected() const override;

    std::vector<ProvinceRecord> get_provinces() override;
    std::vector<DistrictRecord> get_districts(const nlohmann::ordered_json& province_sql_id) override;
    std::optional<std::vector<std::vector<DistrictRecord>>> districts_of_provinces(
        const std::vector<ProvinceRecord>& provinces) override;
    Result<std::int64_t> count_reference(const std::string& collection) override;
    Status replace_reference(const std::string& collection,
                             const std::vector<nlohmann::ordered_json>& documents) override;

    bool check_phone_exists(const std::string& telefon, const std::string& user_id = {},
                            const std::string& terminal_id = {}) override;
    SaveResult save_company(BusinessRecord& company_data, const std::string& user_id = {},
                                              const std::string& terminal_id = {}) override;
    std::int64_t get_company_count() override;

    Result<std::vector<std::string>> quarrix_collection_names() override;
    Status read_operator_documents(const std::string& collection, const std::string& user_id, bool with_id,
                                   const DocumentVisitor& visit) override;
    Result<std::int64_t> delete_by_id(const std::string& collection, const nlohmann::ordered_json& id) override;
    Status insert_document(const std::string& collection, const nlohmann::ordered_json& document) override;

    Result<std::optional<nlohmann::ordered_json>> find_active_gateway() override;
    Status write_gateway(const nlohmann::ordered_json& document) override;
    Status insert_sent_message(const nlohmann::ordered_json& document) override;

    // The statements of the two hot reads, for the plan tests: each must be index lookups only.
    // Parameters: ?1 the digits-only phone, ?2 the operator id (with_user only).
    static const char* phone_check_sql(bool with_user);
    // ?1 the operator id, ?2 the page size.
    static const char* history_page_sql();

private:
    class Lease;
    std::shared_ptr<sqlite::ConnectionPool> pool();
    bool connect(bool regiona);
    bool ensure(bool regiona);
    void load_shipped_reference(sqlite::Connection& db);
    void replace_reference(sqlite::Connection& db, const std::string& collection,
                           const std::vector<nlohmann::ordered_json>& documents);
    void insert_into(sqlite::Connection& db, const std::string& table, const bson_t& doc);

    EmbeddedSettings settings_;
    std::mutex connect_mutex_;
    mutable std::mutex mutex_;  // guards everything below
    std::shared_ptr<sqlite::ConnectionPool> pool_;  // this process's connections to the file
    bool regiona_open_ = false;
    bool quarrix_open_ = false;
    std::string last_error_;
    std::optional<std::string> unwritable_reason_;
};

}  // namespace qx
