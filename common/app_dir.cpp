/*
 * Resolves where the program's data and configuration live. The application directory is taken
 * from the first of these that is available: a directory set in code, a non-empty QX_APP_DIR, an
 * installed share/quarrix above the executable, the executable's own folder, then the working
 * folder. Whether the user's files and the configuration search list go to the working folder
 * depends on installed_layout(), so any override brings back the build-tree rules. The override
 * path is read and written under a mutex; the working-folder choice is a lock-free atomic.
 */
#include "common/app_dir.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

namespace qx {
namespace {
std::mutex dir_mutex;
// Empty means no override, so calling set_application_directory with an empty path clears it.
std::filesystem::path override_dir;
std::atomic<bool> user_files_in_working_folder{false};

bool overridden() {
    {
        std::lock_guard lock(dir_mutex);
        if (!override_dir.empty()) return true;
    }
    // An empty QX_APP_DIR counts as unset, the same test application_directory applies.
    const char* env = std::getenv("QX_APP_DIR");
    return env && *env;
}

std::optional<std::filesystem::path> executable_directory() {
    std::error_code ec;
    // /proc/self/exe is the kernel's link to the running binary; any error (no /proc) yields
    // nullopt and the caller tries the next candidate.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path();
}

// <exe>/../share/quarrix when it exists; the executable does not move while it runs.
const std::optional<std::filesystem::path>& installed_data_directory() {
    // Computed once, under the static's thread-safe initialisation; a share folder created later
    // in the run is not seen.
    static const std::optional<std::filesystem::path> dir = []() -> std::optional<std::filesystem::path> {
        const auto exe_dir = executable_directory();
        if (!exe_dir) return std::nullopt;
        auto data = exe_dir->parent_path() / "share" / "quarrix";
        std::error_code ec;
        if (!std::filesystem::is_directory(data, ec)) return std::nullopt;
        return data.lexically_normal();
    }();
    return dir;
}
}  // namespace

std::filesystem::path application_directory() {
    {
        std::lock_guard lock(dir_mutex);
        if (!override_dir.empty()) return override_dir;
    }
    if (const char* env = std::getenv("QX_APP_DIR"); env && *env) return env;
    if (const auto& data = installed_data_directory()) return *data;
    if (auto exe_dir = executable_directory()) return *exe_dir;
    // Last resort, reached only when the executable's path cannot be read.
    return std::filesystem::current_path();
}

void set_application_directory(const std::filesystem::path& dir) {
    std::lock_guard lock(dir_mutex);
    override_dir = dir;
}

bool installed_layout() { return !overridden() && installed_data_directory().has_value(); }

std::filesystem::path user_files_directory() {
    const bool working_folder = installed_layout() || user_files_in_working_folder.load();
    return working_folder ? std::filesystem::current_path() : application_directory();
}

void keep_user_files_in_working_folder(bool keep) { user_files_in_working_folder = keep; }

std::filesystem::path system_configuration_directory() { return "/etc/quarrix"; }

std::vector<std::filesystem::path> configuration_directories() {
    // The working folder comes before /etc/quarrix, so a user's file shadows the administrator's
    // copy.
    if (installed_layout()) return {std::filesystem::current_path(), system_configuration_directory()};
    return {application_directory()};
}

std::filesystem::path configuration_file(const std::filesystem::path& name) {
    const auto dirs = configuration_directories();
    for (const auto& dir : dirs) {
        std::error_code ec;
        if (std::filesystem::exists(dir / name, ec)) return dir / name;
    }
    // With no folder holding the file, the first folder names where it would be created.
    return dirs.front() / name;
}

}  // namespace qx
