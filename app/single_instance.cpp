#include "app/single_instance.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "common/console.h"
#include "common/platform/files.h"
#include "common/platform/process.h"
#include "common/platform/user_dirs.h"
#include "common/text.h"

namespace qx {
namespace {

// Process-wide: the held lock's descriptor and path, both empty until a lock is taken.
std::mutex lock_mutex;
int lock_fd = -1;
std::filesystem::path held_path;
bool cleanup_registered = false;

// A positive decimal number that fits a process id, or 0.
long parse_pid(const std::string& text) {
    if (text.empty() || text.size() > 10) return 0;
    long value = 0;
    for (unsigned char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value > 0 && value <= INT_MAX ? value : 0;
}

void at_exit_cleanup() { cleanup_lock_file(); }

// The lock is trusted only as a plain file of this user: in a shared temporary folder anyone may
// have put a file (or a link to one) under its name.
void refuse_foreign_lock(const std::filesystem::path& path) {
    std::error_code error;
    const auto st = platform::link_status(path, error);
    if (!st) return;
    if (!st->regular) throw std::runtime_error(path.string() + " is not a plain file");
    if (st->owner != platform::current_user()) throw std::runtime_error(path.string() + " belongs to another user");
}

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user that only they may enter.
std::optional<std::filesystem::path> runtime_directory() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || *dir != '/') return std::nullopt;
    std::error_code error;
    const auto st = platform::file_status(dir, error);
    if (!st || !st->folder || st->owner != platform::current_user() || (st->mode & 077) != 0) return std::nullopt;
    return std::filesystem::path(dir);
}

std::string read_lock_text(const std::filesystem::path& path) {
    refuse_foreign_lock(path);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return trim(text.str());
}

}  // namespace

std::filesystem::path lock_file_path() {
    if (const auto runtime = runtime_directory()) return *runtime / "quarrix_scraper_pro.lock";
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    // One lock per user: another account's window does not stop this one.
    return dir / ("quarrix_scraper_pro-" + std::to_string(platform::current_user()) + ".lock");
}

bool tasklist_lists_pid(const std::string& tasklist_output, const std::string& pid_text) {
    // Lines look like "chrome.exe   1234 Console   1   10,000 K"; the image name may hold blanks,
    // so the PID is the first all-digit word after the name.
    std::istringstream lines(tasklist_output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        bool first = true;
        while (words >> word) {
            if (!first && parse_pid(word) != 0) {
                if (word == pid_text) return true;
                break;
            }
            first = false;
        }
    }
    return false;
}

bool lock_holder_alive(const std::string& pid_text) {
    const long pid = parse_pid(pid_text);
    // A lock naming this very process was left by an earlier process that had the same number.
    if (pid == 0 || pid == platform::current_process()) return false;
    return platform::process_alive(static_cast<platform::ProcessId>(pid));
}

bool check_single_instance() { return check_single_instance(lock_file_path()); }

bool check_single_instance(const std::filesystem::path& lock_path) {
    std::lock_guard lock(lock_mutex);
    try {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(lock_path, ec))) {
            if (lock_holder_alive(read_lock_text(lock_path))) return false;
            std::filesystem::remove(lock_path, ec);  // stale
        }
        // Exclusive creation: when two copies start at the same moment only one of them wins.
        std::error_code error;
        const int fd = platform::create_exclusive(lock_path, 0600, error);
        if (fd < 0) {
            if (error == std::errc::file_exists && lock_holder_alive(read_lock_text(lock_path))) return false;
            throw std::runtime_error(error.message() + ": " + lock_path.string());
        }
        if (lock_fd >= 0) platform::close_file(lock_fd);  // a second check in one process replaces its own lock
        lock_fd = -1;
        if (!platform::write_all(fd, std::to_string(platform::current_process()), error)) {
            platform::close_file(fd);
            std::filesystem::remove(lock_path, ec);
            throw std::runtime_error(error.message());
        }
        platform::sync_file(fd, error);
        lock_fd = fd;
        held_path = lock_path;
        if (!cleanup_registered) {
            std::atexit(at_exit_cleanup);
            cleanup_registered = true;
        }
        return true;
    } catch (const std::exception& e) {
        console_line(std::string("[ERROR] Failed to check single instance: ") + e.what());
        return true;
    }
}

void cleanup_lock_file() {
    std::lock_guard lock(lock_mutex);
    if (lock_fd >= 0) {
        platform::close_file(lock_fd);
        lock_fd = -1;
    }
    if (!held_path.empty()) {
        std::error_code ec;
        std::filesystem::remove(held_path, ec);
        held_path.clear();
    }
}

}  // namespace qx
