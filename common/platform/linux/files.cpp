#include "common/platform/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }

FileStatus status_of(const struct stat& info) {
    FileStatus status;
    status.owner = info.st_uid;
    status.mode = info.st_mode & 07777;
    status.regular = S_ISREG(info.st_mode);
    status.folder = S_ISDIR(info.st_mode);
    return status;
}

// One line of /proc/locks: "1: POSIX  ADVISORY  READ 1234 fe:00:9980619 1073741826 1073742335".
struct LockLine {
    long pid = 0;
    ByteLock lock;
};

std::optional<LockLine> parse_lock(const std::string& text) {
    std::istringstream in(text);
    std::string id, kind, mode, access, start, end;
    LockLine line;
    if (!(in >> id >> kind)) return std::nullopt;
    if (kind == "->") return std::nullopt;  // a waiter, not a lock held
    if (!(in >> mode >> access >> line.pid >> line.lock.file >> start >> end)) return std::nullopt;
    try {
        line.lock.start = std::stoull(start);
        // A lock whose end cannot be read covers no byte the store asks about.
        if (end != "EOF") line.lock.end = std::stoull(end);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return line;
}

}  // namespace

std::optional<FileStatus> file_status(const fs::path& path, std::error_code& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = last_error();
        return std::nullopt;
    }
    error.clear();
    return status_of(info);
}

std::optional<FileStatus> link_status(const fs::path& path, std::error_code& error) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        error = last_error();
        return std::nullopt;
    }
    error.clear();
    return status_of(info);
}

bool can_execute(const fs::path& path) { return ::access(path.c_str(), X_OK) == 0; }

bool can_write_in(const fs::path& folder, std::error_code& error) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = last_error();
        return false;
    }
    error.clear();
    return true;
}

bool make_folder(const fs::path& folder, unsigned mode, std::error_code& error) {
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) != 0) {
        error = last_error();
        return false;
    }
    error.clear();
    return true;
}

bool make_unique_folder(std::string& pattern) { return ::mkdtemp(pattern.data()) != nullptr; }

void keep_new_files_private() { ::umask(077); }

int create_exclusive(const fs::path& path, unsigned mode, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        error = last_error();
        return -1;
    }
    error.clear();
    return fd;
}

bool write_all(int fd, std::string_view text, std::error_code& error) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of nothing sets no errno of its own.
            error = n < 0 ? last_error() : std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    error.clear();
    return true;
}

bool sync_file(int fd, std::error_code& error) {
    if (::fsync(fd) != 0) {
        error = last_error();
        return false;
    }
    error.clear();
    return true;
}

bool close_file(int fd) { return ::close(fd) == 0; }

void write_durably(const fs::path& path, const std::string& text) {
    // Made anew and exclusively (a leftover from a crash is removed first; a link planted in its
    // place is never followed), readable by the user only: what it holds is the operator's.
    ::unlink(path.c_str());
    std::error_code error;
    const int fd = create_exclusive(path, 0600, error);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
    if (!write_all(fd, text, error) || !sync_file(fd, error)) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
    }
    ::close(fd);
}

void sync_folder_of(const fs::path& file) {
    const auto folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

std::optional<std::vector<ByteLock>> byte_locks_of_this_process() {
    std::ifstream in("/proc/locks");
    if (!in) return std::nullopt;
    std::vector<ByteLock> held;
    const long pid = ::getpid();
    for (std::string text; std::getline(in, text);) {
        auto line = parse_lock(text);
        if (line && line->pid == pid) held.push_back(std::move(line->lock));
    }
    return held;
}

std::optional<std::string> lock_file_key(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return key;
}

bool holds_deleted_file(const std::vector<std::string>& paths) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) {
            ec.clear();
            continue;
        }
        const std::string link = target.string();
        for (const auto& path : paths) {
            if (link == path + " (deleted)") return true;
        }
    }
    return false;
}

}  // namespace qx::platform
