/*
 * Returns the compile-time constants from version.h as plain strings or one VersionInfo record.
 */
#include "update/version.h"

namespace qx {

std::string get_version() { return APP_VERSION; }

std::string get_full_version() { return std::string(APP_NAME) + " v" + APP_VERSION; }

VersionInfo get_version_info() { return {APP_VERSION, APP_NAME, APP_BUILD_DATE}; }

}  // namespace qx
