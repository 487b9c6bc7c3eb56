#pragma once
// Which version of the application this is.
#include <string>

#include "common/build_info.h"

namespace qx {

inline constexpr const char* APP_VERSION = QX_VERSION;
inline constexpr const char* APP_NAME = "Quarrix";
inline constexpr const char* APP_BUILD_DATE = QX_RELEASE_DATE;

struct VersionInfo {
    std::string version;
    std::string app_name;
    std::string build_date;
};

std::string get_version();       // "2.43"
std::string get_full_version();  // "Quarrix v2.43"
VersionInfo get_version_info();

}  // namespace qx
