/*
 * Gives the engine's host lists by reading each one's settings key, and returns the built-in
 * default list when the entry is not an array of strings.
 */
#include "harvest/host_lists.h"

#include "harvest/advanced_email_extractor.h"
#include "settings/settings_manager.h"

namespace qx {
namespace {

// An empty array is kept as an empty list rather than replaced by the fallback, so [] yields no
// entries while a missing key yields the defaults.
std::vector<std::string> text_list(const std::string& key, const std::vector<std::string>& fallback) {
    const ordered_json value = get_settings_manager().get(key);
    if (!value.is_array()) return fallback;
    std::vector<std::string> out;
    for (const auto& item : value) {
        // One non-string item discards the whole entry: ["a.com", 5] gives the fallback, not
        // ["a.com"].
        if (!item.is_string()) return fallback;
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

const std::vector<std::string>& default_blocked_websites() {
    // Built once on first call and returned by reference, which stays valid for the rest of the
    // program.
    static const std::vector<std::string> hosts{"example.com", "test.com", "domain.com"};
    return hosts;
}

const std::vector<std::string>& default_map_host_fragments() {
    static const std::vector<std::string> hosts{"google.com/maps", "gstatic.com", "googleapis.com"};
    return hosts;
}

const std::vector<std::string>& default_info_link_excluded_hosts() {
    static const std::vector<std::string> hosts{"google.com", "gstatic.com", "goo.gl", "youtube.com",
                                                "facebook.com", "instagram.com", "twitter.com"};
    return hosts;
}

// Each call reads the setting again and returns its own copy.
std::vector<std::string> blocked_websites() { return text_list("harvest.blocked_websites", default_blocked_websites()); }
std::vector<std::string> map_host_fragments() { return text_list("harvest.map_host_fragments", default_map_host_fragments()); }
std::vector<std::string> info_link_excluded_hosts() {
    return text_list("harvest.info_link_excluded_hosts", default_info_link_excluded_hosts());
}
std::vector<std::string> email_filter_domains() {
    return text_list("harvest.email_filter_domains", AdvancedEmailExtractor::default_filter_domains());
}

}  // namespace qx
