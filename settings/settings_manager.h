#pragma once
// The operator's preferences: one nested JSON tree, read by dotted key path
// (`performance.speed_mode`), kept in `user_settings.json` in the working directory.
// One shared instance per process (get_settings_manager); every operation holds the store's lock,
// so no reader ever sees half of a reset or an import.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json_file.h"

namespace qx {

class SettingsManager {
public:
    static constexpr const char* SETTINGS_FILE = "user_settings.json";

    // Loads the tree from `settings_file` (a bare name is relative to the working directory at the
    // moment of each read or write).
    explicit SettingsManager(std::filesystem::path settings_file = SETTINGS_FILE);
    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    // The constant default tree, in file order.
    static const ordered_json& default_settings();
    // `saved` merged over `defaults`: defaults fill what is missing at any depth, saved values win
    // at the leaves, unknown members follow the known ones. Throws std::invalid_argument when
    // either side is not an object.
    static ordered_json merge_settings(const ordered_json& defaults, const ordered_json& saved);

    // The tree that loading the file gives now (defaults on a missing or faulty file, with the
    // warning line for a faulty one). The store's own tree is not changed.
    ordered_json load_settings() const;
    // Writes the whole tree; false (and the console line) when the write fails.
    bool save_settings();

    // Value at the dotted path, or `default_value` (null when not given). A group comes back whole.
    ordered_json get(const std::string& key_path, const ordered_json& default_value = nullptr) const;
    // Stores in memory only. Throws std::invalid_argument when the path runs through a value that
    // is not an object.
    void set(const std::string& key_path, const ordered_json& value);

    std::string get_speed_mode() const;
    // rapid, fast, slow or turtle: stores and saves at once; any other text is ignored.
    void set_speed_mode(const std::string& mode);
    // `performance.delays.<mode>` (mode defaults to the current speed mode); {} when missing.
    ordered_json get_delays(const std::optional<std::string>& mode = std::nullopt) const;
    // `performance.browser_count`: browsers of a run, 1 to kMaxBrowsers, or kAutoBrowsers for "auto"
    // (also when the tree lacks it, which is how new settings start): sized for the machine when a
    // run starts (run/browser_sizing.h). 1 for any other value.
    static constexpr int kMaxBrowsers = 8;
    static constexpr int kAutoBrowsers = 0;
    int get_browser_count() const;
    // `performance.lean_browser`: the browser leaves out images (harvest/
    // browser_diet.h); on when the tree lacks it (the default tree does not hold it).
    bool is_lean_browser_enabled() const;
    bool is_email_collection_enabled() const;
    // `data_collection.make_up_emails`: whether a listing whose website shows no address gets
    // "info@" and the site's host, marked as made up; on when the tree lacks it (the default tree
    // does not hold it, so a file without it stays without it).
    bool is_email_making_up_enabled() const;
    bool is_mobile_only_enabled() const;
    // `data_collection.skip_closed`: whether a listing the map marks as permanently closed is left
    // out (counted as filtered); off when the tree lacks it (the default tree does not hold it).
    bool is_skip_closed_enabled() const;
    std::string get_mobile_prefix() const;
    bool is_whatsapp_enabled() const;
    // False whenever WhatsApp is off; otherwise the event's switch, on when the tree lacks it.
    bool should_notify(const std::string& event_type) const;
    bool is_sendora_enabled() const;
    // `history.shown_columns`: identifiers of the history table's optional columns the operator
    // chose to show (texts only, in stored order); none when missing or not a list.
    std::vector<std::string> get_history_shown_columns() const;
    // Stores and saves at once.
    void set_history_shown_columns(const std::vector<std::string>& columns);
    std::string get_sendora_email() const;
    // `network.proxies`: the proxy entries the browsers take turns on ("http://host:port",
    // "socks5://host:port"), texts only, as stored; none when missing or not a list (the browsers
    // then connect directly).
    std::vector<std::string> get_proxies() const;
    // `custom_sectors.<language>`: the sectors the operator added for a language, in stored order;
    // none when missing or not a list. Reset to defaults clears them; an import keeps its own.
    std::vector<std::string> get_custom_sectors(const std::string& language) const;
    // Adds (once) or removes one, and saves at once.
    void add_custom_sector(const std::string& language, const std::string& sector);
    void remove_custom_sector(const std::string& language, const std::string& sector);

    void reset_to_defaults();
    // The tree as JSON text, exactly as a save writes it.
    std::string export_settings() const;
    // Merges the text over fresh defaults, makes it the tree and saves. False (tree unchanged) when
    // the text is not JSON or not an object.
    bool import_settings(const std::string& json_string);

    // A copy of the whole tree.
    ordered_json settings() const;
    const std::filesystem::path& settings_file() const { return file_; }

private:
    ordered_json get_locked(const std::string& key_path, const ordered_json& default_value) const;
    bool save_locked();
    bool bool_at(const std::string& key_path, bool fallback) const;
    std::string text_at(const std::string& key_path, const std::string& fallback) const;
    std::vector<std::string> texts_at(const std::string& key_path) const;
    // The object at `group`.`key`, made (or remade over a non-object) when missing.
    ordered_json& group_locked(const std::string& group);

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    ordered_json settings_;
};

// The one store of the process, created on the first call (safe against concurrent first calls).
SettingsManager& get_settings_manager();

}  // namespace qx
