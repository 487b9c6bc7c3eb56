/*
 * Turns contract JSON into a MapContract and holds the process-wide contract in use. Parsing walks
 * tables of keys paired with member pointers. It keeps the built-in value wherever an entry is
 * absent or unusable, and it names every unusable key. The contracts in use live in a deque that
 * only grows, with an atomic pointer to the newest and a thread-local pin, so a search reads one
 * contract from start to end. map_contract chooses the first contract lazily, and set_map_contract
 * appends a replacement. The contract's texts also become end-of-list XPath queries, and its
 * selectors fill the $NAME$ placeholders of page scripts.
 */
#include "contract/map_contract.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include <QRegularExpression>
#include <QString>

#include <nlohmann/json.hpp>

#include "common/app_dir.h"
#include "common/console.h"
#include "common/json_file.h"
#include "contract/contract_files.h"

namespace qx {
namespace {

using json = nlohmann::json;

// One entry of the file: its key and the member it sets.
struct TextEntry {
    const char* key;
    // The pointer to member lets one loop per table fill whichever field a key names, through
    // parsed.contract.*member.
    std::string MapContract::*member;
};
struct ListEntry {
    const char* key;
    std::vector<std::string> MapContract::*member;
};

// These text entries are required: a value that is absent, not a string or empty is noted as
// unusable, and the built-in value stays.
const TextEntry kTexts[] = {
    {"result_list", &MapContract::result_list},
    {"result_card", &MapContract::result_card},
    {"listing_title", &MapContract::listing_title},
    {"phone_button", &MapContract::phone_button},
    {"info_row", &MapContract::info_row},
    {"website_link", &MapContract::website_link},
    {"address_button", &MapContract::address_button},
    {"category_button", &MapContract::category_button},
    {"console_result_element", &MapContract::console_result_element},
    {"console_category", &MapContract::console_category},
    {"rating", &MapContract::rating},
    {"reviews", &MapContract::reviews},
    {"info_buttons", &MapContract::info_buttons},
    {"authority_link", &MapContract::authority_link},
    {"info_section", &MapContract::info_section},
};
// These lists are required and must be arrays of non-empty strings. An empty array is accepted and
// replaces the built-in list with nothing.
const ListEntry kLists[] = {
    {"end_of_list_texts", &MapContract::end_of_list_texts},
    {"console_end_of_list_texts", &MapContract::console_end_of_list_texts},
    {"consent_hosts", &MapContract::consent_hosts},
    {"consent_texts", &MapContract::consent_texts},
    {"captcha_paths", &MapContract::captcha_paths},
    {"captcha_texts", &MapContract::captcha_texts},
    {"no_results_texts", &MapContract::no_results_texts},
};
// Entries added after the first contract files went out: a file without them keeps the built-in
// values without a word; a file with an unusable one is told so.
const TextEntry kOptionalTexts[] = {
    {"consent_buttons", &MapContract::consent_buttons},
    {"hours_table", &MapContract::hours_table},
    {"hours_summary", &MapContract::hours_summary},
    {"place_panel", &MapContract::place_panel},
    {"language", &MapContract::language},
};
// Patterns: optional as well, and usable only as a valid regular expression with a group.
const TextEntry kOptionalPatterns[] = {
    {"latitude_pattern", &MapContract::latitude_pattern},
    {"longitude_pattern", &MapContract::longitude_pattern},
    {"feature_id_pattern", &MapContract::feature_id_pattern},
    {"place_id_pattern", &MapContract::place_id_pattern},
    {"map_centre_pattern", &MapContract::map_centre_pattern},
};
const ListEntry kOptionalLists[] = {
    {"consent_reject_texts", &MapContract::consent_reject_texts},
    {"consent_continue_texts", &MapContract::consent_continue_texts},
    {"closed_permanently_texts", &MapContract::closed_permanently_texts},
    {"closed_temporarily_texts", &MapContract::closed_temporarily_texts},
};

// An XPath string literal for a text ('...' or "..."; concat() when it holds both quotes).
std::string xpath_literal(const std::string& text) {
    // XPath literals have no escape, so a text holding both kinds of quote is split at each single
    // quote: it's "x" becomes concat('it', "'", 's "x"').
    if (text.find('\'') == std::string::npos) return "'" + text + "'";
    if (text.find('"') == std::string::npos) return "\"" + text + "\"";
    std::string out = "concat(";
    std::size_t start = 0;
    for (std::size_t at = text.find('\''); at != std::string::npos; at = text.find('\'', start)) {
        out += "'" + text.substr(start, at - start) + "', \"'\", ";
        start = at + 1;
    }
    return out + "'" + text.substr(start) + "')";
}

std::string any_text_xpath(const std::vector<std::string>& texts, const std::string& node) {
    std::string out = "//*[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += " or ";
        out += "contains(" + node + ", " + xpath_literal(texts[i]) + ")";
    }
    // No texts: a query that finds nothing.
    return out + (texts.empty() ? "false()]" : "]");
}

// This is all or nothing: `out` changes only when every item is a non-empty string, so one bad
// item leaves the built-in list whole.
bool text_list(const json& value, std::vector<std::string>& out) {
    if (!value.is_array()) return false;
    std::vector<std::string> texts;
    for (const auto& item : value) {
        if (!item.is_string() || item.get<std::string>().empty()) return false;
        texts.push_back(item.get<std::string>());
    }
    out = std::move(texts);
    return true;
}

bool text_entry(const json& value, std::string& out) {
    if (!value.is_string() || value.get<std::string>().empty()) return false;
    out = value.get<std::string>();
    return true;
}

// "W,H" with each from 320 to 7680, or empty (off).
bool window_size_entry(const json& value, std::string& out) {
    if (!value.is_string()) return false;
    const std::string text = value.get<std::string>();
    if (text.empty()) {
        out.clear();
        return true;
    }
    // The pattern is static, so it is compiled once. Its digit counts admit 100 to 9999, and the
    // range check below narrows that: "1280,800" passes, while "300,800" and "8000,600" match the
    // pattern but fail the range.
    static const QRegularExpression size(QStringLiteral("^(\\d{3,4}),(\\d{3,4})$"));
    const auto match = size.match(QString::fromStdString(text));
    if (!match.hasMatch()) return false;
    for (int part : {1, 2}) {
        const int n = match.captured(part).toInt();
        if (n < 320 || n > 7680) return false;
    }
    out = text;
    return true;
}

// The value must compile as a regular expression and have at least one group: "!3d(-?\\d+)"
// passes, while "!3d-?\\d+" and an empty string do not.
bool pattern_entry(const json& value, std::string& out) {
    if (!value.is_string()) return false;
    const QRegularExpression pattern(QString::fromStdString(value.get<std::string>()));
    if (!pattern.isValid() || pattern.captureCount() < 1) return false;
    out = value.get<std::string>();
    return true;
}

std::mutex contract_mutex;
std::deque<MapContract> contracts;  // grows only, so a reference once handed out stays valid
// Once this is set, readers take the contract through it without the mutex. It is stored only
// after the deque holds the element it points to.
std::atomic<const MapContract*> current{nullptr};
ContractInUse current_in_use;
// This thread's search contract; while it is set, map_contract returns it no matter what
// set_map_contract installs.
thread_local const MapContract* pinned_contract = nullptr;

}  // namespace

