// The data files delivered beside the program: translations, sector lists, icon, logo and flags.
// A key missing from one language, a placeholder a translator renamed, a sector list that lost
// its member or an image that does not load all show up only at run time, in front of the
// operator; these checks catch them at build time.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_file.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using qx::ordered_json;

namespace {

// English must stay first. The sector test takes its count on the first pass and compares the
// other languages with it.
const std::vector<std::string> kLanguages = {"en", "tr", "de", "ru"};
// Compared in order with the keys as ordered_json reads them, so every file must list its groups
// in this order.
const std::vector<std::string> kGroups = {"common",       "main_window", "status_bar",       "log_messages",
                                          "data_history", "settings",    "whatsapp_messages", "profile",
                                          "about"};

// QX_SOURCE_DIR comes from the build and points at the data files in the source tree.
fs::path data_dir() { return fs::path(QX_SOURCE_DIR); }

// A file that cannot be read or parsed records a failure and yields an empty object. The calling
// test then goes on and reports the missing keys instead of stopping.
ordered_json load(const fs::path& path) {
    auto parsed = qx::read_json_file(path);
    if (!parsed) {
        ADD_FAILURE() << path << ": " << parsed.error();
        return ordered_json::object();
    }
    return *parsed;
}

ordered_json load_language(const std::string& code) { return load(data_dir() / "languages" / (code + ".json")); }

// Every leaf of the translation tree by its dotted key path.
void flatten(const ordered_json& node, const std::string& prefix, std::map<std::string, ordered_json>& out) {
    // Objects are descended into, joining keys with dots, and anything else, including arrays, is
    // stored as a leaf. For {"common": {"error": "Error"}} the result maps "common.error" to
    // "Error"; an empty object adds nothing.
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            flatten(it.value(), prefix.empty() ? it.key() : prefix + "." + it.key(), out);
        }
    } else {
        // A leaf at the root would be stored under the empty path.
        out[prefix] = node;
    }
}

// std::map sorts the key paths, so comparisons between languages do not depend on file order.
std::map<std::string, ordered_json> leaves(const ordered_json& tree) {
    std::map<std::string, ordered_json> out;
    flatten(tree, "", out);
    return out;
}

// The named placeholders of a text. Literal braces are written doubled; any other brace is a
// malformed placeholder, which the lookup answers with the key path instead of the text.
struct Placeholders {
    // Each name appears once and sorted, so a text using {a} twice yields one name.
    std::set<std::string> names;
    // Set when any brace cannot be read as a placeholder or a doubled literal.
    bool malformed = false;
};

// Scans left to right. A doubled brace is skipped as a literal, a single closing brace is
// malformed, and an opening brace takes everything up to the next closing brace as a name. "Loaded
// {count} for {province}" yields count and province, while "{count:3}" and "{}" fail the name
// pattern and are malformed.
Placeholders placeholders(const std::string& text) {
    // An identifier: a letter or underscore, then letters, digits or underscores.
    static const std::regex name_re("^[A-Za-z_][A-Za-z0-9_]*$");
    Placeholders out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '}') {
            // "}}" is a literal brace, and the extra step skips its second character.
            if (i + 1 < text.size() && text[i + 1] == '}') {
                ++i;
                continue;
            }
            // A lone closing brace. Scanning continues, so all names are still collected.
            out.malformed = true;
            continue;
        }
        if (c != '{') continue;
        // "{{" is a literal brace, and the text after it is read as plain characters, so
        // "{{braces}}" yields no name.
        if (i + 1 < text.size() && text[i + 1] == '{') {
            ++i;
            continue;
        }
        const auto close = text.find('}', i + 1);
        // No closing brace follows, so the text is malformed and nothing after it can be a name.
        // Scanning stops here.
        if (close == std::string::npos) {
            out.malformed = true;
            break;
        }
        // The name is everything between the braces, so a nested brace becomes part of it and
        // fails the pattern.
        const std::string name = text.substr(i + 1, close - i - 1);
        if (std::regex_match(name, name_re)) {
            out.names.insert(name);
        } else {
            out.malformed = true;
        }
        // Continues after the closing brace, since the loop's increment steps past it.
        i = close;
    }
    return out;
}

