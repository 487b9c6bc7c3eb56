/*
 * Holds the operator's settings as one nested JSON tree in memory. The constructor loads the file
 * and merges it over a built-in default tree. Readers walk the tree by dotted key path, and
 * writers change it in memory until a save writes the whole tree back. Every public method takes
 * mutex_. The *_locked, bool_at and text_at helpers expect the lock to be held already, while
 * texts_at and get_browser_count lock through get(). Because std::mutex is not recursive, code
 * holding the lock may call only those helpers, never another public method.
 */
#include "settings/settings_manager.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/console.h"
#include "common/text.h"

namespace qx {
namespace {

// These are the only modes set_speed_mode accepts; each also names a delay table under
// performance.delays in the default tree.
const std::array<const char*, 4> kSpeedModes{"rapid", "fast", "slow", "turtle"};

// Builds the default tree member by member. The order of the assignments is the order the tree
// keeps, and merge_settings keeps it too, placing unknown saved members after it.
ordered_json make_defaults() {
    auto delays = [](const ordered_json& scroll, const ordered_json& click, const ordered_json& page_load) {
        ordered_json d = ordered_json::object();
        d["scroll"] = scroll;
        d["click"] = click;
        d["page_load"] = page_load;
        return d;
    };
    ordered_json tree = ordered_json::object();
    tree["version"] = "1.0";

    ordered_json performance = ordered_json::object();
    performance["speed_mode"] = "fast";
    ordered_json table = ordered_json::object();
    // Whole seconds are integers so that they are written and shown as 1, not 1.0.
    table["rapid"] = delays(0.5, 0.3, 1);
    table["fast"] = delays(1, 0.5, 2);
    table["slow"] = delays(2, 1, 3);
    table["turtle"] = delays(3, 2, 5);
    performance["delays"] = table;
    tree["performance"] = performance;

    ordered_json collection = ordered_json::object();
    collection["collect_emails"] = true;
    collection["mobile_only"] = false;
    collection["mobile_prefix"] = "+905";
    tree["data_collection"] = collection;

    ordered_json notifications = ordered_json::object();
    notifications["whatsapp_enabled"] = true;
    ordered_json notify_on = ordered_json::object();
    for (const char* event : {"task_start", "task_stop", "task_resume", "error", "task_complete", "system"}) {
        notify_on[event] = true;
    }
    notifications["notify_on"] = notify_on;
    tree["notifications"] = notifications;

    ordered_json sendora = ordered_json::object();
    sendora["enabled"] = false;
    sendora["email"] = "";
    tree["sendora"] = sendora;
    return tree;
}


}  // namespace

// Built on the first call and kept for the process; every caller gets a reference to the same
// constant tree.
const ordered_json& SettingsManager::default_settings() {
    static const ordered_json defaults = make_defaults();
    return defaults;
}

// Recurses only where both sides hold an object under the same key; anywhere else the saved value
// replaces the default whole, whatever its type. Example: defaults
// {performance:{speed_mode:"fast",delays:{...}}} and saved
// {performance:{speed_mode:"slow"},extra:1} give performance with speed_mode "slow" and the
// default delays kept, then extra appended last. A saved performance of 5 would replace the whole
// group with 5.
ordered_json SettingsManager::merge_settings(const ordered_json& defaults, const ordered_json& saved) {
    if (!defaults.is_object()) throw std::invalid_argument("default settings are not an object");
    if (!saved.is_object()) {
        throw std::invalid_argument(std::string("settings must be a JSON object, not ") + saved.type_name());
    }
    // Starting from a copy of the defaults is what fills in every member the saved tree lacks.
    ordered_json result = defaults;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        auto known = result.find(it.key());
        if (known != result.end() && known->is_object() && it->is_object()) {
            *known = merge_settings(*known, *it);
        } else {
            // Replaces in place (keeping the default order) or appends an unknown member.
            result[it.key()] = *it;
        }
    }
    return result;
}

SettingsManager::SettingsManager(std::filesystem::path settings_file) : file_(std::move(settings_file)) {
    settings_ = load_settings();
}

