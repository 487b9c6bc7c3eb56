#pragma once
// The map page contract: every selector, page text and address fragment by which the engine finds
// its way on the map's pages. The built-in values are the contract as the engine was written
// against; `map_contract.json` beside the program may replace any of them, and a signed update
// fetched from the update service replaces that, so that a change of the map's page layout is
// mended by a new file instead of a new build. A file's integer `version` orders them.
//
// The page scripts name the contract's selectors through placeholders ($TITLE$, $FEED$, ...) that
// contract_script() fills in as JavaScript string literals.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qx {

struct MapContract {
    // List harvester and map search.
    std::string result_list = "div[role=\"feed\"]";
    std::string result_card = "a.hfpxzc";
    std::vector<std::string> end_of_list_texts = {"listenin sonuna", "daha fazla sonuç", "reached the end",
                                                  "no more results"};
    // Panel readers.
    std::string listing_title = "h1.DUwDvf";
    std::string phone_button = "button[data-item-id^=\"phone\"]";
    std::string info_row = "div.Io6YTe.fontBodyMedium.kR99db.fdkmkc";
    std::string website_link = "a.CsEnBe";
    std::string address_button = "button[data-item-id=\"address\"]";
    std::string category_button = "button.DkEaL";
    // Console harvest and its reader.
    std::string console_result_element = "div[role=\"feed\"] > div > div > a";
    std::vector<std::string> console_end_of_list_texts = {"daha fazla sonuç", "more results"};
    std::string console_category = "button[jsaction*=\"category\"]";
    std::string rating = "div.F7nice span[aria-label*=\"star\"]";
    std::string reviews = "div.F7nice span[aria-label*=\"review\"]";
    std::string info_buttons = "button[data-item-id]";
    std::string authority_link = "a[data-item-id=\"authority\"]";
    std::string info_section = "div.rogA2c";
    // Pages that are not the map's results: the page check tells them apart by these.
    std::vector<std::string> consent_hosts = {"consent."};
    std::vector<std::string> consent_texts = {"before you continue", "devam etmeden önce", "accept all",
                                              "tümünü kabul et"};
    std::vector<std::string> captcha_paths = {"/sorry/"};
    std::vector<std::string> captcha_texts = {"unusual traffic", "olağan dışı trafik", "not a robot",
                                              "robot olmadığınızı"};
    std::vector<std::string> no_results_texts = {"can't find", "bulamıyor", "no results found", "sonuç bulunamadı"};
    // Answering a consent page as a privacy-minded person would: the button whose text holds a
    // reject text, else the one button that continues. Optional in a contract file.
    std::string consent_buttons = "button, input[type=\"submit\"], [role=\"button\"]";
    std::vector<std::string> consent_reject_texts = {"reject all", "tümünü reddet", "alle ablehnen", "отклонить все"};
    std::vector<std::string> consent_continue_texts = {"continue", "devam", "accept all", "tümünü kabul et",
                                                       "alle akzeptieren", "принять все"};
    // Listing facts (optional in a contract file). The opening hours: the week's table (a row per
    // day: the day in the first cell, the hours in the second, whose aria-label holds them whole)
    // and the summary whose aria-label lists them ("Pazartesi, 09:00–18:00; Salı, …").
    std::string hours_table = "table.eK4R0e";
    std::string hours_summary = ".t39EBf";
    // The element around the open listing (its title's closest), whose text the closed lines are
    // looked for in; the result list beside it shows other places' closed lines.
    std::string place_panel = "div[role=\"main\"]";
    std::vector<std::string> closed_permanently_texts = {"Kalıcı olarak kapalı", "Permanently closed",
                                                         "Dauerhaft geschlossen", "Закрыто навсегда"};
    std::vector<std::string> closed_temporarily_texts = {"Geçici olarak kapalı", "Temporarily closed",
                                                         "Vorübergehend geschlossen", "Временно закрыто"};
    // The data part of a place's address (regular expressions; the first group is the value): its
    // latitude (!3d), longitude (!4d), feature id (!1s 0x…:0x…) and place id (!19s); and the map's
    // centre "@lat,lng,zoomz" of a place page (both groups), read when the data part has none.
    std::string latitude_pattern = "!3d(-?\\d+(?:\\.\\d+)?)";
    std::string longitude_pattern = "!4d(-?\\d+(?:\\.\\d+)?)";
    std::string feature_id_pattern = "!1s(0x[0-9a-fA-F]+:0x[0-9a-fA-F]+)";
    std::string place_id_pattern = "!19s([A-Za-z0-9_-]+)";
    std::string map_centre_pattern = "/place/[^?#]*@(-?\\d+(?:\\.\\d+)?),(-?\\d+(?:\\.\\d+)?),\\d+(?:\\.\\d+)?z";
    // The map's interface language, pinned in the search address (hl=), so that the page shows the
    // texts above in the language they are written in.
    std::string language = "tr";
    // The window size ("W,H") of a headless browser on the lean diet; empty: the specified size.
    // A smaller window may switch the map to its narrow layout, so it is set only by a contract
    // update once that layout is known to read right.
    std::string lean_window_size;