// Joins the sorted names with single spaces into one comparable string such as "count province".
// An empty set gives an empty string.
std::string joined(const std::set<std::string>& names) {
    std::string out;
    // Puts a space before every name except the first.
    for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Splits on whitespace into a set, so the expected names in the tables can be written in any
// order. An empty string gives an empty set.
std::set<std::string> split_names(const std::string& names) {
    std::set<std::string> out;
    std::istringstream in(names);
    for (std::string n; in >> n;) out.insert(n);
    return out;
}

std::string read_bytes(const fs::path& path) { return qx::test::read_file(path); }

// The eight-byte signature that every PNG file starts with, built with an explicit length.
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Reads four bytes at `at` as a big-endian number. Each byte goes through uint8_t first, so a
// negative char does not spread its sign. Bytes 00 00 01 00 give 256.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}
// Two bytes, little-endian, returned as 32 bits so le32 can shift the result by 16 without loss.
std::uint32_t le16(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8);
}
// The low half comes first, so bytes 00 01 00 00 give 256.
std::uint32_t le32(const std::string& s, std::size_t at) { return le16(s, at) | (le16(s, at + 2) << 16); }

// Width and height from a PNG's IHDR chunk; {0, 0} when the data is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& data) {
    // A PNG starts with the signature, then the first chunk's four-byte length, then its four-byte
    // type at offset 12, which must be IHDR. Width and height follow at 16 and 20, so 24 bytes are
    // needed.
    if (data.size() < 24 || data.compare(0, 8, kPngSignature) != 0 || data.compare(12, 4, "IHDR") != 0) return {0, 0};
    // Width comes first, then height, both big-endian as PNG stores them.
    return {be32(data, 16), be32(data, 20)};
}

