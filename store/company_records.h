#pragma once
// The application's company records (`companies`, and `business_data` brought from elsewhere):
// the phone check and the save of a run, and the history's reads and deletions by operator.
//
// Documents come out as nlohmann::ordered_json in field order, ObjectIds and dates wrapped as
// store/document_values.h says; an `_id` handed back for a deletion is the value as it was read.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "store/business_record.h"
#include "store/save_result.h"

namespace qx {

// Sees one document of a read; answering false stops the read.
using DocumentVisitor = std::function<bool(nlohmann::ordered_json&& document)>;

class CompanyRecords {
public:
    virtual ~CompanyRecords() = default;

    // "[OK] Quarrix veritabanina baglandi". Creates `companies` with its unique index
    // "unique_phone_per_user" when it is missing.
    virtual bool connect_quarrix() = 0;
    virtual bool is_quarrix_connected() const = 0;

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
    // Listings the outbox of this store's file delivered to the server, by any store object of this
    // process, since the outbox was made (MongoDB only). Only differences of it mean anything.
    virtual std::int64_t outbox_deliveries() { return 0; }

    // Names of the application data's collections (opening it first).
    virtual Result<std::vector<std::string>> quarrix_collection_names() = 0;
    // Every document of `collection` whose `user_id` is `user_id`, whole (or without `_id`), handed
    // to `visit` one by one, newest `created_at` first where the backend has an index for it.
    virtual Status read_operator_documents(const std::string& collection, const std::string& user_id, bool with_id,
                                           const DocumentVisitor& visit) = 0;
    // Deletes the one document whose `_id` equals `id` (as a read handed it), on the connection
    // that is already open. Number deleted (0 or 1).
    virtual Result<std::int64_t> delete_by_id(const std::string& collection, const nlohmann::ordered_json& id) = 0;
    // Inserts one document into a collection of the application data (an `_id` is made when it has
    // none): for tools that bring documents from elsewhere (`business_data`) and for tests.
    virtual Status insert_document(const std::string& collection, const nlohmann::ordered_json& document) = 0;
};

}  // namespace qx