    // The XPath queries of the two end-of-list checks: the list harvester's (A-Z lower-cased
    // before the comparison) and the console walk's (case respected).
    std::string end_of_list_xpath() const;
    std::string console_end_of_list_xpath() const;
};

// What reading a contract's text gave: the contract (built-in values where the text had nothing
// usable), its version (0 when it names none) and what was wrong with it, if anything.
struct ParsedContract {
    enum class Fault { None, Unreadable, MissingEntries };
    MapContract contract;
    std::int64_t version = 0;
    Fault fault = Fault::None;
    std::string problem;  // "not readable (...)", "missing or unusable entries (a, b)"; empty when sound
};
ParsedContract parse_map_contract(const std::string& text);

// What reading a contract file gave: the contract and the one console line that says what was
// wrong with the file, if anything.
struct LoadedContract {
    MapContract contract;
    std::int64_t version = 0;
    std::string problem;  // empty when the file was whole and sound
};
// A file that is missing gives the built-in contract without a problem line.
LoadedContract load_map_contract(const std::filesystem::path& file);

// Where the contract in use came from, and its version.
enum class ContractSource { BuiltIn, BesideProgram, Update };
struct ContractInUse {
    std::int64_t version = 0;
    ContractSource source = ContractSource::BuiltIn;
    // The shipped file's path when it does not lie beside the program (installed: in the data folder).
    std::string file{};
};
// "version 3 (update)", "version 0 (built in)", "version 1 (file beside the program)", installed
// "version 1 (/usr/share/quarrix/map_contract.json)".
std::string describe_contract(const ContractInUse& in_use);
// "[CONTRACT] Page contract version 1 (file beside the program), map language hl=tr": the contract
// in use and the interface language it pins in the search address, for the log.
std::string contract_in_use_line();

// The contract in use. Chosen once, at the first call (choose_map_contract, contract_files.h);
// set_map_contract replaces it (a fetched update, tests). A search pins the contract it starts
// with (pin_map_contract), so a replacement applies from the thread's next search.
const MapContract& map_contract();
ContractInUse map_contract_in_use();
void set_map_contract(const MapContract& contract, ContractInUse in_use = {});
void pin_map_contract();

// A page script with every $NAME$ placeholder replaced by the contract's value as a JavaScript
// string literal. Names: FEED, CARD, TITLE, PHONE, INFO_ROW, WEBSITE_LINK, ADDRESS, CATEGORY,
// RESULT_ELEMENT, CONSOLE_CATEGORY, RATING, REVIEWS, INFO_BUTTONS, AUTHORITY, INFO_SECTION,
// CONSENT_BUTTONS, HOURS_TABLE, HOURS_SUMMARY, PLACE_PANEL.
std::string contract_script(const std::string& script, const MapContract& contract = map_contract());

}  // namespace qx