// Every key a window or message looks up, with the names its caller fills in. A translation
// that names another placeholder stays unfilled on screen; one that lacks a key shows the key.
const std::map<std::string, std::string> kRequiredKeys = {
    {"common.error", ""}, {"common.warning", ""}, {"common.success", ""}, {"common.confirm", ""},
    {"common.cancel", ""}, {"common.save", ""}, {"common.exit_title", ""}, {"common.exit_message", ""},
    {"common.already_running", ""},

    {"main_window.title", ""}, {"main_window.subtitle", ""}, {"main_window.settings_title", ""},
    {"main_window.country_label", ""}, {"main_window.province_label", ""}, {"main_window.district_label", ""},
    {"main_window.sector_label", ""}, {"main_window.max_scroll_label", ""}, {"main_window.headless_mode", ""},
    {"main_window.select_all_districts", ""}, {"main_window.clear_districts", ""}, {"main_window.add_sector", ""},
    {"main_window.remove_sector", ""}, {"main_window.sector_search_hint", ""}, {"main_window.stats_title", ""},
    {"main_window.stats_total_collected", ""}, {"main_window.stats_saved_to_db", ""},
    {"main_window.stats_duplicates_skipped", ""}, {"main_window.stats_current_district", ""},
    {"main_window.stats_filtered", ""}, {"main_window.stats_delivered_from_outbox", ""},
    {"main_window.status_idle", ""}, {"main_window.log_title", ""}, {"main_window.clear_log", ""},
    {"main_window.copy_log", ""}, {"main_window.button_start", ""}, {"main_window.button_pause", ""},
    {"main_window.button_resume", ""}, {"main_window.button_stop", ""}, {"main_window.button_export", ""},
    {"main_window.button_view_history", ""},

    {"status_bar.terminal_id", ""}, {"status_bar.terminal_na", ""}, {"status_bar.running", ""},

    {"log_messages.connecting_databases", ""}, {"log_messages.connected_regiona", ""},
    {"log_messages.failed_regiona", ""}, {"log_messages.connected_quarrix", ""}, {"log_messages.failed_quarrix", ""},
    {"log_messages.loaded_provinces", "count"}, {"log_messages.country_changed", "country"},
    {"log_messages.all_provinces_selected", "count"}, {"log_messages.all_districts_auto", "count"},
    {"log_messages.warning_long_process", ""}, {"log_messages.loaded_districts", "count province"},

    {"data_history.title", ""}, {"data_history.total_records", "count"}, {"data_history.search_label", ""},
    {"data_history.search_placeholder", ""}, {"data_history.button_clear", ""}, {"data_history.button_refresh", ""},
    {"data_history.filter_country", ""}, {"data_history.filter_province", ""}, {"data_history.filter_district", ""},
    {"data_history.filter_sector", ""}, {"data_history.filter_all", ""}, {"data_history.filter_email_only", ""},
    {"data_history.column_name", ""}, {"data_history.column_phone", ""}, {"data_history.column_address", ""},
    {"data_history.column_sector", ""}, {"data_history.column_province", ""}, {"data_history.column_district", ""},
    {"data_history.column_date", ""}, {"data_history.button_export_filtered", ""},
    {"data_history.button_export_selected", ""}, {"data_history.button_delete", ""},
    {"data_history.button_close", ""}, {"data_history.error_loading", "error"},
    {"data_history.delete_no_selection", ""}, {"data_history.confirm_delete_title", ""},
    {"data_history.confirm_delete_message", "count"}, {"data_history.delete_success", "success"},
    {"data_history.delete_error", "failed"}, {"data_history.export_no_data", ""},
    {"data_history.export_success", "count filename"}, {"data_history.export_error", "error"},

    {"settings.title", ""}, {"settings.performance_tab", ""}, {"settings.data_tab", ""},
    {"settings.notifications_tab", ""}, {"settings.reset_button", ""}, {"settings.speed_mode", ""},
    {"settings.speed_rapid", ""}, {"settings.speed_fast", ""}, {"settings.speed_slow", ""},
    {"settings.speed_turtle", ""}, {"settings.current_delays", ""}, {"settings.email_collection", ""},
    {"settings.email_collection_desc", ""}, {"settings.mobile_only", ""}, {"settings.mobile_only_desc", ""},
    {"settings.mobile_prefix", ""}, {"settings.whatsapp_enabled", ""}, {"settings.notify_events", ""},
    {"settings.notify_task_start", ""}, {"settings.notify_task_stop", ""}, {"settings.notify_task_resume", ""},
    {"settings.notify_error", ""}, {"settings.notify_task_complete", ""}, {"settings.notify_system", ""},
    {"settings.save_success", ""}, {"settings.save_error", "error"}, {"settings.reset_confirm", ""},
    {"settings.reset_success", ""},

    {"whatsapp_messages.task_started_title", ""}, {"whatsapp_messages.task_started_greeting", "name"},
    {"whatsapp_messages.task_started_message", ""}, {"whatsapp_messages.task_started_details", ""},
    {"whatsapp_messages.task_started_province", "province"},
    {"whatsapp_messages.task_started_district_count", "count"},
    {"whatsapp_messages.task_started_sector", "sector"}, {"whatsapp_messages.task_started_time", "time"},
    {"whatsapp_messages.task_started_footer", ""},
    {"whatsapp_messages.task_stopped_title", ""}, {"whatsapp_messages.task_stopped_greeting", "name"},
    {"whatsapp_messages.task_stopped_message", ""}, {"whatsapp_messages.task_stopped_stats", ""},
    {"whatsapp_messages.task_stopped_total", "total"}, {"whatsapp_messages.task_stopped_saved", "saved"},
    {"whatsapp_messages.task_stopped_duplicates", "duplicates"}, {"whatsapp_messages.task_stopped_time", "time"},
    {"whatsapp_messages.task_paused_title", ""}, {"whatsapp_messages.task_paused_greeting", "name"},
    {"whatsapp_messages.task_paused_message", ""}, {"whatsapp_messages.task_paused_resume", ""},
    {"whatsapp_messages.task_paused_time", "time"},
    {"whatsapp_messages.task_error_title", ""}, {"whatsapp_messages.task_error_greeting", "name"},
    {"whatsapp_messages.task_error_message", ""}, {"whatsapp_messages.task_error_details", ""},
    {"whatsapp_messages.task_error_time", "time"}, {"whatsapp_messages.task_error_footer", ""},
    {"whatsapp_messages.task_completed_title", ""}, {"whatsapp_messages.task_completed_greeting", "name"},
    {"whatsapp_messages.task_completed_message", ""}, {"whatsapp_messages.task_completed_stats", ""},
    {"whatsapp_messages.task_completed_total", "total"}, {"whatsapp_messages.task_completed_saved", "saved"},
    {"whatsapp_messages.task_completed_duplicates", "duplicates"},
    {"whatsapp_messages.task_completed_time", "time"}, {"whatsapp_messages.task_completed_footer", ""},
    {"whatsapp_messages.task_warning_title", ""}, {"whatsapp_messages.task_warning_greeting", "name"},
    {"whatsapp_messages.task_warning_message", ""}, {"whatsapp_messages.task_warning_location", "location"},
    {"whatsapp_messages.task_warning_error", "error"}, {"whatsapp_messages.task_warning_action", "action"},
    {"whatsapp_messages.task_warning_time", "time"}, {"whatsapp_messages.task_warning_footer", ""},
    {"whatsapp_messages.footer", ""},
};

