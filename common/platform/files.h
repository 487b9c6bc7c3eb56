#pragma once
// Files beyond what std::filesystem says: owners and modes, folders made private from the start,
// files made exclusively, writes that reach the disk, and the locks and open files of this process.
//
// Contract: paths are the program's own (UTF-8 on every system). Errors come back as
// std::error_code in the system's category, so their message is the system's own words. A file
// made by create_exclusive is new (an existing file or a link in its place is an error, never
// followed), made with `mode` from the start and not inherited by programs started later.
// write_durably leaves a whole file on the disk or throws; sync_folder_of makes a rename in that
// folder durable. A file descriptor here is an int owned by the caller (close_file).
//
// Linux is the reference: stat/lstat, open with O_EXCL|O_NOFOLLOW|O_CLOEXEC, fsync (on the
// folder too), umask, and /proc/locks and /proc/self/fd for the store's checks. Another system
// has to give: an owner and permission bits, or an honest equivalent (Windows: the owner SID and
// whether the DACL lets anyone but the owner, SYSTEM and Administrators write; "private" means an
// owner-only DACL set at creation, CREATE_NEW for the exclusive create, FlushFileBuffers for the
// sync and nothing for a folder, whose renames NTFS journals); the byte-range locks of this
// process where the system lists them (nothing otherwise: the store then skips its check), and
// whether it still holds a file that was deleted under it (Windows: never; a file open there
// cannot be deleted unless shared for it).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/platform/user_dirs.h"

namespace qx::platform {

struct FileStatus {
    UserId owner = 0;
    unsigned mode = 0;  // permission bits: 0755, 0600...
    bool regular = false;
    bool folder = false;
};

// The file at `path`, a final symbolic link followed; nothing (and `error`) when it cannot be
// looked at, std::errc::no_such_file_or_directory when there is nothing.
std::optional<FileStatus> file_status(const std::filesystem::path& path, std::error_code& error);
// The same for the link itself when `path` is one.
std::optional<FileStatus> link_status(const std::filesystem::path& path, std::error_code& error);

// Whether this process may run the file.
bool can_execute(const std::filesystem::path& path);
// Whether this process may make files in the folder.
bool can_write_in(const std::filesystem::path& folder, std::error_code& error);

// Makes the folder (not its parents) with `mode`, never more open in between.
// std::errc::file_exists when something is there already.
bool make_folder(const std::filesystem::path& folder, unsigned mode, std::error_code& error);
// Makes a new folder of the user's alone, named by `pattern` with its last six characters ("XXXXXX")
// replaced, and puts the name into `pattern`. False when none could be made.
bool make_unique_folder(std::string& pattern);
// Files and folders this process makes from now on are the user's alone (umask 077).
void keep_new_files_private();

// A new file opened for writing, made with `mode`; -1 (and `error`) otherwise.
int create_exclusive(const std::filesystem::path& path, unsigned mode, std::error_code& error);
bool write_all(int fd, std::string_view text, std::error_code& error);
// The file's contents on the disk.
bool sync_file(int fd, std::error_code& error);
// False when the system reports that not all the file's contents were written.
bool close_file(int fd);

// The text in a file made anew at `path` (a leftover there is removed first), readable by the
// user only, and on the disk before this returns; throws std::runtime_error ("cannot write PATH:
// reason") otherwise.
void write_durably(const std::filesystem::path& path, const std::string& text);
// Makes a rename to or from `file`'s folder durable; errors are ignored (the rename took place).
void sync_folder_of(const std::filesystem::path& file);

// Whether standard input is a terminal a person may type into.
bool standard_input_is_terminal();

// A byte-range lock this process holds, with the file named as lock_file_key names it.
struct ByteLock {
    std::string file;
    unsigned long long start = 0;
    std::optional<unsigned long long> end;  // the last byte; nothing: to the end of the file
};
// Nothing when the system does not list locks.
std::optional<std::vector<ByteLock>> byte_locks_of_this_process();
// The name byte_locks_of_this_process gives the file at `path`; nothing when it is not there.
std::optional<std::string> lock_file_key(const std::filesystem::path& path);
// Whether this process still has one of the files open that were at `paths` and were deleted.
bool holds_deleted_file(const std::vector<std::string>& paths);

}  // namespace qx::platform
