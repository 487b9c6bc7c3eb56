#pragma once
// Which version of the application this is.
#include <string>

namespace qx {

inline constexpr const char* APP_VERSION = "2.43";
inline constexpr const char* APP_NAME = "Quarrix";
inline constexpr const char* APP_BUILD_DATE = "2025-01-10";

struct VersionInfo {
    std::string version;
    std::string app_name;
    std::string build_date;
};

std::string get_version();       // "2.43"
std::string get_full_version();  // "Quarrix v2.43"
VersionInfo get_version_info();

}  // namespace qx