// English texts that the windows also pass as their defaults: the file must say the same, so
// the window reads alike with and without its translation file.
const std::map<std::string, std::string> kEnglishDefaults = {
    {"common.error", "Error"},
    {"common.success", "Success"},
    {"common.confirm", "Confirm"},
    {"common.cancel", "Cancel"},
    {"common.save", "Save"},
    {"common.exit_title", "Quit"},
    {"common.exit_message", "Do you want to quit?"},
    {"common.already_running", "Quarrix is already running!\n\nOnly one instance can run at a time on the same system."},
    {"data_history.button_export_filtered", "Export Filtered Data"},
    {"data_history.button_export_selected", "Export Selected"},
    {"settings.title", "Settings"},
    {"settings.performance_tab", "Performance"},
    {"settings.data_tab", "Data"},
    {"settings.notifications_tab", "Notifications"},
    {"settings.reset_button", "Reset"},
    {"settings.speed_mode", "Speed Mode"},
    {"settings.speed_rapid", "Rapid (Fastest)"},
    {"settings.speed_fast", "Fast (Recommended)"},
    {"settings.speed_slow", "Slow (Safe)"},
    {"settings.speed_turtle", "Turtle (Slowest)"},
    {"settings.current_delays", "Current Delays:"},
    {"settings.email_collection", "Collect Email Addresses"},
    {"settings.email_collection_desc", "Collect emails when available"},
    {"settings.mobile_only", "Mobile Numbers Only"},
    {"settings.mobile_only_desc", "Filter landlines"},
    {"settings.mobile_prefix", "Mobile Prefix:"},
    {"settings.whatsapp_enabled", "WhatsApp Notifications"},
    {"settings.notify_events", "Notification Events:"},
    {"settings.notify_task_start", "Task Starts"},
    {"settings.notify_task_stop", "Task Stops"},
    {"settings.notify_task_resume", "Task Resumes"},
    {"settings.notify_error", "Errors"},
    {"settings.notify_task_complete", "Task Completes"},
    {"settings.notify_system", "System Messages"},
    {"settings.save_success", "Settings saved successfully!"},
    {"settings.reset_confirm", "Reset all settings to defaults?"},
    {"settings.reset_success", "Settings reset to defaults!"},
};

// Texts that may read the same in English and another language (names, loan words).
const std::set<std::string> kMaySameAsEnglish = {"main_window.title", "data_history.column_name", "common.ok",
                                                   "main_window.country_usa"};

}  // namespace

TEST(TranslationFiles, AreObjectsOfTheKnownGroupsWithTextLeaves) {
    for (const auto& code : kLanguages) {
        SCOPED_TRACE(code);
        const auto tree = load_language(code);
        ASSERT_TRUE(tree.is_object());
        std::vector<std::string> groups;
        // Collects the group names in file order and requires each group to be an object.
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            groups.push_back(it.key());
            EXPECT_TRUE(it.value().is_object()) << it.key() << " is not a group";
        }
        // Checks both the set of groups and their order.
        EXPECT_EQ(groups, kGroups);
        // Every leaf must be a non-empty string; non-strings stop the language's check.
        for (const auto& [key, value] : leaves(tree)) {
            ASSERT_TRUE(value.is_string()) << key << " is not a text";
            EXPECT_FALSE(value.get<std::string>().empty()) << key;
        }
    }
}

