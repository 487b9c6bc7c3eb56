/*
 * Looks up the path's status through the platform layer and returns a fix-it message for the first
 * problem it finds, checking the owner before the permission bits.
 */
#include "common/file_trust.h"

#include "common/platform/files.h"
#include "common/platform/user_dirs.h"

namespace qx {

std::optional<std::string> untrusted_reason(const std::filesystem::path& path, TrustedOwner owner) {
    std::error_code error;
    const auto info = platform::file_status(path, error);
    if (!info) {
        // A missing path is trusted; any other lookup error becomes a refusal.
        if (error == std::errc::no_such_file_or_directory) return std::nullopt;
        return "Cannot check " + path.string() + ": " + error.message();
    }
    const std::string bad = "Bad owner or permissions on " + path.string() + ": ";
    const platform::UserId me = platform::current_user();
    // With UserOrRoot, a file owned by the superuser also passes.
    const bool owner_ok = info->owner == me || (owner == TrustedOwner::UserOrRoot && platform::is_superuser(info->owner));
    if (!owner_ok) {
        const std::string me_name = platform::user_name(me);
        return bad + "it belongs to " + platform::user_name(info->owner) + ", not to " + me_name +
               "; fix it with: chown " + me_name + " " + path.string();
    }
    using perms = std::filesystem::perms;
    const perms mode = perms(info->mode);
    // Group write or other write alone is enough to refuse; when both are set, the message names
    // others.
    if ((mode & (perms::group_write | perms::others_write)) != perms::none) {
        return bad + "it is writable by " + ((mode & perms::others_write) != perms::none ? "others" : "its group") +
               "; fix it with: chmod go-w " + path.string();
    }
    return std::nullopt;
}

}  // namespace qx
