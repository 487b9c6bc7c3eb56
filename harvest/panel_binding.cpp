/*
 * Decides whether the map's detail panel now belongs to a clicked card. PANEL_TITLE_SCRIPT reads
 * the title element, its text and the page address in one round trip, and PanelTitle::from_json
 * turns that result into a snapshot. panel_shows_card then compares a snapshot taken before the
 * click with the current one against the card. Names are compared only after collapse_spaces, and
 * addresses through place_segment.
 */
#include "harvest/panel_binding.h"

#include "harvest/listing_readers.h"
#include "harvest/webdriver.h"

namespace qx {
namespace {

using json = nlohmann::json;

// Trims with unicode_trim, then turns each run of spaces, tabs and line breaks into one space:
// "Cafe \t\n Roma" gives "Cafe Roma".
std::string collapse_spaces(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : unicode_trim(text)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The listing part of a map address: what follows "/maps/place/" up to the next "/".
std::string place_segment(const std::string& url) {
    const std::size_t at = url.find("/maps/place/");
    if (at == std::string::npos) return {};
    // 12 is the length of "/maps/place/". With no "/", "?" or "#" after it, the huge count makes
    // substr take the rest, so ".../maps/place/Cafe+Roma/@1,2" and ".../maps/place/Cafe+Roma" both
    // give "Cafe+Roma".
    const std::size_t start = at + 12;
    return url.substr(start, url.find_first_of("/?#", start) - start);
}

}  // namespace

const char* const PANEL_TITLE_SCRIPT = R"JS(
const h = document.querySelector($TITLE$);
return {heading: h, heading_text: h ? h.innerText : null, url: location.href};
)JS";

PanelTitle PanelTitle::from_json(const json& value) {
    PanelTitle title;
    if (!value.is_object()) return title;
    const json text = value.value("heading_text", json());
    if (text.is_string()) title.text = text.get<std::string>();
    const json element = value.value("heading", json());
    if (element.is_object() && element.contains(webdriver::kElementKey) && element[webdriver::kElementKey].is_string()) {
        title.element = element[webdriver::kElementKey].get<std::string>();
    }
    const json url = value.value("url", json());
    if (url.is_string()) title.url = url.get<std::string>();
    return title;
}

std::string title_name(const std::string& title) { return collapse_spaces(title); }

bool same_listing_url(const std::string& page, const std::string& card) {
    if (page == card) return true;
    const std::string a = place_segment(page), b = place_segment(card);
    // Addresses without a place segment match only when exactly equal.
    return !a.empty() && a == b;
}

bool panel_shows_card(const ClickedCard& card, const PanelTitle& before, const PanelTitle& now, bool out_of_time) {
    if (!now.text) return false;
    const std::string heading = collapse_spaces(*now.text);
    // With no element or no text remembered from before the click, any present title counts as
    // changed.
    const bool changed = before.element.empty() || now.element != before.element || !before.text ||
                         collapse_spaces(*before.text) != heading;
    if (card.name.empty()) return changed && !card.url.empty() && same_listing_url(now.url, card.url);
    const std::string name = collapse_spaces(card.name);
    if (heading != name) return false;
    if (changed) return true;
    // An unchanged title is accepted only after the wait ran out, when the previous card bore the
    // same name and the address is this card's.
    return out_of_time && name == collapse_spaces(card.previous) && !card.url.empty() &&
           same_listing_url(now.url, card.url);
}

}  // namespace qx