// The program rewrites these files (settings, sector edits): one written otherwise would show up as
// a whole-file change at the first save.
TEST(JsonDataFiles, AreWrittenAsTheProgramWritesJson) {
    // UTF-8 with non-ASCII characters as they are and 2-space indentation.
    std::vector<fs::path> files;
    // Each language contributes its translation file and its sector list.
    for (const auto& code : kLanguages) {
        files.push_back(data_dir() / "languages" / (code + ".json"));
        // Sector lists sit at the top of the data folder, not under languages/.
        files.push_back(data_dir() / ("sectors_" + code + ".json"));
    }
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const auto text = read_bytes(path);
        EXPECT_EQ(text, load(path).dump(2) + "\n");
        // Looks for the escape directly, so the failure message says why the bytes differ.
        EXPECT_EQ(text.find("\\u"), std::string::npos) << "escaped character in " << path;
    }
    // Non-ASCII text as the reader sees it in an editor, not escaped.
    const struct {
        const char* file;
        const char* text;
    } written_as_is[] = {{"languages/tr.json", "Ayarlar"}, {"languages/ru.json", "Настройки"}};
    // Each text must appear in the file's raw bytes exactly as written.
    for (const auto& c : written_as_is) {
        // Searched in the raw bytes, so an escaped form would not match.
        EXPECT_NE(read_bytes(data_dir() / c.file).find(c.text), std::string::npos) << c.file << ": " << c.text;
    }
}

TEST(TranslationFiles, HoldTheSameKeyPathsInEveryLanguage) {
    // English is the reference, and each language is checked against it in both directions.
    const auto english = leaves(load_language("en"));
    for (const auto& code : kLanguages) {
        SCOPED_TRACE(code);
        const auto other = leaves(load_language(code));
        // Reports by name both a key English has that this language lacks, and the reverse.
        for (const auto& [key, value] : english) EXPECT_TRUE(other.count(key)) << "missing " << key;
        for (const auto& [key, value] : other) EXPECT_TRUE(english.count(key)) << "not in English: " << key;
    }
}

TEST(TranslationFiles, HoldEveryKeyTheProgramLooksUpWithTheNamesItFillsIn) {
    for (const auto& code : kLanguages) {
        SCOPED_TRACE(code);
        const auto texts = leaves(load_language(code));
        // Each required key must exist, and its placeholder names must equal exactly those its
        // caller fills in. A translation with an extra or renamed name fails, as does one missing
        // a name.
        for (const auto& [key, names] : kRequiredKeys) {
            const auto it = texts.find(key);
            if (it == texts.end()) {
                // Reported and skipped, so the remaining keys of this language are still checked.
                ADD_FAILURE() << "missing " << key;
                continue;
            }
            const auto found = placeholders(it->second.get<std::string>());
            EXPECT_FALSE(found.malformed) << key << ": " << it->second;
            // Sorted, space-joined strings compare as sets, so the table's "count province"
            // matches a text using {province} and {count} in either order.
            EXPECT_EQ(joined(found.names), joined(split_names(names))) << key << ": " << it->second;
        }
    }
}

TEST(TranslationFiles, UseTheSamePlaceholdersInEveryLanguage) {
    // Also covers keys added later that the table above does not list yet.
    const auto english = leaves(load_language("en"));
    for (const auto& code : kLanguages) {
        SCOPED_TRACE(code);
        const auto other = leaves(load_language(code));
        for (const auto& [key, value] : english) {
            const auto it = other.find(key);
            // Missing keys and non-strings are reported by the tests above, so they are skipped
            // here.
            if (it == other.end() || !it->second.is_string() || !value.is_string()) continue;
            const auto mine = placeholders(it->second.get<std::string>());
            EXPECT_FALSE(mine.malformed) << key << ": " << it->second;
            // Names are compared as sets with English's, so their order may differ between
            // languages.
            EXPECT_EQ(joined(mine.names), joined(placeholders(value.get<std::string>()).names)) << key;
        }
    }
}

