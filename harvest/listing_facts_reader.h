#pragma once
// Reading a listing's facts beyond the twelve fields off the open listing: coordinates and the
// map's ids from the data part of its address (or of the card's link), the opening hours from the
// week's table (or its summary) and a closed status from the panel's text. Every entry comes from
// the page contract; an element or a pattern that finds nothing leaves its fact out and never
// fails the listing.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "contract/map_contract.h"
#include "store/listing_facts.h"

namespace qx {

// What the facts are read from, as one part of a page snapshot.
struct PageFacts {
    std::vector<std::pair<std::string, std::string>> hour_rows;  // day, hours (the cell's aria-label, else its text)
    std::optional<std::string> hours_summary;                    // the summary's aria-label
    std::optional<std::string> panel_text;                       // the text around the listing's title

    static PageFacts from_json(const nlohmann::json& value);
};

// A JavaScript expression (contract placeholders) whose value PageFacts::from_json reads.
extern const char* const PAGE_FACTS_EXPRESSION;
// A snapshot script (one that returns an object) whose object also carries `facts`, so the facts
// come in the same round trip.
std::string with_page_facts(const std::string& script);

// The place's coordinates, feature id and place id from `page_url` (the address once the listing
// is open), each from `card_url` where the page address lacks it; the coordinates last from a
// place page's map centre. Only what is found is set.
void read_place_address(const std::string& page_url, const std::string& card_url, ListingFacts& facts,
                        const MapContract& contract);
// The opening hours ("day: hours", at most seven) and the closed status.
void read_hours_and_status(const PageFacts& page, ListingFacts& facts, const MapContract& contract);

}  // namespace qx
