#pragma once
// Stored documents as the company store writes them (field order of the stored record), for tests.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "history/history_document.h"

namespace qx::test {

// 2024-05-01 12:00:00 as stored (the wall-clock reading as if UTC), in ms.
constexpr std::int64_t base_time_ms = 1714564800000LL;

// Document number `i`: created `i` minutes after base_time_ms, so a higher `i` is newer.
inline nlohmann::ordered_json stored_json(int i, const std::string& user_id, const std::string& name,
                                          const std::string& phone) {
    const std::int64_t when = base_time_ms + static_cast<std::int64_t>(i) * 60000;
    return nlohmann::ordered_json{
        {"il", "Ankara"},
        {"ilce", "Çankaya"},
        {"isim", name},
        {"faaliyet_alani", "Restoran"},
        {"telefon", phone},
        {"telefon_2", ""},
        {"web_sitesi", "https://example" + std::to_string(i) + ".com"},
        {"email", "info@example" + std::to_string(i) + ".com"},
        {"adres", "Adres " + std::to_string(i)},
        {"puan", "4,5"},
        {"yorum_sayisi", "12"},
        {"maps_url", "https://maps.example/place/" + std::to_string(i)},
        {"created_at", {{"$date", when}}},
        {"updated_at", {{"$date", when}}},
        {"user_id", user_id},
        {"terminal_id", "3f2a7c1e-0000-4000-8000-000000000001"},
    };
}

// The same as a loaded document (with an ObjectId `_id` first).
inline HistoryDocument stored_document(int i, const std::string& user_id, const std::string& name,
                                       const std::string& phone) {
    nlohmann::ordered_json json{{"_id", {{"$oid", "65f000000000000000000000"}}}};
    char hex[25];
    std::snprintf(hex, sizeof hex, "65f0000000000000%08x", i);
    json["_id"]["$oid"] = hex;
    for (auto& [key, value] : stored_json(i, user_id, name, phone).items()) json[key] = value;
    // libbson reads {"$date": <integer>} as a date.
    return HistoryDocument::from_extended_json(json.dump());
}

}  // namespace qx::test