TEST(TranslationFiles, WhatsAppGroupHoldsTheFortySixMessageTextsAndTheResumedLine) {
    for (const auto& code : kLanguages) {
        SCOPED_TRACE(code);
        const auto tree = load_language(code);
        ASSERT_TRUE(tree.contains("whatsapp_messages"));
        // size() counts the group's direct members: 46 message texts plus the resumed line.
        EXPECT_EQ(tree["whatsapp_messages"].size(), 47u);  // with "task_resumed_line"
        // WhatsApp turns *text* into bold and _text_ into italics; the messages wrap titles in
        // those marks themselves, so a mark inside a text would break the layout.
        for (const auto& [key, value] : leaves(tree["whatsapp_messages"])) {
            const auto text = value.get<std::string>();
            // An asterisk or underscore anywhere in a text fails, whatever its position.
            EXPECT_EQ(text.find_first_of("*_"), std::string::npos) << key << ": " << text;
        }
    }
}

TEST(TranslationFiles, EnglishTextsMatchTheDefaultsTheWindowsPass) {
    const auto texts = leaves(load_language("en"));
    for (const auto& [key, expected] : kEnglishDefaults) {
        const auto it = texts.find(key);
        // A missing default stops this test, since the comparison below needs the entry.
        ASSERT_NE(it, texts.end()) << key;
        EXPECT_EQ(it->second.get<std::string>(), expected) << key;
    }
}

TEST(TranslationFiles, OtherLanguagesAreTranslatedNotCopied) {
    const auto english = leaves(load_language("en"));
    // Turkish, German and Russian only, because English itself is the reference.
    for (const auto& code : {"tr", "de", "ru"}) {
        SCOPED_TRACE(code);
        const auto other = leaves(load_language(code));
        for (const auto& [key, value] : english) {
            const auto it = other.find(key);
            // Keys missing in a language are reported elsewhere, and the listed keys may match
            // English.
            if (it == other.end() || kMaySameAsEnglish.count(key)) continue;
            // Compares the JSON values, so a string copied unchanged from English fails.
            EXPECT_NE(it->second, value) << key << " is the English text";
        }
    }
}

TEST(PlaceholderScan, FindsNamesAndMalformedBraces) {
    struct Case {
        const char* text;
        const char* names;
        bool malformed;
    };
    // The cases cover plain text, repeated names, literal braces and each kind of malformed brace.
    const Case cases[] = {
        {"plain", "", false},
        {"Loaded {count} districts for {province}", "count province", false},
        {"{a}{a}", "a", false},
        {"literal {{braces}} stay", "", false},
        {"positional {}", "", true},
        {"unmatched {count", "", true},
        {"stray } brace", "", true},
        {"format part {count:3}", "", true},
    };
    for (const auto& c : cases) {
        const auto found = placeholders(c.text);
        // Both the names and the malformed flag must match each case.
        EXPECT_EQ(joined(found.names), joined(split_names(c.names))) << c.text;
        EXPECT_EQ(found.malformed, c.malformed) << c.text;
    }
}

TEST(SectorFiles, HoldAtLeastSixtyDistinctSectorsPerLanguage) {
    // Set on the English pass, which comes first in kLanguages, and compared against on every
    // pass.
    std::size_t english_count = 0;
    for (const auto& code : kLanguages) {
        SCOPED_TRACE(code);
        const auto path = data_dir() / ("sectors_" + code + ".json");
        const auto file = load(path);
        ASSERT_TRUE(file.is_object());
        ASSERT_TRUE(file.contains("sectors"));
        // The list lives under a "sectors" member that holds an array of strings.
        const auto& sectors = file["sectors"];
        ASSERT_TRUE(sectors.is_array());
        // At least sixty entries, none empty, none with leading or trailing spaces, none repeated.
        EXPECT_GE(sectors.size(), 60u);
        std::set<std::string> seen;
        for (const auto& s : sectors) {
            ASSERT_TRUE(s.is_string());
            const auto name = s.get<std::string>();
            ASSERT_FALSE(name.empty());
            EXPECT_NE(name.front(), ' ') << name;
            EXPECT_NE(name.back(), ' ') << name;
            // set::insert reports false for a name already seen.
            EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
        }
        // The lists are translations of one another.
        if (code == "en") english_count = sectors.size();
        // For English this compares the count with itself; other languages must match it.
        EXPECT_EQ(sectors.size(), english_count);
    }
    // A few Turkish names, one with a dotted capital I, must be present as written.
    const auto turkish = load(data_dir() / "sectors_tr.json")["sectors"];
    for (const char* name : {"İnşaat", "Kuaför", "Restoran"}) {
        // std::find compares each JSON element with the std::string.
        EXPECT_NE(std::find(turkish.begin(), turkish.end(), std::string(name)), turkish.end()) << name;
    }
}

