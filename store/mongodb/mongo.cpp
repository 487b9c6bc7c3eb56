/*
 * Wraps the libmongoc C driver in RAII types and helpers that report failures as values. Pool owns
 * a client pool and runs the one-time driver init. Client pops a client and pushes it back on
 * destruction, holding a shared_ptr so the pool outlives it. Collection holds its own Client and a
 * collection handle made from it. The Collection methods convert JSON filters, options and
 * documents to BSON, make one driver call, and return Result or Status with the driver's message;
 * exceptions from the conversions are caught and returned the same way.
 */
#include "store/mongodb/mongo.h"

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "common/console.h"

namespace qx::mongo {
namespace {

void log_handler(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    // libmongoc logs every connection event, down to DEBUG, and repeats errors that the calling code
    // reports in its own words. Only what would otherwise go unseen reaches the console.
    if (level <= MONGOC_LOG_LEVEL_CRITICAL) {
        console_line(std::string("[ERROR] ") + (domain ? domain : "mongoc") + ": " + (message ? message : ""));
    }
}

}  // namespace

void init() {
    static std::once_flag once;
    // call_once makes concurrent first calls initialise the driver exactly once. Pool::create
    // calls init(), so callers of the pool need not.
    std::call_once(once, [] {
        mongoc_init();
        mongoc_log_set_handler(log_handler, nullptr);
    });
}

std::string error_text(const bson_error_t& error) {
    // Falls back to the numeric code when the driver left the message empty.
    if (error.message[0] != '\0') return error.message;
    return "code " + std::to_string(error.code);
}

bool is_connection_error(const bson_error_t& error) {
    // Server-selection and stream failures always count as connection errors. Server and
    // write-concern errors count only for the listed codes, and every other domain counts as not a
    // connection error.
    if (error.domain == MONGOC_ERROR_SERVER_SELECTION || error.domain == MONGOC_ERROR_STREAM) return true;
    if (error.domain != MONGOC_ERROR_SERVER && error.domain != MONGOC_ERROR_WRITE_CONCERN) return false;
    switch (error.code) {
    case 6:      // HostUnreachable
    case 7:      // HostNotFound
    case 89:     // NetworkTimeout
    case 91:     // ShutdownInProgress
    case 189:    // PrimarySteppedDown
    case 262:    // ExceededTimeLimit
    case 9001:   // SocketException
    case 10107:  // NotWritablePrimary
    case 11600:  // InterruptedAtShutdown
    case 11602:  // InterruptedDueToReplStateChange
    case 13435:  // NotPrimaryNoSecondaryOk
    case 13436:  // NotPrimaryOrSecondary
        return true;
    default: return false;
    }
}

bool is_duplicate_key(const bson_error_t& error) {
    // Compares the code alone, whatever the domain.
    if (error.code == MONGOC_ERROR_DUPLICATE_KEY) return true;
    // Some servers report the refusal only in the message text.
    std::string text = error.message;
    // The message is lower-cased so "E11000" and "e11000" both match.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("e11000") != std::string::npos;
}

// --- Pool -------------------------------------------------------------------------------------

std::shared_ptr<Pool> Pool::create(const mongoc_uri_t* uri, bson_error_t* error) {
    init();
    // On failure the driver fills `error` and the caller gets nullptr.
    mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, error);
    if (!pool) return nullptr;
    // Error API version 2 reports server errors under MONGOC_ERROR_SERVER, the domain
    // is_connection_error tests.
    mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
    mongoc_client_pool_set_appname(pool, "quarrix");
    return std::shared_ptr<Pool>(new Pool(pool));
}

Pool::~Pool() { mongoc_client_pool_destroy(pool_); }

// --- Client -----------------------------------------------------------------------------------

Client::Client(std::shared_ptr<Pool> pool) : pool_(std::move(pool)), client_(mongoc_client_pool_pop(pool_->get())) {}

Client::~Client() {
    // A moved-from Client has a null `client_` (and an empty `pool_`), so it neither pushes twice
    // nor touches the pool.
    if (client_) mongoc_client_pool_push(pool_->get(), client_);
}

Client::Client(Client&& other) noexcept : pool_(std::move(other.pool_)), client_(other.client_) {
    other.client_ = nullptr;
}

bool Client::command(const std::string& db, const ordered_json& cmd, ordered_json* reply, bson_error_t* error) const {
    const auto command = to_bson(cmd);
    bson_t answer;
    // The driver initialises `answer` even on failure, so it can be converted and destroyed either
    // way, and `reply` also gets the failed command's reply.
    const bool ok = mongoc_client_command_simple(client_, db.c_str(), command.get(), nullptr, &answer, error);
    if (reply) *reply = to_json(answer);
    bson_destroy(&answer);
    return ok;
}

// --- Collection -------------------------------------------------------------------------------

Collection::Collection(std::shared_ptr<Pool> pool, const std::string& database, const std::string& name)
    : client_(std::move(pool)),
      name_(name),
      collection_(mongoc_client_get_collection(client_.get(), database.c_str(), name.c_str())) {}

Collection::~Collection() {
    // Runs before the `client_` member is destroyed, so the collection handle is freed before its
    // client goes back to the pool.
    if (collection_) mongoc_collection_destroy(collection_);
}

Collection::Collection(Collection&& other) noexcept
    : client_(std::move(other.client_)), name_(std::move(other.name_)), collection_(other.collection_) {
    other.collection_ = nullptr;
}

namespace {

ordered_json with_id_first(const ordered_json& document) {
    // An existing `_id` is kept where it is. Otherwise a new one is put first and the other
    // members follow in their original order.
    if (document.contains("_id")) return document;
    ordered_json out = ordered_json::object();
    out["_id"] = new_object_id();
    for (auto it = document.begin(); it != document.end(); ++it) out[it.key()] = it.value();
    return out;
}

}  // namespace

