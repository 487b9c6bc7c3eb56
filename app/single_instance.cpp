#include "app/single_instance.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <QProcess>
#include <QStringList>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#include "common/console.h"
#include "common/text.h"

namespace qx {
namespace {

// Process-wide: the held lock's descriptor and path, both empty until a lock is taken.
std::mutex lock_mutex;
int lock_fd = -1;
std::filesystem::path held_path;
bool cleanup_registered = false;

long current_pid() {
#ifdef _WIN32
    return static_cast<long>(_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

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

#ifndef _WIN32
// The lock is trusted only as a plain file of this user: in a shared temporary folder anyone may
// have put a file (or a link to one) under its name.
void refuse_foreign_lock(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (!S_ISREG(st.st_mode)) throw std::runtime_error(path.string() + " is not a plain file");
    if (st.st_uid != ::geteuid()) throw std::runtime_error(path.string() + " belongs to another user");
}

// $XDG_RUNTIME_DIR when it is an absolute path to a folder of this user that only they may enter.
std::optional<std::filesystem::path> runtime_directory() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || *dir != '/') return std::nullopt;
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(dir);
}
#else
void refuse_foreign_lock(const std::filesystem::path&) {}
#endif

std::string read_lock_text(const std::filesystem::path& path) {
    refuse_foreign_lock(path);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return trim(text.str());
}

// Exclusive creation: when two copies start at the same moment only one of them wins.
int create_exclusive(const std::filesystem::path& path) {
#ifdef _WIN32
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
}

bool write_all(int fd, const std::string& text) {
#ifdef _WIN32
    return ::_write(fd, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
#else
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    ::fsync(fd);
    return true;
#endif
}

void close_fd(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

std::filesystem::path lock_file_path() {
#ifndef _WIN32
    if (const auto runtime = runtime_directory()) return *runtime / "quarrix_scraper_pro.lock";
#endif
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
#ifdef _WIN32
    return dir / "quarrix_scraper_pro.lock";
#else
    // One lock per user: another account's window does not stop this one.
    return dir / ("quarrix_scraper_pro-" + std::to_string(::geteuid()) + ".lock");
#endif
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
    if (pid == 0 || pid == current_pid()) return false;
#ifdef _WIN32
    QProcess tasklist;
    tasklist.start("tasklist", {"/FI", QString("PID eq %1").arg(pid)});
    if (!tasklist.waitForFinished(10000)) return false;
    return tasklist_lists_pid(tasklist.readAllStandardOutput().toStdString(), std::to_string(pid));
#else
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    // EPERM: the process exists but belongs to another user.
    return errno == EPERM;
#endif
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
        const int fd = create_exclusive(lock_path);
        if (fd < 0) {
            const int error = errno;
            if (error == EEXIST && lock_holder_alive(read_lock_text(lock_path))) return false;
            throw std::runtime_error(std::string(std::strerror(error)) + ": " + lock_path.string());
        }
        if (lock_fd >= 0) close_fd(lock_fd);  // a second check in one process replaces its own lock
        lock_fd = -1;
        if (!write_all(fd, std::to_string(current_pid()))) {
            const int error = errno;
            close_fd(fd);
            std::filesystem::remove(lock_path, ec);
            throw std::runtime_error(std::strerror(error));
        }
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
        close_fd(lock_fd);
        lock_fd = -1;
    }
    if (!held_path.empty()) {
        std::error_code ec;
        std::filesystem::remove(held_path, ec);
        held_path.clear();
    }
}

}  // namespace qx