ordered_json SettingsManager::load_settings() const {
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked (the error code swallows that
    // failure), gives the defaults without any warning.
    if (!std::filesystem::exists(file_, ec)) return default_settings();
    try {
        auto saved = read_json_file(file_);
        // A read failure is rethrown so it takes the same warning-and-defaults path as a merge
        // that rejects a file that is not an object.
        if (!saved) throw std::runtime_error(saved.error());
        return merge_settings(default_settings(), *saved);
    } catch (const std::exception& e) {
        console_line(std::string("[WARNING] Failed to load settings: ") + e.what());
        return default_settings();
    }
}

bool SettingsManager::save_settings() {
    std::lock_guard lock(mutex_);
    return save_locked();
}

bool SettingsManager::save_locked() {
    // Writes the entire tree, not only the changed members, in the same number form as
    // export_settings, so whole numbers stored as integers stay integers.
    if (const auto written = write_json_file(file_, settings_, NumberForm::AsInTree); !written) {
        console_line("[ERROR] Failed to save settings: " + written.error());
        return false;
    }
    return true;
}

ordered_json SettingsManager::get(const std::string& key_path, const ordered_json& default_value) const {
    std::lock_guard lock(mutex_);
    return get_locked(key_path, default_value);
}

// The caller must hold mutex_. Walks one path segment at a time and returns a copy of the node
// reached: "performance.delays.fast.click" yields 0.5 from the defaults. A missing segment, or a
// segment under a non-object (say performance.speed_mode.x), yields default_value.
ordered_json SettingsManager::get_locked(const std::string& key_path, const ordered_json& default_value) const {
    const ordered_json* node = &settings_;
    for (const auto& part : split_key_path(key_path)) {
        if (!node->is_object()) return default_value;
        auto it = node->find(part);
        if (it == node->end()) return default_value;
        node = &*it;
    }
    return *node;
}

// Missing intermediate groups are created as empty objects, so set("network.proxies", ...) on the
// default tree adds a network group at the end. An existing non-object on the way throws, and the
// last segment is overwritten whatever it held.
void SettingsManager::set(const std::string& key_path, const ordered_json& value) {
    std::lock_guard lock(mutex_);
    const auto parts = split_key_path(key_path);
    ordered_json* node = &settings_;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        auto it = node->find(parts[i]);
        if (it == node->end()) {
            node = &((*node)[parts[i]] = ordered_json::object());
            continue;
        }
        if (!it->is_object()) {
            throw std::invalid_argument("cannot set '" + key_path + "': '" + parts[i] + "' is not an object");
        }
        node = &*it;
    }
    (*node)[parts.back()] = value;
}