Result<std::vector<ordered_json>> Collection::find(const ordered_json& filter, const ordered_json& options) const {
    try {
        const auto query = to_bson(filter);
        const auto opts = to_bson(options);
        mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection_, query.get(), opts.get(), nullptr);
        std::vector<ordered_json> out;
        const bson_t* doc = nullptr;
        while (mongoc_cursor_next(cursor, &doc)) out.push_back(to_json(*doc));
        bson_error_t failure;
        const bool failed = mongoc_cursor_error(cursor, &failure);
        mongoc_cursor_destroy(cursor);
        if (failed) {
            return fail(error_text(failure));
        }
        return out;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<std::optional<ordered_json>> Collection::find_one(const ordered_json& filter, const ordered_json& options) const {
    // Options that are not an object are replaced, and any caller `limit` is overridden with 1.
    ordered_json limited = options.is_object() ? options : ordered_json::object();
    limited["limit"] = 1;
    auto found = find(filter, limited);
    if (!found) return fail(found.error());
    if (found->empty()) return std::optional<ordered_json>();
    return std::optional<ordered_json>(std::move(found->front()));
}

Result<ordered_json> Collection::insert_one(const ordered_json& document) const {
    try {
        const ordered_json full = with_id_first(document);
        const auto doc = to_bson(full);
        bson_error_t failure;
        if (!mongoc_collection_insert_one(collection_, doc.get(), nullptr, nullptr, &failure)) {
            return fail(error_text(failure));
        }
        // Returns the `_id` actually inserted: the caller's own, or the generated one.
        return full["_id"];
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Status Collection::insert_many(const std::vector<ordered_json>& documents) const {
    // An empty list succeeds without contacting the server.
    if (documents.empty()) return {};
    mongoc_bulk_operation_t* bulk = nullptr;
    try {
        // Default options make the bulk write ordered: the server stops at the first failing
        // document, and the documents before it stay inserted.
        bulk = mongoc_collection_create_bulk_operation_with_opts(collection_, nullptr);
        bson_error_t failure;
        for (const auto& document : documents) {
            const auto doc = to_bson(with_id_first(document));
            if (!mongoc_bulk_operation_insert_with_opts(bulk, doc.get(), nullptr, &failure)) {
                mongoc_bulk_operation_destroy(bulk);
                return fail(error_text(failure));
            }
        }
        // execute returns a server id, which is 0 on failure.
        const bool ok = mongoc_bulk_operation_execute(bulk, nullptr, &failure) != 0;
        mongoc_bulk_operation_destroy(bulk);
        if (!ok) return fail(error_text(failure));
        return {};
    } catch (const std::exception& e) {
        mongoc_bulk_operation_destroy(bulk);
        return fail(e.what());
    }
}

namespace {

enum class Write { DeleteOne, DeleteMany, ReplaceOne, UpdateMany };

// Runs one write; the number of documents deleted (deletes) or matched (the others).
Result<std::int64_t> run_write(mongoc_collection_t* collection, Write write, const ordered_json& filter,
                               const ordered_json& change) {
    try {
        const auto selector = to_bson(filter);
        const auto with = to_bson(change);
        bson_t reply;
        bson_error_t failure;
        bool ok = false;
        switch (write) {
        case Write::DeleteOne: ok = mongoc_collection_delete_one(collection, selector.get(), nullptr, &reply, &failure); break;
        case Write::DeleteMany: ok = mongoc_collection_delete_many(collection, selector.get(), nullptr, &reply, &failure); break;
        case Write::ReplaceOne:
            ok = mongoc_collection_replace_one(collection, selector.get(), with.get(), nullptr, &reply, &failure);
            break;
        case Write::UpdateMany:
            ok = mongoc_collection_update_many(collection, selector.get(), with.get(), nullptr, &reply, &failure);
            break;
        }
        // Deletes report `deletedCount`; replace and update report `matchedCount`, so a document
        // that matched but needed no change still counts.
        const bool deleting = write == Write::DeleteOne || write == Write::DeleteMany;
        std::int64_t count = 0;
        bson_iter_t iter;
        // The count is read only after a successful write and stays 0 when the reply has no such
        // field.
        if (ok && bson_iter_init_find(&iter, &reply, deleting ? "deletedCount" : "matchedCount")) {
            count = bson_iter_as_int64(&iter);
        }
        bson_destroy(&reply);
        if (!ok) {
            return fail(error_text(failure));
        }
        return count;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

Result<std::int64_t> Collection::delete_one(const ordered_json& filter) const {
    // Deletes take no change document, so an empty object fills the unused argument.
    return run_write(collection_, Write::DeleteOne, filter, ordered_json::object());
}

Result<std::int64_t> Collection::delete_many(const ordered_json& filter) const {
    return run_write(collection_, Write::DeleteMany, filter, ordered_json::object());
}

Result<std::int64_t> Collection::replace_one(const ordered_json& filter, const ordered_json& replacement) const {
    return run_write(collection_, Write::ReplaceOne, filter, replacement);
}

Result<std::int64_t> Collection::update_many(const ordered_json& filter, const ordered_json& update) const {
    return run_write(collection_, Write::UpdateMany, filter, update);
}

Result<std::int64_t> Collection::count(const ordered_json& filter) const {
    try {
        // An empty filter counts every document in the collection.
        const auto query = to_bson(filter);
        bson_error_t failure;
        const std::int64_t n =
            mongoc_collection_count_documents(collection_, query.get(), nullptr, nullptr, nullptr, &failure);
        // count_documents returns -1 on failure and fills `failure`.
        if (n < 0) {
            return fail(error_text(failure));
        }
        return n;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace qx::mongo
