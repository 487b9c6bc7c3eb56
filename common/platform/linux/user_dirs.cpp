/*
 * Maps user ids to names and home folders through the password database; the current user is the
 * effective id.
 */
#include "common/platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

namespace qx::platform {

UserId current_user() { return ::geteuid(); }

UserId real_user() { return ::getuid(); }

bool is_superuser(UserId user) { return user == 0; }

std::string user_name(UserId user) {
    if (const passwd* pw = ::getpwuid(user); pw && pw->pw_name) return pw->pw_name;
    // An id with no entry gives its number as text, for example "1001".
    return std::to_string(user);
}

std::string home_folder_of(UserId user) {
    if (const passwd* pw = ::getpwuid(user); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace qx::platform
