#include "harvest/harvest_config.h"

#include <cstdlib>

namespace qx {

std::string harvest_config(const std::string& key, const std::string& fallback) {
    // TODO(config): read through get_config once the configuration source lands.
    const char* value = std::getenv(key.c_str());
    if (!value || !*value) return fallback;
    return value;
}

std::string maps_base_url() {
    std::string base = harvest_config("MAPS_BASE_URL", "https://www.google.com");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.find("://") == std::string::npos) base = "https://" + base;
    return base;
}

}  // namespace qx
