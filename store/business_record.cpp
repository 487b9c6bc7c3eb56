/*
 * Maps a listing's twelve text fields to and from JSON by position, and converts the e-mail origin
 * between its enum and its stored text. The static key table and the values() pointer arrays must
 * stay in the same order, because field(), to_json() and from_json() all walk them side by side. A
 * compile-time check also ties that order to the field table.
 */
#include "store/business_record.h"

#include "store/record_fields.h"

namespace qx {

namespace {

// The record's twelve keys are the first rows of the field table, in the same order.
constexpr bool keys_follow_the_field_table() {
    for (std::size_t i = 0; i < BusinessRecord::keys.size(); ++i) {
        if (RECORD_FIELDS[i].key != BusinessRecord::keys[i]) return false;
    }
    return true;
}
// Fails the build if either table is reordered or renamed so that a key no longer matches its
// field row.
static_assert(keys_follow_the_field_table());

}  // namespace

const char* email_origin_value(EmailOrigin origin) {
    switch (origin) {
    case EmailOrigin::found_on_site: return EMAIL_ORIGIN_FOUND;
    case EmailOrigin::made_up: return EMAIL_ORIGIN_MADE_UP;
    // `none` falls through to the empty string, so this never returns null.
    case EmailOrigin::none: break;
    }
    return "";
}

EmailOrigin email_origin_of(std::string_view value) {
    if (value == EMAIL_ORIGIN_FOUND) return EmailOrigin::found_on_site;
    if (value == EMAIL_ORIGIN_MADE_UP) return EmailOrigin::made_up;
    return EmailOrigin::none;
}

std::array<const std::string*, 12> BusinessRecord::values() const {
    return {&il, &ilce, &isim, &faaliyet_alani, &telefon, &telefon_2,
            &web_sitesi, &email, &adres, &puan, &yorum_sayisi, &maps_url};
}

std::array<std::string*, 12> BusinessRecord::values() {
    return {&il, &ilce, &isim, &faaliyet_alani, &telefon, &telefon_2,
            &web_sitesi, &email, &adres, &puan, &yorum_sayisi, &maps_url};
}

std::string* BusinessRecord::field(const std::string& key) {
    auto fields = values();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (key == keys[i]) return fields[i];
    }
    return nullptr;
}

nlohmann::ordered_json BusinessRecord::to_json() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    const auto fields = values();
    for (std::size_t i = 0; i < keys.size(); ++i) object[keys[i]] = *fields[i];
    return object;
}

BusinessRecord BusinessRecord::from_json(const nlohmann::ordered_json& object) {
    BusinessRecord record;
    auto fields = record.values();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto it = object.find(keys[i]);
        // A member of another JSON type leaves the field empty instead of throwing from get.
        if (it != object.end() && it->is_string()) *fields[i] = it->get<std::string>();
    }
    return record;
}

}  // namespace qx
