#pragma once
// Deployment settings that the engine reads (MAPS_BASE_URL, CHROMEDRIVER_PATH, CHROME_BINARY,
// CHROMEDRIVER_DOWNLOAD_URL), from the configuration source.
#include <string>

namespace qx {

// The configured value, or `fallback` when the key is missing or empty.
std::string harvest_config(const std::string& key, const std::string& fallback = {});

// MAPS_BASE_URL without trailing "/", "https://" put in front when it has no scheme.
std::string maps_base_url();

}  // namespace qx