std::string MapContract::end_of_list_xpath() const {
    // translate lowers only A to Z, so an entry holding an A–Z capital can never match, and
    // non-ASCII capitals on the page stay as they are.
    return any_text_xpath(end_of_list_texts, "translate(text(), 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')");
}

std::string MapContract::console_end_of_list_xpath() const { return any_text_xpath(console_end_of_list_texts, "text()"); }

ParsedContract parse_map_contract(const std::string& text) {
    ParsedContract parsed;
    json data;
    try {
        data = json::parse(text);
    } catch (const json::exception& error) {
        parsed.fault = ParsedContract::Fault::Unreadable;
        parsed.problem = std::string("not readable (") + error.what() + ")";
        return parsed;
    }
    if (!data.is_object()) {
        parsed.fault = ParsedContract::Fault::Unreadable;
        parsed.problem = "not a JSON object";
        return parsed;
    }
    std::string unusable;
    // Collects every unusable key, separated by commas, so the problem line names them all rather
    // than only the first.
    const auto note = [&](const char* key) { unusable += std::string(unusable.empty() ? "" : ", ") + key; };
    for (const auto& [key, member] : kTexts) {
        // value() gives null for an absent key, so a missing required entry fails text_entry and
        // is noted.
        if (!text_entry(data.value(key, json()), parsed.contract.*member)) note(key);
    }
    for (const auto& [key, member] : kLists) {
        if (!text_list(data.value(key, json()), parsed.contract.*member)) note(key);
    }
    for (const auto& [key, member] : kOptionalTexts) {
        if (data.contains(key) && !text_entry(data[key], parsed.contract.*member)) note(key);
    }
    for (const auto& [key, member] : kOptionalPatterns) {
        if (data.contains(key) && !pattern_entry(data[key], parsed.contract.*member)) note(key);
    }
    for (const auto& [key, member] : kOptionalLists) {
        if (data.contains(key) && !text_list(data[key], parsed.contract.*member)) note(key);
    }
    if (data.contains("lean_window_size") && !window_size_entry(data["lean_window_size"], parsed.contract.lean_window_size)) {
        note("lean_window_size");
    }
    // A hand-edited file without a version counts as version 0.
    if (data.contains("version")) {
        const json& version = data["version"];
        // A negative or non-integer version, such as 2.5 or "3", is noted and leaves version 0;
        // that also marks the whole file as MissingEntries.
        if (version.is_number_integer() && version.get<std::int64_t>() >= 0) parsed.version = version.get<std::int64_t>();
        else note("version");
    }
    // The contract is still returned, with built-in values wherever an entry was unusable; each
    // caller decides whether that is acceptable.
    if (!unusable.empty()) {
        parsed.fault = ParsedContract::Fault::MissingEntries;
        parsed.problem = "missing or unusable entries (" + unusable + ")";
    }
    return parsed;
}

