#pragma once
// One harvested listing (`business_data`): twelve text fields, always all present, in this order.
// The store adds `_id`, the two dates, `user_id` and `terminal_id` when it saves the record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/listing_facts.h"

namespace qx {

// Where a record's e-mail address came from.
enum class EmailOrigin {
    none,           // no address (no website, or the lookup failed)
    found_on_site,  // read on the business's website
    made_up,        // "info@" and the site's domain, because the site gave none usable
};

// The stored document's member that says where its e-mail came from, and its two values. Written
// only for a document with an address; documents from before it have none and stay readable.
inline constexpr const char* EMAIL_ORIGIN_KEY = "email_kaynagi";
inline constexpr const char* EMAIL_ORIGIN_FOUND = "sitede_bulundu";
inline constexpr const char* EMAIL_ORIGIN_MADE_UP = "uretildi";

// The stored value of an origin: empty for `none`.
const char* email_origin_value(EmailOrigin origin);
// The origin a stored value stands for; `none` for a missing or unknown value.
EmailOrigin email_origin_of(std::string_view value);

struct BusinessRecord {
    std::string il;
    std::string ilce;
    std::string isim;
    std::string faaliyet_alani;
    std::string telefon;
    std::string telefon_2;
    std::string web_sitesi;
    std::string email;
    std::string adres;
    std::string puan;
    std::string yorum_sayisi;
    std::string maps_url;

    // Written by the store after a successful save.
    std::string id;                          // ObjectId as 24 hex digits
    std::optional<std::int64_t> created_at;  // ms since epoch of the local wall-clock reading
    std::optional<std::int64_t> updated_at;
    std::optional<std::string> user_id;
    std::optional<std::string> terminal_id;

    // Set by the listing readers; stored beside the twelve fields as `email_kaynagi` when there
    // is an address (not part of to_json/from_json, which are the twelve fields alone).
    EmailOrigin email_origin = EmailOrigin::none;
    // What else the map and the website showed (coordinates, ids, hours, status, social links);
    // stored after the origin, each only when known (not part of to_json/from_json either).
    ListingFacts facts;

    static constexpr std::array<const char*, 12> keys{
        "il", "ilce", "isim", "faaliyet_alani", "telefon", "telefon_2",
        "web_sitesi", "email", "adres", "puan", "yorum_sayisi", "maps_url"};

    // The twelve fields by position, in record order.
    std::array<const std::string*, 12> values() const;
    std::array<std::string*, 12> values();
    // Field by key; nullptr for a key that is not one of the twelve.
    std::string* field(const std::string& key);

    // The twelve fields as an ordered JSON object (record order).
    nlohmann::ordered_json to_json() const;
    // Reads the twelve fields from an object; missing or non-text members become empty.
    static BusinessRecord from_json(const nlohmann::ordered_json& object);

    bool operator==(const BusinessRecord&) const = default;
};

}  // namespace qx
