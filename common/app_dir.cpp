#include "common/app_dir.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace qx {
namespace {
std::mutex dir_mutex;
std::filesystem::path override_dir;
}  // namespace

std::filesystem::path application_directory() {
    {
        std::lock_guard lock(dir_mutex);
        if (!override_dir.empty()) return override_dir;
    }
    if (const char* env = std::getenv("QX_APP_DIR"); env && *env) return env;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return std::filesystem::current_path();
}

void set_application_directory(const std::filesystem::path& dir) {
    std::lock_guard lock(dir_mutex);
    override_dir = dir;
}

}  // namespace qx
