#include "store/listing_facts.h"

#include <array>
#include <charconv>

namespace qx {
namespace {

using ordered_json = nlohmann::ordered_json;

// Used only by is_fact_key; holds the same seven keys that append_facts writes.
constexpr std::array<std::string_view, 7> kKeys{LATITUDE_KEY, LONGITUDE_KEY, FEATURE_ID_KEY, PLACE_ID_KEY,
                                                HOURS_KEY,    STATUS_KEY,    SOCIAL_KEY};

// Keeps only non-empty strings, and anything that is not an array gives an empty list. For
// example, ["a", 3, ""] gives ["a"].
std::vector<std::string> text_list(const ordered_json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (item.is_string() && !item.get<std::string>().empty()) out.push_back(item.get<std::string>());
    }
    return out;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    // The separator goes only between items: ["Mon", "Tue"] with "; " gives "Mon; Tue", and an
    // empty list gives "".
    for (const auto& item : items) out += (out.empty() ? "" : separator) + item;
    return out;
}

const char* separator_of(std::string_view key) { return key == HOURS_KEY ? "; " : " "; }

// Returns a null value for an absent key, so the callers' type checks treat a missing member like
// one of the wrong type.
ordered_json member(const ordered_json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? ordered_json() : *it;
}

}  // namespace

std::string coordinate_text(double value) {
    char buffer[32];
    // With no format argument, to_chars writes the shortest text that parses back to the same
    // double, and 32 chars is enough for any double. `result.ptr` marks the end of the written
    // text.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// ordered_json keeps insertion order, so new members follow the existing ones in this order. A key
// the object already has is overwritten where it stands.
void append_facts(ordered_json& object, const ListingFacts& facts) {
    if (facts.latitude) object[LATITUDE_KEY] = *facts.latitude;
    if (facts.longitude) object[LONGITUDE_KEY] = *facts.longitude;
    if (!facts.feature_id.empty()) object[FEATURE_ID_KEY] = facts.feature_id;
    if (!facts.place_id.empty()) object[PLACE_ID_KEY] = facts.place_id;
    if (!facts.opening_hours.empty()) object[HOURS_KEY] = facts.opening_hours;
    if (!facts.status.empty()) object[STATUS_KEY] = facts.status;
    if (!facts.social_links.empty()) object[SOCIAL_KEY] = facts.social_links;
}

ListingFacts facts_from_json(const ordered_json& object) {
    ListingFacts facts;
    if (!object.is_object()) return facts;
    const auto number = [&](const char* key) -> std::optional<double> {
        const ordered_json value = member(object, key);
        // Integers are accepted too and converted to double, so a stored 41 reads back as 41.0.
        return value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
    };
    const auto text = [&](const char* key) {
        const ordered_json value = member(object, key);
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    facts.latitude = number(LATITUDE_KEY);
    facts.longitude = number(LONGITUDE_KEY);
    facts.feature_id = text(FEATURE_ID_KEY);
    facts.place_id = text(PLACE_ID_KEY);
    facts.opening_hours = text_list(member(object, HOURS_KEY));
    facts.status = text(STATUS_KEY);
    facts.social_links = text_list(member(object, SOCIAL_KEY));
    return facts;
}

bool is_fact_key(std::string_view key) {
    for (std::string_view known : kKeys) {
        if (key == known) return true;
    }
    return false;
}

std::string fact_text(std::string_view key, const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Floats are checked first, so coordinates get the shortest round-trip text. Integers such as
    // 41 are dumped as "41". Booleans, null and objects give "".
    if (value.is_number_float()) return coordinate_text(value.get<double>());
    if (value.is_number()) return value.dump();
    if (value.is_array()) return joined(text_list(value), separator_of(key));
    return {};
}

std::string fact_text(std::string_view key, const ListingFacts& facts) {
    ordered_json object = ordered_json::object();
    append_facts(object, facts);
    // A fact that is not set is never appended, so it and any unknown key both give "".
    const auto it = object.find(std::string(key));
    return it == object.end() ? std::string() : fact_text(key, *it);
}

}  // namespace qx
