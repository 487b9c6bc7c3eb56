#pragma once
// Stored documents as the company store writes them (field order of the stored record), for tests.
#include <bson/bson.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <stdexcept>

#include "history/history_document.h"
#include "store/bson/bson_json.h"

namespace qx::test {

// 2024-05-01 12:00:00 as stored (the wall-clock reading as if UTC), in ms.
constexpr std::int64_t base_time_ms = 1714564800000LL;

// Owns one BSON document (a unique_ptr<bson_t> would trip -Wignored-attributes on its alignment).
class BsonDoc {
public:
    explicit BsonDoc(bson_t* doc) : doc_(doc) {}
    BsonDoc(BsonDoc&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
    BsonDoc(const BsonDoc&) = delete;
    BsonDoc& operator=(const BsonDoc&) = delete;
    BsonDoc& operator=(BsonDoc&& other) noexcept {
        std::swap(doc_, other.doc_);
        return *this;
    }
    ~BsonDoc() {
        if (doc_) bson_destroy(doc_);
    }
    bson_t* get() const { return doc_; }

private:
    bson_t* doc_;
};

inline void put(bson_t* b, const char* key, const std::string& value) {
    bson_append_utf8(b, key, -1, value.c_str(), static_cast<int>(value.size()));
}

// Document number `i`: created `i` minutes after base_time_ms, so a higher `i` is newer. With
// `with_id`, an ObjectId `_id` that encodes `i` comes first.
inline BsonDoc stored_bson(int i, const std::string& user_id, const std::string& name, const std::string& phone,
                           bool with_id = true) {
    const std::int64_t when = base_time_ms + static_cast<std::int64_t>(i) * 60000;
    bson_t* b = bson_new();
    if (with_id) {
        char hex[25];
        std::snprintf(hex, sizeof hex, "65f0000000000000%08x", static_cast<unsigned>(i));
        bson_oid_t oid;
        bson_oid_init_from_string(&oid, hex);
        bson_append_oid(b, "_id", 3, &oid);
    }
    const std::string n = std::to_string(i);
    put(b, "il", "Ankara");
    put(b, "ilce", "Çankaya");
    put(b, "isim", name);
    put(b, "faaliyet_alani", "Restoran");
    put(b, "telefon", phone);
    put(b, "telefon_2", "");
    put(b, "web_sitesi", "https://example" + n + ".com");
    put(b, "email", "info@example" + n + ".com");
    put(b, "adres", "Adres " + n);
    put(b, "puan", "4,5");
    put(b, "yorum_sayisi", "12");
    put(b, "maps_url", "https://maps.example/place/" + n);
    bson_append_date_time(b, "created_at", -1, when);
    bson_append_date_time(b, "updated_at", -1, when);
    put(b, "user_id", user_id);
    put(b, "terminal_id", "3f2a7c1e-0000-4000-8000-000000000001");
    return BsonDoc(b);
}

// The same as a loaded document.
inline HistoryDocument stored_document(int i, const std::string& user_id, const std::string& name,
                                       const std::string& phone) {
    return HistoryDocument::from_stored(bson_json::to_json(*stored_bson(i, user_id, name, phone).get()));
}

// A document from (relaxed or canonical) extended JSON text ({"$date": "2024-01-31T14:05:09Z"}), as
// a read of the store would hand it. Throws std::runtime_error on malformed input.
inline HistoryDocument from_extended_json(const std::string& json) {
    bson_error_t error;
    bson_t* parsed = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                        static_cast<ssize_t>(json.size()), &error);
    if (!parsed) throw std::runtime_error(error.message);
    const BsonDoc owned(parsed);
    return HistoryDocument::from_stored(bson_json::to_json(*owned.get()));
}

}  // namespace qx::test