TEST(Images, FlagsAndLogoArePngImages) {
    // The logo's file name contains a non-ASCII letter, so this also checks that such a path is
    // found.
    std::vector<fs::path> pngs = {data_dir() / "images" / "QX Sarı.png"};
    // One flag per language, named by its code.
    for (const auto& code : kLanguages) pngs.push_back(data_dir() / "images" / "flags" / (code + ".png"));
    for (const auto& path : pngs) {
        SCOPED_TRACE(path.string());
        ASSERT_TRUE(fs::exists(path));
        // png_size gives {0, 0} for anything that is not a PNG with an IHDR chunk, so a file in
        // the wrong format fails the zero-width check.
        const auto [w, h] = png_size(read_bytes(path));
        EXPECT_GT(w, 0u);
        EXPECT_GT(h, 0u);
    }
}

TEST(Images, IconHoldsOnePngPerSize) {
    const auto data = read_bytes(data_dir() / "images" / "QXP02.ico");
    // Needs the six-byte header: a reserved zero, the type 1 for icons, and the number of images.
    ASSERT_GE(data.size(), 6u);
    EXPECT_EQ(le16(data, 0), 0u);  // reserved
    EXPECT_EQ(le16(data, 2), 1u);  // icon, not cursor
    // The number of images, which bounds the directory read below.
    const auto count = le16(data, 4);
    // Each image has a 16-byte directory entry after the header, and all entries must fit in the
    // file.
    ASSERT_GE(data.size(), 6u + 16u * count);
    std::set<std::uint32_t> sizes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        // An entry's first byte is the width, and 0 there means 256.
        const std::uint32_t dim = std::uint8_t(data[entry]) == 0 ? 256 : std::uint8_t(data[entry]);
        // Bytes 8 to 11 of an entry hold the image's length, and 12 to 15 its offset in the file.
        const auto length = le32(data, entry + 8);
        const auto offset = le32(data, entry + 12);
        // Checked before the substr below, so an entry pointing outside the file fails instead of
        // reading past its end.
        ASSERT_LE(std::size_t(offset) + length, data.size()) << "entry " << i;
        // The directory's size must agree with the image it points to, or Windows scales it.
        const auto [w, h] = png_size(data.substr(offset, length));
        EXPECT_EQ(w, dim) << "entry " << i;
        EXPECT_EQ(h, dim) << "entry " << i;
        sizes.insert(dim);
    }
    // The set drops repeats, so the directory must yield exactly these four sizes.
    EXPECT_EQ(sizes, (std::set<std::uint32_t>{16, 32, 48, 256}));
}

TEST(BuildTree, DataFilesLieBesideTheExecutables) {
    // The program finds its data in its own folder; the build copies them there.
    const fs::path bin(QX_BIN_DIR);
    // The icon and logo, then each language's translation, sector list and flag.
    std::vector<fs::path> files = {fs::path("images") / "QXP02.ico", fs::path("images") / "QX Sarı.png"};
    for (const auto& code : kLanguages) {
        files.push_back(fs::path("languages") / (code + ".json"));
        files.push_back("sectors_" + code + ".json");
        files.push_back(fs::path("images") / "flags" / (code + ".png"));
    }
    // Each path is checked relative to the executables' folder, where the program looks for its
    // data.
    for (const auto& file : files) EXPECT_TRUE(fs::exists(bin / file)) << file;
}
