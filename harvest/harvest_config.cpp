/*
 * Reads engine settings through get_config. An empty value counts as missing, and a read that
 * throws gives a warning line, so callers always get a value (at worst `fallback`). maps_base_url
 * builds on this to shape the map host.
 */
#include "harvest/harvest_config.h"

#include <exception>

#include "common/console.h"
#include "config/secure_config.h"

namespace qx {

std::string harvest_config(const std::string& key, const std::string& fallback) {
    try {
        const std::string value = get_config(key, fallback);
        return value.empty() ? fallback : value;
    } catch (const std::exception& error) {
        // An unreadable .env file: the engine goes on with its defaults.
        console_line("[WARNING] Configuration unavailable (" + key + "): " + error.what());
        return fallback;
    }
}

std::string maps_base_url() {
    std::string base = harvest_config("MAPS_BASE_URL", "https://www.google.com");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.find("://") == std::string::npos) base = "https://" + base;
    return base;
}

}  // namespace qx
