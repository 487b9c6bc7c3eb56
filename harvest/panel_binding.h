#pragma once
// Telling the clicked listing's detail panel from the one shown before the click.
//
// The map renders a listing's panel some hundreds of milliseconds after the click and keeps the
// previous listing's panel on the page until then, so "a title is present" proves nothing. A panel
// belongs to the clicked card once its title is there, differs from the title before the click
// (another element or another text) and names the card; a card without name is recognised by its
// page address instead.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qx {

// What the click is meant to open: the card's name (its aria-label) and its link.
struct ClickedCard {
    std::string name;      // empty when the card has no label
    std::string url;       // absolute address of the listing; may be empty
    std::string previous;  // the name of the card opened before it in this list ("" for the first)
};

// The panel's title as one moment shows it.
struct PanelTitle {
    std::optional<std::string> text;  // nothing while the page has no title element
    std::string element;              // the title element's WebDriver id
    std::string url;                  // the page address

    // From a script result {heading: element, heading_text: text, url: text}.
    static PanelTitle from_json(const nlohmann::json& value);
};

// Whether `now` is the panel of `card`, given the title before the click. `out_of_time` accepts a
// panel that looks unchanged because two cards in a row carry the same name, provided the page
// address is the card's.
bool panel_shows_card(const ClickedCard& card, const PanelTitle& before, const PanelTitle& now, bool out_of_time);

// The listing's name as a panel title shows it: trimmed, inner runs of white space as one space.
std::string title_name(const std::string& title);

// Two map addresses name the same listing: equal, or the same "/maps/place/<name>" segment.
bool same_listing_url(const std::string& page, const std::string& card);

// The page script that reads a PanelTitle (no arguments; contract placeholders, see contract_script);
// its result fields are those of from_json.
extern const char* const PANEL_TITLE_SCRIPT;

}  // namespace qx
