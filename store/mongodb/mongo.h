#pragma once
// A thin RAII layer over libmongoc/libbson.
//
//   Pool        one mongoc_client_pool_t: thread-safe, shared by the UI thread and the run worker
//   Client      a client popped from a pool for the duration of one piece of work, pushed back after
//   Collection  a pooled client plus a collection handle, with find/insert/delete/count in JSON terms
//
// Documents cross this layer as nlohmann::ordered_json (field order kept). BSON types without a
// JSON counterpart use the two wrappers of MongoDB's extended JSON, in both directions:
//   ObjectId  {"$oid": "<24 hex digits>"}
//   date      {"$date": <milliseconds since the epoch, integer>}
// Integers become int32 when they fit, else int64. Any other special BSON type (binary, decimal,
// regex ...) is read as libbson's relaxed extended JSON and cannot be written back.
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

namespace qx::mongo {

using ordered_json = nlohmann::ordered_json;

// mongoc_init and a log handler that keeps libmongoc's own log lines off the console; once per process.
void init();

// An owned bson_t (heap-allocated by libbson).
class BsonPtr {
public:
    BsonPtr() : doc_(bson_new()) {}
    explicit BsonPtr(bson_t* doc) : doc_(doc) {}
    ~BsonPtr() {
        if (doc_) bson_destroy(doc_);
    }
    BsonPtr(BsonPtr&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
    BsonPtr& operator=(BsonPtr&&) = delete;
    BsonPtr(const BsonPtr&) = delete;
    BsonPtr& operator=(const BsonPtr&) = delete;
    bson_t* get() const { return doc_; }

private:
    bson_t* doc_;
};

// JSON object -> BSON document; throws std::invalid_argument when `value` is not an object.
BsonPtr to_bson(const ordered_json& value);
ordered_json to_json(const bson_t& document);
// One BSON value (at an iterator) as JSON, by the mapping above.
ordered_json value_to_json(const bson_iter_t& iter);

// {"$oid": hex} for a fresh ObjectId, made on this machine.
ordered_json new_object_id();
// The hex text of an {"$oid": hex} value; empty for anything else.
std::string object_id_text(const ordered_json& value);
// {"$date": ms}; `date_ms` of such a value, nothing for anything else.
ordered_json date_value(std::int64_t ms);
std::optional<std::int64_t> date_ms(const ordered_json& value);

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
    // Nothing on failure, with `error` set.
    std::optional<std::vector<ordered_json>> find(const ordered_json& filter, const ordered_json& options,
                                                  std::string* error = nullptr) const;
    // The first match, an empty optional inside when none; the outer optional is empty on failure.
    std::optional<std::optional<ordered_json>> find_one(const ordered_json& filter, const ordered_json& options,
                                                        std::string* error = nullptr) const;
    // Inserts `document`; an "_id" is made and put first when it has none. Nothing on failure.
    std::optional<ordered_json> insert_one(const ordered_json& document, std::string* error = nullptr) const;
    // Inserts many documents in one round trip (each gets an "_id" as above); true when all were stored.
    bool insert_many(const std::vector<ordered_json>& documents, std::string* error = nullptr) const;
    // Number of documents deleted, nothing on failure.
    std::optional<std::int64_t> delete_one(const ordered_json& filter, std::string* error = nullptr) const;
    std::optional<std::int64_t> delete_many(const ordered_json& filter, std::string* error = nullptr) const;
    std::optional<std::int64_t> count(const ordered_json& filter, std::string* error = nullptr) const;

private:
    Client client_;
    std::string name_;
    mongoc_collection_t* collection_;
};

}  // namespace qx::mongo
