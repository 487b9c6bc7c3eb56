#pragma once
// The engine's host lists, kept in the settings tree so a deployment can adjust them without a
// rebuild (user_settings.json, group "harvest"); a missing or malformed entry gives the default.
#include <string>
#include <vector>

namespace qx {

// harvest.blocked_websites: a website whose lower-cased host contains an entry is dropped by the
// console reader (placeholder and test domains that listings carry instead of a real site).
std::vector<std::string> blocked_websites();
// harvest.map_host_fragments: the map service's own hosts (its map pages, static content, API),
// never a business website.
std::vector<std::string> map_host_fragments();
// harvest.info_link_excluded_hosts: hosts skipped among the info section's links (the map
// service's own, its short links, and social networks).
std::vector<std::string> info_link_excluded_hosts();
// harvest.email_filter_domains: mail domains of site builders and services that e-mail discovery's
// method 1 never takes for a business's address.
std::vector<std::string> email_filter_domains();

const std::vector<std::string>& default_blocked_websites();
const std::vector<std::string>& default_map_host_fragments();
const std::vector<std::string>& default_info_link_excluded_hosts();

}  // namespace qx
