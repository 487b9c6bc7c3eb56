#pragma once
// Reading an open listing's detail panel into a business record.
//
// The panel readers (phone, website, address, category) serve the list harvester. The page is read
// once, by one script, into a PanelSnapshot (every reader's elements in one WebDriver round trip);
// the readers then apply their rules to it. When the page cannot be read, each reader gets the
// failure instead and logs its own failure line, as it would had its own lookups failed.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harvest/harvest_types.h"
#include "harvest/listing_facts_reader.h"
#include "harvest/webdriver.h"
#include "store/business_record.h"

namespace qx {

struct PanelSnapshot {
    struct Link {
        std::optional<std::string> label;  // aria-label
        std::optional<std::string> href;   // the href attribute as written; nothing without one
    };
    std::optional<std::string> heading;                      // h1.DUwDvf's text
    std::string heading_element;                             // its WebDriver element id
    std::string url;                                         // the page address
    std::vector<std::optional<std::string>> phone_labels;    // button[data-item-id^="phone"]
    std::vector<std::string> info_rows;                      // div.Io6YTe.fontBodyMedium.kR99db.fdkmkc
    std::vector<Link> website_links;                         // a.CsEnBe
    std::vector<std::optional<std::string>> address_labels;  // button[data-item-id="address"]
    std::vector<std::string> category_texts;                 // button.DkEaL
    PageFacts facts;                                         // hours, summary, the panel's text

    static PanelSnapshot from_json(const nlohmann::json& value);
};

// The page script behind read_panel (no arguments; contract placeholders, see contract_script).
extern const char* const PANEL_SNAPSHOT_SCRIPT;
PanelSnapshot read_panel(webdriver::Session& driver);

// What a reader works on: the snapshot, or the failure that kept the page from being read.
struct PanelRead {
    const PanelSnapshot* snapshot = nullptr;
    std::string error;
};

void read_phone(const PanelRead& panel, BusinessRecord& record, const LogCallback& log);
void read_website(const PanelRead& panel, BusinessRecord& record, const LogCallback& log);
void read_address(const PanelRead& panel, BusinessRecord& record, const LogCallback& log);
void read_category(const PanelRead& panel, BusinessRecord& record, const LogCallback& log,
                   std::string& last_successful_sector);
// The facts beyond the twelve fields (coordinates and ids from the panel's address, else the
// card's link; hours; closed status); a failed read leaves them all out, without a line.
void read_facts(const PanelRead& panel, const std::string& card_url, BusinessRecord& record, const LogCallback& log);

// Text helpers with the engine's semantics: Unicode white space, lengths in characters.
std::string unicode_trim(const std::string& text);
std::string first_chars(const std::string& text, int count);
std::string unicode_lower(const std::string& text);

// Console reader: everything extract_business_data looks at, read in one script after the click.
struct ListingSnapshot {
    std::optional<std::string> title;            // h1.DUwDvf
    std::optional<std::string> category;         // button[jsaction*="category"]
    std::optional<std::string> rating_label;     // div.F7nice span[aria-label*="star"]
    std::optional<std::string> reviews_label;    // div.F7nice span[aria-label*="review"]
    std::vector<std::string> info_button_labels; // button[data-item-id], aria-label ("" when missing)
    std::optional<std::string> authority_href;   // a[data-item-id="authority"]
    struct Anchor {
        std::string label;                       // aria-label lower-cased by the page? no: as written
        std::optional<std::string> href;
        std::string text;
    };
    std::vector<Anchor> anchors;                  // every a element, page order
    std::vector<std::string> website_xpath_hrefs; // fall-back 3's XPath results
    std::vector<std::string> info_section_hrefs;  // links inside div.rogA2c
    std::string body_text;
    std::string url;
    PageFacts facts;

    static ListingSnapshot from_json(const nlohmann::json& value);
};
extern const char* const LISTING_SNAPSHOT_SCRIPT;  // contract placeholders; arguments[0]: fall-back 3's XPath

// The console reader's rules on a snapshot: fills isim, faaliyet_alani, puan, yorum_sayisi,
// telefon, telefon_2, web_sitesi (fall-backs 1 to 6), maps_url; then the blocked-website rule;
// then the facts (the coordinates and ids from the page address, else from `card_url`).
void apply_listing_snapshot(const ListingSnapshot& page, BusinessRecord& record,
                            const std::vector<std::string>& map_host_fragments,
                            const std::vector<std::string>& info_link_excluded_hosts,
                            const std::vector<std::string>& blocked_websites, const std::string& card_url = {});
// The host part of an address ("" without scheme), as the blocked-website and e-mail rules use it.
std::string url_host(const std::string& url);
// The console reader's e-mail choice for a website and the address its extractor found ("" for
// none): the found address when its domain and the site's (host without "www.", lower-cased) lie
// one within the other; else "info@" and the site's domain when that has a "." and more than
// three characters; else "".
std::string console_email(const std::string& web_sitesi, const std::string& found);
// console_email's choice written into the record, with where it came from.
// With `make_up` false, an address console_email would make up is left out (empty, origin none).
void set_console_email(BusinessRecord& record, const std::string& found, bool make_up = true);

}  // namespace qx
