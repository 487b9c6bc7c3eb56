#pragma once
// A thin RAII layer over libmongoc/libbson.
//
//   Pool        one mongoc_client_pool_t: thread-safe, shared by the UI thread and the run worker
//   Client      a client popped from a pool for the duration of one piece of work, pushed back after
//   Collection  a pooled client plus a collection handle, with find/insert/delete/count in JSON terms
//
// Documents cross this layer as nlohmann::ordered_json (field order kept), converted as
// store/bson/bson_json.h says.
//
// A Collection is meant to live for one operation on one thread: make it, use it, drop it. The
// pool stays alive as long as any Client or Collection made from it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <mongoc/mongoc.h>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "store/bson/bson_json.h"

namespace qx::mongo {

using ordered_json = nlohmann::ordered_json;

// mongoc_init and a log handler that keeps libmongoc's own log lines off the console; once per process.
void init();

// The document conversions, shared with the embedded backend.
using bson_json::BsonPtr;
using bson_json::date_ms;
using bson_json::date_value;
using bson_json::new_object_id;
using bson_json::object_id_text;
using bson_json::to_bson;
using bson_json::to_json;
using bson_json::value_to_json;

// The failure's own text; "code N" when libmongoc gave no message.
std::string error_text(const bson_error_t& error);
// True for failures of reaching the server (server selection, socket, stream), and for a server
// that answered only that it cannot take the write now (shutting down, no longer the primary:
// the codes MongoDB itself retries a write on), as opposed to a refusal of the document.
bool is_connection_error(const bson_error_t& error);
// True for the refusal of a write that breaks a unique index (`_id` included).
bool is_duplicate_key(const bson_error_t& error);

class Pool {
public:
    // Takes ownership of neither: the pool copies what it needs from `uri`.
    static std::shared_ptr<Pool> create(const mongoc_uri_t* uri, bson_error_t* error);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    mongoc_client_pool_t* get() const { return pool_; }

private:
    explicit Pool(mongoc_client_pool_t* pool) : pool_(pool) {}
    mongoc_client_pool_t* pool_;
};

class Client {
public:
    explicit Client(std::shared_ptr<Pool> pool);
    ~Client();
    Client(Client&& other) noexcept;
    Client& operator=(Client&&) = delete;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    mongoc_client_t* get() const { return client_; }

    // Runs a command on database `db`; `reply` (optional) receives the server's answer.
    bool command(const std::string& db, const ordered_json& cmd, ordered_json* reply, bson_error_t* error) const;

private:
    std::shared_ptr<Pool> pool_;
    mongoc_client_t* client_;
};

class Collection {
public:
    Collection(std::shared_ptr<Pool> pool, const std::string& database, const std::string& name);
    ~Collection();
    Collection(Collection&& other) noexcept;
    Collection& operator=(Collection&&) = delete;
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;

    // The raw handles, for whatever the helpers below do not cover.
    mongoc_collection_t* get() const { return collection_; }
    mongoc_client_t* client() const { return client_.get(); }
    const std::string& name() const { return name_; }

    // `options` as for the find command: {"projection": {...}, "sort": {...}, "limit": n, "skip": n}.
    Result<std::vector<ordered_json>> find(const ordered_json& filter, const ordered_json& options) const;
    // The first match; nothing when none.
    Result<std::optional<ordered_json>> find_one(const ordered_json& filter, const ordered_json& options) const;
    // Inserts `document`; an "_id" is made and put first when it has none. Its "_id".
    Result<ordered_json> insert_one(const ordered_json& document) const;
    // Inserts many documents in one round trip (each gets an "_id" as above); holds when all were stored.
    Status insert_many(const std::vector<ordered_json>& documents) const;
    // Number of documents deleted.
    Result<std::int64_t> delete_one(const ordered_json& filter) const;
    Result<std::int64_t> delete_many(const ordered_json& filter) const;
    Result<std::int64_t> count(const ordered_json& filter) const;
    // Number of documents matched. One document is written whole, in one step.
    Result<std::int64_t> replace_one(const ordered_json& filter, const ordered_json& replacement) const;
    Result<std::int64_t> update_many(const ordered_json& filter, const ordered_json& update) const;

private:
    Client client_;
    std::string name_;
    mongoc_collection_t* collection_;
};

}  // namespace qx::mongo