LoadedContract load_map_contract(const std::filesystem::path& file) {
    LoadedContract loaded;
    const auto text = read_whole_file(file);
    if (!text) return loaded;
    ParsedContract parsed = parse_map_contract(*text);
    loaded.version = parsed.version;
    const std::string prefix = "[WARNING] " + file.filename().string() + ": ";
    switch (parsed.fault) {
        case ParsedContract::Fault::None: break;
        // An unreadable file keeps the built-in contract entirely, and its version stays 0 because
        // parsing stopped early.
        case ParsedContract::Fault::Unreadable:
            loaded.problem = prefix + parsed.problem + "; the built-in page contract is used";
            return loaded;
        case ParsedContract::Fault::MissingEntries:
            loaded.problem = prefix + parsed.problem + "; their built-in values are used";
            break;
    }
    loaded.contract = std::move(parsed.contract);
    return loaded;
}

std::string describe_contract(const ContractInUse& in_use) {
    const std::string source = in_use.source == ContractSource::Update ? "update"
                               : in_use.source == ContractSource::BuiltIn ? "built in"
                               : !in_use.file.empty()                     ? in_use.file
                                                                          : "file beside the program";
    return "version " + std::to_string(in_use.version) + " (" + source + ")";
}

std::string contract_in_use_line() {
    const std::string& language = map_contract().language;
    return "[CONTRACT] Page contract " + describe_contract(map_contract_in_use()) +
           (language.empty() ? ", map language not pinned" : ", map language hl=" + language);
}

const MapContract& map_contract() {
    // The thread's pin comes first, then the lock-free pointer. Only when neither is set is the
    // mutex taken and the pointer checked again, so choose_map_contract runs, and prints its
    // lines, at most once.
    if (const MapContract* pinned = pinned_contract) return *pinned;
    if (const MapContract* contract = current.load()) return *contract;
    std::lock_guard lock(contract_mutex);
    if (const MapContract* contract = current.load()) return *contract;
    ChosenContract chosen = choose_map_contract();
    for (const std::string& line : chosen.lines) console_line(line);
    contracts.push_back(std::move(chosen.contract));
    current_in_use = chosen.in_use;
    current = &contracts.back();
    return contracts.back();
}

ContractInUse map_contract_in_use() {
    // This is called first so that a chosen contract has filled current_in_use; otherwise the
    // default, version 0 built in, would be returned.
    map_contract();
    std::lock_guard lock(contract_mutex);
    return current_in_use;
}

void set_map_contract(const MapContract& contract, ContractInUse in_use) {
    std::lock_guard lock(contract_mutex);
    // The new contract is appended rather than overwritten, so references that other threads have
    // pinned stay valid. Only this thread's pin is cleared; other threads keep theirs until they
    // pin again.
    contracts.push_back(contract);
    current_in_use = in_use;
    current = &contracts.back();
    pinned_contract = nullptr;
}

void pin_map_contract() {
    // The pin is cleared first, or map_contract would hand back the old pin instead of the current
    // contract.
    pinned_contract = nullptr;
    pinned_contract = &map_contract();
}

std::string contract_script(const std::string& script, const MapContract& contract) {
    const std::map<std::string, const std::string*> names = {
        {"FEED", &contract.result_list},           {"CARD", &contract.result_card},
        {"TITLE", &contract.listing_title},        {"PHONE", &contract.phone_button},
        {"INFO_ROW", &contract.info_row},          {"WEBSITE_LINK", &contract.website_link},
        {"ADDRESS", &contract.address_button},     {"CATEGORY", &contract.category_button},
        {"RESULT_ELEMENT", &contract.console_result_element},
        {"CONSOLE_CATEGORY", &contract.console_category},
        {"RATING", &contract.rating},              {"REVIEWS", &contract.reviews},
        {"INFO_BUTTONS", &contract.info_buttons},  {"AUTHORITY", &contract.authority_link},
        {"INFO_SECTION", &contract.info_section},  {"CONSENT_BUTTONS", &contract.consent_buttons},
        {"HOURS_TABLE", &contract.hours_table},    {"HOURS_SUMMARY", &contract.hours_summary},
        {"PLACE_PANEL", &contract.place_panel},
    };
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t open = script.find('$', start);
        const std::size_t close = open == std::string::npos ? std::string::npos : script.find('$', open + 1);
        if (close == std::string::npos) break;
        const auto found = names.find(script.substr(open + 1, close - open - 1));
        if (found == names.end()) {
            // An unknown name copies only up to and including its opening $, then resumes after
            // it, so its closing $ may open the next placeholder: "$x$FEED$" yields "$x" followed
            // by FEED's literal.
            out += script.substr(start, open + 1 - start);
            start = open + 1;
            continue;
        }
        // json dump gives a double-quoted string with quotes and backslashes escaped, which serves
        // as a JavaScript string literal.
        out += script.substr(start, open - start) + json(*found->second).dump();
        start = close + 1;
    }
    // A $ with no closing $ ends the loop, and the rest of the script is copied as it is.
    return out + script.substr(start);
}

}  // namespace qx
