#include "common/file_trust.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx {
namespace {

std::string user_name(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(uid);
}

}  // namespace

std::optional<std::string> untrusted_reason(const std::filesystem::path& path, TrustedOwner owner) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return "Cannot check " + path.string() + ": " + std::strerror(errno);
    }
    const std::string bad = "Bad owner or permissions on " + path.string() + ": ";
    const uid_t me = ::geteuid();
    const bool owner_ok = info.st_uid == me || (owner == TrustedOwner::UserOrRoot && info.st_uid == 0);
    if (!owner_ok) {
        return bad + "it belongs to " + user_name(info.st_uid) + ", not to " + user_name(me) +
               "; fix it with: chown " + user_name(me) + " " + path.string();
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return bad + "it is writable by " + ((info.st_mode & S_IWOTH) ? "others" : "its group") +
               "; fix it with: chmod go-w " + path.string();
    }
    return std::nullopt;
}

}  // namespace qx