// The caller must hold mutex_. A value of the wrong type counts as missing: a stored "yes" returns
// the fallback, not true.
bool SettingsManager::bool_at(const std::string& key_path, bool fallback) const {
    const auto value = get_locked(key_path, fallback);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

std::string SettingsManager::text_at(const std::string& key_path, const std::string& fallback) const {
    const auto value = get_locked(key_path, fallback);
    return value.is_string() ? value.get<std::string>() : fallback;
}

std::string SettingsManager::get_speed_mode() const {
    std::lock_guard lock(mutex_);
    return text_at("performance.speed_mode", "fast");
}

// The mode is checked before locking. An unknown mode returns without touching the tree or the
// file, and a failed save is only reported on the console by save_locked.
void SettingsManager::set_speed_mode(const std::string& mode) {
    bool known = false;
    for (const char* m : kSpeedModes) known = known || mode == m;
    if (!known) return;
    std::lock_guard lock(mutex_);
    // The speed mode lives in a group of the default tree; rebuild the group if the file had
    // replaced it with something that is not an object.
    if (!settings_["performance"].is_object()) settings_["performance"] = ordered_json::object();
    settings_["performance"]["speed_mode"] = mode;
    save_locked();
}

// Locks through get, so callers must not hold mutex_. Non-string items are dropped: ["a", 1, "b"]
// gives {"a", "b"}.
std::vector<std::string> SettingsManager::texts_at(const std::string& key_path) const {
    const ordered_json value = get(key_path, ordered_json::array());
    std::vector<std::string> texts;
    if (!value.is_array()) return texts;
    for (const auto& item : value) {
        if (item.is_string()) texts.push_back(item.get<std::string>());
    }
    return texts;
}

// The caller must hold mutex_. operator[] adds a null member for an absent group, which the check
// then turns into {}, so a new group lands after the default groups.
ordered_json& SettingsManager::group_locked(const std::string& group) {
    // Rebuilt if the file had put something else there.
    if (!settings_[group].is_object()) settings_[group] = ordered_json::object();
    return settings_[group];
}

std::vector<std::string> SettingsManager::get_proxies() const { return texts_at("network.proxies"); }

std::vector<std::string> SettingsManager::get_history_shown_columns() const { return texts_at("history.shown_columns"); }

void SettingsManager::set_history_shown_columns(const std::vector<std::string>& columns) {
    std::lock_guard lock(mutex_);
    group_locked("history")["shown_columns"] = columns;
    save_locked();
}

std::vector<std::string> SettingsManager::get_custom_sectors(const std::string& language) const {
    return texts_at("custom_sectors." + language);
}

// The list is read through get_custom_sectors, which takes and releases the lock, so the lock is
// taken again here for the write. A sector already present returns without saving.
void SettingsManager::add_custom_sector(const std::string& language, const std::string& sector) {
    std::vector<std::string> sectors = get_custom_sectors(language);
    if (std::find(sectors.begin(), sectors.end(), sector) != sectors.end()) return;
    sectors.push_back(sector);
    std::lock_guard lock(mutex_);
    group_locked("custom_sectors")[language] = sectors;
    save_locked();
}

// std::remove drops every copy of the sector. When none was there, end equals sectors.end() and
// nothing is written or saved.
void SettingsManager::remove_custom_sector(const std::string& language, const std::string& sector) {
    std::vector<std::string> sectors = get_custom_sectors(language);
    const auto end = std::remove(sectors.begin(), sectors.end(), sector);
    if (end == sectors.end()) return;
    sectors.erase(end, sectors.end());
    std::lock_guard lock(mutex_);
    group_locked("custom_sectors")[language] = sectors;
    save_locked();
}

// Only the exact text "auto" (also the fallback when the key is missing) means automatic. An
// integer is clamped into 1..kMaxBrowsers, so 12 gives 8 and a stored 0 or -3 gives 1. Any other
// value, such as 2.5 or "3", gives 1.
int SettingsManager::get_browser_count() const {
    const ordered_json value = get("performance.browser_count", "auto");
    if (value == "auto") return kAutoBrowsers;
    if (!value.is_number_integer()) return 1;
    return static_cast<int>(std::clamp<std::int64_t>(value.get<std::int64_t>(), 1, kMaxBrowsers));
}

// An explicit mode is used as given, so an unknown mode yields {}, as does a table that is not an
// object.
ordered_json SettingsManager::get_delays(const std::optional<std::string>& mode) const {
    std::lock_guard lock(mutex_);
    const std::string chosen = mode ? *mode : text_at("performance.speed_mode", "fast");
    auto delays = get_locked("performance.delays." + chosen, ordered_json::object());
    return delays.is_object() ? delays : ordered_json::object();
}

bool SettingsManager::is_email_collection_enabled() const {
    std::lock_guard lock(mutex_);
    return bool_at("data_collection.collect_emails", true);
}

bool SettingsManager::is_lean_browser_enabled() const {
    std::lock_guard lock(mutex_);
    return bool_at("performance.lean_browser", true);
}

bool SettingsManager::is_email_making_up_enabled() const {
    std::lock_guard lock(mutex_);
    return bool_at("data_collection.make_up_emails", true);
}

bool SettingsManager::is_mobile_only_enabled() const {
    std::lock_guard lock(mutex_);
    return bool_at("data_collection.mobile_only", false);
}

bool SettingsManager::is_skip_closed_enabled() const {
    std::lock_guard lock(mutex_);
    return bool_at("data_collection.skip_closed", false);
}

std::string SettingsManager::get_mobile_prefix() const {
    std::lock_guard lock(mutex_);
    return text_at("data_collection.mobile_prefix", "+905");
}

bool SettingsManager::is_whatsapp_enabled() const {
    std::lock_guard lock(mutex_);
    return bool_at("notifications.whatsapp_enabled", true);
}

// The WhatsApp switch overrides each event switch: with it off, every event reports false.
bool SettingsManager::should_notify(const std::string& event_type) const {
    std::lock_guard lock(mutex_);
    if (!bool_at("notifications.whatsapp_enabled", true)) return false;
    return bool_at("notifications.notify_on." + event_type, true);
}

bool SettingsManager::is_sendora_enabled() const {
    std::lock_guard lock(mutex_);
    return bool_at("sendora.enabled", false);
}

std::string SettingsManager::get_sendora_email() const {
    std::lock_guard lock(mutex_);
    return text_at("sendora.email", "");
}

// The whole tree is replaced, so members outside the defaults, such as proxies and custom sectors,
// are dropped too.
void SettingsManager::reset_to_defaults() {
    std::lock_guard lock(mutex_);
    settings_ = default_settings();
    save_locked();
}

std::string SettingsManager::export_settings() const {
    std::lock_guard lock(mutex_);
    return dump_pretty(settings_, NumberForm::AsInTree);
}

// Parsing and merging happen before the lock is taken, and either failure returns before the tree
// is touched.
bool SettingsManager::import_settings(const std::string& json_string) {
    ordered_json merged;
    try {
        merged = merge_settings(default_settings(), ordered_json::parse(json_string));
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to import settings: ") + e.what());
        return false;
    }
    std::lock_guard lock(mutex_);
    settings_ = std::move(merged);
    save_locked();
    return true;
}

ordered_json SettingsManager::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

SettingsManager& get_settings_manager() {
    // A function-local static is created exactly once, even on concurrent first calls.
    static SettingsManager manager;
    return manager;
}

}  // namespace qx
