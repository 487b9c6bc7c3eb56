#pragma once
// Whether a file or folder that steers the program (the working folder, a .env file, a cached
// driver that is run) can only have been written by the user: owned by the user (or by root where
// the system's own folders allow it) and writable by neither group nor others. Refusals say how
// to fix it, as ssh does for its own files.
#include <filesystem>
#include <optional>
#include <string>

namespace qx {

enum class TrustedOwner { User, UserOrRoot };

// Why `path` may not be trusted ("Bad owner or permissions on PATH: ...; fix it with: chmod go-w PATH"),
// or nothing. A path that does not exist is trusted (nothing there to read). A symbolic link is
// judged by what it points to.
std::optional<std::string> untrusted_reason(const std::filesystem::path& path, TrustedOwner owner = TrustedOwner::User);

}  // namespace qx
