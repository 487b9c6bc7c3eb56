#pragma once
// The history window's database side: reading one operator's documents (from `business_data`
// when the application database has that collection, else from `companies`) and deleting
// documents by `_id`. The record export of the main window reads through read_operator_records.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "history/history_document.h"

namespace qx {

class CompanyRecords;

// `business_data` when the database holds a collection of that name, else `companies`.
std::string history_collection_name(const std::vector<std::string>& collection_names);

// Orders documents by `created_at`, newest first, the way the database sorts that field
// descending (by type first: dates, then flags, ids, other values, text, numbers, and documents
// without the field last). Documents with equal values keep their order.
void sort_newest_first(std::vector<HistoryDocument>& documents);
// The same order as positions: `created[i]` is document i's `created_at` (null when it has none).
std::vector<std::uint32_t> newest_first_order(const std::vector<HistoryValue>& created);
// A document's `created_at`, or null when it has none.
HistoryValue created_at_of(const HistoryDocument& document);

struct HistoryLoad {
    enum class Status { Ok, NotConnected, Failed };
    Status status = Status::Ok;
    std::string error;       // Failed: the failure's text
    std::string collection;  // the collection read
    std::vector<HistoryDocument> documents;  // newest first
};

struct HistoryDeletion {
    int deleted = 0;
    int failed = 0;
};

class HistoryStore {
public:
    explicit HistoryStore(CompanyRecords& manager) : manager_(manager) {}

    // The operator's documents, whole, newest first (`created_at` descending). Opens the application
    // connection when it is not open. The documents are sorted here rather than by the server: the
    // server's in-memory sort has a size limit that a large history would exceed, and it doubles
    // the read time on FerretDB. An empty operator id answers an empty list (never other
    // operators' documents). Prints the "[DATA HISTORY] ..." console lines.
    HistoryLoad load(const std::string& user_id);
    // The same read, handing each document to `take` as it arrives (in the backend's order) instead
    // of keeping it; `take` answers false to stop the read, which then answers Ok with what it had.
    // `documents` of the answer stays empty.
    HistoryLoad read(const std::string& user_id, const std::function<bool(HistoryDocument&&)>& take);

    // Deletes each document by its `_id`, one after the other: deleted when the server reports one
    // document deleted, else failed (also a document without `_id`; an error prints
    // "[ERROR] Failed to delete record: {error}"). Fails when the collection cannot be chosen (the
    // collection list cannot be read).
    Result<HistoryDeletion> delete_documents(const std::vector<const HistoryDocument*>& documents);

private:
    CompanyRecords& manager_;
};

// Every document of `companies` whose `user_id` is `user_id`, without `_id`, in the order the
// database returns them. Fails when the database cannot be reached (`connected` tells a connection
// failure from a failed query) or when `stop` was set meanwhile ("Cancelled").
Result<std::vector<HistoryDocument>> read_operator_records(CompanyRecords& manager, const std::string& user_id,
                                                           bool* connected = nullptr,
                                                           const std::atomic<bool>* stop = nullptr);

}  // namespace qx
