#pragma once
// What the map shows of a listing beside the twelve record fields: where it lies, the map's ids
// for it, its opening hours, whether it is closed, and the business's social accounts. Each is
// stored (as its own document member, after the specified ones) only when it is known, so
// documents without them stay as they were and every reader of them keeps working.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx {

// The stored members' names.
inline constexpr const char* LATITUDE_KEY = "enlem";            // number
inline constexpr const char* LONGITUDE_KEY = "boylam";          // number
inline constexpr const char* FEATURE_ID_KEY = "yer_kimligi";    // "0x…:0x…", the map's feature id
inline constexpr const char* PLACE_ID_KEY = "yer_kodu";         // "ChIJ…", the place id
inline constexpr const char* HOURS_KEY = "calisma_saatleri";    // array of the days' texts
inline constexpr const char* STATUS_KEY = "durum";              // one of the two closed words
inline constexpr const char* SOCIAL_KEY = "sosyal_medya";       // array of profile addresses

// The status words: the page says the place is closed for good, or for now. An open place has no
// status member (the page does not say "open" in so many words).
inline constexpr const char* STATUS_CLOSED_PERMANENTLY = "kalici_kapali";
inline constexpr const char* STATUS_CLOSED_TEMPORARILY = "gecici_kapali";

struct ListingFacts {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::string feature_id;
    std::string place_id;
    std::vector<std::string> opening_hours;  // "Pazartesi: 09:00–18:00", one per day, page order
    std::string status;                      // empty, or a STATUS_ word
    std::vector<std::string> social_links;   // at most one per platform

    bool operator==(const ListingFacts&) const = default;
};

// The known facts as members of `object`, in the order of the keys above.
void append_facts(nlohmann::ordered_json& object, const ListingFacts& facts);
// The facts a stored object holds; a member of the wrong type is left out.
ListingFacts facts_from_json(const nlohmann::ordered_json& object);

// Whether a member is one of the facts, and how a file or a table shows a stored value of it:
// a coordinate as the shortest text that reads back to the same number, a list as its entries
// joined ("; " for hours, " " for links), anything else as written; "" for nothing.
bool is_fact_key(std::string_view key);
std::string fact_text(std::string_view key, const nlohmann::ordered_json& value);
// The same for a record's facts.
std::string fact_text(std::string_view key, const ListingFacts& facts);
std::string coordinate_text(double value);

}  // namespace qx
