#pragma once
// The backends' one bridge between libbson documents and nlohmann::ordered_json, by the mapping of
// store/document_values.h: ObjectId <-> {"$oid": hex}, date <-> {"$date": ms}. Integers become
// int32 when they fit, else int64. Any other special BSON type (binary, decimal, regex ...) is read
// as libbson's relaxed extended JSON and cannot be written back.
//
// Only the backends (store/embedded, store/mongodb) include this header: libbson stays inside them.
#include <bson/bson.h>
#include <nlohmann/json.hpp>

#include "store/document_values.h"

namespace qx::bson_json {

using ordered_json = nlohmann::ordered_json;
using stored::date_ms;
using stored::date_value;
using stored::object_id_text;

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

}  // namespace qx::bson_json
